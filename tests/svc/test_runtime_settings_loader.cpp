/*
 * Writes small JSON files to a temporary directory, loads them with RuntimeSettingsLoader::load()
 * and compares the resulting connection settings, and in most tests the logged warnings, with the
 * expected ones. withService() and local() build the JSON from the inside out, and the expect
 * helpers build the result, so a table row shows just input and outcome. Further tests cover a
 * missing file, paths with characters special to URLs, and a file rewritten between two loads.
 */
#include "tests/support/LogCapture.h"

#include "svc/impl/RuntimeSettingsLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using core::impl::ConnectionType;
using core::impl::LocalConnection;
using core::impl::RemoteConnection;
using core::impl::RuntimeSettingsLoader;
using core::impl::ServiceConnectionSettings;
using svc::ServiceType;
using ArgKey = svc::CliArgumentsBuilder::ArgKey;
using ArgsKeys = QMap<ArgKey, QString>;

// Expected for an unknown kind, for a missing section and for content that is not JSON alike: in
// all of these no known kind is found.
const QString kUnrecognized = QStringLiteral("RuntimeSettingsLoader: unrecognized connectionType");

// Needs a live QCoreApplication, so it is called inside the tests and not from a static
// initializer.
QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

// One service object holding a single connection config.
QByteArray withService(const char* section, const QByteArray& service)
{
    // The service text is pasted in unchanged: "flash_controller" with {} gives
    // {"services_boot_settings": {"flash_controller": {}}}.
    return QByteArray(R"({"services_boot_settings": {")") + section + R"(": )" + service + "}}";
}

// Serves the other kinds too, such as "remote" and "mock". The kind is written twice, as the
// chosen connection and as the key of its config, so the two agree; rows that need them to differ
// write their JSON by hand.
QByteArray local(const char* kind, const QByteArray& config)
{
    return QByteArray(R"({"connection": ")") + kind + R"(", "log_filename_pattern": "x.log",)"
        + R"("connection_configs": {")" + kind + R"(": )" + config + "}}";
}

// At most one of local and remote is set. With neither, expectSettings() requires that the
// connection holds no value.
struct Expected {
    ConnectionType type;
    std::optional<LocalConnection> local;
    std::optional<RemoteConnection> remote;
    // Not looked at by expectSettings(); the table's loop compares the list with the log.
    QStringList warnings;
};

Expected expectLocal(const QString& executable, bool root, ArgsKeys keys)
{
    return {ConnectionType::Local, LocalConnection{executable, root, std::move(keys)}, std::nullopt, {}};
}

// The port is text throughout; a JSON number in its place is expected to read as empty.
Expected expectRemote(const QString& host, const QString& port)
{
    return {ConnectionType::Remote, std::nullopt, RemoteConnection{host, port}, {}};
}

Expected expectInvalid(const QString& warning)
{
    return {ConnectionType::Invalid, std::nullopt, std::nullopt, {warning}};
}

// A failed ASSERT leaves only this helper, and the calling test goes on.
void expectSettings(const ServiceConnectionSettings& actual, const Expected& expected)
{
    ASSERT_EQ(actual.connectionType, expected.type);
    if (expected.local) {
        // Checked before value(), which returns a default-constructed object when the type does
        // not fit; that could pass for a row expecting empty fields.
        ASSERT_TRUE(actual.connection.canConvert<LocalConnection>());
        const auto connection = actual.connection.value<LocalConnection>();
        EXPECT_EQ(connection.executable, expected.local->executable);
        EXPECT_EQ(connection.runWithRootPrivileges, expected.local->runWithRootPrivileges);
        EXPECT_EQ(connection.argsKeys, expected.local->argsKeys);
    } else if (expected.remote) {
        ASSERT_TRUE(actual.connection.canConvert<RemoteConnection>());
        const auto connection = actual.connection.value<RemoteConnection>();
        EXPECT_EQ(connection.host, expected.remote->host);
        EXPECT_EQ(connection.port, expected.remote->port);
    } else {
        EXPECT_FALSE(actual.connection.isValid());
    }
}

struct Case {
    const char* name;
    QByteArray content;
    ServiceType type;
    Expected expected;
};

TEST(RuntimeSettingsLoader, FileVariants)
{
    // args_keys is an array of objects with one key each, not a single object. The key says which
    // argument is meant, the value is the option text handed to the program.
    const QByteArray fullLocal = R"({"executable": "bin/dc", "run_with_root_privileges": true,
        "args_keys": [{"channel": "--grpc"}, {"logfile": "--log"}, {"parent": "--ppid"}]})";
    const ArgsKeys allKeys{{ArgKey::Channel, "--grpc"}, {ArgKey::LogFile, "--log"}, {ArgKey::Parent, "--ppid"}};

    // Executables are expected as appDir() + "/" + text, so "/usr/bin/fc" gives a double slash and
    // a missing entry leaves just the trailing one. In {"parent": "-p", "channel": "-c"} only the
    // channel counts: QJsonObject keeps its keys sorted, and "channel" comes before "parent".
    // Values of the wrong JSON type do not make the load fail: the port 50051 reads as "", the
    // flag "true" as false, and an args_keys object as no keys.
    const std::vector<Case> cases = {
        {"local with every option", withService("device_controller", local("local", fullLocal)),
         ServiceType::DeviceController, expectLocal(appDir() + "/bin/dc", true, allKeys)},
        {"mock reads like local", withService("device_controller", local("mock", fullLocal)),
         ServiceType::DeviceController, expectLocal(appDir() + "/bin/dc", true, allKeys)},
        {"kind is case-sensitive", withService("device_controller", local("Local", fullLocal)),
         ServiceType::DeviceController, expectInvalid(kUnrecognized)},
        {"flash controller reads its own section",
         withService("flash_controller", local("local", R"({"executable": "fc"})")), ServiceType::FlashController,
         expectLocal(appDir() + "/fc", false, {})},
        {"other section is not read", withService("flash_controller", local("local", R"({"executable": "fc"})")),
         ServiceType::DeviceController, expectInvalid(kUnrecognized)},
        {"remote", withService("device_controller", local("remote", R"({"host": "10.0.0.7", "port": "50051"})")),
         ServiceType::DeviceController, expectRemote("10.0.0.7", "50051")},
        {"numeric port reads empty",
         withService("device_controller", local("remote", R"({"host": "h", "port": 50051})")),
         ServiceType::DeviceController, expectRemote("h", "")},
        {"element with two keys counts as the one sorting first",
         withService("flash_controller", local("local", R"({"args_keys": [{"parent": "-p", "channel": "-c"}]})")),
         ServiceType::FlashController, expectLocal(appDir() + "/", false, {{ArgKey::Channel, "-c"}})},
        {"unknown keys, empty objects and strings are skipped",
         withService("flash_controller",
                     local("local", R"({"args_keys": [{"verbose": "-v"}, {}, "logfile", 7, {"parent": "-p"}]})")),
         ServiceType::FlashController, expectLocal(appDir() + "/", false, {{ArgKey::Parent, "-p"}})},
        {"later element of a kind wins",
         withService("flash_controller", local("local", R"({"args_keys": [{"logfile": "-a"}, {"logfile": "-b"}]})")),
         ServiceType::FlashController, expectLocal(appDir() + "/", false, {{ArgKey::LogFile, "-b"}})},
        {"absolute executable is still joined",
         withService("flash_controller", local("local", R"({"executable": "/usr/bin/fc"})")),
         ServiceType::FlashController, expectLocal(appDir() + "//usr/bin/fc", false, {})},
        {"root flag as a string reads false",
         withService("flash_controller", local("local", R"({"executable": "fc", "run_with_root_privileges": "true"})")),
         ServiceType::FlashController, expectLocal(appDir() + "/fc", false, {})},
        {"args_keys that is not an array is empty",
         withService("flash_controller", local("local", R"({"executable": "fc", "args_keys": {"channel": "-c"}})")),
         ServiceType::FlashController, expectLocal(appDir() + "/fc", false, {})},
        {"option text that is not a string reads empty",
         withService("flash_controller", local("local", R"({"args_keys": [{"channel": 5}]})")),
         ServiceType::FlashController, expectLocal(appDir() + "/", false, {{ArgKey::Channel, ""}})},
        {"kind without a config entry gives an empty local config",
         withService("flash_controller", R"({"connection": "local", "connection_configs": {"remote": {}}})"),
         ServiceType::FlashController, expectLocal(appDir() + "/", false, {})},
        {"kind without a config entry gives an empty remote config",
         withService("device_controller", R"({"connection": "remote"})"), ServiceType::DeviceController,
         expectRemote("", "")},
        {"connection that is not a string", withService("device_controller", R"({"connection": 1})"),
         ServiceType::DeviceController, expectInvalid(kUnrecognized)},
        {"not JSON, device controller", "services_boot_settings: local", ServiceType::DeviceController,
         expectInvalid(kUnrecognized)},
        {"not JSON, flash controller", "{\"services_boot_settings\": {", ServiceType::FlashController,
         expectInvalid(kUnrecognized)},
        {"no services_boot_settings", R"({"device_controller": {"connection": "local"}})",
         ServiceType::DeviceController, expectInvalid(kUnrecognized)},
        {"empty file", "", ServiceType::FlashController, expectInvalid(kUnrecognized)},
    };

    // One directory and one path serve all rows, so each load has to read the file afresh to pass.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString path = dir.filePath("runtime.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(testCase.content);
        // QFile buffers its writes; without the close the loader could find the file still empty.
        file.close();

        // Made anew for each row and after the file is written, so the warnings of earlier rows do
        // not count.
        LogCapture log;
        const ServiceConnectionSettings settings
            = RuntimeSettingsLoader::load(QUrl::fromLocalFile(path), testCase.type);
        expectSettings(settings, testCase.expected);
        // "default" is the category of a plain qWarning(). The whole list is compared, so a
        // warning too many fails as well, and a valid row must log none.
        EXPECT_EQ(log.texts(QtWarningMsg, "default"), testCase.expected.warnings);
    }
}

