/*
 * Drives the device controller client over loopback gRPC against a scripted fake controller, and
 * checks its states, signals, log texts and the calls it makes. A case builds the fake, then the
 * server, then a client on the server's address, starts it and waits for Running; cases about plug
 * events also ask for watching and push events into the open stream. The fake's journal shows what
 * reached the controller, while the recorder and the captured log show what came out of the
 * client. Starting and watching go on in the background, so cases wait for a state or a journal
 * entry before they assert, whereas stopping and presence checks block and are checked right after
 * they return.
 */
#include "support/FakeControllers.h"
#include "support/LoopbackServer.h"
#include "support/TestTools.h"

#include "clients/UsbDeviceLocationMessage.h"
#include "clients/impl/DeviceControllerClientImpl.h"
#include "core/common/EnumKey.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

using clients::DeviceControllerClient;
using clients::DeviceMode;
using clients::ProductName;
using clients::ServiceClient;
using clients::UsbDeviceLocation;
using clients::impl::DeviceControllerClientImpl;
using testsupport::FakeDeviceController;
using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::waitUntil;
using Action = devicecontroller::DetectedDevice;

// Log lookups pass this category together with the severity, to pick the client's own messages out
// of the captured log.
const QString kCategory = QStringLiteral("DeviceControllerClient");

// Gives the enum name of a state, so that recorded states can be compared with plain lists such as
// "Starting", "Stopping", "Finished".
QString key(ServiceClient::ClientState state)
{
    return core::enumKey(state);
}

// Builds a client that is not started yet. One deadline serves ordinary calls and presence checks
// alike: a case that passes 150 sees a hung call end after about 150 ms, while the default of 5000
// leaves ample time for a normal loopback answer.
std::shared_ptr<DeviceControllerClientImpl> makeClient(const QString& address, qint64 callDeadlineMs = 5000)
{
    auto client = std::make_shared<DeviceControllerClientImpl>(address);
    client->setConnectTimeoutMs(5000);
    // Timings that are not set here keep the defaults of CallTimings, the stop's grace among them.
    // Cases that need a different grace change it afterwards.
    clients::CallTimings timings;
    timings.callDeadlineMs = callDeadlineMs;
    timings.presenceDeadlineMs = callDeadlineMs;
    timings.connectSliceMs = 20;
    client->setCallTimings(timings);
    return client;
}

// Sets the device info before the start, because later values are refused with a warning. Returns
// false if Running was not seen in time, so callers have to check the result.
bool startRunning(DeviceControllerClientImpl& client)
{
    client.setDeviceInfo(ProductName::Tarn2_DravikZ5H3, DeviceMode::Flash);
    client.start();
    return waitUntil([&] { return client.state() == ServiceClient::Running; });
}

// True for a good or a bad end. Waiting for either one lets a case go on as soon as the client has
// ended the wrong way; the exact state is asserted afterwards.
bool ended(const ServiceClient& client)
{
    return client.state() == ServiceClient::Finished || client.state() == ServiceClient::Errored;
}

// The client's signals in arrival order.
struct Recorder {
    // The lambdas hold the address of this recorder, so a copy of it would receive nothing.
    // Connect it before the signals of interest: earlier ones are not replayed.
    explicit Recorder(DeviceControllerClient& client)
    {
        QObject::connect(&client, &DeviceControllerClient::devicePlugged,
                         [this](const UsbDeviceLocation& location, const QString& type) {
                             // The type stands in quotes so that an empty one still shows. A plug
                             // at 1-1 without a type, with the fake's bus 3 and address 7, reads:
                             // devicePlugged 1-1 3/7 ''.
                             events << QStringLiteral("devicePlugged %1 %2/%3 '%4'")
                                           .arg(location.portPath)
                                           .arg(location.busNumber)
                                           .arg(location.devAddress)
                                           .arg(type);
                         });
        QObject::connect(&client, &DeviceControllerClient::testbedPlugged, [this](const UsbDeviceLocation& location) {
            events << "testbedPlugged " + location.portPath;
        });
        QObject::connect(&client, &DeviceControllerClient::testbedUnplugged, [this](const UsbDeviceLocation& location) {
            events << "testbedUnplugged " + location.portPath;
        });
        QObject::connect(&client, &DeviceControllerClient::invalidPlugOccurred,
                         [this](const UsbDeviceLocation& location) { events << "invalidPlug " + location.portPath; });
        QObject::connect(&client, &ServiceClient::stateChanged,
                         [this](ServiceClient::ClientState state) { states << key(state); });
    }
    // Device signals and state changes go to separate lists, so a case can compare the plug events
    // exactly without Starting and Running in between.
    QStringList events;
    QStringList states;
};

