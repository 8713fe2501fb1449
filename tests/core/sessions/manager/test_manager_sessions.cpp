// Drives a real flashing manager, made by the real factory from the
// runtime.json staged beside this program, against the two controller
// simulators running as real processes: the way the screens drive it.

#include "ManagerDriver.h"

#include "clients/CallTimings.h"
#include "clients/FlashControllerClient.h"
#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/FlashingManagerFactory.h"
#include "core/sessions/impl/FlashingManagerImpl.h"
#include "core/shell/AppSettings.h"
#include "tests/support/LogCapture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using core::FlasherMonitor;
using core::FlashingManager;
using ActionType = core::FlashingManager::ActionType;
using DeviceType = core::FlashingManager::DeviceType;

namespace {

// The expected end of one device. SessionRoad checks it in three places: state against the
// device's monitor, reportedSuccess against what the device controller was told, and the rest
// against the record in the session log. A device can end well and still be no pass, as
// FlashOnlyCompletesButIsNoPass does with SuccessfullyFinished and false.
struct Outcome {
    QString resultType;
    FlasherMonitor::State state;
    bool reportedSuccess;
    // Expected record entries; a value starting with "~" need only be contained.
    std::map<QString, QString> entries;
    // Keys the record must not have at all; a key present with an empty value fails the check too.
    QStringList absent;
};

// One row of the SessionRoad table. The rows are filled by position, so the order of the fields
// matters, and a field put in between shifts the values of the rows in sessionCases().
struct SessionCase {
    const char* name;
    ActionType action;
    // Number of ports with a device plugged in. It also scales the finish timeout and sets how
    // many monitors, records, reports and processes are expected.
    int devices;
    QJsonObject job;
    QJsonArray faults;
    Outcome outcome;
    // Devices (by index) whose outcome differs.
    std::map<int, Outcome> outcomeOf;
    // When true, the devices are unplugged as soon as their monitors run; otherwise only after the
    // results have been checked.
    bool unplugDuringJob;
};

// Short test names in listings.
void PrintTo(const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Test verdicts come first, then the device's attributes, parted by ";;". An attribute reaches the
// record with underscores for dashes: serial-number:SN1 is expected there as serial_number with
// the value SN1.
const QString kPassingResult = QStringLiteral("flash:1,selftest:1;;serial-number:SN1;;year-week:2501");

// Fits only jobs that both flash and test, because it expects the work mode ModeFlashAndTest.
Outcome passed()
{
    return {"AllTestsPassed",
            FlasherMonitor::SuccessfullyFinished,
            true,
            {{"serial_number", "SN1"}, {"year_week", "2501"}, {"work_mode", "ModeFlashAndTest"}},
            {"error_msg", "error_task"}};
}

// The table behind SessionRoad. The job of a row goes to each of its devices, so devices differ in
// outcome only through a fault bound to one port_path, and such a device needs its own entry in
// outcomeOf.
std::vector<SessionCase> sessionCases()
{
    const QJsonObject flashAndTest = job("INIT:2,FLASH:3,TEST:2", "SUCCEED", kPassingResult);
    // A job that ends with SUCCEED is not yet a pass: in FailedTestIsNoPass the text
    // "flash:1,selftest:0" makes the result TestsFailed. In DeviceAttributeNamedLikeAProgramKey
    // the device sends error_msg:none, which must appear as device_error_msg so that it can't be
    // taken for an error of the program. In ControllerCrashMidJob device 0 ends with
    // ErrorOccurred, while device 1 has no entry of its own and must pass.
    return {
        {"OneDevicePasses", ActionType::FlashingAndTesting, 1, flashAndTest, {}, passed(), {}, false},
        {"FlashOnlyCompletesButIsNoPass",
         ActionType::Flashing,
         1,
         job("INIT:2,FLASH:3", "SUCCEED", "ignored text"),
         {},
         {"FlashingCompleted",
          FlasherMonitor::SuccessfullyFinished,
          false,
          {{"work_mode", "ModeFlash"}},
          {"error_msg", "serial_number"}},
         {},
         false},
        {"TestOnlyHasNoImage",
         ActionType::Testing,
         1,
         job("INIT:1,TEST:3", "SUCCEED", "selftest:1;;serial-number:T1"),
         {},
         {"AllTestsPassed",
          FlasherMonitor::SuccessfullyFinished,
          true,
          {{"work_mode", "ModeTest"}, {"serial_number", "T1"}},
          {"image", "error_msg"}},
         {},
         false},
        // A passing record carries no error of its own, and none of the device's under that name.
        {"DeviceAttributeNamedLikeAProgramKey",
         ActionType::FlashingAndTesting,
         1,
         job("INIT:1,FLASH:2,TEST:1", "SUCCEED", kPassingResult + ";;error_msg:none;;error-task:TaskInit"),
         {},
         {"AllTestsPassed",
          FlasherMonitor::SuccessfullyFinished,
          true,
          {{"serial_number", "SN1"}, {"device_error_msg", "none"}, {"device_error_task", "TaskInit"}},
          {"error_msg", "error_task"}},
         {},
         false},
        {"FailedTestIsNoPass",
         ActionType::FlashingAndTesting,
         1,
         job("INIT:1,FLASH:2,TEST:2", "SUCCEED", "flash:1,selftest:0;;serial-number:SN2"),
         {},
         {"TestsFailed", FlasherMonitor::UnsuccessfullyFinished, false, {{"serial_number", "SN2"}}, {}},
         {},
         false},
        {"FailedFlash",
         ActionType::FlashingAndTesting,
         1,
         job("INIT:1,FLASH:3", "FAILED", "", "flash write failed", "FLASH"),
         {},
         {"ErrorOccurred",
          FlasherMonitor::UnsuccessfullyFinished,
          false,
          {{"error_msg", "flash write failed"}, {"error_task", "TaskFlash"}},
          {"serial_number"}},
         {},
         false},
        {"UnparsableResult",
         ActionType::FlashingAndTesting,
         1,
         job("INIT:1,FLASH:2,TEST:1", "SUCCEED", "garbage"),
         {},
         {"ErrorOccurred",
          FlasherMonitor::UnsuccessfullyFinished,
          false,
          {{"error_msg", "~Tests parsing error"}, {"error_task", "TaskTest"}},
          {}},
         {},
         false},
        // The first device's controller dies mid-job; its neighbour goes on.
        {"ControllerCrashMidJob",
         ActionType::FlashingAndTesting,
         2,
         job("INIT:2,FLASH:6,TEST:2", "SUCCEED", kPassingResult),
         {QJsonObject{{"service", "flash_controller"},
                      {"method", "GetStatus"},
                      {"action", "crash"},
                      {"how", "sigkill"},
                      {"skip", 4},
                      {"port_path", portPathOf(0)}}},
         passed(),
         {{0, {"ErrorOccurred", FlasherMonitor::ErrorOccurred, false, {{"error_msg", "~"}}, {}}}},
         false},
        // The flash controller ends the job of a device taken away.
        {"UnplugDuringJob",
         ActionType::FlashingAndTesting,
         1,
         job("INIT:3,FLASH:10,TEST:2", "SUCCEED", kPassingResult),
         {},
         {"ErrorOccurred",
          FlasherMonitor::UnsuccessfullyFinished,
          false,
          {{"error_msg", "device unplugged"}, {"error_task", "~Task"}},
          {"serial_number"}},
         {},
         true},
        {"EightDevicesAtOnce", ActionType::FlashingAndTesting, 8, flashAndTest, {}, passed(), {}, false},
    };
}

// Compares one session log record with its expected outcome. It uses EXPECT throughout, so a
// single run shows each mismatch in the record and not just the first.
void expectRecord(const QJsonObject& record, const Outcome& outcome, const QString& portPath, const Stage& stage,
                  ActionType action)
{
    // Adds the whole record to the message of any failure below, which is needed to see what a
    // missing or wrong key had beside it.
    SCOPED_TRACE(QJsonDocument(record).toJson().toStdString());
    EXPECT_EQ(record.value("result_type").toString(), outcome.resultType);
    EXPECT_EQ(record.value("port_path").toString(), portPath);
    EXPECT_EQ(record.value("device_type").toString(), kDeviceType);
    EXPECT_EQ(record.value("flasher_version").toString(), "v1.4.1-orvix");
    // Exactly 32 lowercase hex digits; the anchors turn away dashes, braces and anything longer.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(record.value("_id").toString()).hasMatch());
    // UTC with exactly three fractional digits and a closing Z; a local time with an offset does
    // not match.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(record.value("time_stamp").toString())
                    .hasMatch());
    if (action == ActionType::Testing)
        EXPECT_FALSE(record.contains("image"));
    else
        EXPECT_EQ(record.value("image").toString(), stage.imagePath());
    // "~Task" accepts any value with "Task" in it, such as TaskFlash. A bare "~" leaves nothing to
    // search for, so it only demands that the key exists. Without the mark the whole value must be
    // equal, and a missing key reads as an empty string.
    for (const auto& [name, value] : outcome.entries) {
        const QString actual = record.value(name).toString();
        if (value.startsWith('~'))
            EXPECT_TRUE(record.contains(name) && actual.contains(value.mid(1))) << name.toStdString();
        else
            EXPECT_EQ(actual, value) << name.toStdString();
    }
    for (const QString& name : outcome.absent)
        EXPECT_FALSE(record.contains(name)) << name.toStdString();
}

// Base of the tests here. A Driver is a local of the test body and so is destroyed before stage,
// which holds the scenario, the journal and the log directory the manager works with.
class ManagerTest : public ::testing::Test
{
protected:
    // Settings outlive a single test within the program, and port numbers are kept in them.
    // Without the reset before and after, a mapping left by one test could change the numbers
    // another one expects.
    void SetUp() override { resetSettings(); }
    void TearDown() override { resetSettings(); }

