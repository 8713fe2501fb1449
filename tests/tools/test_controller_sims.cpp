// The controller simulators, driven as the desktop program drives them: a
// real gRPC client against a simulator process, scripted through the
// scenario and the control command, checked through replies and the journal.

#include "SimHarness.h"

#include "device_controller.grpc.pb.h"
#include "flash_controller.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using devicecontroller::DetectedDevice;
using flashcontroller::FlashControllerStatus;
using google::protobuf::Empty;

namespace {

// Both program paths are macros that must be defined when this is compiled.
const QString kDeviceSim = DEVICE_CONTROLLER_SIM;
const QString kFlashSim = FLASH_CONTROLLER_SIM;

// Needs the port that start has found, so call it after start has returned true. The channel
// connects lazily: creating it does not yet show that the simulator answers.
std::shared_ptr<grpc::Channel> channelTo(const SimProcess& sim)
{
    return grpc::CreateChannel(sim.address(), grpc::InsecureChannelCredentials());
}

// Sets an absolute deadline counted from this call, so that a silent simulator fails a test
// instead of blocking it. A ClientContext serves a single call, which is why each call below
// builds its own; for a stream the deadline covers its whole life.
void boundContext(grpc::ClientContext& context, int ms = 5000)
{
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
}

// Folds an event into one comparable string. An event without a device type ends in a space, as in
// "UNPLUG 1-1 ".
std::string describe(const DetectedDevice& event)
{
    return DetectedDevice::ActionType_Name(event.action()) + " " + event.device_location_info().port_path() + " "
        + event.specified_device_type();
}

// Only the port and the work modes vary. The fixed bus number, device type and image file are
// compared with the journal in the scripted job test, so a change here must be made there too.
flashcontroller::InitialData jobRequest(const std::string& portPath,
                                        std::vector<flashcontroller::InitialData::WorkMode> modes)
{
    flashcontroller::InitialData request;
    request.mutable_device_location()->set_port_path(portPath);
    request.mutable_device_location()->set_bus_number(3);
    request.mutable_device_location()->set_device_address(9);
    request.set_device_type("Tarn2_DravikZ5H3");
    request.set_image_file("/images/fw.img");
    for (auto mode : modes)
        request.add_work_mode(mode);
    return request;
}

// Returns the status instead of asserting, so that fault tests can expect an error. For a job
// counted in polls each answered call also moves the job one step, so an extra poll changes what
// the next one sees.
grpc::Status poll(flashcontroller::FlashController::Stub& stub, FlashControllerStatus* status)
{
    grpc::ClientContext context;
    boundContext(context);
    return stub.GetStatus(&context, Empty(), status);
}

// The device controller's answer for one port.
devicecontroller::CheckDevicePresenceResponse presenceAt(devicecontroller::DeviceController::Stub& stub,
                                                         const std::string& portPath)
{
    grpc::ClientContext context;
    boundContext(context);
    servicemessages::DeviceLocationInfo location;
    location.set_port_path(portPath);
    devicecontroller::CheckDevicePresenceResponse presence;
    const grpc::Status status = stub.CheckDevicePresence(&context, location, &presence);
    // Not ASSERT, which can be used only in functions returning void. After a failed call the
    // default response is returned, and it reads as absent.
    EXPECT_TRUE(status.ok()) << status.error_message();
    return presence;
}

// Success means that the call was answered; the end of the process has to be awaited separately
// with waitForExit.
grpc::Status shutdown(flashcontroller::FlashController::Stub& stub)
{
    grpc::ClientContext context;
    boundContext(context);
    Empty reply;
    return stub.Shutdown(&context, Empty(), &reply);
}

// Lists the called methods in journal order, failed calls included. Simulators on the same
// scenario share one journal, so their calls would appear together.
QStringList methodsCalled(const ScenarioDir& scenario)
{
    QStringList methods;
    for (const QJsonObject& line : scenario.journal("call"))
        methods << line.value("method").toString();
    return methods;
}

// Looks through all exit lines, since several processes may have written to the same journal.
bool hasExit(const ScenarioDir& scenario, const QString& reason)
{
    for (const QJsonObject& line : scenario.journal("exit"))
        if (line.value("reason").toString() == reason)
            return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------- device controller

TEST(DeviceControllerSim, WatchAnnouncesThePluggedBusThenEveryChange)
{
    ScenarioDir scenario;
    // Plugged before the simulator starts, so the first event has to come from the bus as found
    // and not from a later change.
    ASSERT_EQ(scenario.simctl({"plug", "1-1", "--type", "Tarn2_DravikZ5H3", "--bus", "2", "--address", "7"}), 0);
    SimProcess sim(scenario);
    ASSERT_TRUE(sim.start(kDeviceSim));
    auto stub = devicecontroller::DeviceController::NewStub(channelTo(sim));

    // These fields are looked up again in the journalled Start request at the end of the test.
    devicecontroller::Device device;
    device.set_device_type("Tarn2_DravikZ5H3");
    device.set_device_mode("flash");
    device.set_is_one_shot(true);
    {
        grpc::ClientContext context;
        boundContext(context);
        Empty reply;
        ASSERT_TRUE(stub->Start(&context, device, &reply).ok());
    }

    grpc::ClientContext watchContext;
    // Longer than the default, because one stream stays open through all the edits below, each of
    // which runs the control command.
    boundContext(watchContext, 15000);
    auto reader = stub->Watch(&watchContext, Empty());
    DetectedDevice event;
    ASSERT_TRUE(reader->Read(&event));
    EXPECT_EQ(describe(event), "DEVICE_PLUG 1-1 Tarn2_DravikZ5H3");
    EXPECT_EQ(event.device_location_info().bus_number(), 2u);
    EXPECT_EQ(event.device_location_info().device_address(), 7u);

    // Each edit of the bus becomes the matching event on the open stream.
    const struct {
        QStringList edit;
        // In order of arrival. Plugging another kind into the occupied port 1-2 first reports the
        // UNPLUG, then the new device. With --with-testbed the testbed is announced before the
        // device that sits in it.
        std::vector<std::string> expected;
    } changes[] = {
        {{"plug", "1-2", "--testbed"}, {"TESTBED_PLUG 1-2 "}},
        {{"plug", "1-3", "--invalid"}, {"INVALID_PLUG 1-3 "}},
        {{"plug", "1-2", "--type", "Kvo2_DravikZ5H3"}, {"UNPLUG 1-2 ", "DEVICE_PLUG 1-2 Kvo2_DravikZ5H3"}},
        {{"unplug", "1-1"}, {"UNPLUG 1-1 "}},
        {{"plug", "1-4", "--with-testbed"}, {"TESTBED_PLUG 1-4 ", "DEVICE_PLUG 1-4 "}},
    };
    for (const auto& change : changes) {
        // The events of one edit are read before the next edit is made, so each event can be
        // traced to its cause and two edits cannot merge into one change.
        ASSERT_EQ(scenario.simctl(change.edit), 0);
        for (const std::string& expected : change.expected) {
            ASSERT_TRUE(reader->Read(&event)) << "waiting for " << expected;
            EXPECT_EQ(describe(event), expected) << change.edit.join(' ').toStdString();
        }
    }

    watchContext.TryCancel();
    // Events already under way are drained until Read returns false; only then is Finish called
    // for the final status.
    while (reader->Read(&event)) { }
    EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);

    const auto starts = scenario.journal("call", "Start");
    ASSERT_EQ(starts.size(), 1u);
    const QJsonObject request = starts[0].value("request").toObject();
    EXPECT_EQ(request.value("device_type").toString(), "Tarn2_DravikZ5H3");
    EXPECT_EQ(request.value("device_mode").toString(), "flash");
    EXPECT_TRUE(request.value("is_one_shot").toBool());
    // The simulator notes an event after sending it, so the last note may trail the read.
    for (int i = 0; i < 100 && scenario.journal("sent", "Watch").size() < 8u; ++i)
        QThread::msleep(50);
    // One event for the bus as found plus seven from the edits: 1 + 1 + 2 + 1 + 2.
    EXPECT_EQ(scenario.journal("sent", "Watch").size(), 8u);
}

TEST(DeviceControllerSim, TimedPlugAndUnplugCountFromTheFirstWatch)
{
    ScenarioDir scenario;
    // Written as JSON to set both times on one port. Counted from the first Watch, the plug is due
    // at 150 ms and the unplug at 1000 ms, so the device stays for about 850 ms.
    scenario.writeScenario(parseJson(R"({"bus": {"ports": {
        "3-1": {"device": "valid", "device_type": "DravikZ5", "plug_after_ms": 150, "unplug_after_ms": 1000}}}})"));
    SimProcess sim(scenario);
    ASSERT_TRUE(sim.start(kDeviceSim));
    auto stub = devicecontroller::DeviceController::NewStub(channelTo(sim));

    // Before any Watch the timed port has not been plugged yet.
    EXPECT_FALSE(presenceAt(*stub, "3-1").device_is_present());

    grpc::ClientContext watchContext;
    boundContext(watchContext, 10000);
    auto reader = stub->Watch(&watchContext, Empty());
    DetectedDevice event;
    ASSERT_TRUE(reader->Read(&event));
    EXPECT_EQ(describe(event), "DEVICE_PLUG 3-1 DravikZ5");
    // No edit is made between the two reads; the passing of time alone brings the unplug.
    ASSERT_TRUE(reader->Read(&event));
    EXPECT_EQ(describe(event), "UNPLUG 3-1 ");
    watchContext.TryCancel();
    while (reader->Read(&event)) { }
    reader->Finish();
}

