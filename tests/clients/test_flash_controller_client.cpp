/*
 * Runs whole flash jobs through the client against a scripted fake controller over loopback gRPC.
 * A job goes from Start through repeated GetStatus polls to GetResultInfo, once a poll says that
 * it has ended, and then to Shutdown; the cases let these calls fail, hang or meet a stop. The
 * script decides what the polls return, the journal shows which calls arrived and in what order,
 * and the recorder notes what a listener could read at the time of a signal. A job that fails is
 * still a normal end, while a call that fails for good leaves the client in Errored. Jobs run in
 * the background, so a case waits for an end state or a journal entry before it asserts.
 */
#include "support/FakeControllers.h"
#include "support/LoopbackServer.h"
#include "support/TestTools.h"

#include "clients/impl/FlashControllerClientImpl.h"
#include "core/common/EnumKey.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using clients::FlashControllerClient;
using clients::FlashJobParams;
using clients::ServiceClient;
using clients::impl::FlashControllerClientImpl;
using testsupport::FakeFlashController;
using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::waitUntil;
using JobState = flashcontroller::FlashControllerStatus;

// Used for the client's own messages. The warnings about failed status polls are looked up under
// "default" instead.
const QString kCategory = QStringLiteral("FlashControllerClient");

// A template because the recorder needs names for two enums, the job states and the client states.
template <typename Enum>
QString key(Enum value)
{
    return core::enumKey(value);
}

// The image file and the port path hold a letter outside ASCII on purpose: the full job compares
// both with what the controller received, so a conversion that is not UTF-8 would be noticed.
FlashJobParams jobParams(FlashControllerClient::WorkMode mode = FlashControllerClient::ModeFlashAndTest)
{
    FlashJobParams params;
    params.workMode = mode;
    params.deviceType = QStringLiteral("Tarn2_DravikZ5H3");
    params.imageFile = QString::fromUtf8("/tmp/firmware ü.img");
    params.location.portPath = QString::fromUtf8("1-2.ü");
    params.location.busNumber = 3;
    params.location.devAddress = 9;
    // A short pause, so that jobs with several polls end quickly. The case about cutting the pause
    // short raises it to 60000.
    params.pollInterval = 5;
    return params;
}

// The job is fixed when the client is built; starting it takes no arguments. The same deadline is
// used for status polls as for other calls, so a case that wants them to differ has to change the
// timings afterwards.
std::unique_ptr<FlashControllerClientImpl>
makeClient(const QString& address, const FlashJobParams& params = jobParams(), qint64 callDeadlineMs = 5000)
{
    auto client = std::make_unique<FlashControllerClientImpl>(address, params);
    client->setConnectTimeoutMs(5000);
    clients::CallTimings timings;
    timings.callDeadlineMs = callDeadlineMs;
    timings.statusDeadlineMs = callDeadlineMs;
    timings.connectSliceMs = 20;
    client->setCallTimings(timings);
    return client;
}

// Accepts a bad end as well, so a wait on it does not run to its limit when the job goes wrong;
// the cases then assert the exact state.
bool ended(const FlashControllerClient& client)
{
    return client.state() == ServiceClient::Finished || client.state() == ServiceClient::Errored;
}

// What a monitor would see, in arrival order. On every statusChanged it reads
// the status, and the result when the status says the job has ended.
struct Recorder {
    explicit Recorder(FlashControllerClient& client)
    {
        // The client is read from inside its own signal. This checks that status() and
        // resultInfo() are already up to date when statusChanged arrives, and not some time later.
        QObject::connect(&client, &FlashControllerClient::statusChanged, [this, &client] {
            const FlashControllerClient::Status status = client.status();
            QString entry = QStringLiteral("status %1 %2").arg(key(status.currentState)).arg(status.taskProgress);
            // A running status is noted with its progress alone, as in "status JobStateRunning
            // 10". Only an ended one has the result added, which is the moment a listener would go
            // and fetch it.
            if (status.currentState == FlashControllerClient::JobStateSucceed
                || status.currentState == FlashControllerClient::JobStateFailed)
                entry += QStringLiteral(" result '%1'").arg(client.resultInfo().result);
            events << entry;
        });
        QObject::connect(&client, &FlashControllerClient::resultIsAvailable,
                         [this](const FlashControllerClient::ResultInfo& result) {
                             events << QStringLiteral("resultIsAvailable '%1'").arg(result.result);
                         });
        QObject::connect(&client, &ServiceClient::stateChanged, [this](ServiceClient::ClientState state) {
            events << QStringLiteral("state %1").arg(key(state));
        });
    }
    // States, statuses and results share one list, so that their order relative to each other can
    // be compared.
    QStringList events;
};

