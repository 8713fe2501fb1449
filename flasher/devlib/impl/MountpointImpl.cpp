#include "devlib/impl/MountpointImpl.h"

namespace devlib::impl {

MountpointImpl::MountpointImpl(QString path, LockFactory lockFactory)
    : _path(std::move(path))
    , _lockFactory(std::move(lockFactory))
{
}

bool MountpointImpl::isValid() const
{
    return !_path.isEmpty();
}

const QString& MountpointImpl::path() const
{
    return _path;
}

std::unique_ptr<IMountpointLock> MountpointImpl::lock_core()
{
    // Always a lock, so that the caller reads the outcome from isLocked().
    return _lockFactory(native::umount(_path));
}

} // namespace devlib::impl