// A running client with its stream open on a fresh fake controller.
struct Watching {
    // The recorder is connected here, before open() starts the client, so it sees the states from
    // Starting onwards.
    Watching()
        : server(controller)
        , client(makeClient(server.address()))
        , recorder(*client)
    {
    }
    // Returns once the controller has noted the Watch call, so events can be pushed from then on.
    // The wait for Running has to come first, because a request before that is refused and no
    // stream would be opened.
    bool open()
    {
        if (!startRunning(*client))
            return false;
        client->requestWatching();
        return controller.journal.waitFor("Watch", 1);
    }
    // Pushes the events and waits until the client has passed them all on.
    bool play(const std::vector<devicecontroller::DetectedDevice>& events)
    {
        for (const auto& event : events)
            controller.push(event);
        // The marker is one more plug event, sent last. Events keep their order on the stream, so
        // once its signal is recorded, the signals of the earlier events have been recorded too.
        // This also proves the negative: an event that should give no signal has had its chance by
        // then.
        controller.push(FakeDeviceController::event(Action::DEVICE_PLUG, "marker"));
        // The check for an empty list comes first, since last() must not be called on one.
        return waitUntil(
            [&] { return !recorder.events.isEmpty() && recorder.events.last().startsWith("devicePlugged marker"); });
    }
    // Valid after a successful play(), when the last entry is the marker. Recorded entries A, B,
    // marker give A, B; the marker alone gives an empty list.
    QStringList eventsBeforeMarker() const { return recorder.events.mid(0, recorder.events.size() - 1); }

    // Members are built in the order they are declared: the server needs the controller, the
    // client needs the server's address, and the recorder needs the client. Reordering these
    // fields would hand a constructor something that does not exist yet.
    FakeDeviceController controller;
    LoopbackServer server;
    std::shared_ptr<DeviceControllerClientImpl> client;
    Recorder recorder;
};

// Checks the texts that Start carries for a product and a mode. Unspecified has names of its own,
// while numbers outside the enums, here 99 and 9, are sent as empty strings.
TEST(DeviceControllerClient, StartTellsTheControllerWhatToLookFor)
{
    const struct {
        ProductName product;
        DeviceMode mode;
        std::string type;
        std::string sentMode;
    } cases[] = {
        {ProductName::Tarn2_DravikZ5H3, DeviceMode::Test, "Tarn2_DravikZ5H3", "test"},
        {ProductName::DravikZ5, DeviceMode::Flash, "DravikZ5", "flash"},
        {ProductName::Unspecified, DeviceMode::Unspecified, "Unspecified", "unspecified"},
        {static_cast<ProductName>(99), static_cast<DeviceMode>(9), "", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.type);
        FakeDeviceController controller;
        LoopbackServer server(controller);
        auto client = makeClient(server.address());
        client->setDeviceInfo(testCase.product, testCase.mode);
        // Capturing begins before the start, so that the line about reaching Running, checked at
        // the end, cannot be missed.
        LogCapture log;
        client->start();
        // Too late: the earlier values are kept.
        client->setDeviceInfo(ProductName::Tarn_Edison, DeviceMode::Flash);
        ASSERT_TRUE(waitUntil([&] { return client->state() == ServiceClient::Running; }));

        // Read after Running, which the client reaches only when Start has been answered, so the
        // fake is sure to hold the request by now.
        EXPECT_EQ(controller.lastStart().device_type(), testCase.type);
        EXPECT_EQ(controller.lastStart().device_mode(), testCase.sentMode);
        EXPECT_TRUE(controller.lastStart().is_one_shot());
        // The second setDeviceInfo() must leave no trace here either: the product is still the one
        // from the table, not Tarn_Edison.
        EXPECT_EQ(client->productName(), testCase.product);
        EXPECT_TRUE(log.contains(QtWarningMsg, kCategory,
                                 "Could not set device info. Device info should be set before service start"));
        // The quotes belong to the expected text. The empty pair after the bar means that Running
        // came without a message.
        EXPECT_TRUE(log.contains(QtInfoMsg, kCategory,
                                 QStringLiteral("\" [Channel %1; State: Running] \" | \"\"").arg(server.address())));
    }
}