// The task is fixed to TEST, which the full job expects to read back as TaskTest.
flashcontroller::ResultInfo resultInfo(const std::string& text, const std::string& error = {})
{
    flashcontroller::ResultInfo result;
    result.set_task(flashcontroller::TEST);
    result.set_result(text);
    result.set_error_description(error);
    return result;
}

TEST(FlashControllerClient, FullJobFromStartToShutdown)
{
    // Succeeded and failed jobs end alike: a failed job is the controller's
    // verdict, not a client error.
    for (const auto endState : {JobState::SUCCEED, JobState::FAILED}) {
        SCOPED_TRACE(endState);
        FakeFlashController controller;
        // Three running steps and one end step make four polls, and so four GetStatus calls in the
        // journal and four status entries in the recorder.
        controller.setStatusScript({FakeFlashController::running(10), FakeFlashController::running(20),
                                    FakeFlashController::running(30), FakeFlashController::ended(endState)});
        controller.setResult(Reply{}, resultInfo("serial-number:A1;", "no error"));
        LoopbackServer server(controller);
        auto client = makeClient(server.address());
        Recorder recorder(*client);
        LogCapture log;

        ASSERT_TRUE(client->start());
        ASSERT_TRUE(waitUntil([&] { return ended(*client); }));
        // Eight entries make a complete job: two states at the start, three running statuses, the
        // result, the end status and the last state. state() can show the end before the last of
        // them is recorded, so the list is waited for as well.
        ASSERT_TRUE(waitUntil([&] { return recorder.events.size() >= 8; }));

        const QString endKey = endState == JobState::SUCCEED ? "JobStateSucceed" : "JobStateFailed";
        // The result comes before the status that reports the end. A listener that reads the
        // result on that status therefore finds it filled in; in the reverse order the last status
        // entry would show an empty one.
        EXPECT_EQ(
            recorder.events,
            (QStringList{"state Starting", "state Running", "status JobStateRunning 10", "status JobStateRunning 20",
                         "status JobStateRunning 30", "resultIsAvailable 'serial-number:A1;'",
                         "status " + endKey + " 100 result 'serial-number:A1;'", "state Finished"}));
        // The result is fetched once, after the poll that saw the end, and Shutdown comes last.
        // Reversing these two would ask a controller that is already going down.
        EXPECT_EQ(controller.journal.calls(),
                  (std::vector<std::string>{"Start", "GetStatus", "GetStatus", "GetStatus", "GetStatus",
                                            "GetResultInfo", "Shutdown"}));
        EXPECT_EQ(client->error(), ServiceClient::NoErrors);
        EXPECT_TRUE(log.contains(QtInfoMsg, kCategory,
                                 QStringLiteral("\" [Channel: %1; State: Finished] \" | \"Flashing finished. "
                                                "The service terminated.\"")
                                     .arg(server.address())));
        EXPECT_EQ(client->resultInfo().task, FlashControllerClient::TaskTest);
        EXPECT_EQ(client->resultInfo().errorDescription, "no error");
        // The whole text is compared, so a new field or another order in toString() needs a change
        // here too.
        EXPECT_EQ(client->status().toString(),
                  "clients::FlashControllerClient::Status{ currentTask: TaskTest; taskStage: done; "
                  "taskProgress: 100; currentState: "
                      + endKey + "; }");

        // The request as it arrived at the controller. Its strings are converted back from UTF-8
        // before they are compared.
        const flashcontroller::InitialData sent = controller.lastStart();
        EXPECT_EQ(sent.device_type(), "Tarn2_DravikZ5H3");
        EXPECT_EQ(QString::fromStdString(sent.image_file()), QString::fromUtf8("/tmp/firmware ü.img"));
        EXPECT_EQ(QString::fromStdString(sent.device_location().port_path()), QString::fromUtf8("1-2.ü"));
        EXPECT_EQ(sent.device_location().bus_number(), 3u);
        EXPECT_EQ(sent.device_location().device_address(), 9u);
    }
}

