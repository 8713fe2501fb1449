// Controllers that hang, crash or end at launch, against a real flashing
// manager and the simulators as real processes: how long the quit takes,
// that no controller process is left behind and that no record is lost.

#include "ManagerDriver.h"

#include "clients/CallTimings.h"
#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/impl/FlashingManagerImpl.h"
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

struct FaultCase {
    const char* name;
    int devices;
    QJsonObject job;
    QJsonArray faults;
    Until until;
    QString service;
    QString method;
    int calls;
    // Stop phases that the fault makes last their whole grace.
    int fullGraces;
    int records;
    // The flash controllers' journals show a Shutdown call.
    bool flashShutdownSent;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<FaultCase> faultCases()
{
    const QJsonObject longJob = job("INIT:2,FLASH:-1");
    const QJsonObject shortJob = job("INIT:1,FLASH:2,TEST:1", "SUCCEED", kPassingResult);
    const QString dc = QStringLiteral("device_controller");
    const QString fc = QStringLiteral("flash_controller");
    return {
        // The poll in flight is cut off when the grace ends; no Shutdown
        // is sent once it is over.
        {"FlashStatusHangs",
         2,
         longJob,
         {fault(fc, "GetStatus", "hang", {{"skip", 3}})},
         Until::CallSeen,
         fc,
         "GetStatus",
         8,
         1,
         0,
         false},
        {"FlashStartHangs", 2, longJob, {fault(fc, "Start", "hang")}, Until::CallSeen, fc, "Start", 2, 1, 0, false},
        {"FlashShutdownHangs", 2, longJob, {fault(fc, "Shutdown", "hang")}, Until::AllRunning, fc, "", 0, 1, 0, true},
        // Cut off by the stop at once, then shut down normally.
        {"DeviceControllerStartHangs",
         0,
         {},
         {fault(dc, "Start", "hang")},
         Until::CallSeen,
         dc,
         "Start",
         1,
         0,
         0,
         false},
        {"DeviceControllerShutdownHangs",
         1,
         longJob,
         {fault(dc, "Shutdown", "hang")},
         Until::AllRunning,
         dc,
         "",
         0,
         1,
         0,
         true},
        // The presence call in flight ends at once; the thread with it.
        {"PresenceCheckHangs",
         1,
         shortJob,
         {fault(dc, "CheckDevicePresence", "hang")},
         Until::RecordsThenCall,
         dc,
         "CheckDevicePresence",
         1,
         0,
         1,
         true},
        // Everything of the device controller hangs after its start.
        {"DeviceControllerHangsAfterStart",
         1,
         shortJob,
         {fault(dc, "CheckDevicePresence", "hang"), fault(dc, "Shutdown", "hang")},
         Until::RecordsThenCall,
         dc,
         "CheckDevicePresence",
         1,
         1,
         1,
         true},
        // Both the flash jobs' and the device controller's phases last.
        // A stop during the wait for the connection ends it at once.
        {"FlashControllerSlowToListen",
         2,
         longJob,
         {fault(fc, "@launch", "delay", {{"delay_ms", 30000}})},
         Until::BindDelayed,
         fc,
         "",
         2,
         0,
         0,
         false},
        {"DeviceControllerSlowToListen",
         0,
         {},
         {fault(dc, "@launch", "delay", {{"delay_ms", 30000}})},
         Until::BindDelayed,
         dc,
         "",
         1,
         0,
         0,
         false},
        {"EverythingHangs",
         3,
         longJob,
         {fault(fc, "GetStatus", "hang", {{"skip", 3}}), fault(dc, "Shutdown", "hang")},
         Until::CallSeen,
         fc,
         "GetStatus",
         12,
         2,
         0,
         false},
    };
}

class StopFault : public FaultTest, public ::testing::WithParamInterface<FaultCase>
{ };

TEST_P(StopFault, QuitIsBoundedByThePhasesItHits)
{
    const FaultCase& c = GetParam();
    stage.writeScenario(scenario(bus(portPaths(c.devices), kDeviceType), QJsonObject{{"default", c.job}}, c.faults));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver.manager);
    ASSERT_TRUE(driver->start());

