#include "clients/ClientEnums.h"

#include <QMetaEnum>

namespace clients {

QString productNameKey(ProductName productName)
{
    return QString::fromLatin1(
        QMetaEnum::fromType<ProductName>().valueToKey(static_cast<int>(productName)));
}

QString deviceModeKey(DeviceMode deviceMode)
{
    return QString::fromLatin1(
               QMetaEnum::fromType<DeviceMode>().valueToKey(static_cast<int>(deviceMode)))
        .toLower();
}

} // namespace clients
