#include "svc/impl/RemoteServiceManagerImpl.h"

namespace svc::impl {

RemoteServiceManagerImpl::RemoteServiceManagerImpl(QMap<ServiceType, QString> remoteAddresses,
                                                   std::unique_ptr<ServiceManagerImpl> local, QObject* parent)
    : ServiceManager(parent)
    , _remoteAddresses(std::move(remoteAddresses))
    , _local(std::move(local))
{
    if (_local)
        connect(_local.get(), &ServiceManager::serviceStateChanged, this, &ServiceManager::serviceStateChanged);
}

RemoteServiceManagerImpl::~RemoteServiceManagerImpl()
{
    // Here rather than as a member, so the stop reports reach a whole object.
    _local.reset();
}

QPair<QString, QString> RemoteServiceManagerImpl::startService(const ServiceId& id, ServiceType type)
{
    const auto remote = _remoteAddresses.constFind(type);
    if (remote != _remoteAddresses.constEnd())
        return {remote.value(), QString()};
    return _local ? _local->startService(id, type) : QPair<QString, QString>();
}

bool RemoteServiceManagerImpl::stopService(const ServiceId& id)
{
    return _local ? _local->stopService(id) : false;
}

void RemoteServiceManagerImpl::stopAllServices()
{
    if (_local)
        _local->stopAllServices();
}

} // namespace svc::impl
