#include "FakeClients.h"
#include "support/TestTools.h"

#include "core/common/TestResult.h"
#include "core/sessions/TestsResultFilter.h"
#include "core/sessions/impl/FlasherMonitorFactory.h"
#include "core/sessions/impl/FlasherMonitorImpl.h"
#include "core/sessions/impl/FlashingResultValidator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using clients::FlashControllerClient;
using clients::ServiceClient;
using core::FlasherMonitor;
using core::FlashingResult;
using core::FlashingResultType::ResType;
using testsupport::ScriptedFlashClient;
using Client = clients::FlashControllerClient;

const QString kPortPath = QStringLiteral("1-2.3");

clients::UsbDeviceLocation location()
{
    clients::UsbDeviceLocation where;
    where.portPath = kPortPath;
    where.busNumber = 1;
    where.devAddress = 7;
    return where;
}

clients::FlashJobParams params(Client::WorkMode mode)
{
    clients::FlashJobParams job;
    job.workMode = mode;
    job.deviceType = QStringLiteral("Tarn2_DravikZ5H3");
    job.imageFile = QStringLiteral("/tmp/fw.img");
    job.location = location();
    job.pollInterval = 100;
    return job;
}

Client::Status status(Client::JobState state, Client::Task task = Client::TaskFlash, int progress = 0,
                      const QString& stage = QStringLiteral("stage"))
{
    Client::Status current;
    current.currentState = state;
    current.currentTask = task;
    current.taskProgress = progress;
    current.taskStage = stage;
    return current;
}

std::unique_ptr<FlasherMonitor> makeMonitor(quint32 port = 4)
{
    return core::impl::FlasherMonitorFactory(QStringLiteral("Tarn2_DravikZ5H3")).createMonitor(port, location());
}

// Installs a scripted client and keeps a guarded pointer to it.
ScriptedFlashClient* install(FlasherMonitor& monitor, Client::WorkMode mode)
{
    auto client = std::make_unique<ScriptedFlashClient>(params(mode));
    ScriptedFlashClient* raw = client.get();
    monitor.setClient(std::move(client));
    return raw;
}

// What the manager sees of finished(): the results, and whether the client
// was still there to be read while the result was handled.
struct FinishedRecorder {
    explicit FinishedRecorder(FlasherMonitor& monitor)
    {
        QObject::connect(
            &monitor, &FlasherMonitor::finished, &monitor,
            [this, &monitor](const FlashingResult& result) {
                results << result;
                clientPresent << (monitor.client() != nullptr);
            },
            Qt::DirectConnection);
    }
    QList<FlashingResult> results;
    QList<bool> clientPresent;
};

QStringList testNames(const QVariantList& tests)
{
    QStringList names;
    for (const QVariant& test : tests) {
        const auto result = test.value<core::TestResult>();
        names << result.name + QLatin1Char(':') + (result.success ? QLatin1Char('1') : QLatin1Char('0'));
    }
    return names;
}

// One step of a scripted job.
struct Step {
    enum Kind { Running, End, State } kind;
    Client::JobState jobState = Client::JobStateRunning;
    QString text;        // result text, or the client's error message
    QString description; // the controller's error description
    ServiceClient::ClientState clientState = ServiceClient::Pending;
    Client::Task task = Client::TaskTest;

    static Step running(Client::Task task)
    {
        return {Running, Client::JobStateRunning, {}, {}, ServiceClient::Pending, task};
    }
    static Step succeed(const QString& result)
    {
        return {End, Client::JobStateSucceed, result, {}, ServiceClient::Pending, Client::TaskTest};
    }
    static Step failed(const QString& description)
    {
        return {End, Client::JobStateFailed, {}, description, ServiceClient::Pending, Client::TaskTest};
    }
    static Step state(ServiceClient::ClientState state, const QString& message = {})
    {
        return {State, Client::JobStateRunning, message, {}, state, Client::TaskTest};
    }
};

void play(ScriptedFlashClient& client, const Step& step, int index)
{
    switch (step.kind) {
    case Step::Running:
        client.report(status(Client::JobStateRunning, step.task, 10 * index, QStringLiteral("step %1").arg(index)));
        break;
    case Step::End: {
        Client::ResultInfo result;
        result.task = Client::TaskTest;
        result.result = step.text;
        result.errorDescription = step.description;
        client.end(result, status(step.jobState, Client::TaskTest, 100, QStringLiteral("ended %1").arg(index)));
        break;
    }
    case Step::State:
        client.moveTo(step.clientState,
                      step.clientState == ServiceClient::Errored ? ServiceClient::ConnectionAborted
                                                                 : ServiceClient::NoErrors,
                      step.text);
        break;
    }
}

