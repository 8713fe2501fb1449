/*
 * Declares a partition made from a path and a label, with a factory that turns mount paths into
 * mountpoint objects.
 */
#pragma once

#include "devlib/IPartition.h"

#include <functional>

namespace devlib::impl {

using MountpointFactory = std::function<std::unique_ptr<IMountpoint>(const QString&)>;

class PartitionImpl : public IPartition
{
public:
    PartitionImpl(QString path, QString label, MountpointFactory mountpointFactory);

    QString path() const override;
    QString label() const override;

protected:
    std::unique_ptr<IMountpoint> mount_core(const QString& directory) override;
    std::vector<std::unique_ptr<IMountpoint>> mountpoints_core() const override;

private:
    QString _path;
    QString _label;
    // Also called with an empty path after a failed mount, so it must accept one.
    MountpointFactory _mountpointFactory;
};

} // namespace devlib::impl
