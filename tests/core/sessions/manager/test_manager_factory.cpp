// The factory reads runtime.json beside this program, so every test writes
// its own there; the tests of this program take turns.

#include "ManagerHarness.h"

#include "core/common/AppProperty.h"
#include "core/common/PathUtils.h"
#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/FlashingManagerFactory.h"
#include "tests/support/LogCapture.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <memory>

using core::FlashingManager;
using ActionType = core::FlashingManager::ActionType;
using DeviceType = core::FlashingManager::DeviceType;

namespace {

// Builds the section for a service the program launches itself. The program name is only joined to
// the simulators' directory and not looked up, so a name that doesn't exist still gives a
// well-formed section whose launch fails; the boot failure test relies on that.
QJsonObject localService(const QString& program)
{
    // A list of objects with one key each, pairing the setting's name for an argument with the
    // flag the simulator takes.
    const QJsonArray argsKeys{QJsonObject{{"channel", "--channel"}}, QJsonObject{{"logfile", "--logfile"}},
                              QJsonObject{{"parent", "--parent"}}};
    return {{"connection", "local"},
            {"connection_configs",
             QJsonObject{{"local",
                          QJsonObject{{"executable", QStringLiteral(SIM_DIR_FROM_TEST) + "/" + program},
                                      {"args_keys", argsKeys}}}}}};
}

// The section for a service that already listens on this machine. The port is written as a string,
// and there is no executable to launch.
QJsonObject remoteService(int port)
{
    return {{"connection", "remote"},
            {"connection_configs",
             QJsonObject{{"remote", QJsonObject{{"host", "127.0.0.1"}, {"port", QString::number(port)}}}}}};
}

// Valid sections that the tests share. A test that needs a broken one changes a copy.
const QJsonObject kDeviceController = localService("device-controller-sim");
const QJsonObject kFlashController = localService("flash-controller-sim");

// Each test starts with no runtime.json, cleared settings and a stage of its own. A manager held
// in a test's local variable is destroyed when the test body ends, before TearDown and before the
// stage stops whatever still runs.
class FactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetSettings();
        QFile::remove(runtimePath());
        // A marker no factory call would produce: tests that get no manager check that it is still
        // there, which shows the log path was left alone.
        core::setAppProperty(core::JsonLogFilePath, QStringLiteral("unset"));
    }
    void TearDown() override
    {
        // The file lies beside the program and not in the stage's temporary directory, so nothing
        // else would remove it.
        QFile::remove(runtimePath());
        resetSettings();
    }

    static QString runtimePath() { return core::joinWithAppDir(QStringLiteral("runtime.json")); }

    // Both sections are always written, so a test breaks a service by passing a bad section, not
    // by leaving one out.
    static void writeRuntime(const QJsonObject& deviceController, const QJsonObject& flashController)
    {
        QSaveFile file(runtimePath());
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"services_boot_settings",
                                              QJsonObject{{"device_controller", deviceController},
                                                          {"flash_controller", flashController}}}})
                       .toJson());
        file.commit();
    }

    // The caller owns the manager, and null means the factory refused. The factory is gone when
    // this returns, so every test also shows that a manager works without the factory that made
    // it.
    std::unique_ptr<FlashingManager> make(DeviceType type = DeviceType::OrvixTarn2)
    {
        core::FlashingManagerFactory factory;
        return std::unique_ptr<FlashingManager>(
            factory.makeFlashingManager(type, ActionType::FlashingAndTesting, stage.imagePath()));
    }

    Stage stage;
};

// The refusal must be explained by exactly one warning that names the path.
TEST_F(FactoryTest, NoRuntimeFileNoManager)
{
    LogCapture capture;
    EXPECT_EQ(make(), nullptr);
    const QStringList warnings = capture.texts(QtWarningMsg, "default");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], "Can not find \"" + runtimePath() + "\"");
    EXPECT_EQ(core::appProperty(core::JsonLogFilePath), "unset");
}

TEST_F(FactoryTest, AnUnusableSectionStillLoadsTheOtherAndGivesNoManager)
{
    QJsonObject misspelled = kDeviceController;
    // Connection types are matched by case, so "Local" is as unknown as any other word.
    misspelled.insert("connection", "Local");
    writeRuntime(misspelled, kFlashController);
    LogCapture capture;
    EXPECT_EQ(make(), nullptr);
    const QStringList warnings = capture.texts(QtWarningMsg, "default");
    EXPECT_EQ(warnings.count("RuntimeSettingsLoader: unrecognized connectionType"), 1)
        << warnings.join('\n').toStdString();
    EXPECT_EQ(warnings.count("\"Invalid connection type for DeviceController\""), 1)
        << warnings.join('\n').toStdString();
    // No complaint about the second section shows that loading went on past the bad one.
    EXPECT_EQ(warnings.filter("FlashController").size(), 0);
    EXPECT_EQ(core::appProperty(core::JsonLogFilePath), "unset");
}

// The log file is expected under a different name from the one the model has in the enum. The
// records are emitted by hand, so neither a device nor a started manager is needed.
TEST_F(FactoryTest, AliasModelLogsUnderItsTechnicalKeyAndEveryRecordReachesTheFile)
{
    writeRuntime(kDeviceController, kFlashController);
    auto manager = make(DeviceType::OrvixKvoplus);
    ASSERT_NE(manager, nullptr);
    const QString logPath = stage.sessionLogsDir() + "/Kvoplus_DravikZ5.json";
    EXPECT_EQ(core::appProperty(core::JsonLogFilePath), logPath);

    // Emitted right before the manager goes: still written.
    for (int index = 0; index < 3; ++index) {
        core::FlashingSessionResult record;
        record.attributes.insert("result_type", QString("AllTestsPassed %1").arg(index));
        emit manager->sessionFinished(record);
    }
    // The file is read straight after this without waiting, so destroying the manager must not
    // return before the queued records are written.
    manager.reset();
    const QJsonArray sessions = readSessionLog(logPath);
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_EQ(sessions[2].toObject().value("result_type").toString(), "AllTestsPassed 2");
}

