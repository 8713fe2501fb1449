#include "clients/UsbDeviceLocationMessage.h"

#include "servicemessages.pb.h"

namespace clients {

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

} // namespace clients