TEST(ControllerSims, ARelativePlugTimeIsOneMomentForBothAndAnUnplugFailsTheJob)
{
    ScenarioDir scenario;
    ASSERT_EQ(scenario.simctl({"plug", "4-1", "--type", "DravikZ5", "--after-watch-ms", "300"}), 0);
    // INIT lasts 100 ms. FLASH with -1 has no end of its own, so the job stays RUNNING until
    // something makes it fail.
    ASSERT_EQ(scenario.simctl({"job", "default", "--unit", "ms", "--phases", "INIT:100,FLASH:-1"}), 0);
    // Asks the control command afresh on each call, so it shows the scenario as it stands after a
    // simulator has rewritten it.
    const auto portOnBus = [&scenario] {
        QString shown;
        scenario.simctl({"show"}, &shown);
        return parseJson(shown).value("bus").toObject().value("ports").toObject().value("4-1").toObject();
    };
    EXPECT_EQ(portOnBus().value("plug_after_ms").toInt(), 300);
    // The default of true makes a missing "present" field fail the check: the port has to be
    // marked absent explicitly.
    EXPECT_FALSE(portOnBus().value("present").toBool(true));

    // A flash controller never opens a Watch: a plug that waits for one is
    // not an absent device.
    SimProcess flash(scenario);
    ASSERT_TRUE(flash.start(kFlashSim));
    auto flashStub = flashcontroller::FlashController::NewStub(channelTo(flash));
    {
        grpc::ClientContext context;
        boundContext(context);
        Empty reply;
        ASSERT_TRUE(flashStub->Start(&context, jobRequest("4-1", {flashcontroller::InitialData::FLASH}), &reply).ok());
    }
    FlashControllerStatus status;
    // Beyond the 100 ms of INIT, so a job that took the waiting plug for an absent device would
    // have had time to fail.
    QThread::msleep(200);
    ASSERT_TRUE(poll(*flashStub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::RUNNING);

    SimProcess device(scenario);
    ASSERT_TRUE(device.start(kDeviceSim));
    auto deviceStub = devicecontroller::DeviceController::NewStub(channelTo(device));
    grpc::ClientContext watchContext;
    boundContext(watchContext, 15000);
    // Taken just before the stream opens, as the reference for the absolute plug time checked
    // below.
    const qint64 openedAt = QDateTime::currentMSecsSinceEpoch();
    auto reader = deviceStub->Watch(&watchContext, Empty());
    DetectedDevice event;
    ASSERT_TRUE(reader->Read(&event));
    EXPECT_EQ(describe(event), "DEVICE_PLUG 4-1 DravikZ5");
    // The first Watch made the time absolute, in the scenario both read.
    const QJsonObject resolved = portOnBus();
    EXPECT_FALSE(resolved.contains("plug_after_ms"));
    // The time is expected 300 ms after the opening, give or take 250. With an opening at 10000,
    // anything from 10050 to 10550 passes, which leaves room for the request to reach the
    // simulator.
    EXPECT_NEAR(resolved.value("plug_at").toDouble(), openedAt + 300, 250);
    // One line for one port: the relative time was turned into an absolute one a single time.
    EXPECT_EQ(scenario.journal("resolved").size(), 1u);
    ASSERT_TRUE(poll(*flashStub, &status).ok());
    // The device is now really there, and the flash controller, which reads the same scenario,
    // carries on with the job.
    EXPECT_EQ(status.job_state(), FlashControllerStatus::RUNNING);
    EXPECT_EQ(status.current_task(), flashcontroller::FLASH);

    // Taken away during the job: the job fails for good, whatever comes next.
    ASSERT_EQ(scenario.simctl({"unplug", "4-1"}), 0);
    ASSERT_TRUE(reader->Read(&event));
    EXPECT_EQ(describe(event), "UNPLUG 4-1 ");
    // The control command has returned and the Watch has reported the change, so this poll sees
    // the scenario without the device.
    ASSERT_TRUE(poll(*flashStub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::FAILED);
    EXPECT_EQ(status.current_task(), flashcontroller::FLASH);
    // The same device comes back, yet the failure has to stay: the job does not resume or start
    // over.
    ASSERT_EQ(scenario.simctl({"plug", "4-1", "--type", "DravikZ5"}), 0);
    ASSERT_TRUE(poll(*flashStub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::FAILED);
    flashcontroller::ResultInfo result;
    {
        grpc::ClientContext context;
        boundContext(context);
        ASSERT_TRUE(flashStub->GetResultInfo(&context, Empty(), &result).ok());
    }
    EXPECT_EQ(result.error_description(), "device unplugged");
    // The result names the task that was running when the device went away.
    EXPECT_EQ(result.task(), flashcontroller::FLASH);

    watchContext.TryCancel();
    while (reader->Read(&event)) { }
    reader->Finish();
}

TEST(DeviceControllerSim, PresenceCheckAnswersFromTheBus)
{
    ScenarioDir scenario;
    SimProcess sim(scenario);
    ASSERT_TRUE(sim.start(kDeviceSim));
    auto stub = devicecontroller::DeviceController::NewStub(channelTo(sim));

    // The cases run in order on one simulator, so each inherits the bus left by those before it.
    // Removing only the device from 5-1 leaves its testbed, and the last plain unplug takes the
    // testbed too. A device plugged as invalid still counts as present.
    const struct {
        QStringList edit; // applied before the check; empty: none
        const char* portPath;
        bool device;
        bool testbed;
    } cases[] = {
        {{}, "5-1", false, false},
        {{"plug", "5-1"}, "5-1", true, false},
        {{}, "5-2", false, false},
        {{"plug", "5-1", "--with-testbed"}, "5-1", true, true},
        {{"unplug", "5-1", "--device-only"}, "5-1", false, true},
        {{"plug", "5-2", "--invalid"}, "5-2", true, false},
        {{"unplug", "5-1"}, "5-1", false, false},
    };
    for (const auto& check : cases) {
        if (!check.edit.isEmpty()) {
            ASSERT_EQ(scenario.simctl(check.edit), 0);
        }
        const auto presence = presenceAt(*stub, check.portPath);
        // An empty edit gives a label with just the port, as in " @5-2".
        const std::string label = check.edit.join(' ').toStdString() + " @" + check.portPath;
        EXPECT_EQ(presence.device_is_present(), check.device) << label;
        EXPECT_EQ(presence.testbed_is_present(), check.testbed) << label;
    }
    // One journalled call for each case, including those without an edit.
    EXPECT_EQ(scenario.journal("call", "CheckDevicePresence").size(), std::size(cases));
}

TEST(DeviceControllerSim, WatchStreamEndsAsTheFaultSays)
{
    // An end without a code closes the stream with OK and no message. A failure without --message
    // carries the text "injected fault".
    const struct {
        QStringList fault;
        grpc::StatusCode code;
        std::string message;
        int eventsBeforeEnd;
    } cases[] = {
        {{"fault", "Watch", "end", "--after-events", "1"}, grpc::StatusCode::OK, "", 1},
        {{"fault", "Watch", "end", "--after-events", "2", "--code", "UNAVAILABLE", "--message", "bus lost"},
         grpc::StatusCode::UNAVAILABLE,
         "bus lost",
         2},
        {{"fault", "Watch", "fail", "--code", "INTERNAL"}, grpc::StatusCode::INTERNAL, "injected fault", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.fault.join(' ').toStdString());
        // Each fault gets its own scenario and process, so counts of events and uses start from
        // zero.
        ScenarioDir scenario;
        // Three plugged ports give three events, more than the largest threshold of two, so each
        // fault is reached without a further edit.
        ASSERT_EQ(scenario.simctl({"plug", "1-1"}), 0);
        ASSERT_EQ(scenario.simctl({"plug", "1-2"}), 0);
        ASSERT_EQ(scenario.simctl({"plug", "1-3"}), 0);
        ASSERT_EQ(scenario.simctl(test.fault), 0);
        SimProcess sim(scenario);
        ASSERT_TRUE(sim.start(kDeviceSim));
        auto stub = devicecontroller::DeviceController::NewStub(channelTo(sim));

        grpc::ClientContext context;
        boundContext(context, 8000);
        auto reader = stub->Watch(&context, Empty());
        DetectedDevice event;
        int events = 0;
        // Read returns false for a clean end as well as for an error; only Finish tells them
        // apart.
        while (reader->Read(&event))
            ++events;
        const grpc::Status status = reader->Finish();
        EXPECT_EQ(status.error_code(), test.code);
        EXPECT_EQ(status.error_message(), test.message);
        // The stream ends once the threshold is reached; a plug batch may
        // already be on its way, so at least that many events came.
        EXPECT_GE(events, test.eventsBeforeEnd);
        // A stream that fails at once must deliver nothing, which the lower bound above could not
        // show.
        if (test.eventsBeforeEnd == 0) {
            EXPECT_EQ(events, 0);
        }
    }
}

TEST(DeviceControllerSim, ShutdownEndsTheProcessUnlessItFails)
{
    ScenarioDir scenario;
    // With --times 1 the first Shutdown fails and the second goes through, so one process shows
    // both outcomes.
    ASSERT_EQ(scenario.simctl({"fault", "Shutdown", "fail", "--service", "device_controller", "--times", "1", "--code",
                               "UNAVAILABLE", "--message", "busy"}),
              0);
    SimProcess sim(scenario);
    ASSERT_TRUE(sim.start(kDeviceSim));
    auto stub = devicecontroller::DeviceController::NewStub(channelTo(sim));

    {
        grpc::ClientContext context;
        boundContext(context);
        Empty reply;
        const grpc::Status status = stub->Shutdown(&context, Empty(), &reply);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
        EXPECT_EQ(status.error_message(), "busy");
    }
    // Here the timeout is the expected result: after 300 ms the process must still be running.
    EXPECT_FALSE(sim.waitForExit(300)) << "a failed Shutdown must leave the controller running";

    // HandleFinishedDevice is journalled with its fields.
    {
        grpc::ClientContext context;
        boundContext(context);
        devicecontroller::FinishedDeviceInfo finished;
        finished.mutable_device_location_info()->set_port_path("1-9");
        finished.set_success(true);
        Empty reply;
        ASSERT_TRUE(stub->HandleFinishedDevice(&context, finished, &reply).ok());
    }
    {
        grpc::ClientContext context;
        boundContext(context);
        Empty reply;
        EXPECT_TRUE(stub->Shutdown(&context, Empty(), &reply).ok());
    }
    ASSERT_TRUE(sim.waitForExit());
    // Checked along with the exit code, which means nothing after a crash.
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
    EXPECT_TRUE(hasExit(scenario, "shutdown"));

    const auto finished = scenario.journal("call", "HandleFinishedDevice");
    ASSERT_EQ(finished.size(), 1u);
    // The port path stands at the top level of the line, beside the request that holds the other
    // fields.
    EXPECT_EQ(finished[0].value("port_path").toString(), "1-9");
    EXPECT_TRUE(finished[0].value("request").toObject().value("success").toBool());
    // The refused Shutdown is journalled as a call like the one that worked, hence the two
    // entries.
    EXPECT_EQ(methodsCalled(scenario), QStringList({"Shutdown", "HandleFinishedDevice", "Shutdown"}));
}

// ---------------------------------------------------------------- flash controller

TEST(FlashControllerSim, ScriptedJobRunsFromStartToResultAndShutdown)
{
    ScenarioDir scenario;
    // A phase reads as task, duration and optional stages. Without --unit the duration counts
    // polls, so FLASH:2 with two stages shows Writing on its first poll and Verifying on its
    // second.
    ASSERT_EQ(scenario.simctl({"job", "2-1", "--phases", "INIT:1,FLASH:2:Writing|Verifying,TEST:1", "--result",
                               "flash:1;;serial-number:R1", "--error", "none"}),
              0);
    SimProcess sim(scenario);
    ASSERT_TRUE(sim.start(kFlashSim));
    auto stub = flashcontroller::FlashController::NewStub(channelTo(sim));

    // Before Start there is no job.
    FlashControllerStatus status;
    // This poll is journalled but does not use up a step: the first poll after Start still reports
    // STARTING.
    ASSERT_TRUE(poll(*stub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::UNDEFINED);

    {
        grpc::ClientContext context;
        boundContext(context);
        Empty reply;
        ASSERT_TRUE(
            stub->Start(&context,
                        jobRequest("2-1", {flashcontroller::InitialData::FLASH, flashcontroller::InitialData::TEST}),
                        &reply)
                .ok());
    }

    std::vector<std::string> seen;
    // Six polls are enough: one for STARTING, four for the phases (1 + 2 + 1) and one for SUCCEED.
    // The limit of 20 stops the loop if the job does not finish.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(poll(*stub, &status).ok());
        seen.push_back(FlashControllerStatus::JobState_Name(status.job_state()) + " "
                       + flashcontroller::Task_Name(status.current_task()) + " "
                       + std::to_string(status.task_progress()) + " " + status.task_stage());
        if (status.job_state() == FlashControllerStatus::SUCCEED)
            break;
    }
    // Progress is the poll's place within its phase: FLASH with two polls shows 50, then 100,
    // while a phase of one poll shows 100 at once. The final state keeps the last task and its
    // progress.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "STARTING UNSPECIFIED 0 ",
                  "RUNNING INIT 100 ",
                  "RUNNING FLASH 50 Writing",
                  "RUNNING FLASH 100 Verifying",
                  "RUNNING TEST 100 ",
                  "SUCCEED TEST 100 ",
              }));

    flashcontroller::ResultInfo result;
    {
        grpc::ClientContext context;
        boundContext(context);
        ASSERT_TRUE(stub->GetResultInfo(&context, Empty(), &result).ok());
    }
    EXPECT_EQ(result.task(), flashcontroller::TEST);
    EXPECT_EQ(result.result(), "flash:1;;serial-number:R1");
    EXPECT_EQ(result.error_description(), "none");

    ASSERT_TRUE(shutdown(*stub).ok());
    ASSERT_TRUE(sim.waitForExit());
    EXPECT_EQ(sim.process().exitCode(), 0);
    EXPECT_TRUE(hasExit(scenario, "shutdown"));

    // One poll before Start, then one for each status seen. Comparing the whole list also shows
    // that no other call reached the simulator.
    QStringList expected{"GetStatus", "Start"};
    for (std::size_t i = 0; i < seen.size(); ++i)
        expected << "GetStatus";
    expected << "GetResultInfo"
             << "Shutdown";
    EXPECT_EQ(methodsCalled(scenario), expected);

    const QJsonObject start = scenario.journal("call", "Start").at(0);
    const QJsonObject request = start.value("request").toObject();
    EXPECT_EQ(start.value("port_path").toString(), "2-1");
    EXPECT_EQ(request.value("device_type").toString(), "Tarn2_DravikZ5H3");
    EXPECT_EQ(request.value("image_file").toString(), "/images/fw.img");
    // Work modes are journalled by name, in the order of the request.
    EXPECT_EQ(request.value("work_mode").toArray(), QJsonArray({"FLASH", "TEST"}));
    EXPECT_EQ(request.value("device_location").toObject().value("bus_number").toInt(), 3);

    // The control command reads the same journal, filtered.
    QString output;
    ASSERT_EQ(scenario.simctl({"journal", "--event", "call", "--method", "GetStatus"}, &output), 0);
    // Six polls of the job plus the one before Start make seven lines. Trimming removes the last
    // newline, which would otherwise count as an extra empty line.
    EXPECT_EQ(output.trimmed().split('\n').size(), static_cast<int>(seen.size()) + 1);
}

