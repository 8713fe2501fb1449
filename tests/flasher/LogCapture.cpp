/*
 * Routes the Qt messages of this process into one global list while a LogCapture lives.
 * Constructing one empties the list and installs the handler, and destroying it restores Qt's
 * default, so instances must not overlap.
 */
#include "LogCapture.h"

#include "logging.h"

#include <QtGlobal>

#include <mutex>

namespace {

std::mutex captureLock;
QStringList captured;

void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QString record = setup_logging::formatRecord(type, message);
    if (record.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(captureLock);
    captured << record;
}

} // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> lock(captureLock);
        captured.clear();
    }
    qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(nullptr);
}

QStringList LogCapture::records() const
{
    std::lock_guard<std::mutex> lock(captureLock);
    return captured;
}

bool LogCapture::contains(const QString& text) const
{
    // records() hands out a copy made under the lock, so the search runs without holding up
    // threads that log.
    for (const QString& record : records()) {
        if (record.contains(text))
            return true;
    }
    return false;
}
