// Controllers that hang, crash or end at launch, against a real flashing
// manager and the simulators as real processes: how long the quit takes,
// that no controller process is left behind and that no record is lost.

#include "ManagerDriver.h"

#include "clients/CallTimings.h"
#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/FlashingSessionResultLogger.h"
#include "core/sessions/impl/FlashingManagerImpl.h"
#include "core/sessions/impl/FlashingSessionResultJSONLogger.h"
#include "svc/impl/RemoteServiceManagerImpl.h"
#include "svc/impl/ServiceConnectionSettings.h"
#include "svc/impl/ServiceManagerImpl.h"
#include "svc/impl/ServiceUtilsFactoryImpl.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using core::FlasherMonitor;
using core::FlashingManager;
using ActionType = core::FlashingManager::ActionType;

namespace {

constexpr qint64 kGraceMs = clients::CallTimings::kDefaultStopGraceMs;
constexpr qint64 kReserveMs = clients::CallTimings::kDefaultStopReserveMs;
// What a Shutdown call has left of its deadline when it reaches the
// controller at the least: most of the reserve.
constexpr double kShutdownTimeLeftMs = kReserveMs / 2.0;
// Controllers here obey SIGTERM: their processes end within this.
constexpr qint64 kProcessEndMs = 1000;
// Sanitizers and neighbouring test runs.
constexpr qint64 kSlackMs = 1500;

QJsonObject fault(const QString& service, const QString& method, const QString& action, const QJsonObject& more = {})
{
    QJsonObject entry{{"service", service}, {"method", method}, {"action", action}};
    for (auto it = more.begin(); it != more.end(); ++it)
        entry.insert(it.key(), it.value());
    return entry;
}

const QString kPassingResult = QStringLiteral("flash:1,selftest:1;;serial-number:SN1;;year-week:2501");

class FaultTest : public ::testing::Test
{
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    QString logFile() const { return stage.sessionLogsDir() + "/" + kDeviceType + ".json"; }

    // Shuts the manager down as the screens do and checks what every quit
    // must leave: nothing running and every record on file. The time it took.
    qint64 quit(Driver& driver, int records)
    {
        const QList<qint64> pids = stage.launchedPids();
        QElapsedTimer elapsed;
        elapsed.start();
        driver->shutdown();
        const qint64 took = elapsed.elapsed();
        EXPECT_TRUE(waitForProcessesGone(pids, 1000)) << "controller processes left behind";
        driver.manager.reset();
        EXPECT_EQ(driver.records.size(), records);
        EXPECT_EQ(readSessionLog(logFile()).size(), records);
        return took;
    }

