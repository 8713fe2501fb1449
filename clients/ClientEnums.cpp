#include "clients/ClientEnums.h"

#include "core/common/EnumKey.h"

namespace clients {

QString productNameKey(ProductName productName)
{
    return core::enumKey(productName);
}

QString deviceModeKey(DeviceMode deviceMode)
{
    return core::enumKey(deviceMode).toLower();
}

} // namespace clients
