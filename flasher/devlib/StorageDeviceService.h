#pragma once

#include "devlib/IStorageDeviceFile.h"
#include "devlib/IStorageDeviceInfo.h"

#include <QString>

#include <memory>
#include <vector>

namespace devlib {

class StorageDeviceService
{
public:
    virtual ~StorageDeviceService() = default;

    // A fresh list on every call; nothing is cached.
    virtual std::vector<std::unique_ptr<IStorageDeviceInfo>> getAvailableStorageDevices();

    // A closed raw-device file for the node; it shares the device info.
    static std::unique_ptr<IStorageDeviceFile> makeStorageDeviceFile(const QString& path,
                                                                     std::shared_ptr<IStorageDeviceInfo> info);
};

} // namespace devlib
