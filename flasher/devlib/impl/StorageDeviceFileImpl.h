/*
 * Implements the raw device file on a native handle. Opening checks that the node still names the
 * same disk, unmounts its volumes and then opens the node.
 */
#pragma once

#include "devlib/IMountpointLock.h"
#include "devlib/IStorageDeviceFile.h"
#include "devlib/IStorageDeviceInfo.h"
#include "devlib/native/native.h"

#include <memory>
#include <vector>

namespace devlib::impl {

class StorageDeviceFileImpl : public IStorageDeviceFile
{
public:
    StorageDeviceFileImpl(QString path, std::shared_ptr<IStorageDeviceInfo> device);
    ~StorageDeviceFileImpl() override;

    QString path() const override;

protected:
    bool open_core(QIODevice::OpenMode mode) override;
    void close_core() override;
    bool sync_core() override;
    qint64 readData_core(char* data, qint64 length) override;
    qint64 writeData_core(const char* data, qint64 length) override;
    bool seek_core(qint64 position) override;
    bool refersTo_core(const IStorageDeviceInfo& device) const override;

private:
    QString _path;
    // Must not be null, as opening calls it unchecked.
    std::shared_ptr<IStorageDeviceInfo> _device;
    // Held from the unmount until close or the next open.
    std::vector<std::unique_ptr<IMountpointLock>> _locks;
    // Null while closed and after a failed open.
    std::unique_ptr<native::io::FileHandle> _handle;
};

} // namespace devlib::impl
