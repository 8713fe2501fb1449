/*
 * Builds and tears down the world a manager test runs in, and gives the tests ways to watch it. A
 * Stage writes scenario.json into its temporary directory and exports that directory through the
 * environment, the simulators append to journal.jsonl there, and the journal functions read it
 * back on each call. Waiting is done by polling inside a real event loop, so the manager's signals
 * and timers keep running while a test waits. The preparation functions change state of the whole
 * process, namely environment, application names and properties, so their order against the
 * application object matters.
 */
#include "ManagerHarness.h"

#include "core/common/AppProperty.h"
#include "core/sessions/FlasherMonitor.h"
#include "core/shell/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <csignal>

// The directories come first because neither QFile nor QSaveFile creates a missing one. The
// environment variable and the log property belong to the process, so with two stages alive the
// one made last would receive the simulators launched after it.
Stage::Stage()
{
    QDir().mkpath(scenarioDir());
    QDir().mkpath(sessionLogsDir());
    QFile image(imagePath());
    image.open(QIODevice::WriteOnly);
    image.write("firmware");
    writeScenario(scenario({}, {}));
    qputenv("VANTREL_SIM_SCENARIO", scenarioDir().toLocal8Bit());
    core::setAppProperty(core::SessionLogsDirPath, sessionLogsDir());
}

namespace {
// Declared early for the destructor below; the definition stands in the later unnamed namespace,
// which is the same one within this source file.
bool processAlive(qint64 pid);
} // namespace

