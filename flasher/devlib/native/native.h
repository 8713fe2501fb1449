#pragma once

// The platform layer under the storage-device model. One implementation is
// linked per platform: Linux (devlib/native/linux) or macOS (macxutil/macos).

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace devlib::native {

struct UsbStorageDeviceEntry {
    int vid = 0;
    int pid = 0;
    QString fsPath;           // the whole-disk node, e.g. /dev/sdb or /dev/disk2
    QString portPath;         // "bus-port.port"; empty when it could not be read
    quint64 deviceNumber = 0; // the disk's dev_t; 0 when unknown
    qint64 size = -1;         // the disk's size in bytes; -1 when unknown
    // The disk's partitions as the search found them. Its volumes are those of
    // these numbers and the disk's, whatever the node's name stands for later.
    std::vector<quint64> partitionNumbers;
    // A regular-file test disk has no device number: it is known by its file.
    quint64 fileDevice = 0;
    quint64 fileInode = 0;
};

struct PartitionEntry {
    QString path;
    QString label;
};

struct MountpointEntry {
    QString path;   // the volume's root directory
    QString device; // the volume's device node
};

// Proof that a volume was unmounted. Dropping it never remounts the volume.
class LockHandle
{
public:
    virtual ~LockHandle();
};

std::vector<UsbStorageDeviceEntry> requestUsbDeviceList();
std::vector<PartitionEntry> devicePartitions(const QString& device);
// Forced unmount; null when the volume stays mounted.
std::unique_ptr<LockHandle> umount(const QString& path);
bool mount(const QString& partition, const QString& directory);
// Volumes of a disk or partition node, in the order they must be unmounted.
std::vector<MountpointEntry> mntptsForPartition(const QString& device);
std::vector<QString> mntptsList();
// Volumes of the disk as the search recorded it, in the order they must be
// unmounted.
std::vector<MountpointEntry> mntptsForDisk(const UsbStorageDeviceEntry& disk);
// Whether the disk's node still stands for the disk the search recorded; no
// volume is unmounted through a node that has been handed to another disk.
bool isRecordedDisk(const UsbStorageDeviceEntry& disk);

namespace io {

// An open raw disk. Destroying it flushes the disk and closes it.
class FileHandle
{
public:
    virtual ~FileHandle();
};

std::unique_ptr<FileHandle> open(const char* path);
qint64 read(FileHandle* handle, char* buffer, long long length);
// A length that is not a multiple of the block size is padded with zeros to
// the next block; the answer is then the unpadded length.
qint64 write(FileHandle* handle, const char* data, long long length);
bool seek(FileHandle* handle, qint64 position);
// Flushes written data to the device; false when the device reports an error.
bool sync(FileHandle* handle);
// Whether the open disk is the one with this node and device number, so a
// disk swapped at the same port between search and open is never written.
bool refersTo(const FileHandle* handle, const QString& fsPath, quint64 deviceNumber);

} // namespace io

} // namespace devlib::native
