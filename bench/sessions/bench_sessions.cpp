// Runs N devices at once through a real flashing manager and the controller
// simulators, and prints what the program itself costs. Not a test: timed
// and read by bench/sessions/run.sh.
//
//   bench_sessions parallel DEVICES POLLS   one round, DEVICES jobs of POLLS polls
//   bench_sessions serial SESSIONS          SESSIONS one-device sessions in a row

#include "tests/core/sessions/manager/ManagerHarness.h"

#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/FlashingManagerFactory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using core::FlashingManager;

namespace {

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int openFiles()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QStringList ports(int devices)
{
    QStringList paths;
    for (int device = 0; device < devices; ++device)
        paths << QStringLiteral("1-%1.%2").arg(device / 8 + 1).arg(device % 8 + 1);
    return paths;
}

std::unique_ptr<FlashingManager> makeManager(const Stage& stage)
{
    core::FlashingManagerFactory factory;
    std::unique_ptr<FlashingManager> manager(factory.makeFlashingManager(
        FlashingManager::DeviceType::OrvixTarn2, FlashingManager::ActionType::FlashingAndTesting, stage.imagePath()));
    return manager;
}

int runParallel(int devices, int polls)
{
    Stage stage;
    const QStringList paths = ports(devices);
    const QString phases
        = QStringLiteral("INIT:%1,FLASH:%2,TEST:%3").arg(polls / 10).arg(polls * 8 / 10).arg(polls / 10);
    stage.writeScenario(
        scenario(bus(paths, QStringLiteral("Tarn2_DravikZ5H3")),
                 QJsonObject{{"default", job(phases, "SUCCEED", "flash:1,selftest:1;;serial-number:B1")}}));

    long peakThreads = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peakThreads = std::max(peakThreads, statusField("Threads:")); });
    sampler.start(50);

    auto manager = makeManager(stage);
    if (!manager) {
        std::fprintf(stderr, "no manager\n");
        return 1;
    }
    std::map<QString, qint64> finishedAt;
    std::map<QString, qint64> firstStartAt;
    int disconnected = 0;
    std::vector<qint64> disconnectedAt;
    QObject::connect(manager.get(), &FlashingManager::sessionReadyToStart, manager.get(),
                     [&] { emit manager->startFlashing(); });
    QObject::connect(manager.get(), &FlashingManager::sessionFinished, manager.get(),
                     [&](const core::FlashingSessionResult& record) {
                         finishedAt[record.attributes.value("port_path").toString()] = nowMs();
                     });
    QObject::connect(manager.get(), &FlashingManager::deviceDisconnected, manager.get(), [&] {
        ++disconnected;
        disconnectedAt.push_back(nowMs());
    });

    const double cpuBefore = ownCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    if (!manager->start())
        return 1;
    const bool allFinished
        = waitUntil([&] { return int(finishedAt.size()) == devices; }, 60000 + polls * 200 + devices * 1000);
    const double cpu = ownCpuSeconds() - cpuBefore;
    const double wallSeconds = wall.elapsed() / 1000.0;

    // From the controller's first final answer to the session's end.
    std::map<QString, double> finalReplyAt;
    for (const QJsonObject& line : stage.journal("flash_controller", "reply", "GetStatus")) {
        const QString state = line.value("reply").toObject().value("job_state").toString()
            + line.value("reply").toObject().value("state").toString();
        const QString port = line.value("port_path").toString();
        if (state.contains("SUCCEED") && !finalReplyAt.count(port))
            finalReplyAt[port] = line.value("t").toDouble();
    }
    std::vector<double> endDelays;
    for (const auto& [port, at] : finishedAt) {
        if (finalReplyAt.count(port))
            endDelays.push_back(at - finalReplyAt[port]);
    }

    // Unplug everything at once once the finished devices are tracked.
    waitUntil(
        [&] { return stage.journal("device_controller", "call", "HandleFinishedDevice").size() == size_t(devices); },
        10000);
    spinFor(300);
    stage.writeScenario(scenario({}, {}));
    const qint64 unpluggedAt = nowMs();
    waitUntil([&] { return disconnected == devices; }, 20000);
    std::vector<double> unplugDelays;
    for (qint64 at : disconnectedAt)
        unplugDelays.push_back(at - unpluggedAt);

    manager->shutdown();
    manager.reset();

    // A job's own length: the poll count at the 100 ms poll interval.
    const double deviceMinutes = devices * (polls + 2) * 0.1 / 60.0;
    std::printf("devices %d\n", devices);
    std::printf("all_finished %s\n", allFinished ? "yes" : "no");
    std::printf("wall_seconds %.2f\n", wallSeconds);
    std::printf("cpu_seconds %.3f\n", cpu);
    std::printf("cpu_seconds_per_device_minute %.4f\n", cpu / deviceMinutes);
    std::printf("peak_threads %ld\n", peakThreads);
    std::printf("peak_rss_kib %ld\n", statusField("VmHWM:"));
    std::printf("median_end_delay_ms %.0f (of %zu)\n", median(endDelays), endDelays.size());
    std::printf("median_unplug_detect_ms %.0f max %.0f (of %zu)\n", median(unplugDelays),
                unplugDelays.empty() ? -1.0 : *std::max_element(unplugDelays.begin(), unplugDelays.end()),
                unplugDelays.size());
    return allFinished ? 0 : 2;
}