// The work mode is a list on the wire. Flash and test together become two entries, FLASH first,
// and an unspecified mode is still sent as one entry and not as an empty list.
TEST(FlashControllerClient, WorkModesOnTheWire)
{
    using Mode = flashcontroller::InitialData;
    const struct {
        FlashControllerClient::WorkMode mode;
        std::vector<int> sent;
    } cases[] = {
        {FlashControllerClient::ModeUnspecified, {Mode::MODE_UNSPECIFIED}},
        {FlashControllerClient::ModeFlash, {Mode::FLASH}},
        {FlashControllerClient::ModeTest, {Mode::TEST}},
        {FlashControllerClient::ModeFlashAndTest, {Mode::FLASH, Mode::TEST}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.mode);
        FakeFlashController controller;
        // The first poll already finds the job ended, so the case comes to its end without waiting
        // for progress.
        controller.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
        LoopbackServer server(controller);
        auto client = makeClient(server.address(), jobParams(testCase.mode));
        client->start();
        ASSERT_TRUE(waitUntil([&] { return ended(*client); }));
        // Copied into a plain vector of int below, so that the list in the message can be compared
        // with the one in the table.
        const auto modes = controller.lastStart().work_mode();
        EXPECT_EQ(std::vector<int>(modes.begin(), modes.end()), testCase.sent);
    }
}

// A poll is given up when its third attempt fails. An answer that gets through ends the poll, and
// the next one has all its attempts again.
TEST(FlashControllerClient, FailedStatusPollsAreRetriedPerPoll)
{
    const auto fail = FakeFlashController::failing(grpc::StatusCode::UNAVAILABLE, "boom");
    const auto run = FakeFlashController::running(50);
    const auto done = FakeFlashController::ended(JobState::SUCCEED);
    const struct {
        const char* name;
        // What the fake answers, one step for one GetStatus call. In fail, fail, run, fail, fail,
        // done there are four failures but no three in a row, so the job still finishes.
        std::vector<FakeFlashController::StatusStep> script;
        ServiceClient::ClientState endState;
        // One warning for each failed attempt, the last one before giving up included.
        int warnings;
    } cases[] = {
        {"once", {fail, run, done}, ServiceClient::Finished, 1},
        {"twice", {fail, fail, done}, ServiceClient::Finished, 2},
        // The count starts again at every poll.
        {"twice on two polls", {fail, fail, run, fail, fail, done}, ServiceClient::Finished, 4},
        {"three times", {fail, fail, fail}, ServiceClient::Errored, 3},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeFlashController controller;
        controller.setStatusScript(testCase.script);
        LoopbackServer server(controller);
        auto client = makeClient(server.address());
        LogCapture log;
        client->start();
        ASSERT_TRUE(waitUntil([&] { return ended(*client); }));

        EXPECT_EQ(client->state(), testCase.endState);
        // The text is matched as a whole entry, so the two spaces and the quotes in it count.
        EXPECT_EQ(log.texts(QtWarningMsg, "default").count("Error:  \"boom\""), testCase.warnings);
        if (testCase.endState == ServiceClient::Errored) {
            EXPECT_EQ(client->error(), ServiceClient::ConnectionAborted);
            EXPECT_EQ(client->errorMessage(), "Can not get status of flashing");
            EXPECT_EQ(client->errorDetails(), "Polling stopped: GRPC error - boom");
            // After polling has been given up, the controller is not asked to shut down. A job
            // that got over its failures asks exactly once.
            EXPECT_EQ(controller.journal.count("Shutdown"), 0);
        } else {
            EXPECT_EQ(controller.journal.count("Shutdown"), 1);
        }
    }
}