    Stage stage;
};

enum class Until {
    // The call named by the case was seen this often.
    CallSeen,
    AllRunning,
    // Every device has its record, and then the call was seen.
    RecordsThenCall,
    // The service's programs hold back their listening, this many.
    BindDelayed,
};

struct Staging {
    int devices;
    QJsonObject job;
    QJsonArray faults;
    // The device controller runs on its own, as on another host.
    bool remoteDeviceController;
};

// When the quit comes.
struct QuitWhen {
    Until until;
    QString service;
    QString method;
    int calls;
};

struct Expected {
    // Stop phases whose calls the fault makes last until the stop cuts them
    // off.
    int fullGraces;
    int records;
    // Flash controllers whose journals show a Shutdown call: every one whose
    // client had reached its controller.
    int flashShutdowns;
    bool deviceShutdown;
    // A warning of the device-controller client the quit writes.
    QString warning;
    // The device-controller client's states during the quit, in order.
    QStringList deviceStates;
};

struct FaultCase {
    const char* name;
    Staging staging;
    QuitWhen when;
    Expected expected;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

const QStringList kStoppedStates{"Stopping", "Finished"};
// A failed Shutdown: an error without texts, then the end.
const QStringList kShutdownFailedStates{"Stopping", "Finished", "Errored", "Finished"};

std::vector<FaultCase> faultCases()
{
    const QJsonObject longJob = job("INIT:2,FLASH:-1");
    const QJsonObject shortJob = job("INIT:1,FLASH:2,TEST:1", "SUCCEED", kPassingResult);
    const QString dc = QStringLiteral("device_controller");
    const QString fc = QStringLiteral("flash_controller");
    const QJsonObject statusHangs = fault(fc, "GetStatus", "hang", {{"skip", 3}});
    const QJsonObject statusSlow = fault(fc, "GetStatus", "delay", {{"skip", 3}, {"delay_ms", 8500}});
    const QJsonObject resultHangs0 = fault(fc, "GetResultInfo", "hang", {{"port_path", portPathOf(0)}});
    const QJsonObject resultHangs1 = fault(fc, "GetResultInfo", "hang", {{"port_path", portPathOf(1)}});
    const QJsonObject flashListensLate = fault(fc, "@launch", "delay", {{"delay_ms", 30000}});
    const QJsonObject deviceListensLate = fault(dc, "@launch", "delay", {{"delay_ms", 30000}});
    const QJsonObject presenceHangs = fault(dc, "CheckDevicePresence", "hang");
    const QJsonObject reportHangs = fault(dc, "HandleFinishedDevice", "hang");
    const QJsonObject deviceShutdownHangs = fault(dc, "Shutdown", "hang");
    const QJsonObject deviceShutdownFails
        = fault(dc, "Shutdown", "fail", {{"code", "INTERNAL"}, {"message", "refused"}});
    const QString reportCut = QStringLiteral("Failed to handle finished device | GRPC error - CANCELLED");
    const QString shutdownTimedOut
        = QStringLiteral("Failed to shut down device controller | GRPC error - Deadline Exceeded");
    const QString shutdownRefused = QStringLiteral("Failed to shut down device controller | GRPC error - refused");
    return {
        // The poll in flight is cut off before the grace ends; Shutdown has
        // the rest.
        {"FlashStatusHangs",
         {2, longJob, {statusHangs}, false},
         {Until::CallSeen, fc, "GetStatus", 8},
         {1, 0, 2, true, {}, kStoppedStates}},
        // Slow, not hung: the answer would come long after the grace.
        {"FlashStatusSlowAtTheQuit",
         {2, longJob, {statusSlow}, false},
         {Until::CallSeen, fc, "GetStatus", 8},
         {1, 0, 2, true, {}, kStoppedStates}},
        // Two results are fetched, two fetches hang: those two are told to
        // stop too.
        {"FlashResultHangsForSomePorts",
         {4, shortJob, {resultHangs0, resultHangs1}, false},
         {Until::RecordsThenCall, fc, "GetResultInfo", 4},
         {1, 2, 4, true, {}, kStoppedStates}},
        {"FlashStartHangs",
         {2, longJob, {fault(fc, "Start", "hang")}, false},
         {Until::CallSeen, fc, "Start", 2},
         {1, 0, 2, true, {}, kStoppedStates}},
        {"FlashShutdownHangs",
         {2, longJob, {fault(fc, "Shutdown", "hang")}, false},
         {Until::AllRunning, fc, "", 0},
         {1, 0, 2, true, {}, kStoppedStates}},
        // Cut off by the stop at once, then shut down normally.
        {"DeviceControllerStartHangs",
         {0, {}, {fault(dc, "Start", "hang")}, false},
         {Until::CallSeen, dc, "Start", 1},
         {0, 0, 0, true, {}, kStoppedStates}},
        {"DeviceControllerShutdownHangs",
         {1, longJob, {deviceShutdownHangs}, false},
         {Until::AllRunning, dc, "", 0},
         {1, 0, 1, true, shutdownTimedOut, kShutdownFailedStates}},
        {"DeviceControllerShutdownFails",
         {1, longJob, {deviceShutdownFails}, false},
         {Until::AllRunning, dc, "", 0},
         {0, 0, 1, true, shutdownRefused, kShutdownFailedStates}},
        // A finished device whose report is never answered: the report is
        // cut off, the controller still gets its Shutdown.
        {"FinishedReportHangs",
         {1, shortJob, {reportHangs}, false},
         {Until::RecordsThenCall, dc, "HandleFinishedDevice", 1},
         {1, 1, 1, true, reportCut, kStoppedStates}},
        // The same with a controller that the services phase would not end.
        {"FinishedReportHangsRemote",
         {1, shortJob, {reportHangs}, true},
         {Until::RecordsThenCall, dc, "HandleFinishedDevice", 1},
         {1, 1, 1, true, reportCut, kStoppedStates}},
        // The presence call in flight ends at once; the thread with it.
        {"PresenceCheckHangs",
         {1, shortJob, {presenceHangs}, false},
         {Until::RecordsThenCall, dc, "CheckDevicePresence", 1},
         {0, 1, 1, true, {}, kStoppedStates}},
        // Everything of the device controller hangs after its start.
        {"DeviceControllerHangsAfterStart",
         {1, shortJob, {presenceHangs, deviceShutdownHangs}, false},
         {Until::RecordsThenCall, dc, "CheckDevicePresence", 1},
         {1, 1, 1, true, shutdownTimedOut, kShutdownFailedStates}},
        // A stop during the wait for the connection ends it at once; there
        // is nobody to tell.
        {"FlashControllerSlowToListen",
         {2, longJob, {flashListensLate}, false},
         {Until::BindDelayed, fc, "", 2},
         {0, 0, 0, true, {}, kStoppedStates}},
        {"DeviceControllerSlowToListen",
         {0, {}, {deviceListensLate}, false},
         {Until::BindDelayed, dc, "", 1},
         {0, 0, 0, false, {}, kStoppedStates}},
        // Both the flash jobs' and the device controller's phases last.
        {"EverythingHangs",
         {3, longJob, {statusHangs, deviceShutdownHangs}, false},
         {Until::CallSeen, fc, "GetStatus", 12},
         {2, 0, 3, true, shutdownTimedOut, kShutdownFailedStates}},
    };
}

// A controller that this test runs itself, as one on another host: the
// program neither starts nor ends it. It journals into the stage's scenario.
class RemoteController
{
public:
    explicit RemoteController(const QString& program)
    {
        _process.setProgram(QStringLiteral(SIM_DIR "/") + program);
        _process.setArguments(
            {"--channel", "127.0.0.1:0", "--parent", QString::number(QCoreApplication::applicationPid())});
        _process.start();
        QElapsedTimer elapsed;
        elapsed.start();
        QByteArray output;
        const QRegularExpression listening(QStringLiteral("listening on (\\S+)"));
        while (elapsed.elapsed() < 10000 && _address.isEmpty()) {
            _process.waitForReadyRead(100);
            output += _process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch())
                _address = match.captured(1);
        }
    }
    ~RemoteController()
    {
        _process.kill();
        _process.waitForFinished(2000);
    }
    QString address() const { return _address; }

private:
    QProcess _process;
    QString _address;
};

core::impl::LocalConnection localSimulator(const QString& program)
{
    core::impl::LocalConnection local;
    local.executable = QStringLiteral(SIM_DIR "/") + program;
    local.argsKeys = {{svc::CliArgumentsBuilder::ArgKey::Channel, "--channel"},
                      {svc::CliArgumentsBuilder::ArgKey::LogFile, "--logfile"},
                      {svc::CliArgumentsBuilder::ArgKey::Parent, "--parent"}};
    return local;
}

// As the factory makes it, with the service of `remoteType` at `address`
// and the session log at `logPath`.
std::unique_ptr<FlashingManager> managerWithRemote(svc::ServiceType remoteType, const QString& address,
                                                   const QString& logPath)
{
    auto utils = std::make_unique<svc::impl::ServiceUtilsFactoryImpl>();
    const std::pair<svc::ServiceType, QString> programs[] = {
        {svc::ServiceType::DeviceController, QStringLiteral("device-controller-sim")},
        {svc::ServiceType::FlashController, QStringLiteral("flash-controller-sim")},
    };
    for (const auto& [type, program] : programs) {
        if (type != remoteType) {
            utils->addServiceConnection(
                {core::impl::ConnectionType::Local, QVariant::fromValue(localSimulator(program))}, type);
            continue;
        }
        core::impl::RemoteConnection remote;
        remote.host = address.section(':', 0, 0);
        remote.port = address.section(':', 1);
        utils->addServiceConnection({core::impl::ConnectionType::Remote, QVariant::fromValue(remote)}, type);
    }
    const auto remoteAddresses = utils->remoteAddresses();
    auto services = std::make_unique<svc::impl::RemoteServiceManagerImpl>(
        remoteAddresses, std::make_unique<svc::impl::ServiceManagerImpl>(std::move(utils)));
    core::impl::FlashingManagerConfig config;
    config.actionType = ActionType::FlashingAndTesting;
    config.deviceType = FlashingManager::DeviceType::OrvixTarn2;
    auto manager = std::make_unique<core::impl::FlashingManagerImpl>(std::move(services), config);
    auto* logger = new core::impl::FlashingSessionResultJSONLogger(logPath);
    QObject::connect(manager.get(), &FlashingManager::sessionFinished, logger,
                     &core::FlashingSessionResultLogger::push);
    QThread* loggerThread = core::startLoggerThread(logger, manager.get());
    QObject::connect(
        manager.get(), &QObject::destroyed, loggerThread, [loggerThread] { core::stopLoggerThread(loggerThread); },
        Qt::DirectConnection);
    return manager;
}

// The states of the device-controller client's own records, in order.
QStringList deviceControllerStates(const LogCapture& capture)
{
    QStringList states;
    const QRegularExpression state(QStringLiteral("State: (\\w+)\\]"));
    for (const QString& text : capture.texts(QtInfoMsg, "DeviceControllerClient")) {
        const QRegularExpressionMatch match = state.match(text);
        if (match.hasMatch())
            states << match.captured(1);
    }
    return states;
}

class StopFault : public FaultTest, public ::testing::WithParamInterface<FaultCase>
{ };

TEST_P(StopFault, QuitIsBoundedByThePhasesItHits)
{
    const FaultCase& c = GetParam();
    const Staging& staging = c.staging;
    const QuitWhen& when = c.when;
    const Expected& expected = c.expected;
    stage.writeScenario(
        scenario(bus(portPaths(staging.devices), kDeviceType), QJsonObject{{"default", staging.job}}, staging.faults));
    std::unique_ptr<RemoteController> remote;
    std::unique_ptr<Driver> made;
    if (staging.remoteDeviceController) {
        remote = std::make_unique<RemoteController>(QStringLiteral("device-controller-sim"));
        ASSERT_FALSE(remote->address().isEmpty());
        made = std::make_unique<Driver>(
            stage, managerWithRemote(svc::ServiceType::DeviceController, remote->address(), logFile()));
    } else {
        made = std::make_unique<Driver>(stage, ActionType::FlashingAndTesting);
    }
    Driver& driver = *made;
    ASSERT_TRUE(driver.manager);
    ASSERT_TRUE(driver->start());

    switch (when.until) {
    case Until::CallSeen:
        ASSERT_TRUE(waitUntil(
            [&] { return stage.journal(when.service, "call", when.method).size() >= size_t(when.calls); }, 20000));
        break;
    case Until::AllRunning:
        ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, staging.devices); }, 20000));
        break;
    case Until::BindDelayed:
        ASSERT_TRUE(
            waitUntil([&] { return stage.journal(when.service, "bind-delay").size() >= size_t(when.calls); }, 20000));
        // Well into the wait.
        spinFor(300);
        break;
    case Until::RecordsThenCall:
        ASSERT_TRUE(waitUntil([&] { return driver.records.size() == expected.records; }, 20000));
        ASSERT_TRUE(waitUntil(
            [&] { return stage.journal(when.service, "call", when.method).size() >= size_t(when.calls); }, 10000));
        break;
    }
    // Counted before the quit: a flash client that ended on its own has
    // already sent its Shutdown, or is about to.
    const size_t recordsBefore = size_t(driver.records.size());

    LogCapture capture;
    const qint64 took = quit(driver, expected.records);
    const qint64 bound = expected.fullGraces * kGraceMs + kProcessEndMs + kSlackMs;
    std::cout << "[ stop time ] " << c.name << ": " << took << " ms (bound " << bound << " ms)" << std::endl;
    EXPECT_LT(took, bound);
    // Each fault really held its phase until the stop cut its calls off.
    EXPECT_GE(took, expected.fullGraces * (kGraceMs - kReserveMs) - 200);
    EXPECT_LE(recordsBefore, size_t(expected.records));

    // Every controller that was reached was told to stop, once, in time for
    // it to act.
    std::set<qint64> shutdownPids;
    const auto flashShutdowns = stage.journal("flash_controller", "call", "Shutdown");
    for (const QJsonObject& call : flashShutdowns)
        shutdownPids.insert(call.value("pid").toVariant().toLongLong());
    EXPECT_EQ(flashShutdowns.size(), size_t(expected.flashShutdowns));
    EXPECT_EQ(shutdownPids.size(), size_t(expected.flashShutdowns));
    const auto deviceShutdowns = stage.journal("device_controller", "call", "Shutdown");
    EXPECT_EQ(deviceShutdowns.size(), expected.deviceShutdown ? 1u : 0u);
    for (const auto* calls : {&flashShutdowns, &deviceShutdowns}) {
        for (const QJsonObject& call : *calls)
            EXPECT_GE(call.value("deadline_ms").toDouble(kShutdownTimeLeftMs), kShutdownTimeLeftMs)
                << call.value("service").toString().toStdString();
    }
    // Every finished device was told to the device controller, and each
    // has one record.
    EXPECT_EQ(reportedFinishedDevices(stage).size(), size_t(expected.records));
    std::set<QString> recorded;
    for (const QJsonValue& record : readSessionLog(logFile()))
        recorded.insert(record.toObject().value("port_path").toString());
    EXPECT_EQ(recorded.size(), size_t(expected.records));

    if (!expected.warning.isEmpty()) {
        EXPECT_TRUE(capture.contains(QtWarningMsg, "DeviceControllerClient", expected.warning))
            << capture.texts("DeviceControllerClient").join('\n').toStdString();
    }
    if (!expected.deviceStates.isEmpty()) {
        EXPECT_EQ(deviceControllerStates(capture), expected.deviceStates);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StopFault, ::testing::ValuesIn(faultCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FaultTest, DeviceControllerEndingAtLaunchFailsWithinASecond)
{
    stage.writeScenario(scenario({}, {}, {fault("device_controller", "@launch", "crash", {{"how", "exit"}})}));
    Driver driver(stage, ActionType::FlashingAndTesting);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return driver.deviceControllerErrors == 1; }, 10000));
    std::cout << "[ fail time ] device controller ends at launch: " << elapsed.elapsed() << " ms" << std::endl;
    EXPECT_LT(elapsed.elapsed(), 1000 + kSlackMs);
    // The wait is ended as one that timed out.
    EXPECT_TRUE(driver->deviceControllerError().startsWith(
        "Can not connect to device controller:Timeout - failed to connect to the service host - localhost:"))
        << driver->deviceControllerError().toStdString();
    EXPECT_LT(quit(driver, 0), kProcessEndMs + kSlackMs);
}

