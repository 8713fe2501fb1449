/*
 * Declares a storage device that is built from one listing record and two factories, one for
 * partitions and one for mount points, each of which returns an object its receiver owns.
 */
#pragma once

#include "devlib/IStorageDeviceInfo.h"
#include "devlib/native/native.h"

#include <functional>

namespace devlib::impl {

using PartitionFactory = std::function<std::unique_ptr<IPartition>(const QString& path, const QString& label)>;
using MountpointFactory = std::function<std::unique_ptr<IMountpoint>(const QString&)>;

class StorageDeviceInfoImpl : public IStorageDeviceInfo
{
public:
    // The entry is the device as the listing found it; its volumes and its
    // node are judged by that record.
    StorageDeviceInfoImpl(native::UsbStorageDeviceEntry entry, PartitionFactory partitionFactory,
                          MountpointFactory mountpointFactory);

    int vid() const override;
    int pid() const override;
    QString fsPath() const override;
    QString portPath() const override;
    quint64 deviceNumber() const override;
    qint64 size() const override;

protected:
    std::vector<std::unique_ptr<IMountpoint>> mountpoints_core() const override;
    std::vector<std::unique_ptr<IPartition>> partitions_core() const override;
    bool isStillAtItsNode_core() const override;

private:
    // Held by value, so this device keeps the record it was given and a later listing does not
    // change it.
    native::UsbStorageDeviceEntry _entry;
    // Takes a path and a label, the two fields of a native::PartitionEntry, while the mount point
    // factory gets a single string.
    PartitionFactory _partitionFactory;
    MountpointFactory _mountpointFactory;
};

} // namespace devlib::impl