// Sessions one after another on one port, with one manager; the number of
// sessions that finished.
int serialSessions(const Stage& stage, int sessions)
{
    auto manager = makeManager(stage);
    if (!manager)
        return 0;
    int finished = 0;
    bool ready = false;
    QObject::connect(manager.get(), &FlashingManager::sessionReadyToStart, manager.get(), [&] { ready = true; });
    QObject::connect(manager.get(), &FlashingManager::sessionFinished, manager.get(), [&] { ++finished; });
    if (!manager->start() || !waitUntil([&] { return ready; }, 15000))
        return 0;
    const size_t exitsBefore = stage.journal("flash_controller", "exit").size();
    for (int session = 0; session < sessions; ++session) {
        emit manager->startFlashing();
        if (!waitUntil([&] { return finished == session + 1; }, 20000))
            break;
        // The port's controller must be gone before its next one is started.
        waitUntil([&] { return stage.journal("flash_controller", "exit").size() == exitsBefore + session + 1; }, 5000);
        spinFor(20);
    }
    manager->shutdown();
    manager.reset();
    // Deferred deletions of the process objects and the client.
    spinFor(500);
    return finished;
}

QString describeOpenFiles()
{
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        targets << QFile::symLinkTarget(fds.filePath(fd)).section(QLatin1Char('/'), -1);
    return targets.join(QLatin1Char(','));
}

int runSerial(int sessions)
{
    Stage stage;
    stage.writeScenario(scenario(
        bus({QStringLiteral("1-1.1")}, QStringLiteral("Tarn2_DravikZ5H3")),
        QJsonObject{{"default", job("INIT:1,FLASH:1,TEST:1", "SUCCEED", "flash:1,selftest:1;;serial-number:B1")}}));
    const int cold = openFiles();
    // One short manager first: the gRPC library keeps a few descriptors of
    // its own for the rest of the process once it has been used.
    serialSessions(stage, 1);
    const int warm = openFiles();
    const int finished = serialSessions(stage, sessions);
    std::printf("sessions %d of %d\n", finished, sessions);
    std::printf("open_files cold %d baseline %d after %d\n", cold, warm, openFiles());
    std::fprintf(stderr, "open files: %s\n", qPrintable(describeOpenFiles()));
    return finished == sessions ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    prepareTestProcess();
    QCoreApplication app(argc, argv);
    prepareApplication(QStringLiteral("bench"));
    resetSettings();

    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("parallel"))
        return runParallel(arguments.value(2, "8").toInt(), arguments.value(3, "100").toInt());
    if (arguments.value(1) == QLatin1String("serial"))
        return runSerial(arguments.value(2, "200").toInt());
    std::fprintf(stderr, "usage: bench_sessions parallel DEVICES POLLS | serial SESSIONS\n");
    return 64;
}