TEST_F(FaultTest, FlashControllerEndingAtLaunchFailsItsSessionAtOnce)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType), QJsonObject{{"default", job("INIT:1,FLASH:2")}},
                                 {fault("flash_controller", "@launch", "crash", {{"how", "exit"}})}));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return driver.activeSessions == 1; }, 15000));
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            const FlasherMonitor* monitor = monitorAt(*driver.manager, portPathOf(0));
            return monitor && monitor->state() == FlasherMonitor::ErrorOccurred;
        },
        10000));
    std::cout << "[ fail time ] flash controller ends at launch: " << elapsed.elapsed() << " ms" << std::endl;
    EXPECT_LT(elapsed.elapsed(), 1000 + kSlackMs);
    EXPECT_EQ(monitorAt(*driver.manager, portPathOf(0))->errorString(), "Failed to start flashing");
    ASSERT_TRUE(waitUntil([&] { return driver.records.size() == 1; }, 2000));
    EXPECT_EQ(driver.records[0].attributes.value("result_type").toString(), "ErrorOccurred");
    EXPECT_LT(quit(driver, 1), kProcessEndMs + kSlackMs);
}

TEST_F(FaultTest, SecondStartOnABusyRemotePortLeavesTheRunningJobAlone)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType),
                                 QJsonObject{{"default", job("INIT:2,FLASH:15,TEST:2", "SUCCEED", kPassingResult)}}));
    RemoteController remote(QStringLiteral("flash-controller-sim"));
    ASSERT_FALSE(remote.address().isEmpty());
    Driver driver(stage, managerWithRemote(svc::ServiceType::FlashController, remote.address(), logFile()));
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, 1); }, 15000));
    const FlasherMonitor* monitor = monitorAt(*driver.manager, portPathOf(0));
    const void* runningClient = monitor->client();
    {
        LogCapture capture;
        emit driver->startFlashing();
        EXPECT_TRUE(capture.contains(QtWarningMsg, "FlashingManager", "Can not boot FlashController service"));
    }
    // Nothing reached the running controller; its job goes on to its result.
    EXPECT_EQ(monitor->client(), runningClient);
    EXPECT_EQ(driver.activeSessions, 1);
    ASSERT_TRUE(waitUntil([&] { return driver.records.size() == 1; }, 20000));
    EXPECT_EQ(driver.records[0].attributes.value("result_type").toString(), "AllTestsPassed");
    EXPECT_EQ(stage.journal("flash_controller", "call", "Start").size(), 1u);
    // The Shutdown call can reach the controller's journal just after the
    // record is made.
    waitUntil([&] { return !stage.journal("flash_controller", "call", "Shutdown").empty(); }, 5000);
    EXPECT_EQ(stage.journal("flash_controller", "call", "Shutdown").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return reportedFinishedDevices(stage).size() == 1; }, 5000));
    driver.finish();
}

