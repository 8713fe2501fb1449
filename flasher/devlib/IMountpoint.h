#pragma once

#include "devlib/IMountpointLock.h"

#include <QString>

#include <memory>

namespace devlib {

// One mounted volume.
class IMountpoint
{
public:
    virtual ~IMountpoint() = default;
    virtual bool isValid() const = 0;
    virtual const QString& path() const = 0;

    // Unmounts the volume (forced); the lock is not locked when that failed.
    std::unique_ptr<IMountpointLock> lock() { return lock_core(); }

protected:
    virtual std::unique_ptr<IMountpointLock> lock_core() = 0;
};

} // namespace devlib