TEST(RuntimeSettingsLoader, MissingFileWarnsAndGivesInvalid)
{
    QTemporaryDir dir;
    LogCapture log;
    const auto settings
        = RuntimeSettingsLoader::load(QUrl::fromLocalFile(dir.filePath("runtime.json")), ServiceType::DeviceController);
    // Checks only the type and the absent connection; the warning text passed here is compared by
    // the next line.
    expectSettings(settings, expectInvalid("Can not load file with runtime settings"));
    EXPECT_EQ(log.texts(QtWarningMsg, "default"), QStringList{"Can not load file with runtime settings"});
}

TEST(RuntimeSettingsLoader, PathIsTakenAsItIs)
{
    // Characters that mean something in a URL's text must not change the file read.
    QTemporaryDir dir;
    // Read as URL text, "a%41b" would turn into "aAb", "x#y" and "q?r" would be cut at the mark,
    // and "%2e%2e" would become "..", the parent directory.
    for (const QString& name : {QStringLiteral("a%41b"), QStringLiteral("x#y"), QStringLiteral("q?r"),
                                QStringLiteral("sp ace"), QStringLiteral("%2e%2e")}) {
        SCOPED_TRACE(name.toStdString());
        // The odd name goes to the folder, so a path read wrongly leads to a place where this test
        // has put no file.
        ASSERT_TRUE(QDir().mkpath(dir.filePath(name)));
        const QString path = dir.filePath(name + "/runtime.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(withService("flash_controller", local("remote", R"({"host": "h", "port": "1"})")));
        file.close();
        LogCapture log;
        expectSettings(RuntimeSettingsLoader::load(QUrl::fromLocalFile(path), ServiceType::FlashController),
                       expectRemote("h", "1"));
        EXPECT_TRUE(log.texts(QtWarningMsg, "default").isEmpty());
    }
}

TEST(RuntimeSettingsLoader, EditsTakeEffectOnTheNextLoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("runtime.json");
    // The QFile is destroyed at the end of the lambda, which flushes and closes it before the next
    // load. A failed ASSERT in here leaves only the lambda.
    const auto write = [&](const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    };
    write(withService("flash_controller", local("local", R"({"executable": "one"})")));
    expectSettings(RuntimeSettingsLoader::load(QUrl::fromLocalFile(path), ServiceType::FlashController),
                   expectLocal(appDir() + "/one", false, {}));
    // Changes the kind as well as the values, so a result kept from the first load would already
    // fail on the connection type.
    write(withService("flash_controller", local("remote", R"({"host": "h", "port": "1"})")));
    expectSettings(RuntimeSettingsLoader::load(QUrl::fromLocalFile(path), ServiceType::FlashController),
                   expectRemote("h", "1"));
}

} // namespace