    // The log is named after the device type, so this path suits the tests whose devices report
    // kDeviceType.
    QString logFile() const { return stage.sessionLogsDir() + "/" + kDeviceType + ".json"; }

    Stage stage;
};

class SessionRoad : public ManagerTest, public ::testing::WithParamInterface<SessionCase>
{ };

// Follows a whole session in order: results and monitor states, the reports to the device
// controller, the unplugs, the end of the processes, and last the log. The monitors have to be
// looked at before finish(), since a shutdown clears them.
TEST_P(SessionRoad, FromPlugToUnplug)
{
    const SessionCase& c = GetParam();
    const QStringList ports = portPaths(c.devices);
    // Written before start(), so that the simulators find the ports, the job and the faults when
    // the manager launches them.
    stage.writeScenario(scenario(bus(ports, kDeviceType), QJsonObject{{"default", c.job}}, c.faults));
    // 22 s for one device and 36 s for eight, as more controllers have to start side by side.
    const int finishTimeoutMs = 20000 + 2000 * c.devices;

    Driver driver(stage, c.action);
    ASSERT_TRUE(driver.manager);
    ASSERT_TRUE(driver->start());

    // Waiting until the monitors run makes the unplug hit a job under way. Pulled earlier, the
    // device might leave no session, and the record awaited below would not come.
    if (c.unplugDuringJob) {
        ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, c.devices); }, 15000));
        for (const QString& port : ports)
            ASSERT_EQ(stage.simctl({"unplug", port}), 0);
    }
    // Failed sessions leave a record too, so this wait also ends for the crash and unplug cases.
    ASSERT_TRUE(waitUntil([&] { return driver.records.size() == c.devices; }, finishTimeoutMs))
        << driver.records.size() << " of " << c.devices << " sessions finished";
    EXPECT_EQ(driver.activeSessions, c.devices);
    // Counted once, after the last session: no monitor is busy any more.
    ASSERT_FALSE(driver.allFinishedAt.isEmpty());
    EXPECT_EQ(driver.allFinishedAt.first(), c.devices);

    const QList<QObject*> monitors = driver->monitors();
    ASSERT_EQ(monitors.size(), c.devices);
    for (int device = 0; device < c.devices; ++device) {
        // A device with its own entry in outcomeOf uses that, the others share the row's outcome.
        // The same choice is made again below for the reports and for the records.
        const Outcome& outcome = c.outcomeOf.count(device) ? c.outcomeOf.at(device) : c.outcome;
        // Found by port path and not by position, because the expected outcomes are keyed by
        // device index and not by the order of the monitors.
        FlasherMonitor* monitor = monitorAt(*driver.manager, portPathOf(device));
        ASSERT_NE(monitor, nullptr);
        EXPECT_EQ(monitor->state(), outcome.state) << portPathOf(device).toStdString();
    }
    // Sorted by port number, numbered from 1 in the order of the sessions.
    for (int index = 0; index < monitors.size(); ++index)
        EXPECT_EQ(qobject_cast<FlasherMonitor*>(monitors[index])->usbPortNumber(), quint32(index + 1));
    // The first result stays the current one until another is asked for.
    EXPECT_EQ(driver->currentFlashingResult().usbDeviceLocation.portPath,
              driver.records[0].attributes.value("port_path").toString());
    // With a current result the log file is that of a device. Before any session it is
    // gui-session.log instead, which PluggedType checks.
    EXPECT_TRUE(driver->getCurrentLogFile().startsWith(stage.sessionLogsDir() + "/devices/"))
        << driver->getCurrentLogFile().toStdString();
    // The argument is a port number counted from 1, not an index: with eight devices, 8 picks the
    // last one. A single device would prove nothing, as its number 1 is current already.
    if (c.devices > 1) {
        driver->switchCurrentResult(c.devices);
        EXPECT_EQ(driver->currentFlashingResult().portNumber, quint32(c.devices));
    }

    // The report to the device controller travels apart from the session record, so having the
    // records does not mean the reports have arrived.
    ASSERT_TRUE(waitUntil([&] { return reportedFinishedDevices(stage).size() == size_t(c.devices); }, 10000));
    const auto reported = reportedFinishedDevices(stage);
    for (int device = 0; device < c.devices; ++device) {
        const Outcome& outcome = c.outcomeOf.count(device) ? c.outcomeOf.at(device) : c.outcome;
        // Stops the test before at(), which throws for a port that was not reported.
        ASSERT_TRUE(reported.count(portPathOf(device)));
        EXPECT_EQ(reported.at(portPathOf(device)), outcome.reportedSuccess) << portPathOf(device).toStdString();
    }

    if (!c.unplugDuringJob) {
        // Still plugged: nothing is reported gone.
        spinFor(400);
        // The pause before this gives a wrong disconnect time to show itself; checked at once, the
        // zero would say little.
        EXPECT_EQ(driver.disconnected, 0);
        for (const QString& port : ports)
            ASSERT_EQ(stage.simctl({"unplug", port}), 0);
    }
    // Serves both roads: devices pulled during the job and those pulled just above.
    ASSERT_TRUE(waitUntil([&] { return driver.disconnected == c.devices; }, 8000))
        << driver.disconnected << " of " << c.devices << " unplugs seen";

    // Taken while the manager still runs, as the list to check afterwards. One device controller
    // and one flash controller for each device make 9 processes for eight devices.
    const QList<qint64> pids = stage.launchedPids();
    EXPECT_EQ(pids.size(), 1 + c.devices);
    driver.finish();
    EXPECT_TRUE(waitForProcessesGone(pids, 5000));

    // Read after finish(), when the manager is done with its sessions. The records may stand in
    // any order, so each is matched to its device by port_path.
    const QJsonArray sessions = readSessionLog(logFile());
    ASSERT_EQ(sessions.size(), c.devices);
    for (const QJsonValue& value : sessions) {
        const QJsonObject record = value.toObject();
        const int device = ports.indexOf(record.value("port_path").toString());
        // indexOf gives -1 for a port that is not part of this case, and that must not go on to
        // portPathOf().
        ASSERT_GE(device, 0);
        const Outcome& outcome = c.outcomeOf.count(device) ? c.outcomeOf.at(device) : c.outcome;
        expectRecord(record, outcome, portPathOf(device), stage, c.action);
    }
}