// Each call that fails, or outlives its deadline, ends the job on its own path.
TEST(FlashControllerClient, FailedAndHungCallsEndWithTheirTexts)
{
    // An answer that comes at once and is an error, as opposed to hung below, where the client's
    // deadline has to end the call.
    const Reply refused{grpc::Status(grpc::StatusCode::INTERNAL, "refused")};
    // Without a stop, a CANCELLED answer is the controller's own failure.
    const Reply gaveUp{grpc::Status(grpc::StatusCode::CANCELLED, "gave up")};
    // OK, but far later than the 150 ms that the clients of this case allow for a call.
    const Reply hung{grpc::Status::OK, 5000};
    const struct {
        const char* name;
        // Prepares the fake before its server is created, so that the first call already meets the
        // planned answer.
        std::function<void(FakeFlashController&)> script;
        ServiceClient::ClientError error;
        QString message;
        QString details;
        // The exact journal shows where the job broke off. A failing GetStatus is listed three
        // times because it is retried, whereas Start, GetResultInfo and Shutdown are listed once,
        // since one failure there is final.
        std::vector<std::string> calls;
    } cases[] = {
        {"Start fails",
         [&](FakeFlashController& c) { c.setStartReply(refused); },
         ServiceClient::FailedToStart,
         "Failed to start flashing",
         "Failed to async start: GRPC error - refused",
         {"Start"}},
        {"Start hangs",
         [&](FakeFlashController& c) { c.setStartReply(hung); },
         ServiceClient::FailedToStart,
         "Failed to start flashing",
         "Failed to async start: GRPC error - Deadline Exceeded",
         {"Start"}},
        {"GetStatus hangs",
         [&](FakeFlashController& c) {
             auto step = FakeFlashController::running(5);
             // Only the reply of the step is replaced. Its status still says running, but it comes
             // too late to be read.
             step.reply = hung;
             // One step is enough for the three attempts: the fake gives the same answer to each
             // of them.
             c.setStatusScript({step});
         },
         ServiceClient::ConnectionAborted,
         "Can not get status of flashing",
         "Polling stopped: GRPC error - Deadline Exceeded",
         {"Start", "GetStatus", "GetStatus", "GetStatus"}},
        {"GetResultInfo fails",
         [&](FakeFlashController& c) {
             // One running poll before the end, so two GetStatus calls stand in the journal ahead
             // of the result. The failed fetch must then hide the success that the second poll
             // reported.
             c.setStatusScript({FakeFlashController::running(40), FakeFlashController::ended(JobState::SUCCEED)});
             c.setResult(refused);
         },
         ServiceClient::ConnectionAborted,
         "Can not get status of flashing",
         "Polling stopped: GRPC error - refused",
         {"Start", "GetStatus", "GetStatus", "GetResultInfo"}},
        {"Start answers CANCELLED",
         [&](FakeFlashController& c) { c.setStartReply(gaveUp); },
         ServiceClient::FailedToStart,
         "Failed to start flashing",
         "Failed to async start: GRPC error - gave up",
         {"Start"}},
        {"GetStatus answers CANCELLED",
         [&](FakeFlashController& c) {
             auto step = FakeFlashController::running(5);
             // CANCELLED gets no special treatment here. It is retried like other failures and
             // ends in the same error.
             step.reply = gaveUp;
             c.setStatusScript({step});
         },
         ServiceClient::ConnectionAborted,
         "Can not get status of flashing",
         "Polling stopped: GRPC error - gave up",
         {"Start", "GetStatus", "GetStatus", "GetStatus"}},
        {"GetResultInfo answers CANCELLED",
         [&](FakeFlashController& c) {
             c.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
             c.setResult(gaveUp);
         },
         ServiceClient::ConnectionAborted,
         "Can not get status of flashing",
         "Polling stopped: GRPC error - gave up",
         {"Start", "GetStatus", "GetResultInfo"}},
        {"GetResultInfo hangs",
         [&](FakeFlashController& c) {
             // A job that failed has a result to fetch as well, so the hung call is reached from
             // FAILED just as from SUCCEED.
             c.setStatusScript({FakeFlashController::ended(JobState::FAILED)});
             c.setResult(hung);
         },
         ServiceClient::ConnectionAborted,
         "Can not get status of flashing",
         "Polling stopped: GRPC error - Deadline Exceeded",
         {"Start", "GetStatus", "GetResultInfo"}},
        {"Shutdown fails",
         [&](FakeFlashController& c) {
             c.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
             // By now the job has ended and its result is stored. The failure concerns the stop
             // alone, which is why the error is FailedToStop and not ConnectionAborted.
             c.setShutdownReply(refused);
         },
         ServiceClient::FailedToStop,
         "Failed to kill flasher",
         "Failed to terminate flash controller service : GRPC error - refused",
         {"Start", "GetStatus", "GetResultInfo", "Shutdown"}},
        {"Shutdown hangs",
         [&](FakeFlashController& c) {
             c.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
             c.setShutdownReply(hung);
         },
         ServiceClient::FailedToStop,
         "Failed to kill flasher",
         "Failed to terminate flash controller service : GRPC error - Deadline Exceeded",
         {"Start", "GetStatus", "GetResultInfo", "Shutdown"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeFlashController controller;
        testCase.script(controller);
        LoopbackServer server(controller);
        // With 150 ms for a call, the row in which GetStatus hangs takes about 450 ms for its
        // three attempts.
        auto client = makeClient(server.address(), jobParams(), 150);
        Recorder recorder(*client);
        client->start();
        ASSERT_TRUE(waitUntil([&] { return ended(*client); }));

        EXPECT_EQ(client->state(), ServiceClient::Errored);
        EXPECT_EQ(client->error(), testCase.error);
        EXPECT_EQ(client->errorMessage(), testCase.message);
        EXPECT_EQ(client->errorDetails(), testCase.details);
        EXPECT_EQ(controller.journal.calls(), testCase.calls);
        // Lets signals that are still on their way come in, so that the count below is final.
        testsupport::drainEvents();
        // No result without its status, and no status claiming an end without a result.
        const bool fetched = testCase.error == ServiceClient::FailedToStop;
        // FailedToStop stands in the two Shutdown rows alone, and those are the rows that got as
        // far as fetching the result.
        EXPECT_EQ(recorder.events.filter("resultIsAvailable").size(), fetched ? 1 : 0);
        if (!fetched) {
            // Matters most where a poll answered SUCCEED and the fetch then failed: that end must
            // not become visible without its result.
            EXPECT_NE(client->status().currentState, FlashControllerClient::JobStateSucceed);
        }
    }
}

// The server goes away in the middle of a job. The client has to use up its attempts, report the
// lost connection and keep the last status it got.
TEST(FlashControllerClient, ControllerGoneMidJob)
{
    FakeFlashController controller;
    // A single running step is enough for a job without an end: the fake goes on giving it, as the
    // wait for three polls below relies on.
    controller.setStatusScript({FakeFlashController::running(10)});
    auto server = std::make_unique<LoopbackServer>(controller);
    auto client = makeClient(server->address());
    LogCapture log;
    client->start();
    ASSERT_TRUE(controller.journal.waitFor("GetStatus", 3));
    server->shutdown();
    ASSERT_TRUE(waitUntil([&] { return ended(*client); }));

    EXPECT_EQ(client->state(), ServiceClient::Errored);
    EXPECT_EQ(client->error(), ServiceClient::ConnectionAborted);
    EXPECT_EQ(client->errorMessage(), "Can not get status of flashing");
    // Only the beginning is compared, because the rest is gRPC's own text and depends on how the
    // connection broke.
    EXPECT_TRUE(client->errorDetails().startsWith("Polling stopped: GRPC error - "))
        << client->errorDetails().toStdString();
    // The three attempts of the poll that was given up. Polls before it were answered and left no
    // warning.
    EXPECT_EQ(log.texts(QtWarningMsg, "default").filter("Error: ").size(), 3);
    // Failed attempts do not overwrite the status, so a listener still sees the job as it was last
    // known.
    EXPECT_EQ(client->status().currentState, FlashControllerClient::JobStateRunning);
    EXPECT_EQ(controller.journal.count("Shutdown"), 0);
}

// The listener gives no answer, so no call is made at all. The wait for a connection runs out and
// counts as a failed start, with details that name the address.
TEST(FlashControllerClient, HungControllerTimesOutTheConnection)
{
    testsupport::SilentListener silent;
    auto client = makeClient(silent.address());
    // Shortens the wait of 5000 set by makeClient(); it has to be done before the start.
    client->setConnectTimeoutMs(300);
    client->start();
    ASSERT_TRUE(waitUntil([&] { return ended(*client); }));
    EXPECT_EQ(client->state(), ServiceClient::Errored);
    EXPECT_EQ(client->error(), ServiceClient::FailedToStart);
    EXPECT_EQ(client->errorMessage(), "Failed to start flashing");
    EXPECT_EQ(client->errorDetails(), "Timeout: Can not connect to the service on host: " + silent.address());
}

TEST(FlashControllerClient, StopWhilePollingShutsTheControllerDown)
{
    FakeFlashController controller;
    controller.setStatusScript({FakeFlashController::running(10)});
    LoopbackServer server(controller);
    auto client = makeClient(server.address());
    client->start();
    // With two polls seen, the client is in its polling loop when the stop arrives.
    ASSERT_TRUE(controller.journal.waitFor("GetStatus", 2));

    EXPECT_TRUE(client->stop());
    EXPECT_EQ(client->state(), ServiceClient::Finished);
    EXPECT_EQ(client->error(), ServiceClient::NoErrors);
    EXPECT_EQ(controller.journal.calls().back(), "Shutdown");
    // The last known status was still running, so there is no result to ask for.
    EXPECT_EQ(controller.journal.count("GetResultInfo"), 0);
}

// The pause between two polls ends with the stop, however long it is.
TEST(FlashControllerClient, StopCutsTheLongPauseBetweenPollsShort)
{
    FakeFlashController controller;
    controller.setStatusScript({FakeFlashController::running(10)});
    LoopbackServer server(controller);
    FlashJobParams params = jobParams();
    // A minute between polls, so that a stop which sat the pause out would miss the limit below by
    // far.
    params.pollInterval = 60000;
    auto client = makeClient(server.address(), params);
    client->start();
    // One poll has arrived at the controller, and what follows for the client is the long pause.
    ASSERT_TRUE(controller.journal.waitFor("GetStatus", 1));
    QThread::msleep(50); // into the pause

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(client->stop());
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(client->state(), ServiceClient::Finished);
    // One more poll ends the loop, then the controller is shut down.
    EXPECT_EQ(controller.journal.count("GetStatus"), 2);
    EXPECT_EQ(controller.journal.calls().back(), "Shutdown");
}

// A stop never cuts a call short: a job found ended is still fetched, and
// the controller is still shut down.
TEST(FlashControllerClient, StopWaitsForCallsInFlight)
{
    // Slow but well within the deadline of 5000, so each of these calls can end normally if the
    // stop lets it.
    const Reply slow{grpc::Status::OK, 300};
    const struct {
        const char* name;
        std::function<void(FakeFlashController&)> script;
        // The call that has to be at the controller when the stop is requested.
        const char* inFlight;
    } cases[] = {
        // Stopped while starting: never Running again, and still polled once.
        {"Start",
         [&](FakeFlashController& c) {
             c.setStartReply(slow);
             c.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
         },
         "Start"},
        {"GetStatus finds the job ended",
         [&](FakeFlashController& c) {
             // The end status is held back for 300 ms, so the stop is requested before the client
             // knows that the job has ended. The result must be fetched all the same.
             auto last = FakeFlashController::ended(JobState::SUCCEED);
             last.reply = slow;
             c.setStatusScript({FakeFlashController::running(10), last});
         },
         "GetStatus"},
        {"GetResultInfo",
         [&](FakeFlashController& c) {
             c.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
             c.setResult(slow, resultInfo("late but kept"));
         },
         "GetResultInfo"},
        {"Shutdown",
         [&](FakeFlashController& c) {
             c.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
             c.setShutdownReply(slow);
         },
         "Shutdown"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeFlashController controller;
        // A default for rows that do not care about the result. It is set before the row's own
        // script, which may replace it.
        controller.setResult(Reply{}, resultInfo("kept"));
        testCase.script(controller);
        LoopbackServer server(controller);
        auto client = makeClient(server.address());
        Recorder recorder(*client);
        client->start();
        // In the GetStatus row the first poll is answered at once and the second is the slow one,
        // so two are waited for. In the other rows the first call of that name is the slow one.
        const int calls = std::string(testCase.inFlight) == "GetStatus" ? 2 : 1;
        ASSERT_TRUE(controller.journal.waitFor(testCase.inFlight, calls));

        client->stop();
        EXPECT_EQ(client->state(), ServiceClient::Finished);
        EXPECT_EQ(controller.journal.count("GetResultInfo"), 1);
        EXPECT_EQ(controller.journal.calls().back(), "Shutdown");
        // Either text will do, "kept" or "late but kept"; what counts is that the answer was
        // stored although a stop was under way.
        EXPECT_FALSE(client->resultInfo().result.isEmpty());
        testsupport::drainEvents();
        EXPECT_EQ(recorder.events.filter("resultIsAvailable").size(), 1);
        const bool stoppedWhileStarting = std::string(testCase.inFlight) == "Start";
        // When the stop arrives during Start, the late answer must not take the client back to
        // Running. In the other rows Running was reached before the stop.
        EXPECT_EQ(recorder.events.contains("state Running"), !stoppedWhileStarting);
        // The space after the word matters: it picks entries such as "state Running" and leaves
        // out those that begin with "status".
        EXPECT_EQ(recorder.events.filter("state ").last(), "state Finished");
    }
}

TEST(FlashControllerClient, StopDuringTheConnectionWaitReturnsSoon)
{
    testsupport::SilentListener silent;
    auto client = makeClient(silent.address());
    client->setConnectTimeoutMs(60000);
    client->start();
    // Time for the background job to begin its connection wait. No call reaches a controller here,
    // so there is no journal entry to wait for.
    QThread::msleep(100);

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(client->stop());
    // Far below the connection wait: the stop cut it short.
    EXPECT_LT(timer.elapsed(), 30000);
    // Nothing was asked of the controller: a plain end, never stuck in Stopping.
    EXPECT_EQ(client->state(), ServiceClient::Finished);
    EXPECT_EQ(client->error(), ServiceClient::NoErrors);
    EXPECT_EQ(client->errorMessage(), "");
    EXPECT_EQ(client->errorDetails(), "");
}

TEST(FlashControllerClient, StopBeforeStartLeavesItStopping)
{
    auto client = makeClient(QStringLiteral("127.0.0.1:1"));
    // No job is running whose end could move the client on to Finished, so it stays in Stopping,
    // unlike a stop during the connection wait.
    EXPECT_TRUE(client->stop());
    EXPECT_EQ(client->state(), ServiceClient::Stopping);

    // The program's own waits: a minute to connect, and generous deadlines.
    const FlashControllerClientImpl fresh(QStringLiteral("127.0.0.1:1"), jobParams());
    // This client was not built by makeClient(), so the values read here are the defaults and not
    // the short ones used for tests.
    EXPECT_EQ(fresh.connectTimeoutMs(), 60000);
    EXPECT_GE(fresh.callTimings().callDeadlineMs, 30000);
    // A controller silent on its status is lost much sooner; a stop grants
    // its calls a few seconds.
    EXPECT_EQ(fresh.callTimings().statusDeadlineMs, 10000);
    EXPECT_EQ(fresh.callTimings().stopGraceMs, 3000);
    EXPECT_EQ(fresh.callTimings().presenceDeadlineMs, 60000);
}

} // namespace

// Requesting a stop and waiting for it are separate steps, so several clients can spend the same
// grace side by side. One after another, four stops of 400 ms could take 1600 ms; together they
// have to stay below 1100.
TEST(FlashControllerClient, StopsRequestedTogetherEndWithinOneGrace)
{
    // Every call would hang for a minute; the deadlines outside a stop are
    // longer still, so only the stop's grace can end them.
    const Reply hung{grpc::Status::OK, 60000};
    // Short enough for a quick test, and far below the 30000 given to the calls and the 60000
    // after which the fake would answer.
    const qint64 graceMs = 400;
    using Setup = std::function<void(FakeFlashController&)>;
    const struct {
        const char* name;
        Setup script;
        const char* inFlight;
        // How often the call in flight must have arrived before the stop. It is two for GetStatus,
        // since the first poll is answered and the second one hangs.
        int calls;
        // Only Shutdown itself can fail the stop.
        ServiceClient::ClientState end;
    } cases[] = {
        {"Start hangs", [&](FakeFlashController& c) { c.setStartReply(hung); }, "Start", 1, ServiceClient::Finished},
        {"GetStatus hangs",
         [&](FakeFlashController& c) {
             // The second step joins the hung reply to an ordinary running status, so the first
             // poll succeeds and the next one is stuck when the stop comes.
             c.setStatusScript({FakeFlashController::running(10), {hung, FakeFlashController::running(20).status}});
         },
         "GetStatus", 2, ServiceClient::Finished},
        {"GetResultInfo hangs",
         [&](FakeFlashController& c) {
             c.setStatusScript({FakeFlashController::ended(JobState::SUCCEED)});
             c.setResult(hung);
         },
         "GetResultInfo", 1, ServiceClient::Finished},
        {"Shutdown hangs",
         [&](FakeFlashController& c) {
             // Polling goes on normally here, so the stop finds nothing stuck until it makes its
             // own Shutdown call.
             c.setStatusScript({FakeFlashController::running(10)});
             c.setShutdownReply(hung);
         },
         "GetStatus", 1, ServiceClient::Errored},
    };
    // One controller per case, all stopped at once.
    std::vector<std::unique_ptr<FakeFlashController>> controllers;
    // The objects are held by pointer, so they stay at the same address while the vectors grow. A
    // server goes on using the controller it was given.
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    std::vector<std::unique_ptr<FlashControllerClientImpl>> clients;
    for (const auto& testCase : cases) {
        controllers.push_back(std::make_unique<FakeFlashController>());
        testCase.script(*controllers.back());
        servers.push_back(std::make_unique<LoopbackServer>(*controllers.back()));
        clients.push_back(makeClient(servers.back()->address(), jobParams(), 30000));
        // Read back and changed in one field, so that the long deadlines set by makeClient() stay
        // in force.
        clients::CallTimings timings = clients.back()->callTimings();
        timings.stopGraceMs = graceMs;
        clients.back()->setCallTimings(timings);
        clients.back()->start();
    }
    // The vectors were filled in the order of the table, so one index names the same case in all
    // of them.
    for (size_t index = 0; index < clients.size(); ++index)
        ASSERT_TRUE(controllers[index]->journal.waitFor(cases[index].inFlight, cases[index].calls))
            << cases[index].name;

    QElapsedTimer timer;
    // Started before the first request, so the limit below covers the four stops together and not
    // each on its own.
    timer.start();
    for (auto& client : clients)
        EXPECT_TRUE(client->requestStop());
    // The requests return at once.
    EXPECT_LT(timer.elapsed(), 100);
    for (auto& client : clients)
        client->waitForStop();
    EXPECT_LT(timer.elapsed(), graceMs + 700);
    for (size_t index = 0; index < clients.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        EXPECT_EQ(clients[index]->state(), cases[index].end);
        // The hung call was cut off before the grace ended, and the rest of
        // it was left for Shutdown.
        ASSERT_TRUE(controllers[index]->journal.waitFor("Shutdown", 1));
        EXPECT_EQ(controllers[index]->journal.calls().back(), "Shutdown");
    }
    // Index 3 is the row in which Shutdown hangs, the last of the table. A row inserted before it
    // would shift this number.
    EXPECT_EQ(clients[3]->errorMessage(), "Failed to kill flasher");
    // Its deadline ends it, or on a loaded machine the cancel just after.
    EXPECT_TRUE(clients[3]->errorDetails().startsWith("Failed to terminate flash controller service : GRPC error - "))
        << clients[3]->errorDetails().toStdString();
    // The clients go first, while the servers and controllers they talk to still exist.
    clients.clear();
}

// Status polls must follow statusDeadlineMs and not the general call deadline, which is set far
// higher here.
TEST(FlashControllerClient, StatusPollsHaveTheirOwnShorterDeadline)
{
    FakeFlashController controller;
    // The step is a good answer that is held back for 5000 ms. Under the general deadline of 30000
    // it would be accepted and the job would go on.
    controller.setStatusScript({{Reply{grpc::Status::OK, 5000}, FakeFlashController::running(10).status}});
    LoopbackServer server(controller);
    auto client = makeClient(server.address(), jobParams(), 30000);
    clients::CallTimings timings = client->callTimings();
    // Three attempts of 150 ms come to about 450 ms, which leaves a wide margin below the limit of
    // 3000.
    timings.statusDeadlineMs = 150;
    client->setCallTimings(timings);
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    client->start();
    ASSERT_TRUE(waitUntil([&] { return ended(*client); }));
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(client->state(), ServiceClient::Errored);
    EXPECT_EQ(client->errorDetails(), "Polling stopped: GRPC error - Deadline Exceeded");
    // A missed deadline counts as a failed attempt like any other, so it is retried and logged
    // three times before the client gives up.
    EXPECT_EQ(log.texts(QtWarningMsg, "default").count("Error:  \"Deadline Exceeded\""), 3);
}