TEST_F(FaultTest, ShutdownFromTheErrorPathsSessionRecord)
{
    // Each controller dies mid-job: its client ends in error, and the
    // receiver of the session's record shuts the manager down right there.
    const int devices = 2;
    stage.writeScenario(scenario(bus(portPaths(devices), kDeviceType), QJsonObject{{"default", job("INIT:2,FLASH:-1")}},
                                 {fault("flash_controller", "GetStatus", "crash",
                                        {{"how", "sigkill"}, {"skip", 4}, {"port_path", portPathOf(0)}})}));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    qint64 took = -1;
    int flashingResultChanges = 0;
    int allFinished = 0;
    FlashingManager* manager = driver.manager.get();
    QObject::connect(manager, &FlashingManager::flashingResultChanged, manager, [&] { ++flashingResultChanges; });
    QObject::connect(manager, &FlashingManager::allSessionsFinished, manager, [&] { ++allFinished; });
    QObject::connect(manager, &FlashingManager::sessionFinished, manager, [&] {
        QElapsedTimer elapsed;
        elapsed.start();
        manager->shutdown();
        took = elapsed.elapsed();
    });
    ASSERT_TRUE(waitUntil([&] { return took >= 0; }, 30000));
    std::cout << "[ stop time ] shutdown from the error path: " << took << " ms" << std::endl;
    EXPECT_LT(took, kProcessEndMs + kSlackMs);
    // The shutdown's own clearing is all the screens saw of results.
    EXPECT_EQ(flashingResultChanges, 1);
    EXPECT_EQ(allFinished, 0);
    EXPECT_TRUE(manager->monitors().isEmpty());
    EXPECT_FALSE(manager->currentFlashingResult().isValid());
    spinFor(300);
    EXPECT_TRUE(waitForProcessesGone(stage.launchedPids(), 1000));
    EXPECT_EQ(driver.records.size(), 1);
    EXPECT_EQ(driver.records[0].attributes.value("port_path").toString(), portPathOf(0));
    // Gone for good, also when a receiver lets it go.
    driver.manager.release()->deleteLater();
    spinFor(200);
    EXPECT_EQ(readSessionLog(logFile()).size(), 1);
}

