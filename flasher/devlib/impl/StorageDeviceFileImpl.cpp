#include "devlib/impl/StorageDeviceFileImpl.h"

namespace devlib::impl {

StorageDeviceFileImpl::StorageDeviceFileImpl(QString path, std::shared_ptr<IStorageDeviceInfo> device)
    : _path(std::move(path))
    , _device(std::move(device))
{
}

StorageDeviceFileImpl::~StorageDeviceFileImpl()
{
    // Also keeps QFileDevice's destructor from closing a file it never opened.
    close_core();
}

QString StorageDeviceFileImpl::path() const
{
    return _path;
}

bool StorageDeviceFileImpl::open_core(QIODevice::OpenMode mode)
{
    // An earlier handle goes first: its exclusive claim on the disk would
    // make the new open fail.
    _handle.reset();
    // Never unmount through a node that now names another disk: its volumes
    // are not ours to take away.
    if (!_device->isStillAtItsNode())
        return false;
    const std::vector<std::unique_ptr<IMountpoint>> mountpoints = _device->mountpoints();
    _locks.clear();
    for (const std::unique_ptr<IMountpoint>& mountpoint : mountpoints) {
        std::unique_ptr<IMountpointLock> lock = mountpoint->lock();
        if (!lock->isLocked())
            return false; // the locks taken so far stay held until close
        _locks.push_back(std::move(lock));
    }
    _handle = native::io::open(_path.toUtf8().constData());
    // QIODevice's own buffering would reorder and split our block transfers.
    QIODevice::open(mode | QIODevice::Unbuffered);
    return _handle != nullptr;
}

void StorageDeviceFileImpl::close_core()
{
    if (isOpen())
        QIODevice::close();
    _handle.reset();
    _locks.clear();
}

bool StorageDeviceFileImpl::sync_core()
{
    return native::io::sync(_handle.get());
}

qint64 StorageDeviceFileImpl::readData_core(char* data, qint64 length)
{
    return native::io::read(_handle.get(), data, length);
}

qint64 StorageDeviceFileImpl::writeData_core(const char* data, qint64 length)
{
    return native::io::write(_handle.get(), data, length);
}

bool StorageDeviceFileImpl::seek_core(qint64 position)
{
    if (!native::io::seek(_handle.get(), position))
        return false;
    QIODevice::seek(position);
    return true;
}

bool StorageDeviceFileImpl::refersTo_core(const IStorageDeviceInfo& device) const
{
    return native::io::refersTo(_handle.get(), device.fsPath(), device.deviceNumber());
}

} // namespace devlib::impl