// Three ways to fail before Running: Start is refused, Start outlives its deadline, or the
// connection is not answered. They share one error code, so the message and the details are what
// tells them apart.
TEST(DeviceControllerClient, FailedStartsEndInError)
{
    // Created ahead of the table because the last row builds its expected details from this
    // address.
    testsupport::SilentListener silent;
    const struct {
        const char* name;
        // A reply is a status with an optional delay. OK with 5000 is a good answer that comes far
        // too late for the deadline of 150, so the client has to report Deadline Exceeded.
        Reply startReply;
        // Sends the client to the silent listener instead of the fake's server. The fake is then
        // not called, and the row's start reply plays no part.
        bool hungController;
        QString message;
        QString details;
    } cases[] = {
        {"Start fails",
         {grpc::Status(grpc::StatusCode::INTERNAL, "no bus")},
         false,
         "Could not start device controller",
         "GRPC error - no bus"},
        {"Start hangs",
         {grpc::Status::OK, 5000},
         false,
         "Could not start device controller",
         "GRPC error - Deadline Exceeded"},
        {"controller never answers",
         {},
         true,
         "Can not connect to device controller",
         "Timeout - failed to connect to the service host - " + silent.address()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeDeviceController controller;
        controller.setStartReply(testCase.startReply);
        LoopbackServer server(controller);
        auto client = makeClient(testCase.hungController ? silent.address() : server.address(), 150);
        // Replaces the 5000 set by makeClient(), so that the row without an answer ends after
        // about 300 ms.
        client->setConnectTimeoutMs(300);
        client->start();
        ASSERT_TRUE(waitUntil([&] { return ended(*client); }));
        EXPECT_EQ(client->state(), ServiceClient::Errored);
        EXPECT_EQ(client->error(), ServiceClient::ConnectionAborted);
        EXPECT_EQ(client->errorMessage(), testCase.message);
        EXPECT_EQ(client->errorDetails(), testCase.details);
    }
}

// An UNPLUG event does not say what was unplugged, so the client has to remember which ports hold
// a testbed. An unplug at such a port becomes testbedUnplugged; at another port it gives no
// signal.
TEST(DeviceControllerClient, PlugEventsBecomeSignals)
{
    // Bus and address are left to the fake, whose values show up as 3/7 in the expected texts.
    const auto plug = [](Action::ActionType action, const char* port, const char* type = "") {
        return FakeDeviceController::event(action, port, type);
    };
    const struct {
        const char* name;
        // A later plug at the same port replaces what was there. After TESTBED_PLUG and then
        // DEVICE_PLUG or INVALID_PLUG at 2-1, the testbed is forgotten and the UNPLUG that follows
        // stays silent. A second UNPLUG after the testbed has left is silent as well.
        std::vector<devicecontroller::DetectedDevice> events;
        // The underscore is needed because Qt defines signals as a macro.
        QStringList signals_;
    } cases[] = {
        {"device with its type",
         {plug(Action::DEVICE_PLUG, "1-1", "Tarn2_DravikZ5H3")},
         {"devicePlugged 1-1 3/7 'Tarn2_DravikZ5H3'"}},
        {"device without a type", {plug(Action::DEVICE_PLUG, "1-1")}, {"devicePlugged 1-1 3/7 ''"}},
        {"port path in UTF-8",
         {plug(Action::DEVICE_PLUG, "1-\xc3\xbc")},
         {QString::fromUtf8("devicePlugged 1-ü 3/7 ''")}},
        {"testbed in and out",
         {plug(Action::TESTBED_PLUG, "2-1"), plug(Action::UNPLUG, "2-1")},
         {"testbedPlugged 2-1", "testbedUnplugged 2-1"}},
        {"unplug of a target device", {plug(Action::UNPLUG, "2-1")}, {}},
        {"device replaces testbed",
         {plug(Action::TESTBED_PLUG, "2-1"), plug(Action::DEVICE_PLUG, "2-1"), plug(Action::UNPLUG, "2-1")},
         {"testbedPlugged 2-1", "devicePlugged 2-1 3/7 ''"}},
        {"invalid plug replaces testbed",
         {plug(Action::TESTBED_PLUG, "2-1"), plug(Action::INVALID_PLUG, "2-1"), plug(Action::UNPLUG, "2-1")},
         {"testbedPlugged 2-1", "invalidPlug 2-1"}},
        {"unplugged testbed is forgotten",
         {plug(Action::TESTBED_PLUG, "2-1"), plug(Action::UNPLUG, "2-1"), plug(Action::UNPLUG, "2-1")},
         {"testbedPlugged 2-1", "testbedUnplugged 2-1"}},
        {"unspecified action", {plug(Action::ACTION_TYPE_UNSPECIFIED, "1-1")}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new client for each row, so that a testbed remembered in one row cannot change the
        // signals of the next.
        Watching watching;
        ASSERT_TRUE(watching.open());
        ASSERT_TRUE(watching.play(testCase.events));
        EXPECT_EQ(watching.eventsBeforeMarker(), testCase.signals_);
    }
}

// Covers what a presence check returns and also what it teaches the client about a port, then the
// report on a finished device. Both calls block, so the fake's last request can be read as soon as
// they return.
TEST(DeviceControllerClient, PresenceChecksAndFinishedDevices)
{
    Watching watching;
    ASSERT_TRUE(watching.open());
    UsbDeviceLocation location;
    // The letter outside ASCII makes the case fail if the port path is not carried as UTF-8 in
    // either direction.
    location.portPath = QString::fromUtf8("3-ü");
    location.busNumber = 2;
    location.devAddress = 5;

    // No device but a testbed: a later unplug there is a testbed's.
    watching.controller.setPresence(Reply{}, false, true);
    const clients::PresenceInfo presence = watching.client->checkDevicePresence(location);
    EXPECT_FALSE(presence.devicePresent);
    EXPECT_TRUE(presence.testbedPresent);
    // The query is turned back into a location before comparing, so the path has to survive the
    // way out and back unchanged.
    EXPECT_EQ(clients::fromDeviceLocationInfo(watching.controller.lastPresenceQuery()).portPath, location.portPath);
    EXPECT_EQ(watching.controller.lastPresenceQuery().bus_number(), 2u);
    // No TESTBED_PLUG was pushed for this port. The signal can therefore only stem from the
    // presence answer, which reported a testbed there. The two escaped bytes are the same letter
    // as in location.
    ASSERT_TRUE(watching.play({FakeDeviceController::event(Action::UNPLUG, "3-\xc3\xbc")}));
    EXPECT_EQ(watching.eventsBeforeMarker(), QStringList{QString::fromUtf8("testbedUnplugged 3-ü")});

    // The answer is turned round: a device is present and no testbed, so a client that mixed up
    // the two flags would fail one of the two checks.
    watching.controller.setPresence(Reply{}, true, false);
    EXPECT_TRUE(watching.client->checkDevicePresence(location).devicePresent);

    watching.client->handleFinishedDevice(location, true);
    EXPECT_EQ(watching.controller.lastFinished().device_location_info().device_address(), 5u);
    EXPECT_TRUE(watching.controller.lastFinished().success());
    EXPECT_EQ(watching.client->state(), ServiceClient::Running);
}

// Once the client is Running, a refused or hung call of either kind has to move it to Errored. The
// state is read right after the call without waiting, so the change must be made before the call
// returns.
TEST(DeviceControllerClient, FailedPresenceAndFinishedCallsEndInError)
{
    const Reply refused{grpc::Status(grpc::StatusCode::UNAVAILABLE, "gone")};
    const Reply hung{grpc::Status::OK, 5000};
    const struct {
        const char* name;
        // Picks the call under test: true checks the presence, false reports a finished device.
        bool presence;
        Reply reply;
        QString message;
        QString details;
    } cases[] = {
        {"presence fails", true, refused, "Failed to check for device presence", "GRPC error - gone"},
        {"presence hangs", true, hung, "Failed to check for device presence", "GRPC error - Deadline Exceeded"},
        {"report fails", false, refused, "Failed to handle finished device", "GRPC error - gone"},
        {"report hangs", false, hung, "Failed to handle finished device", "GRPC error - Deadline Exceeded"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeDeviceController controller;
        LoopbackServer server(controller);
        auto client = makeClient(server.address(), 150);
        ASSERT_TRUE(startRunning(*client));
        UsbDeviceLocation location;
        location.portPath = "1-4";
        // Starts with both flags set, and the fake is told to answer true for both along with the
        // failure. The false values expected below can then come only from the client's own
        // handling of a failed call.
        clients::PresenceInfo presence{true, true};
        if (testCase.presence) {
            controller.setPresence(testCase.reply, true, true);
            presence = client->checkDevicePresence(location);
        } else {
            controller.setFinishedReply(testCase.reply);
            client->handleFinishedDevice(location, false);
        }
        if (testCase.presence) {
            EXPECT_FALSE(presence.devicePresent);
            EXPECT_FALSE(presence.testbedPresent);
        }
        EXPECT_EQ(client->state(), ServiceClient::Errored);
        EXPECT_EQ(client->error(), ServiceClient::ConnectionAborted);
        EXPECT_EQ(client->errorMessage(), testCase.message);
        EXPECT_EQ(client->errorDetails(), testCase.details);
    }
}

// Looks at both ends of the client's life: before a connection exists and after the stop. In
// neither may a failing call turn the state into Errored.
TEST(DeviceControllerClient, CallsOutsideTheRunningLifeChangeNoEndedState)
{
    // Not connected yet: no stub to call through, and no crash.
    auto idle = makeClient(QStringLiteral("127.0.0.1:1"));
    UsbDeviceLocation location;
    location.portPath = "1-1";
    const clients::PresenceInfo presence = idle->checkDevicePresence(location);
    EXPECT_FALSE(presence.devicePresent);
    idle->handleFinishedDevice(location, true);
    // The client was not started, so the two calls that could not be made must leave it Pending.
    EXPECT_EQ(idle->state(), ServiceClient::Pending);

    // Ended: a later failure is logged, the client stays Finished.
    FakeDeviceController controller;
    auto server = std::make_unique<LoopbackServer>(controller);
    auto client = makeClient(server->address(), 150);
    ASSERT_TRUE(startRunning(*client));
    ASSERT_TRUE(client->stop());
    // Closed only after the stop, which still needs the server for its Shutdown call. The presence
    // check below then finds nobody to answer.
    server->shutdown();
    // Capturing starts after the stop, so the single warning counted below belongs to the presence
    // check.
    LogCapture log;
    client->checkDevicePresence(location);
    EXPECT_EQ(client->state(), ServiceClient::Finished);
    EXPECT_EQ(log.texts(QtWarningMsg, kCategory).filter("Failed to check for device presence").size(), 1);
}

// A stream that ends with OK or CANCELLED is a normal end, and the other two statuses count as a
// crash. The status text goes to the log for CANCELLED and to the error details for a crash.
TEST(DeviceControllerClient, StreamEndsAsTheControllerEndsIt)
{
    const struct {
        grpc::Status end;
        ServiceClient::ClientState state;
        // Expected in the log line about Finished. The rows that end in Errored leave it empty, as
        // it is not looked at there.
        QString infoMessage;
        QString errorMessage;
        QString details;
    } cases[] = {
        {grpc::Status::OK, ServiceClient::Finished, "", "", ""},
        {grpc::Status(grpc::StatusCode::CANCELLED, "bye"), ServiceClient::Finished, "GRPC error - bye", "", ""},
        {grpc::Status(grpc::StatusCode::UNAVAILABLE, "lost"), ServiceClient::Errored, "", "Device controller crashed",
         "GRPC error - lost"},
        {grpc::Status(grpc::StatusCode::INTERNAL, "bug"), ServiceClient::Errored, "", "Device controller crashed",
         "GRPC error - bug"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.end.error_code());
        Watching watching;
        ASSERT_TRUE(watching.open());
        LogCapture log;
        watching.controller.push(FakeDeviceController::event(Action::DEVICE_PLUG, "1-1"));
        watching.controller.endStream(testCase.end);
        ASSERT_TRUE(waitUntil([&] { return ended(*watching.client); }));
        // state() alone does not show that the signals have arrived. Waiting for the recorded
        // state as well makes the exact comparison of the events below reliable.
        ASSERT_TRUE(waitUntil([&] {
            return !watching.recorder.states.isEmpty() && watching.recorder.states.last() == key(testCase.state);
        }));

        // Events before the end still arrive, before the end does.
        EXPECT_EQ(watching.recorder.events, QStringList{"devicePlugged 1-1 3/7 ''"});
        EXPECT_EQ(watching.client->state(), testCase.state);
        EXPECT_EQ(watching.client->errorMessage(), testCase.errorMessage);
        EXPECT_EQ(watching.client->errorDetails(), testCase.details);
        if (testCase.state == ServiceClient::Finished) {
            EXPECT_TRUE(log.contains(QtInfoMsg, kCategory,
                                     QStringLiteral("\" [Channel %1; State: Finished] \" | \"%2\"")
                                         .arg(watching.server.address(), testCase.infoMessage)));
        }
        // An ended client is not stopped again: no shutdown.
        EXPECT_FALSE(watching.client->stop());
        EXPECT_EQ(watching.controller.journal.count("Shutdown"), 0);
    }
}

// A stop has to end the open stream itself and then send Shutdown as its last call. It ends in
// Finished even when the controller refuses to shut down.
TEST(DeviceControllerClient, StopWithTheStreamOpen)
{
    for (const bool shutdownFails : {false, true}) {
        SCOPED_TRACE(shutdownFails);
        Watching watching;
        if (shutdownFails)
            watching.controller.setShutdownReply(Reply{grpc::Status(grpc::StatusCode::INTERNAL, "stuck")});
        ASSERT_TRUE(watching.open());
        LogCapture log;
        EXPECT_TRUE(watching.client->stop());

        EXPECT_EQ(watching.client->state(), ServiceClient::Finished);
        EXPECT_EQ(watching.controller.journal.calls().back(), "Shutdown");
        const QStringList infos = log.texts(QtInfoMsg, kCategory);
        // The stream cut by the stop ends with an error status, yet that must be logged as
        // information, once, and not as a crash. The pattern asks for some text after the dash but
        // not for a fixed one.
        EXPECT_EQ(infos.filter(QRegularExpression("State: Finished\\] \" \\| \"GRPC error - .+\"$")).size(), 1)
            << infos.join('\n').toStdString();
        // A failed shutdown passes through Errored, with empty texts.
        EXPECT_EQ(log.texts(QtWarningMsg, kCategory).filter("State: Errored").size(), shutdownFails ? 1 : 0);
        ASSERT_TRUE(waitUntil([&] { return watching.recorder.states.contains("Finished"); }));
        EXPECT_EQ(watching.recorder.states.contains("Errored"), shutdownFails);
        // The Errored passed through on a failed shutdown must not leave an error code behind.
        EXPECT_EQ(watching.client->error(), ServiceClient::NoErrors);
    }
}

TEST(DeviceControllerClient, StopDuringTheConnectionWait)
{
    testsupport::SilentListener silent;
    auto client = makeClient(silent.address());
    // Replaces the 5000 from makeClient() with a minute, so that an early return can be explained
    // only by the stop.
    client->setConnectTimeoutMs(60000);
    client->start();
    // Gives the background start time to enter the connection wait. There is no journal to wait on
    // here, because no call gets through to a controller.
    QThread::msleep(100);

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(client->stop());
    // Half of the connection timeout: generous for a slow machine, yet clearly below the minute
    // that an uninterrupted wait would take.
    EXPECT_LT(timer.elapsed(), 30000);
    // Stopped, not timed out: no error on the way.
    EXPECT_EQ(client->state(), ServiceClient::Finished);
    EXPECT_EQ(client->error(), ServiceClient::NoErrors);
    EXPECT_TRUE(client->errorDetails().isEmpty());
}

TEST(DeviceControllerClient, StopWhileStartIsInFlight)
{
    FakeDeviceController controller;
    // The delay keeps Start unanswered long enough for the stop to begin while the call is still
    // being served.
    controller.setStartReply(Reply{grpc::Status::OK, 300});
    LoopbackServer server(controller);
    auto client = makeClient(server.address());
    Recorder recorder(*client);
    client->start();
    // From here on Start has reached the controller, so the stop meets a call in flight and not a
    // client that is still connecting.
    ASSERT_TRUE(controller.journal.waitFor("Start", 1));

    EXPECT_TRUE(client->stop());
    // Lets late signals come in before the exact list is compared; a Running that slipped in after
    // the stop would show up here.
    testsupport::drainEvents();
    // The answer to Start must not bring a stopping client back to Running.
    EXPECT_EQ(recorder.states, (QStringList{"Starting", "Stopping", "Finished"}));
    EXPECT_EQ(controller.journal.calls(), (std::vector<std::string>{"Start", "Shutdown"}));
}

TEST(DeviceControllerClient, StopBeforeTheStreamIsOpened)
{
    Watching watching;
    ASSERT_TRUE(startRunning(*watching.client));
    LogCapture log;

    // One busy pool thread: the watch job stays queued until the stop is under way.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The global pool is shared by the whole process, so its limit is saved and put back after the
    // stop. Otherwise later cases would run with a single thread.
    const int maxThreads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    std::atomic_bool release{false};
    QFuture<void> blocker = QtConcurrent::run(pool, [&] {
        while (!release)
            QThread::msleep(1);
    });
    // The release has to come from a thread of its own, because the test's thread is inside stop()
    // by then and could not set the flag.
    std::thread releaser([&] {
        QThread::msleep(300);
        release = true;
    });

    watching.client->requestWatching();
    EXPECT_TRUE(watching.client->stop());
    // Joined before release goes out of scope, since the thread writes to it.
    releaser.join();
    pool->setMaxThreadCount(maxThreads);

    EXPECT_EQ(watching.client->state(), ServiceClient::Finished);
    // The request itself was accepted and logged, although the stop overtook it. The controller
    // must still be told to shut down, as its last call.
    EXPECT_TRUE(log.contains(QtInfoMsg, kCategory, "Requesting device watching..."));
    EXPECT_EQ(watching.controller.journal.calls().back(), "Shutdown");
}

TEST(DeviceControllerClient, WatchingOnlyOnceAndOnlyWhenRunning)
{
    FakeDeviceController controller;
    // Start takes 300 ms, so the request made right after start() meets a client that is not
    // Running yet.
    controller.setStartReply(Reply{grpc::Status::OK, 300});
    LoopbackServer server(controller);
    auto client = makeClient(server.address());
    LogCapture log;
    client->start();
    client->requestWatching();
    EXPECT_TRUE(log.contains(QtWarningMsg, kCategory, "Cannot request watching before the start"));
    ASSERT_TRUE(waitUntil([&] { return client->state() == ServiceClient::Running; }));
    // The refused request is not kept for later: reaching Running opens no stream by itself.
    EXPECT_EQ(controller.journal.count("Watch"), 0);

    client->requestWatching();
    // The first stream is open from here on, so the next request really is a second one.
    ASSERT_TRUE(controller.journal.waitFor("Watch", 1));
    // A second request must not wait for the open stream to end.
    client->requestWatching();
    EXPECT_EQ(controller.journal.count("Watch"), 1);
    EXPECT_EQ(client->state(), ServiceClient::Running);
}

TEST(DeviceControllerClient, DestroyedWhileAFailedPresenceCheckLeftItsStreamOpen)
{
    Watching watching;
    ASSERT_TRUE(watching.open());
    // The failed check takes the client to Errored, while nothing has ended the Watch call on the
    // controller's side.
    watching.controller.setPresence(Reply{grpc::Status(grpc::StatusCode::INTERNAL, "x")}, false, false);
    watching.client->checkDevicePresence(UsbDeviceLocation{});
    ASSERT_EQ(watching.client->state(), ServiceClient::Errored);
    QElapsedTimer timer;
    timer.start();
    // Drops the test's reference while the stream is open. The fake will not end that stream by
    // itself, so a teardown that waited for it would run past the limit below.
    watching.client.reset();
    EXPECT_LT(timer.elapsed(), 5000);
}

// A second thread checks the presence at the very port where testbeds come and go, so both paths
// change the client's memory of testbeds at the same time.
TEST(DeviceControllerClient, PresenceChecksRaceThePlugStream)
{
    Watching watching;
    ASSERT_TRUE(watching.open());
    // With this answer a check marks the port as holding a testbed, just as TESTBED_PLUG does, so
    // the two threads compete for the same entry.
    watching.controller.setPresence(Reply{}, false, true);
    std::atomic_bool done{false};
    std::thread checker([&] {
        UsbDeviceLocation location;
        location.portPath = "2-1";
        while (!done)
            watching.client->checkDevicePresence(location);
    });
    std::vector<devicecontroller::DetectedDevice> events;
    for (int i = 0; i < 200; ++i) {
        events.push_back(FakeDeviceController::event(Action::TESTBED_PLUG, "2-1"));
        events.push_back(FakeDeviceController::event(Action::UNPLUG, "2-1"));
    }
    // The result is kept and asserted only after the join. A failing ASSERT returns at once, and
    // destroying a std::thread that can still be joined would terminate the whole test program.
    const bool played = watching.play(events);
    done = true;
    checker.join();
    ASSERT_TRUE(played);
    // One signal for each of the 200 pushed TESTBED_PLUG events, whatever the checks did in
    // between: none lost and none doubled.
    EXPECT_EQ(watching.eventsBeforeMarker().filter("testbedPlugged").size(), 200);
    EXPECT_EQ(watching.client->state(), ServiceClient::Running);
}

} // namespace

namespace {

// Deadlines long enough that only the stop can end a hung call.
std::shared_ptr<DeviceControllerClientImpl> makeStoppableClient(const QString& address, qint64 graceMs)
{
    auto client = makeClient(address, 30000);
    // The timings are read back and one field is changed, because setCallTimings() takes a whole
    // set. A new one would lose the long deadlines set just above.
    clients::CallTimings timings = client->callTimings();
    timings.stopGraceMs = graceMs;
    client->setCallTimings(timings);
    return client;
}

} // namespace

// A stop has to end within its grace whether Start or Shutdown hangs, and Shutdown must reach the
// controller in both rows.
TEST(DeviceControllerClient, AStopIsBoundedWhateverHangs)
{
    const Reply hung{grpc::Status::OK, 60000};
    const qint64 graceMs = 400;
    const struct {
        const char* name;
        bool hungStart;
        bool hungShutdown;
        std::vector<std::string> calls;
    } cases[] = {
        // Cut off by the stop: no Running, no error, still asked to shut down.
        {"Start hangs", true, false, {"Start", "Shutdown"}},
        {"Shutdown hangs", false, true, {"Start", "Shutdown"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeDeviceController controller;
        if (testCase.hungStart)
            controller.setStartReply(hung);
        if (testCase.hungShutdown)
            controller.setShutdownReply(hung);
        LoopbackServer server(controller);
        auto client = makeStoppableClient(server.address(), graceMs);
        Recorder recorder(*client);
        client->setDeviceInfo(ProductName::Tarn2_DravikZ5H3, DeviceMode::Flash);
        client->start();
        // With Start hung, Running does not come, so the sign to go on is that the call has
        // reached the controller.
        if (testCase.hungStart)
            ASSERT_TRUE(controller.journal.waitFor("Start", 1));
        else
            ASSERT_TRUE(waitUntil([&] { return client->state() == ServiceClient::Running; }));

        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(client->stop());
        // 400 ms of grace plus 700 ms to spare gives 1100 ms. The call deadline is 30000 and the
        // hung answer takes 60000, so neither of them could end the stop in time.
        EXPECT_LT(timer.elapsed(), graceMs + 700);
        testsupport::drainEvents();
        EXPECT_EQ(controller.journal.calls(), testCase.calls);
        // Errored is ruled out for the hung Start only, since a Shutdown that fails may pass
        // through that state on its way to Finished.
        EXPECT_FALSE(recorder.states.contains("Errored") && testCase.hungStart);
        EXPECT_EQ(recorder.states.contains("Running"), !testCase.hungStart);
        EXPECT_EQ(client->state(), ServiceClient::Finished);
    }
}

TEST(DeviceControllerClient, CallsCutByAStopEndAtOnceWithoutAnError)
{
    const Reply hung{grpc::Status::OK, 60000};
    const struct {
        const char* name;
        // The call's name in the journal. It also decides below which of the two calls is made.
        const char* method;
        // Cuts the kind of call off, on the stop's thread.
        std::function<void(DeviceControllerClientImpl&)> cancel;
        // The warning each cut call writes; none for a presence check.
        QString warning;
    } cases[] = {
        {"presence check", "CheckDevicePresence", [](DeviceControllerClientImpl& c) { c.cancelPresenceChecks(); },
         QString()},
        {"finished-device report", "HandleFinishedDevice",
         [](DeviceControllerClientImpl& c) { c.cancelFinishedDeviceReports(); },
         "Failed to handle finished device | GRPC error - CANCELLED"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const bool presenceCase = std::string(testCase.method) == "CheckDevicePresence";
        FakeDeviceController controller;
        // The fake would answer true for both flags, so the false values expected below show that
        // the client did not make use of this answer.
        controller.setPresence(hung, true, true);
        controller.setFinishedReply(hung);
        LoopbackServer server(controller);
        auto client = makeClient(server.address(), 30000);
        ASSERT_TRUE(startRunning(*client));
        UsbDeviceLocation location;
        location.portPath = "1-4";
        // A report has no answer of its own. It returns a default PresenceInfo, with both flags
        // false, so the checks below hold for both rows.
        const auto call = [&] {
            if (presenceCase)
                return client->checkDevicePresence(location);
            client->handleFinishedDevice(location, true);
            return clients::PresenceInfo{};
        };

        LogCapture log;
        clients::PresenceInfo presence{true, true};
        // The call blocks until it is cut off, so it needs its own thread while the test's thread
        // does the cancelling.
        std::thread caller([&] { presence = call(); });
        // Cancelling waits until the controller has the call, so that a call in flight is cut and
        // not one still to be sent.
        ASSERT_TRUE(controller.journal.waitFor(testCase.method, 1));
        QElapsedTimer timer;
        timer.start();
        testCase.cancel(*client);
        caller.join();
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_FALSE(presence.devicePresent);
        EXPECT_FALSE(presence.testbedPresent);
        // A call cut off by a stop says nothing about the controller, which
        // is still to be shut down.
        EXPECT_EQ(client->state(), ServiceClient::Running);
        // Later calls end at once, without reaching the controller.
        timer.restart();
        call();
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_EQ(client->state(), ServiceClient::Running);
        EXPECT_EQ(controller.journal.count(testCase.method), 1);
        const QStringList warnings = log.texts(QtWarningMsg, kCategory);
        // A cut report warns twice in all: once for the call in flight and once for the later
        // call. A presence check that was cut off writes nothing.
        EXPECT_EQ(warnings.size(), testCase.warning.isEmpty() ? 0 : 2) << warnings.join('\n').toStdString();
        EXPECT_EQ(warnings.count(testCase.warning), testCase.warning.isEmpty() ? 0 : 2);
        client->stop();
        EXPECT_EQ(controller.journal.calls().back(), "Shutdown");
    }
}

TEST(DeviceControllerClient, ShutdownKeepsTheStopsReserve)
{
    // The stop's own deadline has passed (its reports used the phase), yet
    // a controller that answers within the reserve is still told to stop.
    FakeDeviceController controller;
    // The answer takes 100 ms, so Shutdown can succeed only if the stop still grants it time after
    // its deadline.
    controller.setShutdownReply(Reply{grpc::Status::OK, 100});
    LoopbackServer server(controller);
    auto client = makeStoppableClient(server.address(), 1000);
    ASSERT_TRUE(startRunning(*client));
    // Lets the signals of the start come in before the recorder is connected, so that it holds
    // only the states of the stop.
    testsupport::drainEvents();
    Recorder recorder(*client);
    // Sets the deadline one second into the past before stopping, as if the time for the stop had
    // been used up already.
    client->setStopDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(client->stop());
    EXPECT_LT(timer.elapsed(), 500 + 700);
    testsupport::drainEvents();
    EXPECT_EQ(controller.journal.calls().back(), "Shutdown");
    // Errored is missing from this list, which shows that Shutdown was answered in time and not
    // cut off.
    EXPECT_EQ(recorder.states, QStringList({"Stopping", "Finished"}));
}
