#include "core/shell/SessionLog.h"

#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>
#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace core {
namespace {

// Fixed when the program is loaded, so every part of one run agrees on it.
const QString kStartStamp = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy_hh-mm-ss"));

// Records come from every thread. One lock guards the device and the writer
// so that lines never interleave and the device is never used after release.
// The sink is never destroyed: pool threads may still log during exit.
struct LogSink {
    std::mutex mutex;
    std::unique_ptr<QIODevice> device;
    LogWriter writer = &defaultLogWriter;
};

LogSink& sink()
{
    static LogSink* instance = new LogSink;
    return *instance;
}

// Closes the device at process exit, under the sink's lock.
struct LogDeviceOwner {
    ~LogDeviceOwner() { releaseLogDevice(); }
};

thread_local bool insideWriter = false;

const char* levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtWarningMsg:
        return "warn";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    case QtInfoMsg:
        return "info";
    }
    return nullptr;
}

void writeToDevice(QIODevice* device, const QByteArray& line)
{
    if (!device)
        return;
    device->write(line);
    if (auto* file = qobject_cast<QFileDevice*>(device))
        file->flush();
}

void writeToStderr(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QString sessionLogsRelativeDir()
{
    return QStringLiteral("logs/") + kStartStamp;
}

QString sessionLogRelativeFile()
{
    return sessionLogsRelativeDir() + "/" + kSessionLogFileName;
}

QString formatLogRecord(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const char* level = levelWord(type);
    if (!level)
        return {};
    return QStringLiteral("%1: %2: %3: %4\n")
        .arg(QTime::currentTime().toString(Qt::TextDate), QString::fromUtf8(context.category ? context.category : ""),
             QString::fromLatin1(level), text);
}

void logMessageHandler(QIODevice* device, QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QString line = formatLogRecord(type, context, text);
    if (line.isEmpty())
        return;
    const QByteArray bytes = line.toUtf8();
    writeToDevice(device, bytes);
    writeToStderr(bytes);
    if (type == QtFatalMsg)
        std::abort();
}

void defaultLogWriter(QIODevice* device, QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const QString line = formatLogRecord(type, context, text);
    if (line.isEmpty())
        return;
    writeToDevice(device, line.toUtf8());
    if (type == QtFatalMsg)
        std::abort();
}

void forwardLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // A record raised while this thread is writing one would deadlock on the lock.
    if (insideWriter)
        return;
    LogSink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.device)
        return;
    insideWriter = true;
    s.writer(s.device.get(), type, context, text);
    insideWriter = false;
}

void setLogWriter(LogWriter writer)
{
    LogSink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.writer = writer ? writer : &defaultLogWriter;
}

void setLogDevice(std::unique_ptr<QIODevice> device)
{
    static LogDeviceOwner owner;
    std::unique_ptr<QIODevice> previous;
    {
        LogSink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        previous = std::exchange(s.device, std::move(device));
    }
}

void releaseLogDevice()
{
    std::unique_ptr<QIODevice> released;
    {
        LogSink& s = sink();
        std::lock_guard<std::mutex> lock(s.mutex);
        released = std::move(s.device);
    }
}

} // namespace core