// The test runs the device controller itself. The process inherits the stage's environment, so its
// launch is journaled here too and accounts for the single launch expected at the end.
TEST_F(FactoryTest, RemoteDeviceControllerIsUsedAndNeverLaunched)
{
    QProcess remote;
    // Port 0 lets the system pick a free port, which the simulator then prints; runtime.json can't
    // be written before that number is known.
    remote.start(QStringLiteral(DEVICE_CONTROLLER_SIM), {"--channel", "127.0.0.1:0"});
    QString output;
    QRegularExpressionMatch port;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Output may arrive in pieces, so it is collected and the whole text is matched again
            // each time. A line ending in "port 5000" gives "5000" as the first capture.
            output += QString::fromUtf8(remote.readAllStandardOutput());
            port = QRegularExpression("listening on \\S+ port (\\d+)").match(output);
            return port.hasMatch();
        },
        10000))
        << output.toStdString();

    // Writing this after the simulator has started is early enough, since the scenario is read on
    // every call and the manager hasn't made one yet.
    stage.writeScenario(scenario(bus({"1-1.2"}, "Tarn2_DravikZ5H3"), {}));
    writeRuntime(remoteService(port.captured(1).toInt()), kFlashController);
    auto manager = make();
    ASSERT_NE(manager, nullptr);
    int ready = 0;
    QObject::connect(manager.get(), &FlashingManager::sessionReadyToStart, [&] { ++ready; });
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitUntil([&] { return ready == 1; }, 15000));
    // The remote process is not the manager's to end, so this request is what must make it exit,
    // with the reason checked below.
    manager->shutdown();
    manager.reset();

    // Only the remote one ever ran; it was not started here, and it ended on
    // the client's Shutdown request, not on a signal of the service manager.
    EXPECT_EQ(stage.journal("device_controller", "launch").size(), 1u);
    ASSERT_TRUE(remote.waitForFinished(5000));
    EXPECT_TRUE(stage.journal("device_controller", "signal").empty());
    const auto exits = stage.journal("device_controller", "exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].value("reason").toString(), "shutdown");
}

// A missing executable doesn't stop the factory from making a manager; the failure appears only
// when flashing is asked for, on the monitor of the device.
TEST_F(FactoryTest, AFlashControllerThatCannotBootShowsOnItsIdleMonitor)
{
    writeRuntime(kDeviceController, localService("no-such-flash-controller"));
    stage.writeScenario(scenario(bus({"1-1.2"}, "Tarn2_DravikZ5H3"), {}));
    auto manager = make();
    ASSERT_NE(manager, nullptr);
    int active = 0;
    QObject::connect(manager.get(), &FlashingManager::newActiveSession, [&] { ++active; });
    // Stands in for the flashing screen, which asks for flashing once a device is ready.
    QObject::connect(manager.get(), &FlashingManager::sessionReadyToStart, [&] { emit manager->startFlashing(); });
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(waitUntil([&] { return manager->monitors().size() == 1; }, 15000));

    auto* monitor = qobject_cast<core::FlasherMonitor*>(manager->monitors()[0]);
    EXPECT_EQ(monitor->state(), core::FlasherMonitor::ErrorOccurred);
    EXPECT_EQ(monitor->errorString(), "Can not boot FlashController service");
    // The boot failed before any session became active, so the signal must not have been sent.
    EXPECT_EQ(active, 0);
    manager->shutdown();
}

// The factory accepts the model and start() refuses it. The device controller is launched all the
// same, so a shutdown is needed even after a failed start.
TEST_F(FactoryTest, ModelWithoutProductDoesNotStartButLeavesNothingBehind)
{
    writeRuntime(kDeviceController, kFlashController);
    auto manager = make(DeviceType::NoDevice);
    ASSERT_NE(manager, nullptr);
    {
        // The capture lives only for this block, so it holds just the messages of start().
        LogCapture capture;
        EXPECT_FALSE(manager->start());
        EXPECT_TRUE(capture.contains(QtCriticalMsg, "FlashingManager", "DeviceInfo{ product: 0; mode: 1 } is invalid"))
            << capture.texts(QtCriticalMsg, "FlashingManager").join('\n').toStdString();
    }
    // The error joins a title and a detail with a colon, as in "Can not connect to device
    // controller:Timeout"; a colon alone means both are empty, because no connection error took
    // place.
    EXPECT_EQ(manager->deviceControllerError(), ":");
    // The launch is journaled by the child process itself, some time after start() has returned.
    // Without this wait the list could be empty, and the check that the processes are gone would
    // pass without testing anything.
    ASSERT_TRUE(waitUntil([&] { return !stage.launchedPids().isEmpty(); }, 10000));
    const QList<qint64> pids = stage.launchedPids();
    int resultSignals = 0;
    // Connected after the failed start, so only the shutdowns count. Each one announces the
    // cleared result once, which gives 1 and then 2.
    QObject::connect(manager.get(), &FlashingManager::flashingResultChanged, [&] { ++resultSignals; });
    manager->shutdown();
    EXPECT_TRUE(waitForProcessesGone(pids, 5000));
    EXPECT_EQ(resultSignals, 1);
    // Twice is harmless, and the manager can be started again afterwards.
    manager->shutdown();
    EXPECT_EQ(resultSignals, 2);
    // The model is still invalid, so the second start fails as well; the shutdown after it ends
    // whatever that start launched.
    EXPECT_FALSE(manager->start());
    manager->shutdown();
}

} // namespace
