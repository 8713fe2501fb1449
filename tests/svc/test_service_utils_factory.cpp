/*
 * Checks how ServiceUtilsFactoryImpl turns connection settings into what is needed to launch a
 * service or reach it. Tests register settings for a service type with addServiceConnection, and
 * those that read per-service results first select the type with setServiceType, then ask for
 * serviceConfig and cliArgumentsBuilder. Local settings give a configuration and an argument
 * builder, remote ones an entry in remoteAddresses, and default-constructed ones are refused. The
 * fixture publishes a temporary session directory as an application property, and the expected log
 * patterns are built from that path.
 */
#include "tests/support/LogCapture.h"

#include "core/common/AppProperty.h"
#include "svc/impl/ServiceUtilsFactoryImpl.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using core::impl::ConnectionType;
using core::impl::LocalConnection;
using core::impl::RemoteConnection;
using core::impl::ServiceConnectionSettings;
using svc::ServiceType;
using svc::impl::ServiceUtilsFactoryImpl;
using ArgKey = svc::CliArgumentsBuilder::ArgKey;
using ArgsKeys = QMap<ArgKey, QString>;

ServiceConnectionSettings localSettings(const QString& executable, ArgsKeys keys = {}, bool root = false)
{
    // The enum value has to agree with the type stored in the variant. keys is taken by value so
    // that it can be moved into the connection.
    return {ConnectionType::Local, QVariant::fromValue(LocalConnection{executable, root, std::move(keys)})};
}

ServiceConnectionSettings remoteSettings(const QString& host, const QString& port)
{
    return {ConnectionType::Remote, QVariant::fromValue(RemoteConnection{host, port})};
}

class ServiceUtilsFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // invalid directory.
        ASSERT_TRUE(_sessionDir.isValid());
        core::setAppProperty(core::SessionLogsDirPath, _sessionDir.path());
    }

    // GoogleTest builds a new fixture for each test, so each starts with an empty directory, which
    // is deleted with the fixture.
    QTemporaryDir _sessionDir;
};