TEST(FlashControllerSim, JobIsChosenByPortThenDefaultThenWorkMode)
{
    // The port's own job comes first, then "default", then a built-in job picked by work mode. The
    // first case asks for FLASH but runs TEST, so a scripted job does not follow the requested
    // mode.
    const struct {
        const char* name;
        // JSON text for the "jobs" object; "{}" leaves no scripted job, so the built-in ones
        // apply.
        const char* jobs;
        std::string portPath;
        std::vector<flashcontroller::InitialData::WorkMode> modes;
        std::vector<flashcontroller::Task> tasks; // distinct running tasks, in order
        FlashControllerStatus::JobState finalState;
        std::string result;
        std::string errorDescription;
    } cases[] = {
        {"own job wins over default",
         R"({"4-1": {"phases": [{"task": "TEST", "duration": 1}], "result": "own"},
             "default": {"phases": [{"task": "FLASH", "duration": 1}], "result": "default"}})",
         "4-1",
         {flashcontroller::InitialData::FLASH},
         {flashcontroller::TEST},
         FlashControllerStatus::SUCCEED,
         "own",
         ""},
        {"default for other ports",
         R"({"4-1": {"result": "own"}, "default": {"phases": [{"task": "FLASH", "duration": 2}],
             "state": "FAILED", "error_description": "write error"}})",
         "4-2",
         {flashcontroller::InitialData::FLASH},
         {flashcontroller::FLASH},
         FlashControllerStatus::FAILED,
         "",
         "write error"},
        {"built-in flash job has no result text",
         "{}",
         "4-3",
         {flashcontroller::InitialData::FLASH},
         {flashcontroller::INIT, flashcontroller::FLASH},
         FlashControllerStatus::SUCCEED,
         "",
         ""},
        {"built-in test job reports tests and attributes",
         "{}",
         "4-4",
         {flashcontroller::InitialData::TEST},
         {flashcontroller::INIT, flashcontroller::TEST},
         FlashControllerStatus::SUCCEED,
         "flash:1,selftest:1;;serial-number:SIM000001;;year-week:2501;;qr-code-text:SIM-QR-000001;;imei:"
         "350000000000001",
         ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScenarioDir scenario;
        // Replaces the whole scenario before the simulator starts, including what the control
        // command had set up.
        scenario.writeScenario(QJsonObject{{"jobs", parseJson(test.jobs)}});
        SimProcess sim(scenario);
        ASSERT_TRUE(sim.start(kFlashSim));
        auto stub = flashcontroller::FlashController::NewStub(channelTo(sim));
        {
            grpc::ClientContext context;
            boundContext(context);
            Empty reply;
            ASSERT_TRUE(stub->Start(&context, jobRequest(test.portPath, test.modes), &reply).ok());
        }
        std::vector<flashcontroller::Task> tasks;
        FlashControllerStatus status;
        // Limits the polling, so a job that does not end fails the checks below instead of looping
        // on.
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(poll(*stub, &status).ok());
            // A task is added only when it differs from the last one: two polls of FLASH give one
            // entry. STARTING and the final state add none.
            if (status.job_state() == FlashControllerStatus::RUNNING
                && (tasks.empty() || tasks.back() != status.current_task()))
                tasks.push_back(status.current_task());
            // Leaves the last status in place for the check of the final state.
            if (status.job_state() == FlashControllerStatus::SUCCEED
                || status.job_state() == FlashControllerStatus::FAILED)
                break;
        }
        EXPECT_EQ(tasks, test.tasks);
        EXPECT_EQ(status.job_state(), test.finalState);
        grpc::ClientContext context;
        boundContext(context);
        flashcontroller::ResultInfo result;
        // Asked for after failed jobs as well: the error description comes through the same call
        // as the result.
        ASSERT_TRUE(stub->GetResultInfo(&context, Empty(), &result).ok());
        EXPECT_EQ(result.result(), test.result);
        EXPECT_EQ(result.error_description(), test.errorDescription);
    }
}

