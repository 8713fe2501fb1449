/*
 * Expresses a successful unmount as ownership of a native handle, which release() or destruction
 * gives up.
 */
#include "devlib/impl/MountpointLockImpl.h"

namespace devlib::impl {

MountpointLockImpl::MountpointLockImpl(std::unique_ptr<native::LockHandle> handle)
    : _handle(std::move(handle))
{
}

bool MountpointLockImpl::isLocked() const
{
    return _handle != nullptr;
}

void MountpointLockImpl::release()
{
    _handle.reset();
}

} // namespace devlib::impl
