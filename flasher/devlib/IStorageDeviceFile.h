#pragma once

#include <QFile>

namespace devlib {

class IStorageDeviceInfo;

// A raw storage device as a QFile: opening it first unmounts every volume of
// the device.
class IStorageDeviceFile : public QFile
{
    Q_OBJECT

public:
    IStorageDeviceFile() = default;

    bool open(QIODevice::OpenMode mode) override { return open_core(mode); }
    void close() override { close_core(); }
    bool seek(qint64 position) override { return seek_core(position); }
    QString fileName() const override { return path(); }

    // Flushes what was written to the device itself; false on a device error.
    bool sync() { return sync_core(); }
    // Whether the open device is still the one the system lists for `device`.
    bool refersTo(const IStorageDeviceInfo& device) const { return refersTo_core(device); }

    virtual QString path() const = 0;

protected:
    qint64 readData(char* data, qint64 length) override { return readData_core(data, length); }
    qint64 writeData(const char* data, qint64 length) override { return writeData_core(data, length); }

    virtual bool open_core(QIODevice::OpenMode mode) = 0;
    virtual void close_core() = 0;
    virtual bool sync_core() = 0;
    virtual qint64 readData_core(char* data, qint64 length) = 0;
    virtual qint64 writeData_core(const char* data, qint64 length) = 0;
    virtual bool seek_core(qint64 position) = 0;
    virtual bool refersTo_core(const IStorageDeviceInfo& device) const = 0;
};

} // namespace devlib