TEST(FlashControllerSim, JobCountedInMillisecondsFollowsTheClock)
{
    ScenarioDir scenario;
    // A single phase of 1000 ms, so the job can be seen both running and finished with one wait.
    ASSERT_EQ(scenario.simctl({"job", "default", "--unit", "ms", "--phases", "FLASH:1000"}), 0);
    SimProcess sim(scenario);
    ASSERT_TRUE(sim.start(kFlashSim));
    auto stub = flashcontroller::FlashController::NewStub(channelTo(sim));
    {
        grpc::ClientContext context;
        boundContext(context);
        Empty reply;
        ASSERT_TRUE(stub->Start(&context, jobRequest("6-1", {flashcontroller::InitialData::FLASH}), &reply).ok());
    }
    FlashControllerStatus status;
    ASSERT_TRUE(poll(*stub, &status).ok());
    // A job counted in polls answers its first poll with STARTING; this one is RUNNING at once,
    // because its state comes from the time elapsed since Start.
    EXPECT_EQ(status.job_state(), FlashControllerStatus::RUNNING);
    // Polls do not advance a job that counts time; only the clock does.
    QThread::msleep(1200);
    // The wait of 1200 ms exceeds the phase by 200, so the second poll finds the job done.
    ASSERT_TRUE(poll(*stub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::SUCCEED);
}

TEST(FlashControllerSim, CallFaultsApplyToTheirCallsOnly)
{
    // --skip lets that many calls pass before the fault begins and --times limits how many it
    // hits: skip 1 and times 1 give OK, UNAVAILABLE, OK. A code can be given by name or number,
    // and 14 is UNAVAILABLE. A fault for another port or service must leave the polls alone.
    const struct {
        const char* name;
        QStringList fault;
        std::vector<grpc::StatusCode> polls; // outcome of successive GetStatus calls
    } cases[] = {
        {"fails twice then answers",
         {"fault", "GetStatus", "fail", "--times", "2", "--code", "UNAVAILABLE"},
         {grpc::StatusCode::UNAVAILABLE, grpc::StatusCode::UNAVAILABLE, grpc::StatusCode::OK, grpc::StatusCode::OK}},
        {"skips one then fails once",
         {"fault", "GetStatus", "fail", "--skip", "1", "--times", "1", "--code", "14"},
         {grpc::StatusCode::OK, grpc::StatusCode::UNAVAILABLE, grpc::StatusCode::OK}},
        {"other port is untouched",
         {"fault", "GetStatus", "fail", "--port", "9-9"},
         {grpc::StatusCode::OK, grpc::StatusCode::OK}},
        {"other service is untouched",
         {"fault", "GetStatus", "fail", "--service", "device_controller"},
         {grpc::StatusCode::OK}},
        {"hang until the caller gives up",
         {"fault", "GetStatus", "hang", "--times", "1"},
         {grpc::StatusCode::DEADLINE_EXCEEDED, grpc::StatusCode::OK}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScenarioDir scenario;
        ASSERT_EQ(scenario.simctl(test.fault), 0);
        SimProcess sim(scenario);
        ASSERT_TRUE(sim.start(kFlashSim));
        auto stub = flashcontroller::FlashController::NewStub(channelTo(sim));
        {
            grpc::ClientContext context;
            boundContext(context);
            Empty reply;
            // Start has to succeed in each case, since the faults name GetStatus.
            ASSERT_TRUE(stub->Start(&context, jobRequest("2-1", {flashcontroller::InitialData::FLASH}), &reply).ok());
        }
        for (std::size_t i = 0; i < test.polls.size(); ++i) {
            grpc::ClientContext context;
            // Short, so the hanging call ends soon with DEADLINE_EXCEEDED while ordinary calls
            // still have time to answer.
            boundContext(context, 500);
            FlashControllerStatus status;
            EXPECT_EQ(stub->GetStatus(&context, Empty(), &status).error_code(), test.polls[i]) << "poll " << i;
        }
        // A failed poll did not advance the job: the first answered poll is
        // always the job's first step.
        const auto replies = scenario.journal("reply", "GetStatus");
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.front().value("reply").toObject().value("job_state").toString(), "STARTING");
    }
}

TEST(FlashControllerSim, CrashFaultsEndTheProcessTheWayTheySay)
{
    // The first two kinds end by a signal and the third by a normal exit. The -1 is a filler: the
    // code is compared only after a normal exit.
    const struct {
        const char* how;
        QProcess::ExitStatus exitStatus;
        int exitCode;
    } cases[] = {
        {"abort", QProcess::CrashExit, -1},
        {"sigkill", QProcess::CrashExit, -1},
        {"exit", QProcess::NormalExit, 7},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.how);
        ScenarioDir scenario;
        // The exit code is passed for each kind but checked only for "exit". With --skip 2 the
        // third poll triggers the crash.
        ASSERT_EQ(
            scenario.simctl({"fault", "GetStatus", "crash", "--skip", "2", "--how", test.how, "--exit-code", "7"}), 0);
        SimProcess sim(scenario);
        ASSERT_TRUE(sim.start(kFlashSim));
        auto stub = flashcontroller::FlashController::NewStub(channelTo(sim));
        {
            grpc::ClientContext context;
            boundContext(context);
            Empty reply;
            ASSERT_TRUE(stub->Start(&context, jobRequest("2-1", {flashcontroller::InitialData::FLASH}), &reply).ok());
        }
        FlashControllerStatus status;
        EXPECT_TRUE(poll(*stub, &status).ok());
        EXPECT_TRUE(poll(*stub, &status).ok());
        // The process dies during the call, so the client sees a lost connection and no reply.
        EXPECT_EQ(poll(*stub, &status).error_code(), grpc::StatusCode::UNAVAILABLE);
        ASSERT_TRUE(sim.waitForExit());
        EXPECT_EQ(sim.process().exitStatus(), test.exitStatus);
        if (test.exitStatus == QProcess::NormalExit) {
            EXPECT_EQ(sim.process().exitCode(), test.exitCode);
        }
        const auto calls = scenario.journal("call", "GetStatus");
        // The third call is in the journal although it got no reply: it was written down, with its
        // fault, before the process ended.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls.back().value("fault").toString(), "crash");
    }
}

