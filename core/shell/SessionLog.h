#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QIODevice;
class QMessageLogContext;

namespace core {

// Writes one formatted record to the log device (and, for some writers, to stderr).
using LogWriter = void (*)(QIODevice* device, QtMsgType type, const QMessageLogContext& context, const QString& text);

// "logs/<start stamp>" and "logs/<start stamp>/gui-session.log"; the stamp is
// the local time at which the program was loaded.
QString sessionLogsRelativeDir();
QString sessionLogRelativeFile();
inline constexpr const char* kSessionLogFileName = "gui-session.log";

// "%1: %2: %3: %4\n" (time, category, level word, text); empty for an
// unknown message type.
QString formatLogRecord(QtMsgType type, const QMessageLogContext& context, const QString& text);

void logMessageHandler(QIODevice* device, QtMsgType type, const QMessageLogContext& context, const QString& text);
void defaultLogWriter(QIODevice* device, QtMsgType type, const QMessageLogContext& context, const QString& text);

// The function installed as Qt's message handler: hands the record to the
// current writer while a log device is set, drops it otherwise.
void forwardLogMessage(QtMsgType type, const QMessageLogContext& context, const QString& text);

void setLogWriter(LogWriter writer);
// Takes over the device; a device held before is deleted.
void setLogDevice(std::unique_ptr<QIODevice> device);
// Closes the device; later records are dropped. Runs at process exit.
void releaseLogDevice();

} // namespace core
