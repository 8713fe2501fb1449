#pragma once

#include "devlib/IMountpoint.h"
#include "devlib/IPartition.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace devlib {

// One USB storage device.
class IStorageDeviceInfo
{
public:
    virtual ~IStorageDeviceInfo() = default;
    virtual int vid() const = 0;
    virtual int pid() const = 0;
    virtual QString fsPath() const = 0;
    virtual QString portPath() const = 0;
    // The disk's device number as the system lists it; 0 when unknown.
    virtual quint64 deviceNumber() const = 0;
    // The disk's size in bytes as the system lists it; -1 when unknown.
    virtual qint64 size() const = 0;

    // The mounted volumes of the disk and of its partitions as they were when
    // the device was listed.
    std::vector<std::unique_ptr<IMountpoint>> mountpoints() const { return mountpoints_core(); }
    std::vector<std::unique_ptr<IPartition>> partitions() const { return partitions_core(); }
    // Whether the device node still stands for the disk this info was made for.
    bool isStillAtItsNode() const { return isStillAtItsNode_core(); }

protected:
    virtual std::vector<std::unique_ptr<IMountpoint>> mountpoints_core() const = 0;
    virtual std::vector<std::unique_ptr<IPartition>> partitions_core() const = 0;
    virtual bool isStillAtItsNode_core() const = 0;
};

} // namespace devlib