// The name of the row becomes part of the test name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, SessionRoad, ::testing::ValuesIn(sessionCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A shutdown in the middle of jobs must drop them quietly: no record may come from it, neither as
// a signal nor in the log.
TEST_F(ManagerTest, ShutdownWhileJobsRunLeavesNoProcessAndNoRecord)
{
    const int devices = 3;
    stage.writeScenario(
        scenario(bus(portPaths(devices), kDeviceType), QJsonObject{{"default", job("INIT:1,FLASH:-1")}}));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, devices); }, 15000));

    // Three flash controllers and the device controller, four in all, noted now because they are
    // to be looked for after the shutdown.
    const QList<qint64> pids = stage.launchedPids();
    ASSERT_EQ(pids.size(), 1 + devices);
    QElapsedTimer elapsed;
    elapsed.start();
    driver->shutdown();
    // shutdown() does its work before it returns, so the time taken here is the time a user would
    // wait.
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_TRUE(driver->monitors().isEmpty());
    EXPECT_FALSE(driver->currentFlashingResult().isValid());
    EXPECT_TRUE(waitForProcessesGone(pids, 5000));

    // Lets the event loop deliver whatever the ended sessions may have queued; a late record would
    // show up in the next check.
    spinFor(500);
    EXPECT_TRUE(driver.records.isEmpty());
    // The manager is destroyed before the log is read, so that a record written on destruction
    // would be caught as well.
    driver.manager.reset();
    EXPECT_TRUE(readSessionLog(logFile()).isEmpty());
}