// ---------------------------------------------------------------- process life

TEST(ControllerSimProcess, TerminationSignalHandlingFollowsTheScenario)
{
    const struct {
        const char* name;
        QStringList fault; // empty: default handling
        // When true, the test ends the process with SIGKILL, so the CrashExit of that case comes
        // from the test and not from SIGTERM.
        bool survivesSigterm;
        QProcess::ExitStatus exitStatus;
    } cases[] = {
        {"exits cleanly by default", {}, false, QProcess::NormalExit},
        {"ignores SIGTERM", {"fault", "@sigterm", "ignore"}, true, QProcess::CrashExit},
        {"dies of SIGTERM", {"fault", "@sigterm", "die"}, false, QProcess::CrashExit},
    };
    for (const auto& test : cases) {
        // Both controllers have to treat the signal alike.
        for (const QString& program : {kDeviceSim, kFlashSim}) {
            SCOPED_TRACE(std::string(test.name) + " " + program.toStdString());
            ScenarioDir scenario;
            if (!test.fault.isEmpty()) {
                ASSERT_EQ(scenario.simctl(test.fault), 0);
            }
            SimProcess sim(scenario);
            ASSERT_TRUE(sim.start(program));
            // On Unix this sends SIGTERM.
            sim.process().terminate();
            if (test.survivesSigterm) {
                EXPECT_FALSE(sim.waitForExit(700));
                // Still running after 700 ms could also mean that the signal had not been handled
                // yet; the journal line shows that it arrived and was ignored.
                ASSERT_TRUE(scenario.waitForJournal(
                    [](const QJsonObject& line) { return line.value("event").toString() == "signal"; }));
                sim.process().kill();
            }
            ASSERT_TRUE(sim.waitForExit());
            EXPECT_EQ(sim.process().exitStatus(), test.exitStatus);
            if (test.exitStatus == QProcess::NormalExit) {
                EXPECT_EQ(sim.process().exitCode(), 0);
                // A process killed by a signal is not checked for an exit line; this reason
                // belongs to the orderly end.
                EXPECT_TRUE(hasExit(scenario, "sigterm"));
            }
        }
    }
}