TEST_F(FaultTest, QuitWhileSixteenJobsRunLosesNoResult)
{
    // Half the jobs run on, half end while the window is busy: their
    // results are fetched but not yet taken when the quit comes.
    const int devices = 16;
    const int ending = 8;
    QJsonObject jobs;
    for (int device = 0; device < devices; ++device) {
        jobs.insert(portPathOf(device),
                    device < ending ? job("INIT:2,FLASH:-1")
                                    : job("INIT:2,FLASH:60,TEST:2", "SUCCEED", kPassingResult));
    }
    stage.writeScenario(scenario(bus(portPaths(devices), kDeviceType), jobs));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, devices); }, 60000));
    ASSERT_TRUE(driver.records.isEmpty());

    // The event loop stands still while the jobs end, as in a busy window.
    QElapsedTimer elapsed;
    elapsed.start();
    while (stage.journal("flash_controller", "reply", "GetResultInfo").size() < size_t(devices - ending)
           && elapsed.elapsed() < 30000)
        QThread::msleep(50);
    ASSERT_EQ(stage.journal("flash_controller", "reply", "GetResultInfo").size(), size_t(devices - ending));

    const qint64 took = quit(driver, devices - ending);
    std::cout << "[ stop time ] quit with 16 jobs: " << took << " ms" << std::endl;
    EXPECT_LT(took, kProcessEndMs + kSlackMs + 1000);

    // Every controller was asked to shut down.
    std::set<QString> shutdownPorts;
    for (const QJsonObject& call : stage.journal("flash_controller", "call", "Shutdown"))
        shutdownPorts.insert(call.value("port_path").toString());
    EXPECT_EQ(shutdownPorts.size(), size_t(devices));
    // Every fetched result has its record and reached the device controller.
    const auto reported = reportedFinishedDevices(stage);
    std::set<QString> recorded;
    for (const QJsonValue& record : readSessionLog(logFile()))
        recorded.insert(record.toObject().value("port_path").toString());
    // All of it before the device controller was stopped.
    const auto deviceControllerShutdown = stage.journal("device_controller", "call", "Shutdown");
    ASSERT_EQ(deviceControllerShutdown.size(), 1u);
    for (const QJsonObject& call : stage.journal("device_controller", "call", "HandleFinishedDevice"))
        EXPECT_LT(call.value("t").toDouble(), deviceControllerShutdown[0].value("t").toDouble());
    for (const QJsonObject& reply : stage.journal("flash_controller", "reply", "GetResultInfo")) {
        const QString port = reply.value("port_path").toString();
        EXPECT_TRUE(recorded.count(port)) << port.toStdString();
        ASSERT_TRUE(reported.count(port)) << port.toStdString();
        EXPECT_TRUE(reported.at(port)) << port.toStdString();
    }
}

} // namespace

namespace {

TEST_F(FaultTest, AShortenedGraceShortensTheQuit)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType), QJsonObject{{"default", job("INIT:2,FLASH:-1")}},
                                 {fault("flash_controller", "GetStatus", "hang", {{"skip", 3}})}));
    Driver driver(stage, ActionType::FlashingAndTesting);
    auto* impl = dynamic_cast<core::impl::FlashingManagerImpl*>(driver.manager.get());
    ASSERT_NE(impl, nullptr);
    clients::CallTimings timings = impl->callTimings();
    timings.stopGraceMs = 500;
    timings.stopReserveMs = 100;
    impl->setCallTimings(timings);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return stage.journal("flash_controller", "call", "GetStatus").size() >= 4u; }, 20000));
    const qint64 took = quit(driver, 0);
    // The poll is cut off when the reserve begins; Shutdown is answered at once.
    EXPECT_GE(took, 400 - 50);
    EXPECT_LT(took, 500 + kProcessEndMs + kSlackMs);
    EXPECT_EQ(stage.journal("flash_controller", "call", "Shutdown").size(), 1u);
}

} // namespace