// Both ways of ending a controller politely are blocked here: its calls hang and it ignores
// SIGTERM. The shutdown still has to come to an end within a set time.
TEST_F(ManagerTest, HungControllersDoNotHoldTheShutdown)
{
    const int devices = 2;
    // Status polls that never come back, and controllers deaf to SIGTERM.
    const QJsonArray faults{
        QJsonObject{{"service", "flash_controller"}, {"method", "GetStatus"}, {"action", "hang"}, {"skip", 3}},
        QJsonObject{{"service", "*"}, {"method", "@sigterm"}, {"action", "ignore"}}};
    stage.writeScenario(
        scenario(bus(portPaths(devices), kDeviceType), QJsonObject{{"default", job("INIT:2,FLASH:20")}}, faults));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    // Three polls are let through before the hang, so the test waits for four calls per device, 8
    // in all, to have hanging polls under way when finish() is called.
    ASSERT_TRUE(waitUntil(
        [&] { return stage.journal("flash_controller", "call", "GetStatus").size() >= size_t(4 * devices); }, 15000));

    const QList<qint64> pids = stage.launchedPids();
    // The limit below grows with the processes: 4500 ms for each of the three, 13.5 s together.
    QElapsedTimer elapsed;
    elapsed.start();
    driver.finish();
    // Each deaf process costs the 3 s terminate wait before it is killed.
    EXPECT_LT(elapsed.elapsed(), 4500 * (1 + devices));
    EXPECT_TRUE(waitForProcessesGone(pids, 3000));
}

