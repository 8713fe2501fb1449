/*
 * Represents a mounted volume by its path; locking it unmounts that path and wraps the native
 * handle through the factory.
 */
#pragma once

#include "devlib/IMountpoint.h"
#include "devlib/native/native.h"

#include <functional>

namespace devlib::impl {

using LockFactory = std::function<std::unique_ptr<IMountpointLock>(std::unique_ptr<native::LockHandle>)>;

class MountpointImpl : public IMountpoint
{
public:
    MountpointImpl(QString path, LockFactory lockFactory);

    bool isValid() const override;
    const QString& path() const override;

protected:
    std::unique_ptr<IMountpointLock> lock_core() override;

private:
    // Empty when the mountpoint is not valid.
    QString _path;
    LockFactory _lockFactory;
};

} // namespace devlib::impl
