#include "core/common/UsbDeviceLocation.h"

namespace clients {

QString UsbDeviceLocation::toString() const
{
    return QStringLiteral("UsbDeviceLocation { busNumber: %1; devAddress: %2; portPath: %3; }")
        .arg(busNumber)
        .arg(devAddress)
        .arg(portPath);
}

void registerUsbDeviceLocationMetaType()
{
    qRegisterMetaType<UsbDeviceLocation>("clients::UsbDeviceLocation");
}

} // namespace clients