// The device controller is slow to take a finished device.
QJsonArray slowFinishedDevice(const char* action)
{
    // Makes the fault for the answer to HandleFinishedDevice. The call is still entered in the
    // journal, so a test can see that a report has begun while its answer is held back.
    QJsonObject fault{{"service", "device_controller"}, {"method", "HandleFinishedDevice"}, {"action", action}};
    // The length belongs to "delay" alone; a "hang" has no end to set. Wrapping action in a
    // QString compares the text and not the pointers.
    if (QString(action) == "delay")
        fault.insert("delay_ms", 1500);
    return {fault};
}

// Runs with 1 and then 16 devices under the same time limit, which shows that the wait does not
// grow with their number. Ended one after the other, 17 deaf processes at 3 s each would take 51
// s.
TEST_F(ManagerTest, ControllersDeafToSigtermAreEndedTogether)
{
    // Both rounds share one stage, whose list of launched processes goes on growing. Taking out
    // the first round's 2 leaves the 17 of the second; without that the count below would be
    // wrong.
    QList<qint64> earlier;
    for (const int devices : {1, 16}) {
        SCOPED_TRACE(devices);
        const QJsonArray faults{QJsonObject{{"service", "*"}, {"method", "@sigterm"}, {"action", "ignore"}}};
        stage.writeScenario(
            scenario(bus(portPaths(devices), kDeviceType), QJsonObject{{"default", job("INIT:1,FLASH:-1")}}, faults));
        Driver driver(stage, ActionType::FlashingAndTesting);
        ASSERT_TRUE(driver->start());
        ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, devices); }, 30000));

        QList<qint64> pids = stage.launchedPids();
        for (qint64 pid : earlier)
            pids.removeAll(pid);
        earlier += pids;
        ASSERT_EQ(pids.size(), 1 + devices);
        QElapsedTimer elapsed;
        elapsed.start();
        driver.finish();
        // One 3 s terminate wait and one 1 s kill wait for all; slack for the sanitizers.
        EXPECT_LT(elapsed.elapsed(), 7000);
        // Asked once, without waiting: the processes have to be gone by the time finish() returns.
        EXPECT_TRUE(allProcessesGone(pids));
        // The result is not used; this just gives any process left over time to go before the next
        // round starts.
        waitForProcessesGone(pids, 3000);
    }
}

// A finished device's report is still unanswered when the shutdown begins, and the device
// controller must not be stopped under it.
TEST_F(ManagerTest, ShutdownLetsFinishedDevicesReachTheDeviceController)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType),
                                 QJsonObject{{"default", job("INIT:1,FLASH:2,TEST:1", "SUCCEED", kPassingResult)}},
                                 slowFinishedDevice("delay")));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return driver.records.size() == 1; }, 20000));
    // The call is in the journal as soon as it arrives, while its answer takes 1500 ms. So
    // finish() starts with the report still open.
    ASSERT_TRUE(waitUntil([&] { return reportedFinishedDevices(stage).size() == 1; }, 5000));
    driver.finish();

    // Both lists are read after finish(), as the exit entry exists only once the controller has
    // ended. The 1400 below is the delay of 1500 less 100 for tolerance.
    const auto calls = stage.journal("device_controller", "call", "HandleFinishedDevice");
    const auto exits = stage.journal("device_controller", "exit");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(exits.size(), 1u);
    // The controller was stopped only once it had answered.
    EXPECT_GE(exits[0].value("t").toDouble() - calls[0].value("t").toDouble(), 1400);
}

// The counterpart of the test before: the answer never comes, so the wait for it has to be cut
// off. It is bounded on both sides, as giving up too early would be as wrong as not giving up.
TEST_F(ManagerTest, ShutdownWaitsForAHungFinishedDeviceReportOnlySoLong)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType),
                                 QJsonObject{{"default", job("INIT:1,FLASH:2,TEST:1", "SUCCEED", kPassingResult)}},
                                 slowFinishedDevice("hang")));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return reportedFinishedDevices(stage).size() == 1; }, 20000));
    const QList<qint64> pids = stage.launchedPids();
    QElapsedTimer elapsed;
    elapsed.start();
    driver.finish();
    // The reports and the device controller's stop share one grace: the
    // hung report is waited for until the Shutdown's reserve is all that is
    // left of it.
    EXPECT_GE(elapsed.elapsed(),
              clients::CallTimings::kDefaultStopGraceMs - clients::CallTimings::kDefaultStopReserveMs - 200);
    // Leaves 6 s beyond the grace for ending the processes; a shutdown that hung on the report
    // would go past it.
    EXPECT_LT(elapsed.elapsed(), clients::CallTimings::kDefaultStopGraceMs + 6000);
    EXPECT_TRUE(waitForProcessesGone(pids, 3000));
}

