#include "FakeClients.h"
#include "support/TestTools.h"

#include "core/sessions/impl/DevicePresenceChecker.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using clients::ServiceClient;
using clients::UsbDeviceLocation;
using core::impl::DevicePresenceChecker;
using testsupport::FakePresenceClient;
using testsupport::LogCapture;
using testsupport::waitUntil;

UsbDeviceLocation at(const QString& portPath, quint32 bus = 1, quint32 address = 1)
{
    return UsbDeviceLocation{portPath, bus, address};
}

// The checker on a thread of its own, wired the way the manager wires it.
struct RunningChecker {
    explicit RunningChecker(std::shared_ptr<FakePresenceClient> fake, int intervalMs = 1)
        : client(std::move(fake))
        , checker(std::make_unique<DevicePresenceChecker>(client, intervalMs))
        , unplugged(checker.get(), &DevicePresenceChecker::deviceUnplugged)
        , unpluggedInTestbed(checker.get(), &DevicePresenceChecker::deviceUnpluggedTestbedPresent)
    {
        checker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, checker.get(), &DevicePresenceChecker::init);
        QObject::connect(&thread, &QThread::finished, checker.get(), &DevicePresenceChecker::shutdown);
    }
    ~RunningChecker() { stop(); }

    void start() { thread.start(); }
    void stop()
    {
        client->release();
        thread.quit();
        thread.wait();
    }

    QStringList portPaths(const QSignalSpy& spy) const
    {
        QStringList paths;
        for (const QList<QVariant>& arguments : spy)
            paths << arguments.at(0).value<UsbDeviceLocation>().portPath;
        return paths;
    }

    std::shared_ptr<FakePresenceClient> client;
    QThread thread;
    std::unique_ptr<DevicePresenceChecker> checker;
    QSignalSpy unplugged;
    QSignalSpy unpluggedInTestbed;
};

TEST(DevicePresenceChecker, TracksByPortPathOnly)
{
    DevicePresenceChecker checker(std::make_shared<FakePresenceClient>(), 100);
    EXPECT_TRUE(checker.trackLocation(at("1-1", 1, 4)));
    EXPECT_FALSE(checker.trackLocation(at("1-1", 1, 4)));
    EXPECT_FALSE(checker.trackLocation(at("1-1", 2, 9))) << "bus and address do not make another device";
    EXPECT_TRUE(checker.trackLocation(at("1-2")));
    EXPECT_EQ(checker.trackedCount(), 2);
}

TEST(DevicePresenceChecker, EachGoneDeviceIsReportedOnce)
{
    auto client = std::make_shared<FakePresenceClient>();
    client->setPresence("gone", false, false);
    client->setPresence("in-testbed", false, true);
    // "stays" is present: the default answer.
    RunningChecker running(client);
    for (const char* path : {"gone", "in-testbed", "stays"})
        ASSERT_TRUE(running.checker->trackLocation(at(path)));
    running.start();

    // Many polls later the present device has been asked again and again;
    // the gone ones were asked once and reported once.
    ASSERT_TRUE(client->waitForChecks("stays", 5));
    EXPECT_EQ(client->checks("gone"), 1);
    EXPECT_EQ(client->checks("in-testbed"), 1);
    running.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(running.portPaths(running.unplugged), QStringList({"gone"}));
    EXPECT_EQ(running.portPaths(running.unpluggedInTestbed), QStringList({"in-testbed"}));
    EXPECT_FALSE(running.checker->isTracked(at("gone")));
    EXPECT_TRUE(running.checker->isTracked(at("stays")));
    // Every poll ran on the checker's own thread.
    EXPECT_EQ(client->checkThreads(), QList<QThread*>({&running.thread}));
}