TEST(ControllerSimProcess, EndsAtOnceWhenNothingIsLeftToAnswer)
{
    // The program keeps its channel, and so its connection, after Shutdown;
    // the launcher then sends SIGTERM and waits for the exit. A simulator
    // that waited for its clients to hang up took half a second here.
    const qint64 boundMs = 350;
    // Covers an open stream and an idle connection, each ended by Shutdown and SIGTERM or by the
    // signal alone. The bound is the same for all of them.
    const struct {
        const char* name;
        QString program;
        bool watchOpen;
        bool shutdownCall;
    } cases[] = {
        {"device controller, Shutdown with a Watch open", kDeviceSim, true, true},
        {"device controller, Shutdown on an idle connection", kDeviceSim, false, true},
        {"device controller, SIGTERM alone with a Watch open", kDeviceSim, true, false},
        {"flash controller, Shutdown on an idle connection", kFlashSim, false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScenarioDir scenario;
        ASSERT_EQ(scenario.simctl({"plug", "1-1"}), 0);
        SimProcess sim(scenario);
        ASSERT_TRUE(sim.start(test.program));
        // Held until the end of each case, so the client does not hang up first and the exit
        // cannot depend on that.
        const auto channel = channelTo(sim);
        auto deviceStub = devicecontroller::DeviceController::NewStub(channel);
        auto flashStub = flashcontroller::FlashController::NewStub(channel);

        grpc::ClientContext watchContext;
        boundContext(watchContext, 10000);
        std::unique_ptr<grpc::ClientReader<DetectedDevice>> reader;
        std::thread watcher;
        int watchEvents = 0;
        grpc::Status watchEnd;
        if (test.watchOpen) {
            reader = deviceStub->Watch(&watchContext, Empty());
            DetectedDevice first;
            // Once an event has arrived, the stream is known to be open when the shutdown begins.
            ASSERT_TRUE(reader->Read(&first));
            // Read blocks, so the stream is followed on its own thread while this one shuts the
            // simulator down. The thread writes watchEvents and watchEnd, which may be read only
            // after the join.
            watcher = std::thread([&] {
                DetectedDevice event;
                while (reader->Read(&event))
                    ++watchEvents;
                watchEnd = reader->Finish();
            });
        } else if (test.program == kFlashSim) {
            // A channel connects on first use, so one answered call is needed to have an idle
            // connection at all.
            FlashControllerStatus status;
            ASSERT_TRUE(poll(*flashStub, &status).ok());
        } else {
            EXPECT_TRUE(presenceAt(*deviceStub, "1-1").device_is_present());
        }

        if (test.shutdownCall) {
            grpc::ClientContext context;
            boundContext(context);
            Empty reply;
            const grpc::Status status = test.program == kFlashSim ? flashStub->Shutdown(&context, Empty(), &reply)
                                                                  : deviceStub->Shutdown(&context, Empty(), &reply);
            ASSERT_TRUE(status.ok()) << status.error_message();
        }
        // Started after the Shutdown reply and just before the signal, so it measures the exit and
        // not the call.
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(sim.pid()), SIGTERM);
        // The wait is far longer than the bound, so a slow exit is reported with its measured
        // time.
        ASSERT_TRUE(sim.waitForExit(5000));
        const qint64 exitMs = timer.elapsed();
        EXPECT_LT(exitMs, boundMs);
        if (watcher.joinable())
            watcher.join();
        EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.process().exitCode(), 0);

        // Everything it did is written down, the exit last.
        const std::vector<QJsonObject> journal = scenario.journal();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back().value("event").toString(), "exit");
        // After a Shutdown the later SIGTERM must not change the recorded reason.
        EXPECT_EQ(journal.back().value("reason").toString(), test.shutdownCall ? "shutdown" : "sigterm");
        EXPECT_EQ(methodsCalled(scenario).count("Shutdown"), test.shutdownCall ? 1 : 0);
        if (test.watchOpen) {
            // The stream was ended by the controller, not by its caller.
            EXPECT_EQ(watchEnd.error_code(), grpc::StatusCode::UNAVAILABLE) << watchEnd.error_message();
            // The journal has to agree with what the caller saw: one end for the stream, with the
            // same code.
            const auto ends = scenario.journal("stream-end", "Watch");
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].value("code").toString(), "UNAVAILABLE");
        }
    }
}

TEST(ControllerSimProcess, ExitsWhenItsParentIsGone)
{
    ScenarioDir scenario;
    QProcess parent;
    // A process that the test can end at will plays the parent; 30 seconds is longer than the
    // checks below need.
    parent.start("/bin/sleep", {"30"});
    ASSERT_TRUE(parent.waitForStarted(5000));

    SimProcess sim(scenario);
    // Giving the arguments replaces start's default, so the channel has to be repeated here. Port
    // 0 lets the system pick a free one.
    ASSERT_TRUE(sim.start(kDeviceSim, {"--channel", "127.0.0.1:0", "--parent", QString::number(parent.processId())}));
    EXPECT_FALSE(sim.waitForExit(1300)) << "must keep running while the parent lives";

    parent.kill();
    // This also reaps the killed process; until then it would keep its entry in the process table,
    // and its id with it.
    ASSERT_TRUE(parent.waitForFinished(3000));
    ASSERT_TRUE(sim.waitForExit(5000));
    EXPECT_EQ(sim.process().exitCode(), 0);
    // The reason tells this exit from a Shutdown or a signal, which end with code 0 as well.
    EXPECT_TRUE(hasExit(scenario, "parent-gone"));
}

TEST(ControllerSimProcess, AcceptsTheCommandLineFormsOfTheLauncher)
{
    const QString log = "LOG";
    // The bare address followed by an empty word is the list that the argument builder gives when
    // no channel option is set. Parent 1 is the system's first process, so it does not disappear
    // during the test.
    const struct {
        const char* name;
        QStringList arguments; // LOG stands for the log file path
        std::vector<std::pair<QString, QString>> environment;
        // Option texts for the "cli" object of the scenario; empty leaves the scenario as it was
        // created.
        QJsonObject cli;
        bool expectParent;
    } cases[] = {
        {"double dash, separate values", {"--channel", "127.0.0.1:0", "--logfile", log, "--parent", "1"}, {}, {}, true},
        {"double dash with =", {"--channel=127.0.0.1:0", "--logfile=" + log, "--parent=1"}, {}, {}, true},
        {"single dash", {"-channel", "127.0.0.1:0", "-logfile", log, "-parent", "1"}, {}, {}, true},
        {"bare address then an empty word", {"127.0.0.1:0", "", "--logfile", log}, {}, {}, false},
        {"option texts from the environment",
         {"-c", "127.0.0.1:0", "-l", log, "-p", "1"},
         {{"VANTREL_SIM_CHANNEL_OPTION", "-c"},
          {"VANTREL_SIM_LOGFILE_OPTION", "-l"},
          {"VANTREL_SIM_PARENT_OPTION", "-p"}},
         {},
         true},
        {"option texts from the scenario",
         {"--grpc", "127.0.0.1:0", "+log+", log, "--pp", "1"},
         {},
         QJsonObject{{"channel", "--grpc"}, {"logfile", "+log+"}, {"parent", "--pp"}},
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScenarioDir scenario;
        // Written before the launch, since the simulator needs the option texts to understand its
        // command line.
        if (!test.cli.isEmpty())
            scenario.writeScenario(QJsonObject{{"cli", test.cli}});
        const QString logPath = scenario.filePath("sim.log");
        QStringList arguments;
        for (const QString& argument : test.arguments) {
            // A copy, because replace changes the string in place. The match is case-sensitive, so
            // in "--logfile=LOG" only the last part becomes the path.
            QString replaced = argument;
            arguments << replaced.replace(log, logPath);
        }
        // Starts empty and holds just the extra variables; launch adds the system's own.
        QProcessEnvironment environment;
        for (const auto& [name, value] : test.environment)
            environment.insert(name, value);

        SimProcess sim(scenario);
        ASSERT_TRUE(sim.start(kFlashSim, arguments, environment));
        const auto launches = scenario.journal("launch");
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].value("logfile").toString(), logPath);
        // An absent parent is journalled as empty text.
        EXPECT_EQ(launches[0].value("parent").toString(), test.expectParent ? "1" : "");
        // Each word was understood, including the empty one after a bare address.
        EXPECT_TRUE(launches[0].value("ignored").toArray().isEmpty());
        // The channel asked for port 0, while the journal has to name the port actually taken.
        EXPECT_EQ(scenario.journal("listening")[0].value("channel").toString().toStdString(), sim.address());

        QFile logFile(logPath);
        ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(logFile.readAll().contains(QByteArray::fromStdString("listening on " + sim.address())));
    }
}

TEST(ControllerSimProcess, ASecondServerCannotTakeAPortInUse)
{
    ScenarioDir scenario;
    SimProcess first(scenario);
    // The default arguments ask for port 0, so the first simulator gets a free port, which the
    // second is then told to use.
    ASSERT_TRUE(first.start(kFlashSim));
    SimProcess second(scenario);
    // launch and not start, because this process is expected to exit without reporting a port.
    second.launch(kDeviceSim, {"--channel", QString::fromStdString(first.address())});
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.process().exitCode(), 2);
    ASSERT_EQ(scenario.journal("bind-failed").size(), 1u);
    // Both processes write to this journal, so the service name shows which one could not bind.
    EXPECT_EQ(scenario.journal("bind-failed")[0].value("service").toString(), "device_controller");

    // The first one still serves.
    auto stub = flashcontroller::FlashController::NewStub(channelTo(first));
    FlashControllerStatus status;
    EXPECT_TRUE(poll(*stub, &status).ok());
}