// Here nobody calls shutdown(): the manager is destroyed while the device controller still holds
// back its answer, and both the report and the record must survive that.
TEST_F(ManagerTest, ManagerDestroyedWhileAFinishedDeviceIsReported)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType),
                                 QJsonObject{{"default", job("INIT:1,FLASH:2,TEST:1", "SUCCEED", kPassingResult)}},
                                 slowFinishedDevice("delay")));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    // Gone as soon as the session is over, as when the user leaves the step.
    QObject::connect(driver.manager.get(), &FlashingManager::sessionFinished, driver.manager.get(),
                     [&] { QTimer::singleShot(0, [&] { driver.manager.reset(); }); });
    // The manager is reset from a zero timer and not in the slot itself, because deleting it
    // during its own signal would destroy the object whose code is still running. The timer fires
    // in the event loop that turns during this wait.
    ASSERT_TRUE(waitUntil([&] { return !driver.manager; }, 20000));
    // The report ends on its own, holding what it uses.
    spinFor(2500);
    // The 2500 ms spent above outlast the 1500 ms delay, so the report has had time to end without
    // the manager.
    ASSERT_EQ(reportedFinishedDevices(stage).size(), 1u);
    EXPECT_TRUE(reportedFinishedDevices(stage).begin()->second);
    EXPECT_EQ(readSessionLog(logFile()).size(), 1);
}

// A second start() must be refused without side effects, while a start after a shutdown must work
// like the first.
TEST_F(ManagerTest, StartWhileStartedTouchesNothing)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType), {}));
    Driver driver(stage, ActionType::FlashingAndTesting, false);
    ASSERT_TRUE(driver->start());
    {
        // Lives only in this block, so that it catches the warning of the refused start and
        // nothing from the rest of the run.
        LogCapture capture;
        EXPECT_FALSE(driver->start());
        EXPECT_EQ(capture.texts(QtWarningMsg, "FlashingManager").size(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return driver.ready == 1; }, 15000));
    // One launch and one Watch show that the refused start neither ran a second controller nor
    // subscribed again.
    EXPECT_EQ(stage.journal("device_controller", "launch").size(), 1u);
    EXPECT_EQ(stage.journal("device_controller", "call", "Watch").size(), 1u);

    // After a shutdown the manager starts again, with a new device controller.
    driver->shutdown();
    ASSERT_TRUE(driver->start());
    // The driver's counters and the journal run on through both starts, so the second run is seen
    // as 2 here and not as a new 1.
    ASSERT_TRUE(waitUntil([&] { return driver.ready == 2; }, 15000));
    EXPECT_EQ(stage.journal("device_controller", "launch").size(), 2u);
    driver.finish();
}

// News from the client can already be waiting in the GUI thread's queue when the manager shuts
// down. Handled afterwards, it would revive a manager that has stopped.
TEST_F(ManagerTest, EventsQueuedBeforeAShutdownAreIgnored)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType), {}));
    Driver driver(stage, ActionType::FlashingAndTesting, false);
    ASSERT_TRUE(driver->start());
    // Without the event loop the client's news of its running state stays
    // queued for the GUI thread.
    QElapsedTimer elapsed;
    elapsed.start();
    // Sleeps instead of using waitUntil(), which turns the event loop and would deliver the very
    // events that have to stay queued.
    while (stage.journal("device_controller", "call", "Start").empty() && elapsed.elapsed() < 15000)
        QThread::msleep(20);
    // The loop also ends on its timeout, so this makes sure that the controller really was called.
    ASSERT_FALSE(stage.journal("device_controller", "call", "Start").empty());
    // Gives the client time to receive the answer and queue its news before the shutdown.
    QThread::msleep(500);
    driver->shutdown();
    // Now the loop runs and the old events arrive. The zeros and the missing Watch call below mean
    // that they were dropped.
    spinFor(1000);
    EXPECT_EQ(driver.deviceControllerRunning, 0);
    EXPECT_EQ(driver.ready, 0);
    EXPECT_TRUE(stage.journal("device_controller", "call", "Watch").empty());
    driver.finish();
}

TEST_F(ManagerTest, SecondSessionOnABusyPortLeavesTheRunningOneAlone)
{
    stage.writeScenario(scenario(bus({portPathOf(0)}, kDeviceType),
                                 QJsonObject{{"default", job("INIT:2,FLASH:15,TEST:2", "SUCCEED", kPassingResult)}}));
    Driver driver(stage, ActionType::FlashingAndTesting);
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return allMonitorsRunning(*driver.manager, 1); }, 15000));
    {
        LogCapture capture;
        // Emitted by hand to ask for another session while the port's job is still running; the
        // warning is the expected refusal.
        emit driver->startFlashing();
        EXPECT_TRUE(capture.contains(QtWarningMsg, "FlashingManager", "Can not boot FlashController service"));
    }
    EXPECT_EQ(driver.activeSessions, 1);
    EXPECT_TRUE(isRunningState(monitorAt(*driver.manager, portPathOf(0))->state()));
    // The first job has to reach its normal pass, which shows that the refused session did not
    // disturb it.
    ASSERT_TRUE(waitUntil([&] { return driver.records.size() == 1; }, 20000));
    EXPECT_EQ(driver.records[0].attributes.value("result_type").toString(), "AllTestsPassed");
    driver.finish();
}

