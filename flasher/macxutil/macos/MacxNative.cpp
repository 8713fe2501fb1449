// The macOS implementation of devlib::native: IOKit for USB disks and their
// location ids, diskutil for partitions, forced unmount, and the raw disk
// (/dev/rdiskN) opened for synchronous, uncached I/O. Built on macOS only; the
// text handling it relies on lives in macxutil and is tested everywhere.

#include "devlib/native/PosixFileHandle.h"
#include "devlib/native/native.h"
#include "macxutil/DiskutilPlist.h"
#include "macxutil/LocationId.h"
#include "macxutil/VolumeRule.h"
#include "macxutil/macxlog.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/disk.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace macxutil {

// Adds no state of its own: a non-null handle from umount is what tells the caller that the
// unmount worked.
class MacxLock : public devlib::native::LockHandle
{ };

// A newly allocated UTF-8 copy that the caller frees; null for a null string
// or a failed conversion.
char* MYCFStringCopyUTF8String(CFStringRef string)
{
    if (!string)
        return nullptr;
    const CFIndex length = CFStringGetLength(string);
    // The worst case for the encoding plus the closing null byte. "disk2" has 5 units of up to 3
    // bytes, so 16 bytes are reserved.
    const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    char* buffer = static_cast<char*>(std::malloc(size_t(size)));
    if (buffer && CFStringGetCString(string, buffer, size, kCFStringEncodingUTF8))
        return buffer;
    // Reached when the allocation or the conversion failed; freeing null is harmless.
    std::free(buffer);
    return nullptr;
}

namespace {

// Looks at the entry itself and then at its descendants in the service plane. The caller owns a
// non-null result and must release it.
CFTypeRef searchProperty(io_registry_entry_t entry, CFStringRef key)
{
    return IORegistryEntrySearchCFProperty(entry, kIOServicePlane, key, kCFAllocatorDefault,
                                           kIORegistryIterateRecursively);
}

// Gives 0 when the property is missing or is not a number, so callers can't tell that from a
// stored 0.
int intProperty(io_registry_entry_t entry, CFStringRef key)
{
    int value = 0;
    if (CFTypeRef property = searchProperty(entry, key)) {
        if (CFGetTypeID(property) == CFNumberGetTypeID())
            CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberSInt32Type, &value);
        CFRelease(property);
    }
    return value;
}

// The size in bytes of the media object of a whole disk, found by its BSD
// name (not by a search below the USB device, which could meet a partition's
// media first); -1 when it is not known.
qint64 mediaSize(mach_port_t masterPort, const QString& bsdName)
{
    const QByteArray name = bsdName.toUtf8();
    // IOServiceGetMatchingService takes over the dictionary.
    CFMutableDictionaryRef matching = IOBSDNameMatching(masterPort, 0, name.constData());
    if (!matching)
        return -1;
    // The object returned here is owned by this function, so the paths below must all reach the
    // release at the end.
    const io_service_t media = IOServiceGetMatchingService(masterPort, matching);
    if (!media)
        return -1;
    qint64 value = -1;
    if (CFTypeRef property = IORegistryEntryCreateCFProperty(media, CFSTR("Size"), kCFAllocatorDefault, 0)) {
        // The size replaces -1 only if the property is a number, converts to 64 bits and is not
        // negative.
        SInt64 number = 0;
        if (CFGetTypeID(property) == CFNumberGetTypeID()
            && CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberSInt64Type, &number) && number >= 0)
            value = qint64(number);
        CFRelease(property);
    }
    IOObjectRelease(media);
    return value;
}

} // namespace

// An entry without a location in the service plane gives an empty path, the same result as a
// location that can't be decoded.
QString getUsbPortPath(io_registry_entry_t entry)
{
    io_name_t location = {};
    if (IORegistryEntryGetLocationInPlane(entry, kIOServicePlane, location) != KERN_SUCCESS)
        return QString();
    return portPathFromLocationId(QString::fromLatin1(location));
}

} // namespace macxutil

