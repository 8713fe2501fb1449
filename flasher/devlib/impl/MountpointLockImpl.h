#pragma once

#include "devlib/IMountpointLock.h"
#include "devlib/native/native.h"

#include <memory>

namespace devlib::impl {

class MountpointLockImpl : public IMountpointLock
{
public:
    // A null handle (the unmount failed) makes a lock that is not locked.
    explicit MountpointLockImpl(std::unique_ptr<native::LockHandle> handle);

    bool isLocked() const override;
    void release() override;

private:
    std::unique_ptr<native::LockHandle> _handle;
};

} // namespace devlib::impl
