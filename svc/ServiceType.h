#pragma once

namespace svc {

enum class ServiceType {
    FlashController = 0,  // one process per device being flashed
    DeviceController = 1, // one process per flashing manager
};

} // namespace svc