TEST(ControllerSimProcess, LaunchFaultsDelayOrPreventListening)
{
    {
        SCOPED_TRACE("slow bind");
        ScenarioDir scenario;
        ASSERT_EQ(scenario.simctl({"fault", "@launch", "delay", "--delay-ms", "400"}), 0);
        SimProcess sim(scenario);
        ASSERT_TRUE(sim.start(kDeviceSim));
        // Read through QVariant as 64-bit numbers, because toInt falls back to its default when a
        // value is beyond the range of int.
        const qint64 launched = scenario.journal("launch").at(0).value("t").toVariant().toLongLong();
        const qint64 listening = scenario.journal("listening").at(0).value("t").toVariant().toLongLong();
        // Only a lower bound: a busy machine may add to the delay but cannot shorten it.
        EXPECT_GE(listening - launched, 400);
        EXPECT_EQ(scenario.journal("bind-delay").size(), 1u);
    }
    {
        SCOPED_TRACE("crash before listening");
        ScenarioDir scenario;
        ASSERT_EQ(scenario.simctl({"fault", "@launch", "crash", "--how", "exit", "--exit-code", "5"}), 0);
        SimProcess sim(scenario);
        // The process ends before it reports a port, so start gives up when it sees the exit and
        // need not use its full ten seconds.
        EXPECT_FALSE(sim.start(kFlashSim));
        ASSERT_TRUE(sim.waitForExit());
        EXPECT_EQ(sim.process().exitCode(), 5);
        EXPECT_TRUE(scenario.journal("listening").empty());
    }
}

// ---------------------------------------------------------------- scenario file

