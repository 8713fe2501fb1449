// The Linux implementation of devlib::native: USB disks from sysfs, volumes
// from mountinfo, forced unmount, and the whole disk opened for synchronous,
// uncached, exclusive I/O.

#include "devlib/native/PosixFileHandle.h"
#include "devlib/native/linux/Mountinfo.h"
#include "devlib/native/linux/Roots.h"
#include "devlib/native/linux/Sysfs.h"
#include "devlib/native/native.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace devlib::native {

namespace {

Q_LOGGING_CATEGORY(linuxNativeLog, "linux_native")

class LinuxLock : public LockHandle
{ };

QString nodeName(const QString& node)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name; "/dev/sdb" gives
    // "sdb".
    return node.mid(node.lastIndexOf(QLatin1Char('/')) + 1);
}

// udev writes blanks and other bytes of a label as \xHH in by-label names.
QString decodeUdevName(const QString& name)
{
    // Bytes are collected first and decoded as UTF-8 at the end, because one character may be
    // spread over several escapes.
    QByteArray out;
    const QByteArray in = name.toUtf8();
    for (int i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                // Together with the loop's own step this passes all four characters of the escape,
                // so "A\x20B" becomes "A B". An escape with bad hex digits is copied as it stands.
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// Finds the label by searching the by-label links for one that resolves to the same file as the
// partition node. Both sides are made canonical, so relative links compare correctly. A missing
// node or a partition without a link gives an empty label.
QString labelOf(const QString& partitionNode)
{
    const QString target = QFileInfo(partitionNode).canonicalFilePath();
    if (target.isEmpty())
        return QString();
    const QString directory = roots::dev() + QStringLiteral("/disk/by-label");
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out.
    const QFileInfoList links = QDir(directory).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && QFileInfo(link.absoluteFilePath()).canonicalFilePath() == target)
            return decodeUdevName(link.fileName());
    }
    return QString();
}

} // namespace

// Builds one record per disk in sysfs that has a USB device above it. Unmounting and identity
// checks later work from the numbers stored here, so they are read now, while the name and the
// disk belong together.
std::vector<UsbStorageDeviceEntry> requestUsbDeviceList()
{
    std::vector<UsbStorageDeviceEntry> entries;
    const QString sysfsRoot = roots::sysfs();
    const QString block = sysfsRoot + QStringLiteral("/block");
    const QStringList disks = QDir(block).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& disk : disks) {
        const QString directory = block + QLatin1Char('/') + disk;
        const std::optional<sysfs::UsbDevice> usb = sysfs::usbAncestor(directory, sysfsRoot);
        if (!usb)
            continue; // not on USB
        UsbStorageDeviceEntry entry;
        entry.vid = usb->vid;
        entry.pid = usb->pid;
        entry.fsPath = roots::dev() + QLatin1Char('/') + disk;
        entry.portPath = usb->portPath;
        entry.deviceNumber = sysfs::parseDeviceNumber(sysfs::attribute(directory, QStringLiteral("dev")));
        entry.size = sysfs::sizeInBytes(sysfs::attribute(directory, QStringLiteral("size")));
        std::vector<quint64> numbers = sysfs::deviceNumbersOf(sysfsRoot, disk);
        // The first number is the disk's own, so for 8:16, 8:17 and 8:18 only the last two are
        // stored. The check for empty keeps begin() + 1 within the vector.
        if (!numbers.empty())
            entry.partitionNumbers.assign(numbers.begin() + 1, numbers.end());
        struct stat node = {};
        // The file identity is filled in only for a regular file in a build that allows one;
        // otherwise both fields stay 0, which isRecordedDisk() takes as unknown.
        if (roots::allowsRegularFileDisks() && ::stat(QFile::encodeName(entry.fsPath).constData(), &node) == 0
            && S_ISREG(node.st_mode)) {
            entry.fileDevice = quint64(node.st_dev);
            entry.fileInode = quint64(node.st_ino);
        }
        // A disk without a port path is still listed, with the field left empty.
        if (entry.portPath.isEmpty())
            qCCritical(linuxNativeLog) << "Unable to get USB port path";
        entries.push_back(entry);
    }
    return entries;
}

// Reads the partitions afresh from sysfs by the node's last name, so the answer follows what that
// name stands for now, unlike the numbers kept in a disk record.
std::vector<PartitionEntry> devicePartitions(const QString& device)
{
    std::vector<PartitionEntry> partitions;
    for (const QString& name : sysfs::partitionsOf(roots::sysfs(), nodeName(device))) {
        PartitionEntry entry;
        entry.path = roots::dev() + QLatin1Char('/') + name;
        entry.label = labelOf(entry.path);
        qCDebug(linuxNativeLog) << "Found partition with "
                                << "Name: " << name << "Label: " << entry.label;
        partitions.push_back(entry);
    }
    return partitions;
}

// UMOUNT_NOFOLLOW makes the call refuse a path that ends in a symbolic link. The returned object
// holds no state: being non-null is the whole message.
std::unique_ptr<LockHandle> umount(const QString& path)
{
    // Forced, never lazy: a lazily detached volume keeps writing to the disk
    // after we have started to overwrite it.
    if (::umount2(QFile::encodeName(path).constData(), MNT_FORCE | UMOUNT_NOFOLLOW) != 0) {
        qCWarning(linuxNativeLog) << "can not unmount: " << path;
        return nullptr;
    }
    return std::make_unique<LinuxLock>();
}

