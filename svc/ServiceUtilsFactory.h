#pragma once

#include "svc/CliArgumentsBuilder.h"
#include "svc/ServiceConfig.h"
#include "svc/ServiceType.h"

#include <memory>

namespace svc {

// Launch configurations and argument builders by service type. A type
// without a local configuration answers empty pointers.
class ServiceUtilsFactory
{
public:
    virtual ~ServiceUtilsFactory() = default;

    virtual void setServiceType(ServiceType type) = 0;
    virtual std::shared_ptr<ServiceConfig> serviceConfig() = 0;
    virtual std::shared_ptr<CliArgumentsBuilder> cliArgumentsBuilder() = 0;
};

} // namespace svc