TEST_F(ServiceUtilsFactoryTest, BuilderArgumentsForEachOptionSet)
{
    struct Case {
        const char* name;
        ArgsKeys keys;
        QStringList expected;
    };
    // The same three values are added in each case; only the option texts differ. Without a
    // Channel option the address still goes in, followed by an empty argument, while a log file or
    // parent without an option is dropped. An option set to empty text counts as set, so Parent
    // with "" yields "" and "42".
    const std::vector<Case> cases = {
        {"all three",
         {{ArgKey::Channel, "--channel"}, {ArgKey::LogFile, "--log"}, {ArgKey::Parent, "--parent"}},
         {"--channel", "localhost:5", "--log", "/l.log", "--parent", "42"}},
        {"none: the address bare, then an empty argument", {}, {"localhost:5", ""}},
        {"no channel option",
         {{ArgKey::LogFile, "--log"}, {ArgKey::Parent, "--parent"}},
         {"localhost:5", "", "--log", "/l.log", "--parent", "42"}},
        {"channel only", {{ArgKey::Channel, "-c"}}, {"-c", "localhost:5"}},
        {"empty option text is still an option", {{ArgKey::Parent, ""}}, {"localhost:5", "", "", "42"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceUtilsFactoryImpl factory;
        ASSERT_TRUE(
            factory.addServiceConnection(localSettings("/bin/dc", testCase.keys), ServiceType::DeviceController));
        factory.setServiceType(ServiceType::DeviceController);
        const auto builder = factory.cliArgumentsBuilder();
        ASSERT_TRUE(builder);
        // Twice: each launch takes the list out and starts from nothing.
        for (int launch = 0; launch < 2; ++launch) {
            builder->add(ArgKey::Channel, "localhost:5");
            builder->add(ArgKey::LogFile, "/l.log");
            builder->add(ArgKey::Parent, "42");
            EXPECT_EQ(builder->takeArguments(), testCase.expected);
        }
        // With nothing added since the last take, not even the bare address or its empty companion
        // appears.
        EXPECT_TRUE(builder->takeArguments().isEmpty());
    }
}

TEST_F(ServiceUtilsFactoryTest, LocalConnectionsGetTheirLogPatterns)
{
    ServiceUtilsFactoryImpl factory;
    ASSERT_TRUE(factory.addServiceConnection(localSettings("/opt/dc", {}, true), ServiceType::DeviceController));
    // Registering the device controller leaves the folder absent, because its log lies directly in
    // the session directory; the flash controller's registration creates it.
    EXPECT_FALSE(QDir(_sessionDir.filePath("devices")).exists());
    ASSERT_TRUE(factory.addServiceConnection(localSettings("/opt/fc"), ServiceType::FlashController));
    // Made with the configuration, before any controller runs.
    EXPECT_TRUE(QDir(_sessionDir.filePath("devices")).exists());

    factory.setServiceType(ServiceType::DeviceController);
    const auto device = factory.serviceConfig();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->serviceType, ServiceType::DeviceController);
    EXPECT_EQ(device->executable, "/opt/dc");
    EXPECT_TRUE(device->runWithRootPrivileges);
    EXPECT_EQ(device->logFilePattern, _sessionDir.path() + "/device_controller.log");
    EXPECT_TRUE(device->args.isEmpty());

    factory.setServiceType(ServiceType::FlashController);
    const auto flash = factory.serviceConfig();
    ASSERT_TRUE(flash);
    EXPECT_EQ(flash->serviceType, ServiceType::FlashController);
    EXPECT_EQ(flash->executable, "/opt/fc");
    EXPECT_FALSE(flash->runWithRootPrivileges);
    // The upper-case part stays as literal text in the configuration.
    EXPECT_EQ(flash->logFilePattern, _sessionDir.path() + "/devices/LAUNCHING_TIME_PORT_PATH.log");
    EXPECT_TRUE(factory.cliArgumentsBuilder());
    EXPECT_TRUE(factory.remoteAddresses().isEmpty());
}

TEST_F(ServiceUtilsFactoryTest, RemoteConnectionKeepsOnlyTheAddress)
{
    struct Case {
        QString host;
        QString port;
        QString address;
    };
    // Host and port are joined with a colon and not checked: "h" with an empty port gives "h:",
    // and two empty strings give ":".
    const std::vector<Case> cases = {{"10.0.0.7", "50051", "10.0.0.7:50051"}, {"h", "", "h:"}, {"", "", ":"}};
    for (const Case& testCase : cases) {
        ServiceUtilsFactoryImpl factory;
        ASSERT_TRUE(
            factory.addServiceConnection(remoteSettings(testCase.host, testCase.port), ServiceType::FlashController));
        EXPECT_EQ(factory.remoteAddresses(),
                  (QMap<ServiceType, QString>{{ServiceType::FlashController, testCase.address}}));
        factory.setServiceType(ServiceType::FlashController);
        EXPECT_FALSE(factory.serviceConfig());
        EXPECT_FALSE(factory.cliArgumentsBuilder());
    }
}

TEST_F(ServiceUtilsFactoryTest, InvalidSettingsAreRefusedWithAWarning)
{
    // The escaped quotes belong to the logged text, which is compared whole.
    const std::vector<std::pair<ServiceType, QString>> cases = {
        {ServiceType::FlashController, "\"Invalid connection type for FlashController\""},
        {ServiceType::DeviceController, "\"Invalid connection type for DeviceController\""},
    };
    for (const auto& [type, warning] : cases) {
        ServiceUtilsFactoryImpl factory;
        // Must exist before the call below, so that the warning is captured.
        LogCapture log;
        EXPECT_FALSE(factory.addServiceConnection(ServiceConnectionSettings{}, type));
        EXPECT_EQ(log.texts(QtWarningMsg, "default"), QStringList{warning});
        factory.setServiceType(type);
        EXPECT_FALSE(factory.serviceConfig());
        EXPECT_FALSE(factory.cliArgumentsBuilder());
        EXPECT_TRUE(factory.remoteAddresses().isEmpty());
    }
}

TEST_F(ServiceUtilsFactoryTest, UnknownServiceTypeIsFatal)
{
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a bare fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ServiceUtilsFactoryImpl factory;
    EXPECT_DEATH(factory.addServiceConnection(ServiceConnectionSettings{}, static_cast<ServiceType>(7)),
                 "Unrecognized ServiceType");
}

} // namespace
