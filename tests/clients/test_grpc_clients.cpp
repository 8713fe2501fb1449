// What both gRPC controller clients promise alike: the end of the service's
// process ends the connection wait, destruction stops a job in flight, and a
// destroyed client's queued signals reach nobody.
#include "support/FakeControllers.h"
#include "support/LoopbackServer.h"
#include "support/TestTools.h"

#include "clients/impl/DeviceControllerClientImpl.h"
#include "clients/impl/FlashControllerClientImpl.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using clients::DeviceControllerClient;
using clients::FlashControllerClient;
using clients::ServiceClient;
using testsupport::FakeDeviceController;
using testsupport::FakeFlashController;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::waitUntil;

template <typename Client>
void shortenTimings(Client& client)
{
    client.setConnectTimeoutMs(5000);
    clients::CallTimings timings;
    timings.callDeadlineMs = 5000;
    timings.statusDeadlineMs = 5000;
    timings.presenceDeadlineMs = 5000;
    timings.connectSliceMs = 20;
    client.setCallTimings(timings);
}

bool ended(const ServiceClient& client)
{
    return client.state() == ServiceClient::Finished || client.state() == ServiceClient::Errored;
}

struct FlashClient {
    using Client = clients::impl::FlashControllerClientImpl;
    using Controller = FakeFlashController;

    static std::unique_ptr<Client> make(const QString& address)
    {
        clients::FlashJobParams params;
        params.workMode = FlashControllerClient::ModeFlashAndTest;
        params.deviceType = QStringLiteral("Tarn2_DravikZ5H3");
        params.imageFile = QStringLiteral("/tmp/firmware.img");
        params.location.portPath = QStringLiteral("1-2");
        params.pollInterval = 5;
        auto client = std::make_unique<Client>(address, params);
        shortenTimings(*client);
        return client;
    }
    // Polling a job that does not end.
    static bool runJob(Controller& controller, Client& client)
    {
        controller.setStatusScript({FakeFlashController::running(10)});
        client.start();
        return controller.journal.waitFor("GetStatus", 2);
    }
    // Started; its first answer is held back a moment, so that every signal
    // of the job comes after the test's receivers are connected.
    static bool startEndingJob(Controller& controller, Client& client)
    {
        controller.setStatusScript({{Reply{grpc::Status::OK, 200}, FakeFlashController::running(10).status},
                                    FakeFlashController::running(20),
                                    FakeFlashController::ended(flashcontroller::FlashControllerStatus::SUCCEED)});
        client.start();
        testsupport::drainEvents(0);
        return true;
    }
    static void endJob(Controller&) { }
    // Receivers that read the client back, as a monitor does.
    static void connectReceivers(Client* client, QObject& receiver, int& acted)
    {
        QObject::connect(client, &FlashControllerClient::statusChanged, &receiver, [client, &acted] {
            ++acted;
            (void)client->status();
        });
        QObject::connect(client, &FlashControllerClient::resultIsAvailable, &receiver, [&acted] { ++acted; });
        QObject::connect(client, &ServiceClient::stateChanged, &receiver, [client, &acted] {
            ++acted;
            (void)client->state();
        });
    }

    static constexpr ServiceClient::ClientError kConnectError = ServiceClient::FailedToStart;
    static constexpr const char* kConnectMessage = "Failed to start flashing";
    static constexpr const char* kConnectDetails = "Timeout: Can not connect to the service on host: ";
};

struct DeviceClient {
    using Client = clients::impl::DeviceControllerClientImpl;
    using Controller = FakeDeviceController;

