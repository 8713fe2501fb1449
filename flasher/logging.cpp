/*
 * Formats Qt log messages as timed lines and writes them to a log file and to standard error.
 * install() stores the file and registers a handler, which passes each message on to
 * messageHandler(). The file is not owned here and must stay alive while the handler is installed.
 */
#include "logging.h"

#include <QFile>
#include <QTextStream>
#include <QTime>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace setup_logging {

namespace {

// Held over both outputs, so records from several threads do not mix and have the same order in
// each.
std::mutex recordLock;
// Atomic because any thread may log while install() changes the pointer.
std::atomic<QFile*> processLogFile{nullptr};

const char* levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "CRITICAL";
    case QtFatalMsg:
        return "FATAL";
    case QtInfoMsg:
        return "INFO";
    }
    // An unknown type has no word, which makes formatRecord() return an empty string and the
    // message is dropped.
    return nullptr;
}

void installedHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (QFile* file = processLogFile.load())
        messageHandler(file, type, context, message);
}

} // namespace

QString formatRecord(QtMsgType type, const QString& message)
{
    const char* level = levelWord(type);
    if (!level)
        return QString();
    // The message goes in last, so a "%1" inside it stays as it is.
    return QStringLiteral("%1 - %2").arg(QLatin1String(level)).arg(message);
}

void messageHandler(QFile* logFile, QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QString levelAndMessage = formatRecord(type, message);
    if (levelAndMessage.isEmpty())
        return;
    // A finished record reads "12:30:05 - flasher - WARNING - text".
    const QString record = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1String(" - flasher - ")
        + levelAndMessage + QLatin1Char('\n');
    {
        std::lock_guard<std::mutex> lock(recordLock);
        if (logFile) {
            QTextStream file(logFile);
            file.setCodec("UTF-8");
            file << record;
            file.flush();
        }
        QTextStream error(stderr);
        error.setCodec("UTF-8");
        error << record;
        error.flush();
    }
    // Aborts only after both streams are flushed, so the fatal message itself is not lost.
    if (type == QtFatalMsg)
        std::abort();
}

void install(QFile* logFile)
{
    // Stored before the handler is registered, so its first message already finds the file. A null
    // file brings back Qt's default handler.
    processLogFile.store(logFile);
    qInstallMessageHandler(logFile ? installedHandler : nullptr);
}

} // namespace setup_logging
