#pragma once

#include <QtGlobal>

class QFile;
class QString;

namespace setup_logging {

// The level and the message of one record, "%1 - %2" ("WARNING - text"),
// as the handler writes it after the time and the program; empty for a type
// without a level word.
QString formatRecord(QtMsgType type, const QString& message);

// Writes one record, "%1 - flasher - %2 - %3\n", to the log file and to
// standard error; records from different threads never interleave.
void messageHandler(QFile* logFile, QtMsgType type, const QMessageLogContext& context, const QString& message);

// Sends every record of the process to the file (null: to nothing but the
// default handler). The file must outlive the installation.
void install(QFile* logFile);

} // namespace setup_logging
