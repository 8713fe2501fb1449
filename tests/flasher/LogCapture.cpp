#include "LogCapture.h"

#include <QtGlobal>

#include <mutex>

namespace {

std::mutex captureLock;
QStringList captured;

const char* level(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtWarningMsg: return "WARNING";
    case QtCriticalMsg: return "CRITICAL";
    case QtFatalMsg: return "FATAL";
    case QtInfoMsg: return "INFO";
    }
    return "?";
}

void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(captureLock);
    captured << QStringLiteral("%1 - %2").arg(QLatin1String(level(type)), message);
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
    for (const QString& record : records()) {
        if (record.contains(text))
            return true;
    }
    return false;
}
