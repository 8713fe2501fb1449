#pragma once

#include "core/sessions/FlashingSessionResultLogger.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace core::impl {

// Appends each session to a JSON file holding one array of session objects.
// Lives on a thread of its own (see startLoggerThread); nothing else touches
// it after the move.
//
// Every save reads the file again and writes it through a temporary file and
// an atomic rename, so neither a crash mid-write nor a second logger on the
// same file loses sessions. A file that is not a JSON array is moved aside,
// never overwritten. Records that could not be written are kept and written
// with the next save.
class FlashingSessionResultJSONLogger : public FlashingSessionResultLogger
{
    Q_OBJECT
public:
    explicit FlashingSessionResultJSONLogger(QString filePath, QObject* parent = nullptr);
    ~FlashingSessionResultJSONLogger() override;

    QString filePath() const { return _filePath; }
    // Sessions pushed but not yet in the file.
    int pendingCount() const { return _pending.size(); }

    // The session object of one record: its attributes plus "tests".
    static QJsonObject makeSessionObject(const FlashingSessionResult& sessionResult);

public slots:
    void push(core::FlashingSessionResult sessionResult) override;

private:
    bool _save();
    bool _readSessions(QJsonArray& sessions);

    QString _filePath;
    QJsonArray _pending;
};

} // namespace core::impl
