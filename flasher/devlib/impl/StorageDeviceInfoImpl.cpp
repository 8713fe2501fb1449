/*
 * Describes one USB device from the entry recorded when it was listed, so its ids, paths and size
 * stay the same even after the disk is unplugged or replaced. Partitions, mountpoints and the node
 * check go through the native layer, and the factories turn its entries into objects.
 */
#include "devlib/impl/StorageDeviceInfoImpl.h"

#include "devlib/native/native.h"

namespace devlib::impl {

StorageDeviceInfoImpl::StorageDeviceInfoImpl(native::UsbStorageDeviceEntry entry, PartitionFactory partitionFactory,
                                             MountpointFactory mountpointFactory)
    : _entry(std::move(entry))
    , _partitionFactory(std::move(partitionFactory))
    , _mountpointFactory(std::move(mountpointFactory))
{
}

int StorageDeviceInfoImpl::vid() const
{
    return _entry.vid;
}
int StorageDeviceInfoImpl::pid() const
{
    return _entry.pid;
}
QString StorageDeviceInfoImpl::fsPath() const
{
    return _entry.fsPath;
}
QString StorageDeviceInfoImpl::portPath() const
{
    return _entry.portPath;
}
quint64 StorageDeviceInfoImpl::deviceNumber() const
{
    return _entry.deviceNumber;
}
qint64 StorageDeviceInfoImpl::size() const
{
    return _entry.size;
}

std::vector<std::unique_ptr<IMountpoint>> StorageDeviceInfoImpl::mountpoints_core() const
{
    std::vector<std::unique_ptr<IMountpoint>> mountpoints;
    // Covers the disk and its partitions, because opening the raw file unmounts exactly what this
    // returns.
    for (const native::MountpointEntry& entry : native::mntptsForDisk(_entry))
        mountpoints.push_back(_mountpointFactory(entry.path));
    return mountpoints;
}

std::vector<std::unique_ptr<IPartition>> StorageDeviceInfoImpl::partitions_core() const
{
    std::vector<std::unique_ptr<IPartition>> partitions;
    // Looked up by node path, unlike the mountpoints, which take the whole entry.
    for (const native::PartitionEntry& entry : native::devicePartitions(_entry.fsPath))
        partitions.push_back(_partitionFactory(entry.path, entry.label));
    return partitions;
}

bool StorageDeviceInfoImpl::isStillAtItsNode_core() const
{
    // Compares with the recorded entry, so a replaced disk needs a newly listed object.
    return native::isRecordedDisk(_entry);
}

} // namespace devlib::impl
