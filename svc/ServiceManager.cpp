#include "svc/ServiceManager.h"

namespace svc {

ServiceManager::ServiceManager(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<ServiceId>("svc::ServiceId");
    qRegisterMetaType<ServiceState>("svc::ServiceManager::ServiceState");
}

ServiceManager::~ServiceManager() = default;

} // namespace svc