namespace {

// Picks the mounts whose device number is in the list. Numbers are compared instead of source
// paths, since the same device can be mounted under another node name.
std::vector<MountpointEntry> mountsOf(const std::vector<quint64>& numbers)
{
    std::vector<MountpointEntry> entries;
    if (numbers.empty())
        return entries;
    QFile file(roots::mountinfo());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // Read in one go: procfs files are generated per read call.
    const QByteArray text = file.readAll();
    for (const mountinfo::Mount& mount : mountinfo::parse(text)) {
        // makedev packs the pair in the same way as sysfs::parseDeviceNumber(), which is what
        // makes the two comparable.
        const quint64 number = makedev(mount.major, mount.minor);
        if (std::find(numbers.begin(), numbers.end(), number) != numbers.end())
            entries.push_back({mount.mountPoint, mount.source});
    }
    // Newest first, so a volume mounted inside another one goes first.
    std::reverse(entries.begin(), entries.end());
    // For /mnt/a mounted before /mnt/a/b the list starts with /mnt/a/b; the outer volume would be
    // busy while the inner one is still mounted.
    return entries;
}

} // namespace

// Looks the name up in sysfs at the time of the call: a disk brings its partitions along, a
// partition stands alone.
std::vector<MountpointEntry> mntptsForPartition(const QString& device)
{
    return mountsOf(sysfs::deviceNumbersOf(roots::sysfs(), nodeName(device)));
}

std::vector<MountpointEntry> mntptsForDisk(const UsbStorageDeviceEntry& disk)
{
    // Zero means the number was never read, so there is nothing to match mounts against.
    if (disk.deviceNumber == 0)
        return {};
    // Uses only the recorded numbers and never the node's name, so a name handed to another disk
    // cannot bring in that disk's volumes.
    std::vector<quint64> numbers{disk.deviceNumber};
    numbers.insert(numbers.end(), disk.partitionNumbers.begin(), disk.partitionNumbers.end());
    return mountsOf(numbers);
}

// Compares the node as it is now with the record. The answer starts as false, so a node that is
// gone, of another type or without a recorded identity is not accepted.
bool isRecordedDisk(const UsbStorageDeviceEntry& disk)
{
    struct stat node = {};
    bool same = false;
    if (::stat(QFile::encodeName(disk.fsPath).constData(), &node) == 0) {
        // For a block node st_rdev is the disk it stands for; st_dev would be the file system that
        // holds the node. For a regular file device and inode together identify it.
        if (S_ISBLK(node.st_mode))
            same = disk.deviceNumber != 0 && quint64(node.st_rdev) == disk.deviceNumber;
        else if (S_ISREG(node.st_mode) && roots::allowsRegularFileDisks())
            same = disk.fileInode != 0 && quint64(node.st_dev) == disk.fileDevice
                && quint64(node.st_ino) == disk.fileInode;
    }
    if (!same)
        qCWarning(linuxNativeLog) << disk.fsPath << " is another disk now";
    return same;
}

namespace io {

std::unique_ptr<FileHandle> open(const char* path)
{
    const QString node = QString::fromUtf8(path);
    const QString prefix = roots::dev() + QLatin1Char('/');
    // The path must lie below the device directory, name something there and hold no "/..", which
    // could lead out of it again.
    if (!node.startsWith(prefix) || node.size() == prefix.size() || node.contains(QStringLiteral("/.."))) {
        qCWarning(linuxNativeLog) << path << " is not diskname";
        return nullptr;
    }

    // O_EXCL on a block device fails while anything else holds it
    // exclusively, mounted file systems included.
    const int flags = O_RDWR | O_SYNC | O_EXCL | O_CLOEXEC;
    // O_DIRECT bypasses the page cache and demands aligned transfers, which PaddedIo provides.
    // O_SYNC makes each write wait for the device.
    int fd = ::open(path, flags | O_DIRECT);
    if (fd < 0 && errno == EINVAL && roots::allowsRegularFileDisks())
        fd = ::open(path, flags); // a test disk on a file system without O_DIRECT
    if (fd < 0) {
        qCWarning(linuxNativeLog) << "open(2) :" << std::strerror(errno);
        return nullptr;
    }

    struct stat status = {};
    // The status is taken from the open descriptor, not from the path, so it describes the disk
    // that will be written even if the node is replaced meanwhile.
    if (::fstat(fd, &status) != 0) {
        qCWarning(linuxNativeLog) << "open(2) :" << std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // 512 is the floor and also the fallback when the ioctl fails; a disk with 4096-byte logical
    // blocks raises it to 4096.
    int blockSize = 512;
    if (S_ISBLK(status.st_mode)) {
        int logical = 0;
        if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > blockSize)
            blockSize = logical;
    } else if (!(S_ISREG(status.st_mode) && roots::allowsRegularFileDisks())) {
        qCWarning(linuxNativeLog) << path << " is not a block device";
        ::close(fd);
        return nullptr;
    }
    // From here on the handle owns the descriptor; the failure paths above had to close it
    // themselves.
    return std::make_unique<PosixFileHandle>(fd, blockSize, status, linuxNativeLog());
}

// Judges a block device by the status saved at open, so the path plays no part there. A regular
// file is looked up again by path and must still have the same device and inode. A null handle or
// an unknown number gives false.
bool refersTo(const FileHandle* handle, const QString& fsPath, quint64 deviceNumber)
{
    if (!handle)
        return false;
    const struct stat& opened = PosixFileHandle::of(handle)->status();
    if (S_ISBLK(opened.st_mode))
        return deviceNumber != 0 && quint64(opened.st_rdev) == deviceNumber;
    // A regular-file test disk has no device number of its own.
    struct stat current = {};
    return roots::allowsRegularFileDisks() && S_ISREG(opened.st_mode)
        && ::stat(QFile::encodeName(fsPath).constData(), &current) == 0 && current.st_dev == opened.st_dev
        && current.st_ino == opened.st_ino;
}

} // namespace io

} // namespace devlib::native
