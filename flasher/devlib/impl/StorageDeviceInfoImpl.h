#pragma once

#include "devlib/IStorageDeviceInfo.h"

#include <functional>

namespace devlib::impl {

using PartitionFactory =
    std::function<std::unique_ptr<IPartition>(const QString& path, const QString& label)>;
using MountpointFactory = std::function<std::unique_ptr<IMountpoint>(const QString&)>;

class StorageDeviceInfoImpl : public IStorageDeviceInfo
{
public:
    StorageDeviceInfoImpl(int vid, int pid, QString fsPath, QString portPath, quint64 deviceNumber,
                          PartitionFactory partitionFactory, MountpointFactory mountpointFactory);

    int vid() const override;
    int pid() const override;
    QString fsPath() const override;
    QString portPath() const override;
    quint64 deviceNumber() const override;

protected:
    std::vector<std::unique_ptr<IMountpoint>> mountpoints_core() const override;
    std::vector<std::unique_ptr<IPartition>> partitions_core() const override;

private:
    int _vid;
    int _pid;
    QString _fsPath;
    QString _portPath;
    quint64 _deviceNumber;
    PartitionFactory _partitionFactory;
    MountpointFactory _mountpointFactory;
};

} // namespace devlib::impl