TEST_F(ManagerTest, InvalidPlugIsWatchedUntilItIsGone)
{
    // Built by hand, because this port needs the device state "invalid" beside its type.
    QJsonObject ports{{portPathOf(0), QJsonObject{{"device", "invalid"}, {"device_type", kDeviceType}}}};
    stage.writeScenario(scenario(QJsonObject{{"ports", ports}}, {}));
    Driver driver(stage, ActionType::FlashingAndTesting);
    int invalid = 0;
    QObject::connect(driver.manager.get(), &FlashingManager::invalidPlugOccurred, [&] { ++invalid; });
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return invalid == 1; }, 15000));
    // Time for a wrong disconnect or ready signal to appear while the invalid device is still
    // plugged in.
    spinFor(400);
    EXPECT_EQ(driver.disconnected, 0);
    EXPECT_EQ(driver.ready, 0);
    ASSERT_EQ(stage.simctl({"unplug", portPathOf(0)}), 0);
    ASSERT_TRUE(waitUntil([&] { return driver.disconnected == 1; }, 8000));
    driver.finish();
}

TEST_F(ManagerTest, DeviceControllerFailureIsReadable)
{
    // This Driver is a temporary and gone at the end of the statement, before the faulty scenario
    // is written, so it shows the error text of a manager that was not started.
    EXPECT_EQ(Driver(stage, ActionType::FlashingAndTesting)->deviceControllerError(), "");
    // The plug-event stream breaks off.
    const QJsonArray faults{QJsonObject{{"service", "device_controller"},
                                        {"method", "Watch"},
                                        {"action", "end"},
                                        {"code", "UNAVAILABLE"},
                                        {"after_ms", 200}}};
    stage.writeScenario(scenario({}, {}, faults));
    Driver driver(stage, ActionType::FlashingAndTesting);
    int errors = 0;
    QObject::connect(driver.manager.get(), &FlashingManager::deviceControllerErrorOccurred, [&] { ++errors; });
    ASSERT_TRUE(driver->start());
    // The text is read only after the signal, when the error is known to be set.
    ASSERT_TRUE(waitUntil([&] { return errors == 1; }, 15000));
    // Message and details, joined without blanks.
    EXPECT_EQ(driver->deviceControllerError(), "Device controller crashed:GRPC error - injected fault");
    driver.finish();
}

// One device type as reported by the bus, and what has to follow from it: the type shown, the info
// record, and the name under which the device is flashed.
struct PluggedTypeCase {
    const char* name;
    QString reportedType;
    // The value sessionReadyToStart carries. A text that matches no known type gives NoDevice, yet
    // the session still runs.
    DeviceType readyType;
    // Set where the reported text differs from the configured key, even if both mean the same
    // type: "OrvixTarn2" shows OrvixTarn2 and is still logged.
    bool infoRecord;
    // The device type the flash controller is given.
    QString jobType;
};

