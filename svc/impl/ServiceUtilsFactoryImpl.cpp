#include "svc/impl/ServiceUtilsFactoryImpl.h"

#include "core/common/AppProperty.h"
#include "svc/impl/CliArgumentsBuilderImpl.h"

#include <QDebug>
#include <QDir>

namespace svc::impl {

namespace {

QString logFilePatternFor(ServiceType type)
{
    const QString sessionDir = core::appProperty(core::SessionLogsDirPath);
    if (type == ServiceType::DeviceController)
        return sessionDir + QStringLiteral("/device_controller.log");

    // A missing directory shows up later, as a log the controller cannot write.
    const QString devicesDir = sessionDir + QStringLiteral("/devices");
    if (!QDir(devicesDir).exists())
        QDir().mkdir(devicesDir);
    return devicesDir + QStringLiteral("/LAUNCHING_TIME_PORT_PATH.log");
}

} // namespace

bool ServiceUtilsFactoryImpl::addServiceConnection(const core::impl::ServiceConnectionSettings& settings,
                                                   ServiceType type)
{
    switch (settings.connectionType) {
    case core::impl::ConnectionType::Local: {
        const auto connection = settings.connection.value<core::impl::LocalConnection>();
        auto config = std::make_shared<ServiceConfig>();
        config->serviceType = type;
        config->executable = connection.executable;
        config->runWithRootPrivileges = connection.runWithRootPrivileges;
        config->logFilePattern = logFilePatternFor(type);
        _serviceConfigs.insert(type, config);
        _argumentsBuilders.insert(type, _configureCliArgsBuilder(connection));
        return true;
    }
    case core::impl::ConnectionType::Remote: {
        const auto connection = settings.connection.value<core::impl::RemoteConnection>();
        _remoteAddresses.insert(type, connection.host + QLatin1Char(':') + connection.port);
        return true;
    }
    case core::impl::ConnectionType::Invalid:
        break;
    }

    QString name;
    switch (type) {
    case ServiceType::FlashController:
        name = QStringLiteral("FlashController");
        break;
    case ServiceType::DeviceController:
        name = QStringLiteral("DeviceController");
        break;
    default:
        qFatal("Unrecognized ServiceType");
    }
    qWarning() << QStringLiteral("Invalid connection type for %1").arg(name);
    return false;
}

void ServiceUtilsFactoryImpl::setServiceType(ServiceType type)
{
    _currentType = type;
}

std::shared_ptr<ServiceConfig> ServiceUtilsFactoryImpl::serviceConfig()
{
    return _serviceConfigs.value(_currentType);
}

std::shared_ptr<CliArgumentsBuilder> ServiceUtilsFactoryImpl::cliArgumentsBuilder()
{
    return _argumentsBuilders.value(_currentType);
}

std::shared_ptr<CliArgumentsBuilder>
ServiceUtilsFactoryImpl::_configureCliArgsBuilder(const core::impl::LocalConnection& connection)
{
    const auto argsKeys = connection.argsKeys;
    return std::make_shared<CliArgumentsBuilderImpl>(
        [argsKeys](CliArgumentsBuilder::ArgKey key, const QString& value) -> QStringList {
            const auto option = argsKeys.constFind(key);
            if (option != argsKeys.constEnd())
                return {option.value(), value};
            // Controllers without a channel option take the address bare.
            if (key == CliArgumentsBuilder::ArgKey::Channel)
                return {value, QString()};
            return {};
        });
}

} // namespace svc::impl