namespace devlib::native {

using macxutil::macxlog;

// Walks the USB devices and keeps those with a disk somewhere below them. A failure before the
// walk is logged and gives an empty list, so the caller sees it as no devices.
std::vector<UsbStorageDeviceEntry> requestUsbDeviceList()
{
    std::vector<UsbStorageDeviceEntry> entries;
    mach_port_t masterPort = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) {
        qCCritical(macxlog()) << "can not create master port";
        return entries;
    }
    CFMutableDictionaryRef matching = IOServiceMatching(kIOUSBDeviceClassName);
    if (!matching) {
        qCCritical(macxlog()) << "can not create matching dictionary";
        return entries;
    }
    io_iterator_t iterator = 0;
    // IOServiceGetMatchingServices takes over the dictionary.
    if (IOServiceGetMatchingServices(masterPort, matching, &iterator) != KERN_SUCCESS) {
        qCCritical(macxlog()) << "can not find any matching services";
        return entries;
    }
    // The iterator hands over a reference with each service, so both the skipping path and the
    // normal one release it.
    while (io_service_t service = IOIteratorNext(iterator)) {
        // The BSD name belongs to a media object below the USB device, hence the recursive search.
        // Finding none is how keyboards, hubs and the like are filtered out.
        CFTypeRef bsdName = macxutil::searchProperty(service, CFSTR("BSD Name"));
        if (!bsdName) {
            IOObjectRelease(service);
            continue; // no disk below this device
        }
        UsbStorageDeviceEntry entry;
        entry.vid = macxutil::intProperty(service, CFSTR("idVendor"));
        entry.pid = macxutil::intProperty(service, CFSTR("idProduct"));
        QString name;
        if (CFGetTypeID(bsdName) == CFStringGetTypeID()) {
            if (char* utf8 = macxutil::MYCFStringCopyUTF8String(static_cast<CFStringRef>(bsdName))) {
                name = QString::fromUtf8(utf8);
                std::free(utf8);
            }
        }
        CFRelease(bsdName);
        entry.portPath = macxutil::getUsbPortPath(service);
        // The device stays in the list with an empty port path; the failure is logged but does not
        // drop it.
        if (entry.portPath.isEmpty())
            qCCritical(macxlog()) << "Unable to get USB port path";
        // A name that could not be converted leaves "/dev/" here. The size query is then skipped,
        // and rawDiskNode returns an empty string, so the stat is skipped too.
        entry.fsPath = QStringLiteral("/dev/%1").arg(name);
        if (!name.isEmpty())
            entry.size = macxutil::mediaSize(masterPort, name);
        // Takes the number of the raw node, not of /dev/diskN, because io::open opens the raw node
        // and refersTo compares the two numbers.
        struct stat status = {};
        const QByteArray raw = QFile::encodeName(macxutil::rawDiskNode(entry.fsPath));
        if (!raw.isEmpty() && ::stat(raw.constData(), &status) == 0)
            entry.deviceNumber = quint64(status.st_rdev);
        entries.push_back(entry);
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    return entries;
}

std::vector<PartitionEntry> devicePartitions(const QString& device)
{
    // "/dev/disk2" becomes "disk2", the form diskutil uses for identifiers. A name without a slash
    // is kept whole, since lastIndexOf then gives -1 and the cut starts at 0.
    const QString diskName = device.mid(device.lastIndexOf(QLatin1Char('/')) + 1);
    qCDebug(macxlog()) << "Run 'diskutil list -plist'";
    QProcess diskutil;
    diskutil.start(QStringLiteral("diskutil"), {QStringLiteral("list"), QStringLiteral("-plist")}, QIODevice::ReadOnly);
    // Blocks the calling thread for up to 30 seconds.
    diskutil.waitForFinished(30000);
    // UnknownError is the value QProcess holds while no error has occurred. After a failure
    // whatever was printed is still parsed, and empty or cut-off XML gives an empty list there.
    if (diskutil.error() != QProcess::UnknownError) {
        qCWarning(macxlog()) << "Diskutil failed. " << diskutil.errorString()
                             << QString::fromLocal8Bit(diskutil.readAllStandardError());
    }
    return macxutil::parseDiskutilPartitions(diskutil.readAllStandardOutput(), diskName);
}

// Takes the mount point, not the device node. The force flag unmounts a volume even while files on
// it are open, so programs using them lose access.
std::unique_ptr<LockHandle> umount(const QString& path)
{
    if (::unmount(QFile::encodeName(path).constData(), MNT_FORCE) != 0) {
        qCWarning(macxlog()) << "can not unmount: " << path;
        return nullptr;
    }
    return std::make_unique<macxutil::MacxLock>();
}

// Given a whole disk, this also returns the volumes on its slices, as volumesOfNode decides.
std::vector<MountpointEntry> mntptsForPartition(const QString& device)
{
    std::vector<std::pair<QString, QString>> volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        volumes.emplace_back(volume.rootPath(), QString::fromLatin1(volume.device().constData()));
    return macxutil::volumesOfNode(volumes, device);
}

namespace io {

// Accepts a /dev/disk node and opens its raw counterpart for reading and writing. Any other path
// is refused before the system is asked to open anything.
std::unique_ptr<FileHandle> open(const char* path)
{
    const QString raw = macxutil::rawDiskNode(QString::fromUtf8(path));
    if (raw.isEmpty()) {
        qCWarning(macxlog()) << path << " is not diskname";
        return nullptr;
    }
    const int fd = ::open(QFile::encodeName(raw).constData(), O_RDWR | O_SYNC);
    if (fd < 0) {
        qCWarning(macxlog()) << "open(2) :" << std::strerror(errno);
        return nullptr;
    }
    // Failing to turn caching off is logged and tolerated; the descriptor is still used.
    if (::fcntl(fd, F_GLOBAL_NOCACHE, 1) == -1)
        qCWarning(macxlog()) << "can not disable buffering";
    // Zeroed first, so a failed fstat leaves device number 0, which refersTo can't match.
    struct stat status = {};
    ::fstat(fd, &status);
    uint32_t blockSize = 512;
    // A failed query or a value below 512 falls back to 512, so the handle is not given a block
    // size of 0.
    if (::ioctl(fd, DKIOCGETBLOCKSIZE, &blockSize) != 0 || blockSize < 512)
        blockSize = 512;
    return std::make_unique<PosixFileHandle>(fd, int(blockSize), status, macxlog());
}

// Compares device numbers and ignores the path. A number of 0 means the device was not identified
// and matches nothing, even a handle whose own number is 0.
bool refersTo(const FileHandle* handle, const QString&, quint64 deviceNumber)
{
    return handle && deviceNumber != 0 && quint64(PosixFileHandle::of(handle)->status().st_rdev) == deviceNumber;
}

} // namespace io

} // namespace devlib::native
