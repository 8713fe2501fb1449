#pragma once

#include "core/common/FlashingSessionResult.h"

#include <QObject>

class QThread;

namespace core {

// Receives every finished session's record.
class FlashingSessionResultLogger : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual void push(core::FlashingSessionResult sessionResult) = 0;
};

// Moves `logger` to a new thread whose parent is `threadParent` and starts it.
// When the thread ends, the records still queued for the logger are handed to
// it before it is deleted on that thread, so stopping never drops a session.
QThread* startLoggerThread(FlashingSessionResultLogger* logger, QObject* threadParent);

// Ends the thread's event loop and waits for it (and with it for the logger's
// last writes). Call on the thread that owns `thread`.
void stopLoggerThread(QThread* thread);

} // namespace core
