#include "core/sessions/FlashingSessionResultLogger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace core {

QThread* startLoggerThread(FlashingSessionResultLogger* logger, QObject* threadParent)
{
    registerResultMetaTypes();
    auto* thread = new QThread(threadParent);
    logger->moveToThread(thread);
    // quit() leaves pushes posted after the loop's last pass in the queue, and
    // deleting the logger would discard them; deliver them first. `finished`
    // is emitted on the logger's thread, so the delivery runs there.
    QObject::connect(
        thread, &QThread::finished, logger, [logger] { QCoreApplication::sendPostedEvents(logger, QEvent::MetaCall); },
        Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, logger, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    return thread;
}

void stopLoggerThread(QThread* thread)
{
    if (!thread)
        return;
    thread->quit();
    thread->wait();
}

} // namespace core
