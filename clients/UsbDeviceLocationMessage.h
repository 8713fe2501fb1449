#pragma once

#include "core/common/UsbDeviceLocation.h"

namespace servicemessages {
class DeviceLocationInfo;
}

namespace clients {

// The location as the controllers' wire messages carry it.
servicemessages::DeviceLocationInfo toDeviceLocationInfo(const UsbDeviceLocation& location);
UsbDeviceLocation fromDeviceLocationInfo(const servicemessages::DeviceLocationInfo& info);

} // namespace clients
