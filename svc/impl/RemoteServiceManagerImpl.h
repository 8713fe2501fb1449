#pragma once

#include "svc/ServiceManager.h"
#include "svc/impl/ServiceManagerImpl.h"

#include <QMap>

#include <memory>

namespace svc::impl {

// Answers services configured as remote with their address and hands the
// rest to the local manager. Remote services are neither started nor stopped.
class RemoteServiceManagerImpl : public ServiceManager
{
    Q_OBJECT
public:
    RemoteServiceManagerImpl(QMap<ServiceType, QString> remoteAddresses, std::unique_ptr<ServiceManagerImpl> local,
                             QObject* parent = nullptr);
    ~RemoteServiceManagerImpl() override;

    QPair<QString, QString> startService(const ServiceId& id, ServiceType type) override;
    bool stopService(const ServiceId& id) override;
    void stopAllServices() override;

private:
    QMap<ServiceType, QString> _remoteAddresses;
    std::unique_ptr<ServiceManagerImpl> _local;
};

} // namespace svc::impl
