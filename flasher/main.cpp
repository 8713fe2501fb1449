/*
 * Starts the flasher service from the command line and turns its outcome into the exit code.
 * Options are parsed first, then the log file is opened and installed, and only then does the
 * server run, so its records reach the file. runServer blocks until the service ends, after which
 * the handler is detached from the file.
 */
#include "FlasherSettings.h"
#include "logging.h"
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>

namespace {

#ifdef DISKPOUR_TEST_SEAMS
// Only the test build of the program shortens its waits.
void applyTestSeams(FlasherSettings& settings)
{
    // A variable that is unset or not an integer clears the flag, and the setting keeps its
    // default.
    bool ok = false;
    const int search = qEnvironmentVariableIntValue("DISKPOUR_TEST_SEARCH_TIMEOUT_MS", &ok);
    if (ok)
        settings.searchTimeout = std::chrono::milliseconds(search);
    const int open = qEnvironmentVariableIntValue("DISKPOUR_TEST_OPEN_TIMEOUT_MS", &ok);
    if (ok)
        settings.openTimeout = std::chrono::milliseconds(open);
}
#endif

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    // Process 1 exists as long as the system runs, so without this option the parent check does
    // not end the service.
    const QCommandLineOption parent(QStringLiteral("parent"),
                                    QStringLiteral("The app dies if parent process is killed"),
                                    QStringLiteral("parent"), QStringLiteral("1"));
    // Loopback unless asked otherwise: the service writes raw disks for anyone
    // who can reach it.
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Host where RPC appears"),
                                    QStringLiteral("listen"), QStringLiteral("127.0.0.1:50051"));
    const QCommandLineOption logfile(QStringLiteral("logfile"), QStringLiteral("Path to log file"),
                                     QStringLiteral("logfile"), QStringLiteral("flasher.log"));
    const QCommandLineOption logconfig(QStringLiteral("logconfig"), QStringLiteral("Config for logger"),
                                       QStringLiteral("logconfig"));
    parser.addOption(parent);
    parser.addOption(listen);
    parser.addOption(logfile);
    parser.addOption(logconfig);
    // Prints a message and exits the process itself on an unknown option.
    parser.process(application);

    const QString address = parser.value(listen);
    const int parentPid = parser.value(parent).toInt(nullptr, 10);

    QFile logFile(parser.value(logfile));
    // Append mode keeps the records of earlier runs. Without a log file the program ends with code
    // 1 before the server starts.
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    setup_logging::install(&logFile);
    qInfo() << "Successfully parse cmd arguments";

    FlasherSettings settings;
#ifdef DISKPOUR_TEST_SEAMS
    applyTestSeams(settings);
#endif
    const bool served = runServer(address.toStdString(), parentPid, settings);
    // The file is a local of main, so the handler must let go of it before it is destroyed on
    // return.
    setup_logging::install(nullptr);
    return served ? 0 : 1;
}