void PrintTo(const PluggedTypeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluggedType : public ManagerTest, public ::testing::WithParamInterface<PluggedTypeCase>
{ };

TEST_P(PluggedType, DecidesWhatIsShownAndFlashed)
{
    const PluggedTypeCase& c = GetParam();
    stage.writeScenario(
        scenario(bus({portPathOf(0)}, c.reportedType), QJsonObject{{"default", job("INIT:1,FLASH:1", "SUCCEED")}}));
    Driver driver(stage, ActionType::Flashing);
    // No session has finished yet, so there is no device log to point to.
    EXPECT_EQ(driver->getCurrentLogFile(), stage.sessionLogsDir() + "/gui-session.log");
    QList<DeviceType> shown;
    QObject::connect(driver.manager.get(), &FlashingManager::sessionReadyToStart,
                     [&](DeviceType type) { shown << type; });
    LogCapture capture;
    ASSERT_TRUE(driver->start());
    ASSERT_TRUE(waitUntil([&] { return driver.records.size() == 1; }, 20000));
    // Compares the whole list, so a second ready signal fails as well as a wrong type.
    ASSERT_EQ(shown, QList<DeviceType>{c.readyType});
    // Other info records of the manager are filtered out; they are not what this test is about.
    const QStringList infos = capture.texts(QtInfoMsg, "FlashingManager").filter("The actual device type is");
    EXPECT_EQ(infos,
              c.infoRecord ? QStringList{"The actual device type is \"" + c.reportedType + "\""} : QStringList{});

    const auto starts = stage.journal("flash_controller", "call", "Start");
    ASSERT_EQ(starts.size(), 1u);
    // Searches the request as text, so the check does not depend on which field holds the type.
    EXPECT_TRUE(QJsonDocument(starts[0].value("request").toObject()).toJson().contains(c.jobType.toUtf8()));
    // The record uses the name given to the flash controller, not the type shown: "Bogus" stays
    // "Bogus" although the screen gets NoDevice.
    EXPECT_EQ(driver.records[0].attributes.value("device_type").toString(), c.jobType);
    driver.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Plug, PluggedType,
    ::testing::Values(
        PluggedTypeCase{"NoTypeReported", "", DeviceType::OrvixTarn2, false, "Tarn2_DravikZ5H3"},
        PluggedTypeCase{"TheConfiguredKey", "Tarn2_DravikZ5H3", DeviceType::OrvixTarn2, false, "Tarn2_DravikZ5H3"},
        PluggedTypeCase{"AnotherModel", "Kvo2_DravikZ5H3", DeviceType::Kvo2_DravikZ5H3, true, "Kvo2_DravikZ5H3"},
        PluggedTypeCase{"TheAliasText", "OrvixTarn2", DeviceType::OrvixTarn2, true, "OrvixTarn2"},
        PluggedTypeCase{"UnknownText", "Bogus", DeviceType::NoDevice, true, "Bogus"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Port numbers expected over several program runs, with the mapping kept between them or not.
struct PortNumberCase {
    const char* name;
    bool cacheEnabled;
    // Ports of each run, in the order their sessions start; numbers expected.
    std::vector<std::vector<std::pair<QString, quint32>>> runs;
};

void PrintTo(const PortNumberCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortNumbers : public ManagerTest, public ::testing::WithParamInterface<PortNumberCase>
{ };

// Imitates program runs by deleting the settings object between them, so a number can pass from
// one run to the next only through what was saved.
TEST_P(PortNumbers, AcrossRuns)
{
    const PortNumberCase& c = GetParam();
    core::AppSettings::instance()->setPortMappingCacheEnabled(c.cacheEnabled);
    // A number kept from long ago, with a gap below it.
    clients::UsbDeviceLocation old;
    old.portPath = "9-9";
    // With the cache on, new ports count on from the highest known number: 5 is taken, so the
    // first new port gets 6, and the gap from 1 to 4 stays open.
    core::AppSettings::instance()->mappedPorts.insert(old, 5);
    // Has to happen before the loop, which deletes the settings object at once; unsaved, both the
    // cache switch and the old mapping would be lost.
    core::AppSettings::instance()->saveSettingsPanel();

    for (const auto& run : c.runs) {
        // A new program run: the settings are loaded afresh.
        delete core::AppSettings::instance();
        QStringList ports;
        for (const auto& entry : run)
            ports << entry.first;
        // Starts with nothing plugged in, since ports present from the beginning would start their
        // sessions in no set order.
        stage.writeScenario(scenario({}, QJsonObject{{"default", job("INIT:1,FLASH:1", "SUCCEED")}}));
        Driver driver(stage, ActionType::Flashing);
        ASSERT_TRUE(driver->start());
        ASSERT_TRUE(waitUntil([&] { return driver.deviceControllerRunning == 1; }, 15000));
        // Plugged one at a time, so that the sessions start in this order.
        for (int index = 0; index < ports.size(); ++index) {
            // Each new scenario holds the earlier ports and one more, so the next device is added
            // while the others stay plugged in.
            stage.writeScenario(scenario(bus(ports.mid(0, index + 1), kDeviceType),
                                         QJsonObject{{"default", job("INIT:1,FLASH:1", "SUCCEED")}}));
            // The next port is plugged in only after this session has started, because the order
            // of the starts decides the numbers.
            ASSERT_TRUE(waitUntil([&] { return driver.activeSessions == index + 1; }, 10000));
        }
        // Checked before finish(), while the monitors still exist.
        for (const auto& [port, number] : run) {
            FlasherMonitor* monitor = monitorAt(*driver.manager, port);
            ASSERT_NE(monitor, nullptr);
            EXPECT_EQ(monitor->usbPortNumber(), number) << port.toStdString();
        }
        ASSERT_TRUE(waitUntil([&] { return driver.records.size() == ports.size(); }, 15000));
        // The driver is gone at the end of this round, before the next one deletes the settings
        // that the manager uses.
        driver.finish();
    }
}

// With the cache, the second run keeps 7 for 1-1.3 and 6 for 1-1.2, though they start in another
// order, and the new 1-1.4 gets 8. Without it, the second run numbers by order alone: 1-1.3 starts
// first and changes from 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    Mapping, PortNumbers,
    ::testing::Values(PortNumberCase{"CacheKeepsNumbersAndNeverReusesOne",
                                     true,
                                     {{{"1-1.2", 6}, {"1-1.3", 7}}, {{"1-1.3", 7}, {"1-1.4", 8}, {"1-1.2", 6}}}},
                      PortNumberCase{"WithoutCacheEveryRunCountsFromOne",
                                     false,
                                     {{{"1-1.2", 1}, {"1-1.3", 2}}, {{"1-1.3", 1}, {"1-1.2", 2}}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
