/*
 * Serves a partition's path and label from stored copies, and goes to the native layer to mount it
 * or to find its mountpoints.
 */
#include "devlib/impl/PartitionImpl.h"

#include "devlib/native/native.h"

namespace devlib::impl {

PartitionImpl::PartitionImpl(QString path, QString label, MountpointFactory mountpointFactory)
    : _path(std::move(path))
    , _label(std::move(label))
    , _mountpointFactory(std::move(mountpointFactory))
{
}

QString PartitionImpl::path() const
{
    return _path;
}

QString PartitionImpl::label() const
{
    return _label;
}

std::unique_ptr<IMountpoint> PartitionImpl::mount_core(const QString& directory)
{
    // A failed mount answers a mountpoint that is not valid.
    return _mountpointFactory(native::mount(_path, directory) ? directory : QString());
}

// Asks the native layer on every call and wraps each entry in a new object owned by the caller; no
// entries give an empty vector.
std::vector<std::unique_ptr<IMountpoint>> PartitionImpl::mountpoints_core() const
{
    std::vector<std::unique_ptr<IMountpoint>> mountpoints;
    for (const native::MountpointEntry& entry : native::mntptsForPartition(_path))
        mountpoints.push_back(_mountpointFactory(entry.path));
    return mountpoints;
}

} // namespace devlib::impl
