#include "tests/support/LogCapture.h"

#include "clients/GrpcError.h"
#include "clients/ServiceClient.h"

#include <QCoreApplication>
#include <QTest>

#include <grpcpp/support/status.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using clients::ServiceClient;

Q_LOGGING_CATEGORY(lcFakeClient, "FakeClient")

class FakeClient : public ServiceClient
{
public:
    using ServiceClient::setState;

    int starts = 0;
    int stops = 0;
    bool startResult = true;
    bool stopResult = true;

protected:
    const QLoggingCategory& loggingCategory() const override { return lcFakeClient(); }
    QString describe() const override { return QStringLiteral("fake@localhost:1 state %1").arg(state()); }
    bool doStart() override
    {
        ++starts;
        return startResult;
    }
    bool doStop() override
    {
        ++stops;
        return stopResult;
    }
};

// Signal names in arrival order, with the texts visible at that moment.
struct SignalLog {
    explicit SignalLog(FakeClient& client)
    {
        QObject::connect(&client, &ServiceClient::started, [this] { events << "started"; });
        QObject::connect(&client, &ServiceClient::finished, [this] { events << "finished"; });
        QObject::connect(&client, &ServiceClient::stateChanged, [this, &client](ServiceClient::ClientState state) {
            events << QStringLiteral("stateChanged(%1)").arg(state);
            messageAtChange = client.errorMessage();
        });
    }
    QStringList events;
    QString messageAtChange;
};

// Drives a fresh client to `state` along allowed moves.
void driveTo(FakeClient& client, ServiceClient::ClientState state)
{
    switch (state) {
    case ServiceClient::Pending:
        return;
    case ServiceClient::Starting:
        client.start();
        return;
    case ServiceClient::Running:
        client.start();
        client.setState(ServiceClient::Running, {}, {});
        return;
    case ServiceClient::Stopping:
        client.start();
        client.stop();
        return;
    case ServiceClient::Finished:
        client.start();
        client.setState(ServiceClient::Running, {}, {});
        client.setState(ServiceClient::Finished, {}, {});
        return;
    case ServiceClient::Errored:
        client.start();
        client.setState(ServiceClient::Errored, ServiceClient::FailedToStart, "m", "d");
        return;
    }
}

TEST(ServiceClient, StartAndStopDependOnTheState)
{
    struct Case {
        ServiceClient::ClientState from;
        bool startAllowed;
        bool stopAllowed;
    };
    const std::vector<Case> cases = {
        {ServiceClient::Pending, true, true},    {ServiceClient::Starting, false, true},
        {ServiceClient::Running, false, true},   {ServiceClient::Stopping, false, false},
        {ServiceClient::Finished, false, false}, {ServiceClient::Errored, false, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.from);
        {
            FakeClient client;
            driveTo(client, testCase.from);
            const int startsBefore = client.starts;
            SignalLog signals_(client);
            client.startResult = false;
            EXPECT_EQ(client.start(), false); // doStart's answer, or the refusal
            EXPECT_EQ(client.starts - startsBefore, testCase.startAllowed ? 1 : 0);
            EXPECT_EQ(client.state(), testCase.startAllowed ? ServiceClient::Starting : testCase.from);
            EXPECT_EQ(signals_.events.size(), testCase.startAllowed ? 1 : 0);
        }
        {
            FakeClient client;
            driveTo(client, testCase.from);
            const int stopsBefore = client.stops;
            SignalLog signals_(client);
            EXPECT_EQ(client.stop(), testCase.stopAllowed);
            EXPECT_EQ(client.stops - stopsBefore, testCase.stopAllowed ? 1 : 0);
            EXPECT_EQ(client.state(), testCase.stopAllowed ? ServiceClient::Stopping : testCase.from);
            EXPECT_EQ(signals_.events, testCase.stopAllowed ? QStringList{"stateChanged(3)"} : QStringList{});
        }
    }
}

TEST(ServiceClient, SignalsAccompanyEachChange)
{
    struct Case {
        ServiceClient::ClientState from;
        ServiceClient::ClientState to;
        QStringList events;
    };
    const std::vector<Case> cases = {
        {ServiceClient::Starting, ServiceClient::Running, {"started", "stateChanged(2)"}},
        {ServiceClient::Running, ServiceClient::Finished, {"finished", "stateChanged(4)"}},
        {ServiceClient::Stopping, ServiceClient::Finished, {"finished", "stateChanged(4)"}},
        {ServiceClient::Running, ServiceClient::Errored, {"stateChanged(5)"}},
        {ServiceClient::Running, ServiceClient::Stopping, {"stateChanged(3)"}},
        {ServiceClient::Running, ServiceClient::Running, {}},
        {ServiceClient::Finished, ServiceClient::Finished, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.to);
        FakeClient client;
        driveTo(client, testCase.from);
        SignalLog signals_(client);
        client.setState(testCase.to, ServiceClient::ConnectionAborted, "lost", "GRPC error - eof");
        EXPECT_EQ(signals_.events, testCase.events);
        if (testCase.to == ServiceClient::Errored) {
            EXPECT_EQ(signals_.messageAtChange, "lost"); // stored before the signal
        }
    }
}

