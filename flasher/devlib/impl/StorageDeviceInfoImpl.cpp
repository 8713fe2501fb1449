#include "devlib/impl/StorageDeviceInfoImpl.h"

#include "devlib/native/native.h"

namespace devlib::impl {

StorageDeviceInfoImpl::StorageDeviceInfoImpl(int vid, int pid, QString fsPath, QString portPath,
                                             quint64 deviceNumber, PartitionFactory partitionFactory,
                                             MountpointFactory mountpointFactory)
    : _vid(vid),
      _pid(pid),
      _fsPath(std::move(fsPath)),
      _portPath(std::move(portPath)),
      _deviceNumber(deviceNumber),
      _partitionFactory(std::move(partitionFactory)),
      _mountpointFactory(std::move(mountpointFactory))
{
}

int StorageDeviceInfoImpl::vid() const { return _vid; }
int StorageDeviceInfoImpl::pid() const { return _pid; }
QString StorageDeviceInfoImpl::fsPath() const { return _fsPath; }
QString StorageDeviceInfoImpl::portPath() const { return _portPath; }
quint64 StorageDeviceInfoImpl::deviceNumber() const { return _deviceNumber; }

std::vector<std::unique_ptr<IMountpoint>> StorageDeviceInfoImpl::mountpoints_core() const
{
    std::vector<std::unique_ptr<IMountpoint>> mountpoints;
    for (const native::MountpointEntry& entry : native::mntptsForPartition(_fsPath))
        mountpoints.push_back(_mountpointFactory(entry.path));
    return mountpoints;
}

std::vector<std::unique_ptr<IPartition>> StorageDeviceInfoImpl::partitions_core() const
{
    std::vector<std::unique_ptr<IPartition>> partitions;
    for (const native::PartitionEntry& entry : native::devicePartitions(_fsPath))
        partitions.push_back(_partitionFactory(entry.path, entry.label));
    return partitions;
}

} // namespace devlib::impl
