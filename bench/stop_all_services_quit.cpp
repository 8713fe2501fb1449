// Times a quit of a real flashing manager (shutdown, then destruction) while
// the controller simulators misbehave. Not a test: run by
// bench/stop_all_services.sh.
//
//   bench_quit_manager deaf N        N running jobs, flash controllers ignore SIGTERM
//   bench_quit_manager hung-flash    one job whose status polls hang
//   bench_quit_manager hung-device   the device controller's Start hangs
//
// Prints "<case> <milliseconds> <processes left>".

#include "tests/core/sessions/manager/ManagerHarness.h"

#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/FlashingManagerFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using core::FlashingManager;

namespace {

const QString kDeviceType = QStringLiteral("Tarn2_DravikZ5H3");

QStringList ports(int devices)
{
    QStringList paths;
    for (int device = 0; device < devices; ++device)
        paths << QStringLiteral("1-%1.%2").arg(device / 8 + 1).arg(device % 8 + 1);
    return paths;
}

bool allRunning(const FlashingManager& manager, int devices)
{
    const QList<QObject*> monitors = manager.monitors();
    if (monitors.size() != devices)
        return false;
    for (QObject* entry : monitors) {
        const auto state = qobject_cast<core::FlasherMonitor*>(entry)->state();
        if (state < core::FlasherMonitor::DeviceInitialization || state > core::FlasherMonitor::HardwareTesting)
            return false;
    }
    return true;
}

int run(const QString& name, int devices, const QJsonArray& faults, bool waitForJobs)
{
    Stage stage;
    stage.writeScenario(scenario(bus(ports(devices), kDeviceType),
                                 QJsonObject{{"default", job(QStringLiteral("INIT:1,FLASH:-1"))}}, faults));
    core::FlashingManagerFactory factory;
    std::unique_ptr<FlashingManager> manager(factory.makeFlashingManager(
        FlashingManager::DeviceType::OrvixTarn2, FlashingManager::ActionType::FlashingAndTesting, stage.imagePath()));
    if (!manager) {
        std::fprintf(stderr, "no manager\n");
        return 1;
    }
    FlashingManager* m = manager.get();
    QObject::connect(m, &FlashingManager::sessionReadyToStart, m, [m] { emit m->startFlashing(); });
    m->start();
    const bool ready = waitForJobs
        ? waitUntil([&] { return allRunning(*m, devices); }, 30000 + devices * 1000)
        : waitUntil([&] { return !stage.journal("device_controller", "call", "Start").empty(); }, 15000);
    if (!ready) {
        std::fprintf(stderr, "%s: the jobs did not get going\n", qPrintable(name));
        return 1;
    }
    // Let a hung call really hang.
    spinFor(500);

    const QList<qint64> pids = stage.launchedPids();
    QElapsedTimer timer;
    timer.start();
    manager->shutdown();
    manager.reset();
    const qint64 elapsed = timer.elapsed();
    waitForProcessesGone(pids, 2000);
    int left = 0;
    for (qint64 pid : pids)
        left += allProcessesGone({pid}) ? 0 : 1;
    std::printf("%s %lld %d\n", qPrintable(name), static_cast<long long>(elapsed), left);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    prepareTestProcess();
    QCoreApplication app(argc, argv);
    prepareApplication(QStringLiteral("bench"));
    resetSettings();

    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("deaf")) {
        const int devices = arguments.value(2, "1").toInt();
        return run(QStringLiteral("deaf-%1").arg(devices), devices,
                   {QJsonObject{{"service", "flash_controller"}, {"method", "@sigterm"}, {"action", "ignore"}}}, true);
    }
    if (mode == QLatin1String("hung-flash"))
        return run(
            mode, 1,
            {QJsonObject{{"service", "flash_controller"}, {"method", "GetStatus"}, {"action", "hang"}, {"skip", 3}}},
            true);
    if (mode == QLatin1String("hung-device"))
        return run(mode, 1, {QJsonObject{{"service", "device_controller"}, {"method", "Start"}, {"action", "hang"}}},
                   false);
    std::fprintf(stderr, "usage: bench_quit_manager deaf N | hung-flash | hung-device\n");
    return 64;
}
