#include "clients/UsbDeviceLocation.h"

#include "servicemessages.pb.h"

namespace clients {

QString UsbDeviceLocation::toString() const
{
    return QStringLiteral("UsbDeviceLocation { busNumber: %1; devAddress: %2; portPath: %3; }")
        .arg(busNumber)
        .arg(devAddress)
        .arg(portPath);
}

servicemessages::DeviceLocationInfo toDeviceLocationInfo(const UsbDeviceLocation& location)
{
    servicemessages::DeviceLocationInfo info;
    info.set_bus_number(location.busNumber);
    info.set_device_address(location.devAddress);
    info.set_port_path(location.portPath.toStdString());
    return info;
}

UsbDeviceLocation fromDeviceLocationInfo(const servicemessages::DeviceLocationInfo& info)
{
    UsbDeviceLocation location;
    location.portPath = QString::fromStdString(info.port_path());
    location.busNumber = info.bus_number();
    location.devAddress = info.device_address();
    return location;
}

void registerUsbDeviceLocationMetaType()
{
    qRegisterMetaType<UsbDeviceLocation>("clients::UsbDeviceLocation");
}

} // namespace clients
