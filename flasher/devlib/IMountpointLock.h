#pragma once

namespace devlib {

// Proof that a volume was unmounted.
class IMountpointLock
{
public:
    virtual ~IMountpointLock() = default;
    virtual bool isLocked() const = 0;
    virtual void release() = 0;
};

} // namespace devlib
