/*
 * Reads block and USB devices out of a sysfs tree whose root the caller passes in. Everything
 * rests on attribute(), which turns an unreadable file into an empty string, and the parsers turn
 * that into 0, -1 or an empty result. Callers therefore test values and need no separate error
 * path. Partitions are found below their disk, and the USB device above it.
 */
#include "devlib/native/linux/Sysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

#include <sys/sysmacros.h>

namespace devlib::native::sysfs {

QString attribute(const QString& directory, const QString& name)
{
    QFile file(directory + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

quint64 parseDeviceNumber(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return 0;
    bool majorOk = false;
    bool minorOk = false;
    const uint major = parts[0].toUInt(&majorOk);
    const uint minor = parts[1].toUInt(&minorOk);
    if (!majorOk || !minorOk)
        return 0;
    // Packed as a dev_t, so it can be compared directly with st_rdev from stat.
    return makedev(major, minor);
}

qint64 sizeInBytes(const QString& sectors)
{
    bool ok = false;
    const qulonglong count = sectors.toULongLong(&ok);
    // The limit is checked before multiplying, because a larger count times 512 would overflow
    // qint64.
    if (!ok || count > qulonglong(std::numeric_limits<qint64>::max() / 512))
        return -1;
    // 2048 sectors give 1048576 bytes.
    return qint64(count) * 512;
}

QString portPath(const QString& busnum, const QString& devpath)
{
    static const QRegularExpression bus(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression ports(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    if (!bus.match(busnum).hasMatch() || !ports.match(devpath).hasMatch())
        return QString();
    // "1" and "2.4" give "1-2.4". Going through a number drops leading zeros of the bus, so "001"
    // also gives "1".
    return QString::number(busnum.toUInt()) + QLatin1Char('-') + devpath;
}

std::optional<UsbDevice> usbAncestor(const QString& deviceDirectory, const QString& sysfsRoot)
{
    const QString root = QFileInfo(sysfsRoot).canonicalFilePath();
    // Entries below /sys/block are links into the device tree. Only the resolved path has the USB
    // directories among its parents.
    QString directory = QFileInfo(deviceDirectory).canonicalFilePath();
    if (root.isEmpty() || directory.isEmpty())
        return std::nullopt;
    // Walk up to the nearest directory with USB ids: the interface directories
    // in between (1-2:1.0) have none, and the root hub above has its own.
    while (directory.startsWith(root + QLatin1Char('/'))) {
        const QString vendor = attribute(directory, QStringLiteral("idVendor"));
        const QString product = attribute(directory, QStringLiteral("idProduct"));
        if (!vendor.isEmpty() && !product.isEmpty()) {
            UsbDevice device;
            // The ids are hexadecimal text without a prefix, so "0781" is read as 1921.
            device.vid = vendor.toInt(nullptr, 16);
            device.pid = product.toInt(nullptr, 16);
            device.portPath = portPath(attribute(directory, QStringLiteral("busnum")),
                                       attribute(directory, QStringLiteral("devpath")));
            return device;
        }
        // Cuts off the last path component. The walk ends once the path no longer lies below the
        // root, so it cannot climb past sysfs.
        directory = QFileInfo(directory).path();
    }
    return std::nullopt;
}

std::vector<QString> partitionsOf(const QString& sysfsRoot, const QString& disk)
{
    const QString diskDirectory = sysfsRoot + QStringLiteral("/block/") + disk;
    std::vector<std::pair<int, QString>> numbered;
    const QStringList children
        = QDir(diskDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& child : children) {
        // Only partition directories have this attribute; others below a disk, such as queue, are
        // passed over.
        const QString number = attribute(diskDirectory + QLatin1Char('/') + child, QStringLiteral("partition"));
        if (!number.isEmpty())
            numbered.emplace_back(number.toInt(), child);
    }
    // Sorting by number puts sdb2 before sdb10, which the order by name would reverse.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QString> names;
    for (const auto& entry : numbered)
        names.push_back(entry.second);
    return names;
}

std::vector<quint64> deviceNumbersOf(const QString& sysfsRoot, const QString& name)
{
    std::vector<quint64> numbers;
    // The name becomes a path component, so a slash or a leading dot is refused to keep the lookup
    // inside the block directory.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return numbers;
    const QString block = sysfsRoot + QStringLiteral("/block/");
    const quint64 disk = parseDeviceNumber(attribute(block + name, QStringLiteral("dev")));
    if (disk != 0) {
        // The disk's number goes first; requestUsbDeviceList() relies on this when it splits off
        // the partitions.
        numbers.push_back(disk);
        for (const QString& partition : partitionsOf(sysfsRoot, name)) {
            const quint64 number
                = parseDeviceNumber(attribute(block + name + QLatin1Char('/') + partition, QStringLiteral("dev")));
            if (number != 0)
                numbers.push_back(number);
        }
        return numbers;
    }
    // The name is no disk, so each disk is searched for a partition of that name: "sdb1" is found
    // as block/sdb/sdb1.
    const QStringList disks = QDir(block).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& candidate : disks) {
        const QString directory = block + candidate + QLatin1Char('/') + name;
        if (attribute(directory, QStringLiteral("partition")).isEmpty())
            continue;
        const quint64 number = parseDeviceNumber(attribute(directory, QStringLiteral("dev")));
        if (number != 0)
            numbers.push_back(number);
        // A partition belongs to one disk, so the search stops even if its number could not be
        // read.
        break;
    }
    return numbers;
}

} // namespace devlib::native::sysfs
