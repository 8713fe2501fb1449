#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// Processes events until `done` holds or the bound passes; true when it held.
bool waitUntil(const std::function<bool()>& done, int boundMs = 10000);
// Processes the events queued so far, and those they queue, for a moment.
void drainEvents(int forMs = 50);

// Records from every thread while it lives.
class LogCapture
{
public:
    struct Record {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture();
    ~LogCapture();

    QStringList texts(QtMsgType type, const QString& category) const;
    bool contains(QtMsgType type, const QString& category, const QString& text) const;

private:
    static void _handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable QMutex _mutex;
    QList<Record> _records;
    QtMessageHandler _previous = nullptr;
};

} // namespace testsupport