TEST(FlasherMonitor, EndOfJobDecisions)
{
    const auto Starting = Step::state(ServiceClient::Starting);
    const auto Running = Step::state(ServiceClient::Running);
    const auto Finished = Step::state(ServiceClient::Finished);
    struct Case {
        const char* name;
        Client::WorkMode mode;
        std::vector<Step> steps;
        bool insideShutdown;
        int results; // finished() count
        ResType type;
        QString errorMessage;
        QStringList tests;
        QMap<QString, QString> attributes;
        FlasherMonitor::State state;
        QString errorString;
    };
    const QMap<QString, QString> serialX{{QStringLiteral("serial-number"), QStringLiteral("X")}};
    const std::vector<Case> cases = {
        {"flash-only job done, result text ignored",
         Client::ModeFlash,
         {Starting, Running, Step::running(Client::TaskFlash), Step::succeed("garbage"), Finished},
         false,
         1,
         ResType::FlashingCompleted,
         "",
         {},
         {},
         FlasherMonitor::SuccessfullyFinished,
         ""},
        {"all tests passed",
         Client::ModeFlashAndTest,
         {Starting, Running, Step::succeed("a:1,b:1;;serial-number:X"), Finished},
         false,
         1,
         ResType::AllTestsPassed,
         "",
         {"a:1", "b:1"},
         serialX,
         FlasherMonitor::SuccessfullyFinished,
         ""},
        {"unspecified mode is judged like a test job",
         Client::ModeUnspecified,
         {Starting, Running, Step::succeed("a:1"), Finished},
         false,
         1,
         ResType::AllTestsPassed,
         "",
         {"a:1"},
         {},
         FlasherMonitor::SuccessfullyFinished,
         ""},
        {"a failed test is never a pass",
         Client::ModeTest,
         {Starting, Running, Step::succeed("a:1,b:0;;serial-number:X"), Finished},
         false,
         1,
         ResType::TestsFailed,
         "",
         {"a:1", "b:0"},
         serialX,
         FlasherMonitor::UnsuccessfullyFinished,
         ""},
        {"unparsable tests",
         Client::ModeTest,
         {Starting, Running, Step::succeed("a:1,b"), Finished},
         false,
         1,
         ResType::ErrorOccurred,
         "Tests parsing error: could not parse tests string \"a:1,b\"",
         {},
         {},
         FlasherMonitor::UnsuccessfullyFinished,
         ""},
        {"empty result text of a test job",
         Client::ModeFlashAndTest,
         {Starting, Running, Step::succeed(""), Finished},
         false,
         1,
         ResType::ErrorOccurred,
         "Tests parsing error: could not parse tests string \"\"",
         {},
         {},
         FlasherMonitor::UnsuccessfullyFinished,
         ""},
        {"job failed with its error description",
         Client::ModeFlashAndTest,
         {Starting, Running, Step::running(Client::TaskInit), Step::failed("no device"), Finished},
         false,
         1,
         ResType::ErrorOccurred,
         "no device",
         {},
         {},
         FlasherMonitor::UnsuccessfullyFinished,
         ""},
        {"flash-only job that failed",
         Client::ModeFlash,
         {Starting, Running, Step::failed("write error"), Finished},
         false,
         1,
         ResType::ErrorOccurred,
         "write error",
         {},
         {},
         FlasherMonitor::UnsuccessfullyFinished,
         ""},
        {"client errored before the result",
         Client::ModeFlashAndTest,
         {Starting, Running, Step::running(Client::TaskFlash), Step::state(ServiceClient::Errored, "connection lost")},
         false,
         1,
         ResType::ErrorOccurred,
         "connection lost",
         {},
         {},
         FlasherMonitor::ErrorOccurred,
         "connection lost"},
        {"client failed to start",
         Client::ModeFlash,
         {Starting, Step::state(ServiceClient::Errored, "Failed to start flashing")},
         false,
         1,
         ResType::ErrorOccurred,
         "Failed to start flashing",
         {},
         {},
         FlasherMonitor::ErrorOccurred,
         "Failed to start flashing"},
        {"failed shutdown after the result keeps the result",
         Client::ModeTest,
         {Starting, Running, Step::succeed("a:1"), Step::state(ServiceClient::Errored, "Failed to kill flasher")},
         false,
         1,
         ResType::AllTestsPassed,
         "",
         {"a:1"},
         {},
         FlasherMonitor::SuccessfullyFinished,
         ""},
        {"job ends at its first poll, before the client reports running",
         Client::ModeTest,
         {Starting, Step::succeed("a:1;;imei:35"), Running, Finished},
         false,
         1,
         ResType::AllTestsPassed,
         "",
         {"a:1"},
         {{"imei", "35"}},
         FlasherMonitor::SuccessfullyFinished,
         ""},
        {"a second ended status is not a second result",
         Client::ModeTest,
         {Starting, Running, Step::succeed("a:1"), Step::succeed("a:0"), Finished},
         false,
         1,
         ResType::AllTestsPassed,
         "",
         {"a:1"},
         {},
         FlasherMonitor::SuccessfullyFinished,
         ""},
        {"client errored inside shutdown",
         Client::ModeTest,
         {Starting, Running, Step::running(Client::TaskTest), Step::state(ServiceClient::Errored, "killed")},
         true,
         0,
         ResType::Invalid,
         "",
         {},
         {},
         FlasherMonitor::HardwareTesting,
         ""},
    };

    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto monitor = makeMonitor(4);
        FinishedRecorder recorder(*monitor);
        QPointer<ScriptedFlashClient> client = install(*monitor, testCase.mode);
        if (testCase.insideShutdown) {
            // The failure of the last step comes while the owner tears down.
            for (size_t index = 0; index + 1 < testCase.steps.size(); ++index)
                play(*client, testCase.steps[index], int(index));
            monitor->prepareForShutdown();
            play(*client, testCase.steps.back(), int(testCase.steps.size()));
        } else {
            for (size_t index = 0; index < testCase.steps.size(); ++index)
                play(*client, testCase.steps[index], int(index));
        }

        ASSERT_EQ(recorder.results.size(), testCase.results);
        EXPECT_EQ(monitor->state(), testCase.state);
        EXPECT_EQ(monitor->errorString(), testCase.errorString);
        // The job has ended one way or the other: its client is gone.
        EXPECT_TRUE(client.isNull());
        EXPECT_EQ(monitor->client(), nullptr);
        if (testCase.results == 0)
            continue;
        const FlashingResult& result = recorder.results.front();
        EXPECT_TRUE(recorder.clientPresent.front()) << "the manager reads the client while handling finished";
        EXPECT_EQ(result.type, testCase.type);
        EXPECT_EQ(result.errorMessage, testCase.errorMessage);
        EXPECT_EQ(testNames(result.tests), testCase.tests);
        EXPECT_EQ(result.deviceAttributes, testCase.attributes);
        EXPECT_EQ(result.portNumber, 4u);
        EXPECT_EQ(result.usbDeviceLocation.portPath, kPortPath);
        EXPECT_EQ(result.usbDeviceLocation.devAddress, 7u);
    }
}