    static std::unique_ptr<Client> make(const QString& address)
    {
        auto client = std::make_unique<Client>(address);
        shortenTimings(*client);
        return client;
    }
    // Running with its stream open.
    static bool runJob(Controller& controller, Client& client)
    {
        client.setDeviceInfo(clients::ProductName::Tarn2_DravikZ5H3, clients::DeviceMode::Flash);
        client.start();
        if (!waitUntil([&] { return client.state() == ServiceClient::Running; }))
            return false;
        client.requestWatching();
        return controller.journal.waitFor("Watch", 1);
    }
    static bool startEndingJob(Controller& controller, Client& client) { return runJob(controller, client); }
    // Plug events, then the stream ends.
    static void endJob(Controller& controller)
    {
        for (int i = 0; i < 5; ++i)
            controller.push(
                FakeDeviceController::event(devicecontroller::DetectedDevice::DEVICE_PLUG, "1-" + std::to_string(i)));
        controller.endStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "lost"));
    }
    static void connectReceivers(Client* client, QObject& receiver, int& acted)
    {
        QObject::connect(client, &DeviceControllerClient::devicePlugged, &receiver, [client, &acted] {
            ++acted;
            (void)client->state();
        });
        QObject::connect(client, &ServiceClient::stateChanged, &receiver, [client, &acted] {
            ++acted;
            (void)client->state();
        });
    }

    static constexpr ServiceClient::ClientError kConnectError = ServiceClient::ConnectionAborted;
    static constexpr const char* kConnectMessage = "Can not connect to device controller";
    static constexpr const char* kConnectDetails = "Timeout - failed to connect to the service host - ";
};

template <typename Traits>
class GrpcClient : public ::testing::Test
{
};

using ClientKinds = ::testing::Types<FlashClient, DeviceClient>;

TYPED_TEST_SUITE(GrpcClient, ClientKinds);

TYPED_TEST(GrpcClient, ProcessEndEndsTheConnectionWaitAsATimeOut)
{
    testsupport::SilentListener silent;
    auto client = TypeParam::make(silent.address());
    client->setConnectTimeoutMs(60000);
    client->start();
    QThread::msleep(100);
    QElapsedTimer timer;
    timer.start();
    client->endConnectionWait();
    ASSERT_TRUE(waitUntil([&] { return ended(*client); }, 5000));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(client->state(), ServiceClient::Errored);
    EXPECT_EQ(client->error(), TypeParam::kConnectError);
    EXPECT_EQ(client->errorMessage(), TypeParam::kConnectMessage);
    EXPECT_EQ(client->errorDetails(), TypeParam::kConnectDetails + silent.address());
}

TYPED_TEST(GrpcClient, DestroyedWithAJobInFlight)
{
    {
        // The destructor stops the job, which shuts the controller down.
        typename TypeParam::Controller controller;
        LoopbackServer server(controller);
        auto client = TypeParam::make(server.address());
        ASSERT_TRUE(TypeParam::runJob(controller, *client));
        client.reset();
        EXPECT_EQ(controller.journal.calls().back(), "Shutdown");
    }
    {
        // Still connecting to a controller that never answers.
        testsupport::SilentListener silent;
        auto client = TypeParam::make(silent.address());
        client->setConnectTimeoutMs(60000);
        client->start();
        QThread::msleep(50);
        QElapsedTimer timer;
        timer.start();
        client.reset();
        EXPECT_LT(timer.elapsed(), 30000);
    }
}

TYPED_TEST(GrpcClient, SignalsOfADestroyedClientAreNeverActedOn)
{
    typename TypeParam::Controller controller;
    LoopbackServer server(controller);
    auto client = TypeParam::make(server.address());
    ASSERT_TRUE(TypeParam::startEndingJob(controller, *client));

    auto* raw = client.get();
    int acted = 0;
    QObject receiver;
    TypeParam::connectReceivers(raw, receiver, acted);
    TypeParam::endJob(controller);

    // Without running the event loop every signal of the job is still queued
    // when the job has ended.
    QElapsedTimer timer;
    timer.start();
    while (!ended(*raw) && timer.elapsed() < 10000)
        QThread::msleep(5);
    ASSERT_TRUE(ended(*raw));
    client.reset();
    testsupport::drainEvents(100);
    EXPECT_EQ(acted, 0);
}

} // namespace