TEST(DevicePresenceChecker, ClientNotRunningCountsEveryDeviceAsGone)
{
    for (ServiceClient::ClientState state :
         {ServiceClient::Stopping, ServiceClient::Errored, ServiceClient::Finished}) {
        SCOPED_TRACE(state);
        auto client = std::make_shared<FakePresenceClient>();
        client->moveTo(state);
        DevicePresenceChecker checker(client, 100);
        for (const char* path : {"1-1", "1-2", "1-3"})
            checker.trackLocation(at(path));
        QSignalSpy unplugged(&checker, &DevicePresenceChecker::deviceUnplugged);
        LogCapture log;
        // One poll, called the way the timer calls it.
        QMetaObject::invokeMethod(&checker, "_checkAllDevicesPresence", Qt::DirectConnection);
        QMetaObject::invokeMethod(&checker, "_checkAllDevicesPresence", Qt::DirectConnection);
        EXPECT_EQ(unplugged.count(), 3);
        EXPECT_EQ(checker.trackedCount(), 0);
        EXPECT_EQ(client->checks("1-1"), 0) << "no remote call to a client that does not run";
        const QString warning
            = QStringLiteral("Failed to check device or testbed availability. Service is not running.");
        EXPECT_EQ(log.texts(QtWarningMsg, QStringLiteral("test.FakePresenceClient")),
                  QStringList({warning, warning, warning}));
    }
}

TEST(DevicePresenceChecker, AdditionsDuringASlowPollAreNeitherBlockedNorLost)
{
    auto client = std::make_shared<FakePresenceClient>();
    client->holdChecksOf("slow");
    client->setPresence("slow", false, false);
    client->setPresence("added", false, false);
    RunningChecker running(client);
    ASSERT_TRUE(running.checker->trackLocation(at("slow")));
    running.start();
    ASSERT_TRUE(client->waitUntilHeld());

    // While the poll waits on its remote call, another thread hands over a
    // new device and repeats a watched one.
    auto added = std::async(std::launch::async, [&] {
        return std::make_pair(running.checker->trackLocation(at("added")),
                              running.checker->trackLocation(at("slow", 5, 5)));
    });
    const bool returned = added.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    client->release();
    ASSERT_TRUE(returned) << "trackLocation waited for a remote call";
    EXPECT_EQ(added.get(), std::make_pair(true, false));

    ASSERT_TRUE(waitUntil([&] { return running.unplugged.count() == 2; }));
    running.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(running.portPaths(running.unplugged), QStringList({"slow", "added"}));
    EXPECT_EQ(client->checks("slow"), 1);
    EXPECT_EQ(client->checks("added"), 1);
}

TEST(DevicePresenceChecker, InitAndShutdownOnItsThread)
{
    auto client = std::make_shared<FakePresenceClient>();
    {
        // Before init, twice: nothing happens.
        DevicePresenceChecker idle(client, 100);
        idle.shutdown();
        idle.shutdown();
        EXPECT_FALSE(idle.isPolling());
        idle.init();
        idle.init();
        EXPECT_EQ(idle.findChildren<QTimer*>().size(), 1) << "init twice keeps one timer";
        EXPECT_TRUE(idle.isPolling());
    }

    RunningChecker running(client);
    running.checker->trackLocation(at("stays"));
    running.start();
    ASSERT_TRUE(client->waitForChecks("stays", 2));
    running.stop();
    EXPECT_FALSE(running.checker->isPolling());
    EXPECT_TRUE(running.checker->findChildren<QTimer*>().isEmpty());
    const int checksAfterStop = client->checks("stays");
    QCoreApplication::processEvents();
    EXPECT_EQ(client->checks("stays"), checksAfterStop);

    // Polling can be started again on a new run of the thread.
    running.start();
    ASSERT_TRUE(client->waitForChecks("stays", checksAfterStop + 2));
}

} // namespace

TEST(DevicePresenceChecker, StopCutsTheCheckInFlightShortAndReportsNothing)
{
    auto client = std::make_shared<FakePresenceClient>();
    client->holdChecksOf("held");
    client->setPresence("held", false, false);
    RunningChecker running(client);
    ASSERT_TRUE(running.checker->trackLocation(at("held")));
    running.start();
    ASSERT_TRUE(client->waitUntilHeld());

    QElapsedTimer elapsed;
    elapsed.start();
    running.checker->requestStop();
    running.thread.quit();
    ASSERT_TRUE(running.thread.wait(5000));
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_EQ(client->cancels(), 1);
    QCoreApplication::processEvents();
    // The cut-off answer is no unplug: the device stays watched.
    EXPECT_EQ(running.unplugged.count(), 0);
    EXPECT_EQ(running.checker->trackedCount(), 1);
    // No later poll asks again.
    EXPECT_EQ(client->checks("held"), 1);
}
