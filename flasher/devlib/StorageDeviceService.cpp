/*
 * Builds device objects from the native USB list and makes raw files for their nodes. The
 * factories nest: a device receives those for partitions and mountpoints, a partition the one for
 * mountpoints, and a mountpoint the one for locks.
 */
#include "devlib/StorageDeviceService.h"

#include "devlib/impl/MountpointImpl.h"
#include "devlib/impl/MountpointLockImpl.h"
#include "devlib/impl/PartitionImpl.h"
#include "devlib/impl/StorageDeviceFileImpl.h"
#include "devlib/impl/StorageDeviceInfoImpl.h"
#include "devlib/native/native.h"

namespace devlib {

std::vector<std::unique_ptr<IStorageDeviceInfo>> StorageDeviceService::getAvailableStorageDevices()
{
    const impl::LockFactory lockFactory = [](std::unique_ptr<native::LockHandle> handle) {
        return std::unique_ptr<IMountpointLock>(new impl::MountpointLockImpl(std::move(handle)));
    };
    // Captured by value, because the devices keep their factories after this call has returned.
    const impl::MountpointFactory mountpointFactory = [lockFactory](const QString& path) {
        return std::unique_ptr<IMountpoint>(new impl::MountpointImpl(path, lockFactory));
    };
    const impl::PartitionFactory partitionFactory = [mountpointFactory](const QString& path, const QString& label) {
        return std::unique_ptr<IPartition>(new impl::PartitionImpl(path, label, mountpointFactory));
    };

    std::vector<std::unique_ptr<IStorageDeviceInfo>> devices;
    for (const native::UsbStorageDeviceEntry& entry : native::requestUsbDeviceList()) {
        devices.push_back(std::make_unique<impl::StorageDeviceInfoImpl>(entry, partitionFactory, mountpointFactory));
    }
    return devices;
}

std::unique_ptr<IStorageDeviceFile>
StorageDeviceService::makeStorageDeviceFile(const QString& path, std::shared_ptr<IStorageDeviceInfo> info)
{
    // The file keeps the info, since opening it later needs the mountpoints and the node check.
    return std::make_unique<impl::StorageDeviceFileImpl>(path, std::move(info));
}

} // namespace devlib