    switch (c.until) {
    case Until::CallSeen:
        ASSERT_TRUE(
            waitUntil([&] { return stage.journal(c.service, "call", c.method).size() >= size_t(c.calls); }, 20000));
        break;
    case Until::AllRunning:
        ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, c.devices); }, 20000));
        break;
    case Until::BindDelayed:
        ASSERT_TRUE(waitUntil([&] { return stage.journal(c.service, "bind-delay").size() >= size_t(c.calls); }, 20000));
        // Well into the wait.
        spinFor(300);
        break;
    case Until::RecordsThenCall:
        ASSERT_TRUE(waitUntil([&] { return driver.records.size() == c.records; }, 20000));
        ASSERT_TRUE(
            waitUntil([&] { return stage.journal(c.service, "call", c.method).size() >= size_t(c.calls); }, 10000));
        break;
    }

    const qint64 took = quit(driver, c.records);
    const qint64 bound = c.fullGraces * kGraceMs + kProcessEndMs + kSlackMs;
    std::cout << "[ stop time ] " << c.name << ": " << took << " ms (bound " << bound << " ms)" << std::endl;
    EXPECT_LT(took, bound);
    // Each fault really held its phase for the grace.
    EXPECT_GE(took, c.fullGraces * kGraceMs - 200);

    const auto flashShutdowns = stage.journal("flash_controller", "call", "Shutdown");
    EXPECT_EQ(flashShutdowns.size(), c.flashShutdownSent ? size_t(c.devices) : 0u);
    // Every finished device was told to the device controller.
    EXPECT_EQ(reportedFinishedDevices(stage).size(), size_t(c.records));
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

// A flash controller that this test runs itself, as a remote one.
class RemoteFlashController
{
public:
    RemoteFlashController()
    {
        _process.setProgram(QStringLiteral(SIM_DIR "/flash-controller-sim"));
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
    ~RemoteFlashController()
    {
        _process.kill();
        _process.waitForFinished(2000);
    }
    QString address() const { return _address; }

private:
    QProcess _process;
    QString _address;
};

std::unique_ptr<FlashingManager> managerWithRemoteFlashController(const QString& address)
{
    auto utils = std::make_unique<svc::impl::ServiceUtilsFactoryImpl>();
    core::impl::LocalConnection local;
    local.executable = QStringLiteral(SIM_DIR "/device-controller-sim");
    local.argsKeys = {{svc::CliArgumentsBuilder::ArgKey::Channel, "--channel"},
                      {svc::CliArgumentsBuilder::ArgKey::LogFile, "--logfile"},
                      {svc::CliArgumentsBuilder::ArgKey::Parent, "--parent"}};
    utils->addServiceConnection({core::impl::ConnectionType::Local, QVariant::fromValue(local)},
                                svc::ServiceType::DeviceController);
    core::impl::RemoteConnection remote;
    remote.host = address.section(':', 0, 0);
    remote.port = address.section(':', 1);
    utils->addServiceConnection({core::impl::ConnectionType::Remote, QVariant::fromValue(remote)},
                                svc::ServiceType::FlashController);
    const auto remoteAddresses = utils->remoteAddresses();
    auto services = std::make_unique<svc::impl::RemoteServiceManagerImpl>(
        remoteAddresses, std::make_unique<svc::impl::ServiceManagerImpl>(std::move(utils)));
    core::impl::FlashingManagerConfig config;
    config.actionType = ActionType::FlashingAndTesting;
    config.deviceType = FlashingManager::DeviceType::OrvixTarn2;
    return std::make_unique<core::impl::FlashingManagerImpl>(std::move(services), config);
}

TEST_F(FaultTest, SecondStartOnABusyRemotePortLeavesTheRunningJobAlone)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType),
                                 QJsonObject{{"default", job("INIT:2,FLASH:15,TEST:2", "SUCCEED", kPassingResult)}}));
    RemoteFlashController remote;
    ASSERT_FALSE(remote.address().isEmpty());
    Driver driver(stage, managerWithRemoteFlashController(remote.address()));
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
    impl->setCallTimings(timings);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return stage.journal("flash_controller", "call", "GetStatus").size() >= 4u; }, 20000));
    const qint64 took = quit(driver, 0);
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 500 + kProcessEndMs + kSlackMs);
}

} // namespace