TEST(FlasherMonitor, ClientErrorSignalsInOrder)
{
    auto monitor = makeMonitor();
    QStringList order;
    QObject::connect(monitor.get(), &FlasherMonitor::errorOccured, [&] { order << "errorOccured"; });
    QObject::connect(monitor.get(), &FlasherMonitor::stateChanged, [&] { order << "stateChanged"; });
    QObject::connect(monitor.get(), &FlasherMonitor::finished, [&](const FlashingResult&) { order << "finished"; });
    ScriptedFlashClient* client = install(*monitor, Client::ModeFlash);
    client->moveTo(ServiceClient::Starting);
    client->moveTo(ServiceClient::Errored, ServiceClient::ConnectionAborted, QStringLiteral("connection lost"));
    EXPECT_EQ(order, QStringList({"errorOccured", "stateChanged", "finished"}));
}

TEST(FlasherMonitor, StatusHandling)
{
    struct Case {
        const char* name;
        std::vector<Client::Status> statuses;
        int stageSignals, stateSignals, progressSignals;
        FlasherMonitor::State state;
        int progress;
        bool withProgress;
    };
    const auto running = [](Client::Task task, int progress, const QString& stage = QStringLiteral("s")) {
        return status(Client::JobStateRunning, task, progress, stage);
    };
    const std::vector<Case> cases = {
        {"two equal statuses: the second does nothing",
         {running(Client::TaskFlash, 20), running(Client::TaskFlash, 20)},
         1,
         1,
         1,
         FlasherMonitor::Flashing,
         20,
         true},
        {"only the stage differs: all three signal",
         {running(Client::TaskFlash, 20, "a"), running(Client::TaskFlash, 20, "b")},
         2,
         2,
         2,
         FlasherMonitor::Flashing,
         20,
         true},
        {"testing has no progress bar",
         {running(Client::TaskTest, 40)},
         1,
         1,
         1,
         FlasherMonitor::HardwareTesting,
         40,
         false},
        {"initialisation", {running(Client::TaskInit, 5)}, 1, 1, 1, FlasherMonitor::DeviceInitialization, 5, true},
        {"no task", {running(Client::TaskUnspecified, 0)}, 1, 1, 1, FlasherMonitor::NotStarted, 0, false},
        {"a task outside the enumeration",
         {running(static_cast<Client::Task>(9), 30)},
         1,
         1,
         1,
         FlasherMonitor::NotStarted,
         30,
         false},
        {"starting job: stage only",
         {status(Client::JobStateStarting, Client::TaskInit, 0, "boot")},
         1,
         0,
         0,
         FlasherMonitor::NotStarted,
         0,
         false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto monitor = makeMonitor();
        QSignalSpy stage(monitor.get(), &FlasherMonitor::stageChanged);
        QSignalSpy state(monitor.get(), &FlasherMonitor::stateChanged);
        QSignalSpy progress(monitor.get(), &FlasherMonitor::progressChanged);
        ScriptedFlashClient* client = install(*monitor, Client::ModeFlashAndTest);
        client->moveTo(ServiceClient::Starting);
        client->moveTo(ServiceClient::Running);
        testsupport::LogCapture log;
        for (const Client::Status& next : testCase.statuses)
            client->report(next);
        // One record per changed status, naming the port path.
        const QStringList records = log.texts(QtInfoMsg, QStringLiteral("FlasherMonitor"));
        EXPECT_EQ(records.size(), testCase.stageSignals);
        for (const QString& record : records)
            EXPECT_TRUE(record.startsWith(
                QStringLiteral("[ \"1-2.3\" ] \"clients::FlashControllerClient::Status{ currentTask: ")))
                << record.toStdString();
        EXPECT_EQ(stage.count(), testCase.stageSignals);
        EXPECT_EQ(state.count(), testCase.stateSignals);
        EXPECT_EQ(progress.count(), testCase.progressSignals);
        EXPECT_EQ(monitor->state(), testCase.state);
        EXPECT_EQ(monitor->progress(), testCase.progress);
        EXPECT_EQ(monitor->stage(), testCase.statuses.back().taskStage);
        EXPECT_EQ(monitor->isInStateWithProgress(), testCase.withProgress);
    }
}

TEST(FlasherMonitor, SecondJobOnThePortStartsFromScratch)
{
    auto monitor = makeMonitor();
    FinishedRecorder recorder(*monitor);
    const Client::Status ended = status(Client::JobStateSucceed, Client::TaskTest, 100, QStringLiteral("done"));
    Client::ResultInfo result;
    result.result = QStringLiteral("a:1");

    for (int job = 0; job < 2; ++job) {
        SCOPED_TRACE(job);
        QPointer<ScriptedFlashClient> client = install(*monitor, Client::ModeTest);
        // A finished monitor keeps its state until the new job reports.
        EXPECT_EQ(monitor->state(), job == 0 ? FlasherMonitor::NotStarted : FlasherMonitor::SuccessfullyFinished);
        client->moveTo(ServiceClient::Starting);
        client->moveTo(ServiceClient::Running);
        // Exactly the previous job's last status: still this job's first.
        client->end(result, ended);
        client->moveTo(ServiceClient::Finished);
        EXPECT_TRUE(client.isNull());
    }
    EXPECT_EQ(recorder.results.size(), 2);
}

TEST(FlasherMonitor, ReplacedClientIsDestroyedAndItsQueuedReportsIgnored)
{
    auto monitor = makeMonitor();
    FinishedRecorder recorder(*monitor);
    QPointer<ScriptedFlashClient> first = install(*monitor, Client::ModeTest);
    first->moveTo(ServiceClient::Starting);
    first->moveTo(ServiceClient::Running);
    first->report(status(Client::JobStateRunning, Client::TaskFlash, 30));

    // Reports of the first client, emitted on a worker and so queued.
    std::thread worker([client = first.data()] {
        client->report(status(Client::JobStateRunning, Client::TaskTest, 70));
        client->moveTo(ServiceClient::Errored, ServiceClient::ConnectionAborted, QStringLiteral("stale"));
    });
    worker.join();

    QPointer<ScriptedFlashClient> second = install(*monitor, Client::ModeTest);
    EXPECT_TRUE(first.isNull());
    QCoreApplication::processEvents();

    EXPECT_EQ(monitor->client(), second.data());
    EXPECT_EQ(monitor->state(), FlasherMonitor::Flashing);
    EXPECT_EQ(monitor->progress(), 30);
    EXPECT_TRUE(monitor->errorString().isEmpty());
    EXPECT_TRUE(recorder.results.isEmpty());
}

TEST(FlasherMonitor, DestroyingTheMonitorDestroysItsClient)
{
    auto monitor = makeMonitor();
    QPointer<ScriptedFlashClient> client = install(*monitor, Client::ModeFlash);
    client->moveTo(ServiceClient::Starting);
    monitor.reset();
    EXPECT_TRUE(client.isNull());
}

TEST(FlasherMonitor, ServiceThatDidNotBootIsShownOnlyWhenNoJobRuns)
{
    const QString bootFailure = QStringLiteral("Can not boot FlashController service");
    struct Case {
        const char* name;
        std::function<void(FlasherMonitor&)> before;
        bool applied;
        FlasherMonitor::State state;
    };
    const std::vector<Case> cases = {
        {"new monitor", [](FlasherMonitor&) {}, true, FlasherMonitor::ErrorOccurred},
        {"last job ended",
         [](FlasherMonitor& monitor) {
             ScriptedFlashClient* client = install(monitor, Client::ModeFlash);
             client->moveTo(ServiceClient::Starting);
             client->moveTo(ServiceClient::Running);
             client->end({}, status(Client::JobStateSucceed));
             client->moveTo(ServiceClient::Finished);
         },
         true, FlasherMonitor::ErrorOccurred},
        {"a job still runs",
         [](FlasherMonitor& monitor) {
             ScriptedFlashClient* client = install(monitor, Client::ModeFlash);
             client->moveTo(ServiceClient::Starting);
             client->moveTo(ServiceClient::Running);
             client->report(status(Client::JobStateRunning, Client::TaskFlash, 50));
         },
         false, FlasherMonitor::Flashing},
        {"result reported, controller not yet shut down",
         [](FlasherMonitor& monitor) {
             ScriptedFlashClient* client = install(monitor, Client::ModeFlash);
             client->moveTo(ServiceClient::Starting);
             client->moveTo(ServiceClient::Running);
             client->end({}, status(Client::JobStateSucceed));
         },
         false, FlasherMonitor::SuccessfullyFinished},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto monitor = makeMonitor();
        testCase.before(*monitor);
        QSignalSpy errors(monitor.get(), &FlasherMonitor::errorOccured);
        QSignalSpy finished(monitor.get(), &FlasherMonitor::finished);
        EXPECT_EQ(monitor->reportError(bootFailure), testCase.applied);
        EXPECT_EQ(monitor->state(), testCase.state);
        EXPECT_EQ(monitor->errorString(), testCase.applied ? bootFailure : QString());
        EXPECT_EQ(errors.count(), testCase.applied ? 1 : 0);
        EXPECT_EQ(finished.count(), 0);
    }
}

class DropNamed : public core::TestsResultFilter
{
public:
    bool isFilteredOut(const core::TestResult& test) const override { return test.name == QLatin1String("skip"); }
};

class RequiresSerial : public core::impl::FlashingResultValidator
{
public:
    bool isValid(const core::impl::ParsedResultString& parsed) const override
    {
        return base.isValid(parsed) && parsed.attributes.contains(QStringLiteral("serial-number"));
    }
    QStringList missingAttributes(const core::impl::ParsedResultString& parsed) const override
    {
        return parsed.attributes.contains(QStringLiteral("serial-number")) ? QStringList()
                                                                           : QStringList{"serial-number", "imei"};
    }
    core::impl::AllTestsPassedValidator base;
};

TEST(FlasherMonitor, FilterAndValidatorShapeTheResult)
{
    struct Case {
        const char* text;
        ResType type;
        QString errorMessage;
        QStringList tests;
    };
    const std::vector<Case> cases = {
        {"a:1,skip:0;;serial-number:S", ResType::TestsFailed, "", {"a:1"}},
        {"a:1,skip:1;;serial-number:S", ResType::AllTestsPassed, "", {"a:1"}},
        {"a:1,skip:1", ResType::ErrorOccurred, "Missing attributes: serial-number, imei", {"a:1"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        core::impl::FlasherMonitorImpl monitor(2, location(), std::make_shared<DropNamed>(),
                                               std::make_shared<RequiresSerial>());
        FinishedRecorder recorder(monitor);
        ScriptedFlashClient* client = install(monitor, Client::ModeTest);
        client->moveTo(ServiceClient::Starting);
        client->moveTo(ServiceClient::Running);
        Client::ResultInfo result;
        result.result = QString::fromLatin1(testCase.text);
        client->end(result, status(Client::JobStateSucceed));
        ASSERT_EQ(recorder.results.size(), 1);
        EXPECT_EQ(recorder.results.front().type, testCase.type);
        EXPECT_EQ(recorder.results.front().errorMessage, testCase.errorMessage);
        EXPECT_EQ(testNames(recorder.results.front().tests), testCase.tests);
    }
}

TEST(FlasherMonitorFactory, MonitorsStartIdleWithTheirPortAndLocation)
{
    core::impl::FlasherMonitorFactory factory(QStringLiteral("Kvo2_DravikZ5H3"));
    auto first = factory.createMonitor(3, location());
    auto second = factory.createMonitor(9, location());
    EXPECT_EQ(first->usbPortNumber(), 3u);
    EXPECT_EQ(second->usbPortNumber(), 9u);
    EXPECT_EQ(first->portPath(), kPortPath);
    EXPECT_EQ(first->state(), FlasherMonitor::NotStarted);
    EXPECT_TRUE(first->isInIndeterminatedState());
    EXPECT_EQ(first->client(), nullptr);
    EXPECT_EQ(first->parent(), nullptr);
}

} // namespace

TEST(FlasherMonitor, ReceiverOfFinishedMayDeleteTheMonitor)
{
    using Play = std::function<void(ScriptedFlashClient&)>;
    const struct {
        const char* name;
        Play end;
    } cases[] = {
        {"job ended",
         [](ScriptedFlashClient& client) {
             Client::ResultInfo result;
             result.result = QStringLiteral("a:1");
             client.end(result, status(Client::JobStateSucceed, Client::TaskTest, 100));
         }},
        {"client failed",
         [](ScriptedFlashClient& client) {
             client.moveTo(ServiceClient::Errored, ServiceClient::ConnectionAborted, QStringLiteral("lost"));
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto monitor = makeMonitor();
        QPointer<ScriptedFlashClient> client = install(*monitor, Client::ModeTest);
        client->moveTo(ServiceClient::Starting);
        client->moveTo(ServiceClient::Running);
        int finished = 0;
        // As a manager shut down from inside its own session record.
        QObject::connect(
            monitor.get(), &FlasherMonitor::finished, monitor.get(),
            [&](const FlashingResult&) {
                ++finished;
                monitor.reset();
            },
            Qt::DirectConnection);
        testCase.end(*client);
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(monitor);
        EXPECT_TRUE(client.isNull());
    }
}

TEST(FlasherMonitor, ShutdownReportsAFetchedResultOnce)
{
    auto monitor = makeMonitor();
    FinishedRecorder recorder(*monitor);
    ScriptedFlashClient* client = install(*monitor, Client::ModeTest);
    client->moveTo(ServiceClient::Starting);
    client->moveTo(ServiceClient::Running);
    client->report(status(Client::JobStateRunning, Client::TaskTest, 40));
    monitor->prepareForShutdown();
    // Nothing ended yet: nothing to report.
    EXPECT_FALSE(monitor->reportFetchedResult());

    // The result arrives while the owner is shutting down; the status news
    // alone no longer moves the monitor.
    Client::ResultInfo result;
    result.result = QStringLiteral("a:1;;serial-number:X");
    client->end(result, status(Client::JobStateSucceed, Client::TaskTest, 100));
    EXPECT_TRUE(recorder.results.isEmpty());

    EXPECT_TRUE(monitor->reportFetchedResult());
    ASSERT_EQ(recorder.results.size(), 1);
    EXPECT_TRUE(recorder.clientPresent.front());
    EXPECT_EQ(recorder.results.front().type, ResType::AllTestsPassed);
    EXPECT_EQ(monitor->state(), FlasherMonitor::SuccessfullyFinished);
    EXPECT_FALSE(monitor->reportFetchedResult());
    EXPECT_EQ(recorder.results.size(), 1);
}