TEST(ServiceClient, ErrorTextsOutliveTheErrorButNotTheMessage)
{
    FakeClient client;
    driveTo(client, ServiceClient::Running);
    client.setState(ServiceClient::Errored, ServiceClient::ConnectionAborted, "Connection lost", "GRPC error - eof");
    EXPECT_EQ(client.error(), ServiceClient::ConnectionAborted);
    EXPECT_EQ(client.errorMessage(), "Connection lost");
    EXPECT_EQ(client.errorDetails(), "GRPC error - eof");

    client.setState(ServiceClient::Finished, {}, {});
    EXPECT_EQ(client.state(), ServiceClient::Finished);
    EXPECT_EQ(client.errorMessage(), "");
    EXPECT_EQ(client.errorDetails(), "GRPC error - eof");
    EXPECT_EQ(client.error(), ServiceClient::ConnectionAborted);
}

TEST(ServiceClient, RecordsOfEachChange)
{
    struct Case {
        const char* name;
        ServiceClient::ClientState to;
        ServiceClient::ClientError error;
        QStringList infos;
        QStringList warnings;
        ServiceClient::ClientError storedError;
    };
    const std::vector<Case> cases = {
        {"plain change",
         ServiceClient::Running,
         ServiceClient::NoErrors,
         {"\"fake@localhost:1 state 2\" | \"why\""},
         {},
         ServiceClient::NoErrors},
        {"error",
         ServiceClient::Errored,
         ServiceClient::FailedToStart,
         {},
         {"\"fake@localhost:1 state 5\" | \"why\" | \"details\""},
         ServiceClient::FailedToStart},
        {"error state without a kind",
         ServiceClient::Errored,
         ServiceClient::NoErrors,
         {"\"fake@localhost:1 state 5\" | \"why\""},
         {"\"fake@localhost:1 state 5\" | \"why\" | \"details\""},
         ServiceClient::NoErrors},
        {"kind without the error state",
         ServiceClient::Running,
         ServiceClient::ConnectionAborted,
         {},
         {},
         ServiceClient::NoErrors},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeClient client;
        client.start();
        LogCapture log;
        client.setState(testCase.to, testCase.error, "why", "details");
        EXPECT_EQ(log.texts(QtInfoMsg, "FakeClient"), testCase.infos);
        EXPECT_EQ(log.texts(QtWarningMsg, "FakeClient"), testCase.warnings);
        EXPECT_EQ(client.error(), testCase.storedError);
        EXPECT_EQ(client.errorDetails(), testCase.to == ServiceClient::Errored ? "details" : "");
    }

    // An empty message is still written as a quoted text.
    FakeClient client;
    LogCapture log;
    client.start();
    EXPECT_EQ(log.texts(QtInfoMsg, "FakeClient"), QStringList{"\"fake@localhost:1 state 1\" | \"\""});
}

TEST(ServiceClient, ConcurrentChangesHappenOnce)
{
    // Workers racing to end the job, and the GUI thread racing to stop it:
    // exactly one change may win each contested move.
    for (int round = 0; round < 50; ++round) {
        FakeClient client;
        driveTo(client, ServiceClient::Running);
        std::atomic<int> finishedSignals{0};
        std::atomic<int> stoppingSignals{0};
        QObject::connect(
            &client, &ServiceClient::stateChanged, &client,
            [&](ServiceClient::ClientState state) {
                if (state == ServiceClient::Finished)
                    ++finishedSignals;
                if (state == ServiceClient::Stopping)
                    ++stoppingSignals;
            },
            Qt::DirectConnection);
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&] {
                while (!go) { }
                client.setState(ServiceClient::Finished, {}, {});
            });
        go = true;
        const bool stopped = client.stop();
        for (std::thread& worker : workers)
            worker.join();
        // Never back from Finished to Stopping.
        EXPECT_EQ(client.state(), ServiceClient::Finished);
        EXPECT_EQ(finishedSignals, 1);
        EXPECT_EQ(stoppingSignals, stopped ? 1 : 0);
        EXPECT_EQ(client.stops, stopped ? 1 : 0);
    }
}

TEST(ServiceClient, StateReachesTheGuiThreadFromAWorker)
{
    FakeClient client;
    client.start();
    QObject receiver;
    std::vector<ServiceClient::ClientState> received;
    QObject::connect(&client, &ServiceClient::stateChanged, &receiver,
                     [&](ServiceClient::ClientState state) { received.push_back(state); });
    std::thread worker([&] { client.setState(ServiceClient::Running, {}, {}); });
    worker.join();
    EXPECT_TRUE(received.empty()); // queued, not run on the worker
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received, std::vector<ServiceClient::ClientState>{ServiceClient::Running});
}

TEST(ServiceClient, GrpcErrorText)
{
    EXPECT_EQ(clients::formatGrpcError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "failed to connect")),
              "GRPC error - failed to connect");
    EXPECT_EQ(clients::formatGrpcError(grpc::Status(grpc::StatusCode::INTERNAL, "défaut")),
              QString::fromUtf8("GRPC error - défaut"));
}

} // namespace