// The body runs before _dir is destroyed, so the journal that names the processes can still be
// read and the simulators keep their directory until they are gone.
Stage::~Stage()
{
    // Whatever the test left running must not outlive it. SIGTERM first, so
    // that a simulator can still write its sanitizer report.
    const QList<qint64> pids = launchedPids();
    for (qint64 pid : pids) {
        if (processAlive(pid))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    // Returns as soon as the last process is gone, and at once for an empty list. Only processes
    // that outlast the two seconds get SIGKILL.
    waitUntil([&] { return allProcessesGone(pids); }, 2000);
    for (qint64 pid : pids) {
        if (processAlive(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// The file appears under its name only at commit, so a simulator reading in the middle of a change
// gets the old scenario or the new one, never half of it.
void Stage::writeScenario(const QJsonObject& content) const
{
    QSaveFile file(QDir(scenarioDir()).filePath(QStringLiteral("scenario.json")));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(content).toJson());
    file.commit();
}

// Gives -1 when the command can't be started, takes longer than ten seconds or crashes, so a
// caller can tell these from an exit code of the command itself.
int Stage::simctl(const QStringList& arguments) const
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(SIMCTL), QStringLiteral("--scenario"), scenarioDir()} + arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// One JSON object per line. Text that doesn't parse is skipped, which covers the empty piece after
// the last newline and a line still being written; a polling caller sees that line on a later
// read. A journal that doesn't exist yet reads as empty.
std::vector<QJsonObject> Stage::journal() const
{
    std::vector<QJsonObject> lines;
    QFile file(QDir(scenarioDir()).filePath(QStringLiteral("journal.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            lines.push_back(document.object());
    }
    return lines;
}

// An empty method matches every line of the service and event, also those that carry no method at
// all, such as launches.
std::vector<QJsonObject> Stage::journal(const QString& service, const QString& event, const QString& method) const
{
    std::vector<QJsonObject> lines;
    for (const QJsonObject& line : journal()) {
        if (line.value(QStringLiteral("service")).toString() == service
            && line.value(QStringLiteral("event")).toString() == event
            && (method.isEmpty() || line.value(QStringLiteral("method")).toString() == method))
            lines.push_back(line);
    }
    return lines;
}

QList<qint64> Stage::launchedPids() const
{
    QList<qint64> pids;
    for (const QJsonObject& line : journal()) {
        if (line.value(QStringLiteral("event")).toString() == QLatin1String("launch"))
            pids << line.value(QStringLiteral("pid")).toVariant().toLongLong();
    }
    return pids;
}

// A condition that already holds returns without running any event. Otherwise it is tested about
// every 10 ms, and slots of the code under test run in between, so it may see state change from
// one call to the next.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return true;
    // A real event loop, as the program runs one: deferred deletions happen
    // and nothing spins between events.
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = condition();
        // The condition is tested before the clock, so one that comes true on the last tick still
        // counts as met.
        if (met || elapsed.elapsed() >= timeoutMs)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    return met;
}

void spinFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

namespace {

// Signal 0 delivers nothing and only asks whether the process exists. An error other than ESRCH,
// such as EPERM, still means that it does.
bool processAlive(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno != ESRCH;
    // A zombie also answers signal 0, so the state letter decides. The program name stands in
    // parentheses and may contain some itself, hence the search for the last one: in "412 (a) b) Z
    // 1" the letter two places after it is Z, and the process counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process ended between the signal and this read.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

} // namespace

bool allProcessesGone(const QList<qint64>& pids)
{
    for (qint64 pid : pids) {
        if (processAlive(pid))
            return false;
    }
    return true;
}

bool waitForProcessesGone(const QList<qint64>& pids, int timeoutMs)
{
    return waitUntil([&] { return allProcessesGone(pids); }, timeoutMs);
}

// "INIT:2,FLASH:-1" becomes two phases, INIT with duration 2 and stage "INIT stage", and FLASH
// with duration -1. A phase without a number gets duration 0. The optional texts default to null
// strings, and a null one leaves its key out of the job.
QJsonObject job(const QString& phases, const QString& state, const QString& result, const QString& errorDescription,
                const QString& resultTask)
{
    QJsonArray phaseList;
    for (const QString& phase : phases.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = phase.split(QLatin1Char(':'));
        phaseList.append(QJsonObject{{"task", parts.value(0)},
                                     {"duration", parts.value(1).toInt()},
                                     {"stages", QJsonArray{parts.value(0) + QStringLiteral(" stage")}}});
    }
    QJsonObject entry{{"unit", "polls"}, {"starting", 1}, {"phases", phaseList}, {"state", state}};
    if (!result.isNull())
        entry.insert(QStringLiteral("result"), result);
    if (!errorDescription.isNull())
        entry.insert(QStringLiteral("error_description"), errorDescription);
    if (!resultTask.isNull())
        entry.insert(QStringLiteral("result_task"), resultTask);
    return entry;
}

// All ports share bus number 1, so the address is what tells the devices apart: three ports get
// 10, 11 and 12.
QJsonObject bus(const QStringList& portPaths, const QString& deviceType)
{
    QJsonObject ports;
    int address = 10;
    for (const QString& portPath : portPaths) {
        ports.insert(portPath,
                     QJsonObject{{"present", true},
                                 {"device", "valid"},
                                 {"testbed", false},
                                 {"device_type", deviceType},
                                 {"bus_number", 1},
                                 {"device_address", address++}});
    }
    return QJsonObject{{"ports", ports}};
}

// An empty bus is replaced by one with an empty "ports" object, so that key is present even in the
// scenario a fresh stage writes.
QJsonObject scenario(const QJsonObject& busContent, const QJsonObject& jobs, const QJsonArray& faults)
{
    return QJsonObject{{"bus", busContent.isEmpty() ? QJsonObject{{"ports", QJsonObject{}}} : busContent},
                       {"jobs", jobs},
                       {"faults", faults}};
}

// A missing file and one that doesn't hold a JSON array both read as no records.
QJsonArray readSessionLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

// Null until a monitor for the port exists, so callers that poll must test the result.
core::FlasherMonitor* monitorAt(const core::FlashingManager& manager, const QString& portPath)
{
    for (QObject* entry : manager.monitors()) {
        auto* monitor = qobject_cast<core::FlasherMonitor*>(entry);
        if (monitor && monitor->portPath() == portPath)
            return monitor;
    }
    return nullptr;
}

void prepareTestProcess()
{
    // Static, so the directory lasts until the process ends; a local one would be deleted on
    // return while the variables still pointed into it.
    static QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
    // An orphaned simulator notices quickly that the test is gone.
    qputenv("VANTREL_SIM_PARENT_CHECK_MS", "200");
}

// QSettings builds its default location from these two names, so resetSettings() clears the right
// store only after this has run.
void prepareApplication(const QString& version)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quabo"));
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    // As the program's start-up does: every client job holds a pool thread.
    QThreadPool::globalInstance()->setMaxThreadCount(32000);
    core::setAppProperty(core::FlasherVersion, version);
    core::setAppProperty(core::LogsUiLogFileName, QStringLiteral("gui-session.log"));
}

// The loaded object goes before the store is cleared, so nothing it might write while being
// destroyed survives the clearing.
void resetSettings()
{
    delete core::AppSettings::instance();
    QSettings().clear();
    QSettings().sync();
}
