#include "svc/impl/RuntimeSettingsLoader.h"

#include "core/common/PathUtils.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace core::impl {

namespace {

using ArgKey = svc::CliArgumentsBuilder::ArgKey;

const QHash<QString, ArgKey>& argKeysByName()
{
    static const QHash<QString, ArgKey> table = {
        {QStringLiteral("logfile"), ArgKey::LogFile},
        {QStringLiteral("channel"), ArgKey::Channel},
        {QStringLiteral("parent"), ArgKey::Parent},
    };
    return table;
}

ServiceConnectionSettings invalidSettings()
{
    return {ConnectionType::Invalid, QVariant()};
}

LocalConnection parseLocal(const QJsonObject& config)
{
    LocalConnection connection;
    // Joined even when empty or absolute: the file names programs beside us.
    connection.executable = joinWithAppDir(config.value(QStringLiteral("executable")).toString());
    connection.runWithRootPrivileges = config.value(QStringLiteral("run_with_root_privileges")).toBool(false);

    const QJsonArray argsKeys = config.value(QStringLiteral("args_keys")).toArray();
    for (const QJsonValue& element : argsKeys) {
        const QJsonObject option = element.toObject();
        if (option.isEmpty())
            continue;
        // Keys are held sorted; an element naming several kinds counts as the first.
        const QString name = option.begin().key();
        const auto kind = argKeysByName().constFind(name);
        if (kind == argKeysByName().constEnd())
            continue;
        connection.argsKeys.insert(kind.value(), option.value(name).toString());
    }
    return connection;
}

} // namespace

ServiceConnectionSettings RuntimeSettingsLoader::load(const QUrl& file, svc::ServiceType type)
{
    QFile input(file.toLocalFile());
    if (!input.open(QIODevice::ReadOnly)) {
        qWarning() << "Can not load file with runtime settings";
        return invalidSettings();
    }
    // A parse error leaves an empty document, which ends as an unknown connection.
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll());
    const QJsonObject boot = document.object().value(QStringLiteral("services_boot_settings")).toObject();
    const QString section = type == svc::ServiceType::DeviceController ? QStringLiteral("device_controller")
                                                                       : QStringLiteral("flash_controller");
    return parseServiceSettings(boot.value(section).toObject());
}

ServiceConnectionSettings RuntimeSettingsLoader::parseServiceSettings(const QJsonObject& service)
{
    // Read for completeness; the program fixes the log file names itself.
    const QString unusedLogPattern = service.value(QStringLiteral("log_filename_pattern")).toString();
    Q_UNUSED(unusedLogPattern)

    const QString connection = service.value(QStringLiteral("connection")).toString();
    const QJsonObject config
        = service.value(QStringLiteral("connection_configs")).toObject().value(connection).toObject();

    if (connection == QLatin1String("local") || connection == QLatin1String("mock"))
        return {ConnectionType::Local, QVariant::fromValue(parseLocal(config))};

    if (connection == QLatin1String("remote")) {
        RemoteConnection remote;
        remote.host = config.value(QStringLiteral("host")).toString();
        remote.port = config.value(QStringLiteral("port")).toString();
        return {ConnectionType::Remote, QVariant::fromValue(remote)};
    }

    qWarning() << "RuntimeSettingsLoader: unrecognized connectionType";
    return invalidSettings();
}

} // namespace core::impl