namespace {

// Ids and permission bits of a file. All zeros also stands for a file that could not be examined,
// so compare the mode as well as the ids, since 0 is root's id.
struct Ownership {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

Ownership ownershipOf(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The mask drops the file type and keeps the permission and special bits: a regular file with
    // mode 0100640 gives 0640.
    return {info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777)};
}

// The user that owns the scenario in the cases below: another user when we
// may give files away, else ourselves.
std::optional<Ownership> scenarioOwner()
{
    // Giving a file to another user takes root's rights. Without them the test keeps its own ids,
    // and the later chown changes nothing.
    if (::geteuid() != 0)
        return Ownership{::geteuid(), ::getegid(), 0};
    // The variable can name another account; the default applies when it is not set.
    const QByteArray user = qEnvironmentVariable("VANTREL_TEST_USER", "vantrel-test").toLocal8Bit();
    const passwd* entry = ::getpwnam(user.constData());
    // With no such account there is nobody to give the file to, and the caller skips the test.
    if (!entry)
        return std::nullopt;
    return Ownership{entry->pw_uid, entry->pw_gid, 0};
}

// Reads the file as that user, with nothing but its own rights.
bool readableBy(const Ownership& owner, const QString& path)
{
    // Opening the file directly is enough when the owner is the current user or root.
    if (::geteuid() != 0 || owner.uid == 0)
        return QFile(path).open(QIODevice::ReadOnly);
    QProcess cat;
    // Root could read the file whatever its mode, so cat runs with the owner's user and group ids
    // and without extra groups.
    cat.start("setpriv",
              {"--reuid", QString::number(owner.uid), "--regid", QString::number(owner.gid), "--clear-groups",
               "/bin/cat", path});
    // False also when setpriv cannot be started, so a missing tool does not pass for a readable
    // file.
    return cat.waitForFinished(10000) && cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0;
}

// A failed ASSERT leaves only this helper; the calling test goes on to its next check.
void startJob(flashcontroller::FlashController::Stub& stub, const std::string& portPath)
{
    grpc::ClientContext context;
    boundContext(context);
    Empty reply;
    ASSERT_TRUE(stub.Start(&context, jobRequest(portPath, {flashcontroller::InitialData::FLASH}), &reply).ok());
}

flashcontroller::ResultInfo resultOf(flashcontroller::FlashController::Stub& stub)
{
    grpc::ClientContext context;
    boundContext(context);
    flashcontroller::ResultInfo result;
    // EXPECT, because the function returns a value. A failed call is recorded and gives an empty
    // result.
    EXPECT_TRUE(stub.GetResultInfo(&context, Empty(), &result).ok());
    return result;
}

QString readAll(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty string.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(ScenarioFile, ANewFileIsReadableByEveryoneTheUmaskAllows)
{
    ScenarioDir scenario;
    // The directory already holds a scenario; it has to go so that the control command creates the
    // file and does not rewrite one.
    QFile::remove(scenario.scenarioFile());
    ASSERT_EQ(scenario.simctl({"plug", "1-1"}), 0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ownershipOf(scenario.scenarioFile()).mode, 0666 & ~mask);
}

// The demo's user owns the scenario; root follows the printed hint and runs
// simctl, and the device controller rewrites the file at its first Watch.
// Either way the owner can still read what the simulators act on.
TEST(ScenarioFile, ARewriteKeepsTheOwnerAndMode)
{
    const std::optional<Ownership> owner = scenarioOwner();
    if (!owner)
        GTEST_SKIP() << "no test user to own the scenario";
    // The device controller rewrites the file when its first Watch turns a relative plug time into
    // an absolute one, so its case needs such a plug in the scenario.
    const struct {
        const char* writer;
        QStringList setUp;
    } cases[] = {
        {"simctl", {"job", "default", "--phases", "INIT:1"}},
        {"device controller", {"plug", "1-2", "--after-watch-ms", "100"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.writer);
        ScenarioDir scenario;
        // QTemporaryDir makes a directory that only its owner may enter; without this the other
        // user could not reach the file at all.
        ASSERT_EQ(::chmod(QFile::encodeName(scenario.path()).constData(), 0755), 0);
        ASSERT_EQ(scenario.simctl(test.setUp), 0);
        const QByteArray file = QFile::encodeName(scenario.scenarioFile());
        ASSERT_EQ(::chown(file.constData(), owner->uid, owner->gid), 0);
        // Differs from the 0644 that a new file gets under a umask of 022, so a rewrite that lost
        // the old mode would show.
        ASSERT_EQ(::chmod(file.constData(), 0640), 0);

        if (QString(test.writer) == "simctl") {
            // Port 1-2 is not on the bus in this case; the command has to succeed all the same.
            ASSERT_EQ(scenario.simctl({"unplug", "1-2"}), 0);
        } else {
            SimProcess sim(scenario);
            ASSERT_TRUE(sim.start(kDeviceSim));
            auto stub = devicecontroller::DeviceController::NewStub(channelTo(sim));
            grpc::ClientContext watchContext;
            boundContext(watchContext, 15000);
            auto reader = stub->Watch(&watchContext, Empty());
            DetectedDevice event;
            ASSERT_TRUE(reader->Read(&event));
            // The plug was given no type, hence the space at the end.
            EXPECT_EQ(describe(event), "DEVICE_PLUG 1-2 ");
            // Shows that the relative time was resolved, which is the rewrite this case is about.
            ASSERT_EQ(scenario.journal("resolved").size(), 1u);
            watchContext.TryCancel();
            while (reader->Read(&event)) { }
            reader->Finish();
        }
        const Ownership after = ownershipOf(scenario.scenarioFile());
        EXPECT_EQ(after.uid, owner->uid);
        EXPECT_EQ(after.gid, owner->gid);
        EXPECT_EQ(after.mode, 0640u);
        // Matching ids and mode are not quite the aim; this confirms that the owner can open the
        // new file.
        EXPECT_TRUE(readableBy(*owner, scenario.scenarioFile()));
    }
}

TEST(ScenarioFile, AScenarioThatCannotBeReadFailsEveryJob)
{
    const struct {
        const char* name;
        // Damages the scenario at the given path and reports whether that worked, so a failed
        // set-up is not mistaken for a result.
        std::function<bool(const QString&)> spoil;
        // The beginning of the journalled reason; more detail may follow it.
        const char* reason;
    } cases[] = {
        {"not JSON",
         [](const QString& path) {
             // Cut off in the middle of an object, so it does not parse.
             QFile file(path);
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("{\"jobs\": ") > 0;
         },
         "is not a JSON object"},
        {"a JSON array",
         [](const QString& path) {
             // Valid JSON, but the top level has to be an object.
             QFile file(path);
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("[]") > 0;
         },
         "is not a JSON object"},
        {"a folder in its place", [](const QString& path) { return QFile::remove(path) && QDir().mkdir(path); },
         "cannot be read"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScenarioDir scenario;
        ASSERT_TRUE(test.spoil(scenario.scenarioFile()));
        SimProcess sim(scenario);
        const QString errors = scenario.filePath("stderr.txt");
        // Has to come before start, because launch chooses the error channel as it starts the
        // process.
        sim.captureStandardError(errors);
        // A damaged scenario does not keep the controller from listening; the fault shows in the
        // job.
        ASSERT_TRUE(sim.start(kFlashSim));
        auto stub = flashcontroller::FlashController::NewStub(channelTo(sim));
        startJob(*stub, "1-1");
        FlashControllerStatus status;
        ASSERT_TRUE(poll(*stub, &status).ok());
        // The very first poll says FAILED, where an ordinary job counted in polls would say
        // STARTING.
        EXPECT_EQ(status.job_state(), FlashControllerStatus::FAILED);
        EXPECT_EQ(resultOf(*stub).error_description(), "scenario unreadable");

        const auto failed = scenario.journal("job-failed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].value("reason").toString(), "scenario unreadable");
        // Said once, at launch, not on every read.
        const auto unreadable = scenario.journal("scenario-unreadable");
        ASSERT_EQ(unreadable.size(), 1u);
        EXPECT_TRUE(unreadable[0].value("reason").toString().startsWith(test.reason))
            << unreadable[0].value("reason").toString().toStdString();
        // The line names the file, so the reader of a journal knows which one to look at.
        EXPECT_EQ(unreadable[0].value("path").toString(), scenario.scenarioFile());
        EXPECT_TRUE(readAll(errors).contains("scenario unreadable: " + scenario.scenarioFile() + " " + test.reason))
            << readAll(errors).toStdString();
    }
}

TEST(ScenarioFile, AJobFailsForGoodOnceItsScenarioCannotBeRead)
{
    ScenarioDir scenario;
    // FLASH with -1 does not end by itself, so the job is sure to be running when the file is
    // damaged.
    ASSERT_EQ(scenario.simctl({"job", "default", "--phases", "INIT:1,FLASH:-1"}), 0);
    SimProcess sim(scenario);
    ASSERT_TRUE(sim.start(kFlashSim));
    auto stub = flashcontroller::FlashController::NewStub(channelTo(sim));
    startJob(*stub, "1-1");
    FlashControllerStatus status;
    // Three polls give STARTING, INIT and FLASH, which puts the job in its endless phase.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(poll(*stub, &status).ok());
    ASSERT_EQ(status.job_state(), FlashControllerStatus::RUNNING);
    ASSERT_EQ(status.current_task(), flashcontroller::FLASH);

    const QString saved = readAll(scenario.scenarioFile());
    {
        // The inner scope closes the file, so the damaged text is on disk before the next poll.
        QFile file(scenario.scenarioFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a scenario");
    }
    ASSERT_TRUE(poll(*stub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::FAILED);
    // The failed job keeps the task it was in.
    EXPECT_EQ(status.current_task(), flashcontroller::FLASH);
    // The scenario is readable again with the same job in it, but a job that has failed must not
    // come back to life.
    scenario.writeScenario(parseJson(saved));
    ASSERT_TRUE(poll(*stub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::FAILED);
    EXPECT_EQ(resultOf(*stub).error_description(), "scenario unreadable");
    // Neither the repeated polls nor the repair add a second line.
    EXPECT_EQ(scenario.journal("scenario-unreadable").size(), 1u);
}

// The device controller keeps the bus it last read: an unreadable file is no
// unplug, and it says what is wrong.
TEST(ScenarioFile, TheDeviceControllerKeepsTheLastBusItCouldRead)
{
    ScenarioDir scenario;
    ASSERT_EQ(scenario.simctl({"plug", "1-3", "--type", "DravikZ5"}), 0);
    SimProcess sim(scenario);
    const QString errors = scenario.filePath("stderr.txt");
    sim.captureStandardError(errors);
    ASSERT_TRUE(sim.start(kDeviceSim));
    auto stub = devicecontroller::DeviceController::NewStub(channelTo(sim));
    // Asks the simulator anew on each use, so the answers before and after an edit can be
    // compared.
    const auto present = [&stub] { return presenceAt(*stub, "1-3").device_is_present(); };
    EXPECT_TRUE(present());

    const QString saved = readAll(scenario.scenarioFile());
    {
        QFile file(scenario.scenarioFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An unfinished array, so the file does not parse.
        file.write("[");
    }
    // Asked twice: the last bus has to hold for more than one read, and the second read of the
    // same damaged file must not add another journal line.
    EXPECT_TRUE(present());
    EXPECT_TRUE(present());
    ASSERT_EQ(scenario.journal("scenario-unreadable").size(), 1u);
    EXPECT_TRUE(readAll(errors).contains("scenario unreadable"));

    scenario.writeScenario(parseJson(saved));
    // The control command needs a valid file to edit, so the saved text goes back first.
    ASSERT_EQ(scenario.simctl({"unplug", "1-3"}), 0);
    // Reading has resumed: the unplug counts at once, and the kept bus does not outlive the
    // damage.
    EXPECT_FALSE(present());
}

TEST(ScenarioFile, AMissingScenarioIsTheEmptyOne)
{
    ScenarioDir scenario;
    ASSERT_TRUE(QFile::remove(scenario.scenarioFile()));
    SimProcess flash(scenario);
    ASSERT_TRUE(flash.start(kFlashSim));
    auto flashStub = flashcontroller::FlashController::NewStub(channelTo(flash));
    startJob(*flashStub, "1-1");
    // The built-in job for a flash: it passes.
    FlashControllerStatus status;
    // Stops polling at SUCCEED. The limit of 20 ends the loop for a job that fails or hangs, and
    // the check below then reports it.
    for (int i = 0; i < 20 && status.job_state() != FlashControllerStatus::SUCCEED; ++i)
        ASSERT_TRUE(poll(*flashStub, &status).ok());
    EXPECT_EQ(status.job_state(), FlashControllerStatus::SUCCEED);

    SimProcess device(scenario);
    ASSERT_TRUE(device.start(kDeviceSim));
    auto deviceStub = devicecontroller::DeviceController::NewStub(channelTo(device));
    // With no file there are no ports, so nothing is plugged in.
    EXPECT_FALSE(presenceAt(*deviceStub, "1-1").device_is_present());

    // A missing file is not an unreadable one: neither controller may complain about it or fail a
    // job over it.
    EXPECT_TRUE(scenario.journal("scenario-unreadable").empty());
    EXPECT_TRUE(scenario.journal("job-failed").empty());
    // Both controllers have run by now, and neither may have created the file.
    EXPECT_FALSE(QFile::exists(scenario.scenarioFile()));
}
