/*
 * Declares a partition's interface, in which the public non-virtual calls forward to protected
 * _core methods that an implementation overrides.
 */
#pragma once

#include "devlib/IMountpoint.h"

#include <QString>

#include <memory>
#include <vector>

namespace devlib {

// One partition (slice) of a device.
class IPartition
{
public:
    virtual ~IPartition() = default;
    virtual QString path() const = 0;
    virtual QString label() const = 0;

    // Judge the outcome by isValid() on the result, as a failed mount is not told by null.
    std::unique_ptr<IMountpoint> mount(const QString& directory) { return mount_core(directory); }
    std::vector<std::unique_ptr<IMountpoint>> mountpoints() const { return mountpoints_core(); }

protected:
    virtual std::unique_ptr<IMountpoint> mount_core(const QString& directory) = 0;
    virtual std::vector<std::unique_ptr<IMountpoint>> mountpoints_core() const = 0;
};

} // namespace devlib
