#pragma once

#include "svc/ServiceUtilsFactory.h"
#include "svc/impl/ServiceConnectionSettings.h"

#include <QMap>

namespace svc::impl {

// Filled with the two services' connections by the flashing-manager factory,
// then owned by the local service manager.
class ServiceUtilsFactoryImpl : public ServiceUtilsFactory
{
public:
    // False, with a warning, for Invalid settings; nothing is stored then.
    bool addServiceConnection(const core::impl::ServiceConnectionSettings& settings, ServiceType type);

    void setServiceType(ServiceType type) override;
    std::shared_ptr<ServiceConfig> serviceConfig() override;
    std::shared_ptr<CliArgumentsBuilder> cliArgumentsBuilder() override;

    // Host and port joined by ":", for each service configured as remote.
    const QMap<ServiceType, QString>& remoteAddresses() const { return _remoteAddresses; }

private:
    std::shared_ptr<CliArgumentsBuilder> _configureCliArgsBuilder(const core::impl::LocalConnection& connection);

    ServiceType _currentType = ServiceType::FlashController;
    QMap<ServiceType, std::shared_ptr<ServiceConfig>> _serviceConfigs;
    QMap<ServiceType, std::shared_ptr<CliArgumentsBuilder>> _argumentsBuilders;
    QMap<ServiceType, QString> _remoteAddresses;
};

} // namespace svc::impl
