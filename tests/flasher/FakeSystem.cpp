/*
 * Builds the directory tree that the device layer reads in place of the real sysfs, /dev and
 * mountinfo. The constructor makes the skeleton; addUsbDisk() and addPlainDisk() add a block
 * device with its node, addPartition() hangs a partition below a disk added earlier, and
 * writeMountinfo() replaces the whole mount list. environment() and exportToThisProcess() hand the
 * three paths to a child or to this process.
 */
#include "FakeSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8() + '\n');
}

} // namespace

FakeSystem::FakeSystem()
{
    QDir(root()).mkpath(QStringLiteral("sys/block"));
    QDir(root()).mkpath(QStringLiteral("dev/disk/by-label"));
    writeMountinfo({});
}

void FakeSystem::addUsbDisk(const UsbDisk& disk)
{
    // Bus 1 and devpath 2.4 give .../usb1/1-2.4. When an attribute is to be absent, the path still
    // needs a part for it: an empty bus becomes 9, an empty devpath the disk's name, as in
    // usb1/1-sdz.
    const QString usbDevice = sysfs()
        + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb%1/%1-%2")
              .arg(disk.busnum.isEmpty() ? QStringLiteral("9") : disk.busnum,
                   disk.devpath.isEmpty() ? disk.name : disk.devpath);
    // The interface directory sits inside the device's: .../1-2.4/1-2.4:1.0/host7/...
    const QString blockDir = usbDevice + QLatin1Char('/') + QFileInfo(usbDevice).fileName()
        + QStringLiteral(":1.0/host7/target7:0:0/7:0:0:0/block/") + disk.name;
    QDir().mkpath(blockDir);
    // The root hub has ids too; the nearest device must win.
    writeText(QFileInfo(usbDevice).path() + QStringLiteral("/idVendor"), QStringLiteral("1d6b"));
    writeText(QFileInfo(usbDevice).path() + QStringLiteral("/idProduct"), QStringLiteral("0002"));
    // Four hex digits with leading zeros, as sysfs has them: 0x781 becomes "0781".
    writeText(usbDevice + QStringLiteral("/idVendor"), QStringLiteral("%1").arg(disk.vid, 4, 16, QLatin1Char('0')));
    writeText(usbDevice + QStringLiteral("/idProduct"), QStringLiteral("%1").arg(disk.pid, 4, 16, QLatin1Char('0')));
    if (!disk.busnum.isEmpty())
        writeText(usbDevice + QStringLiteral("/busnum"), disk.busnum);
    if (!disk.devpath.isEmpty())
        writeText(usbDevice + QStringLiteral("/devpath"), disk.devpath);
    writeText(blockDir + QStringLiteral("/dev"), disk.dev);
    // In 512-byte sectors, as the kernel lists it.
    const qint64 listedSize = disk.listedSize == -2 ? disk.size : disk.listedSize;
    // 8 MiB is listed as 16384 sectors; -1 leaves the file out.
    if (listedSize >= 0)
        writeText(blockDir + QStringLiteral("/size"), QString::number(listedSize / 512));
    // A link into the device tree, as in real sysfs: resolving it leads up through the interface
    // to the USB device and its ids.
    QFile::link(blockDir, sysfs() + QStringLiteral("/block/") + disk.name);

    if (!disk.linkTarget.isEmpty()) {
        QFile::link(disk.linkTarget, diskPath(disk.name));
        return;
    }
    QFile file(diskPath(disk.name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // A sparse file lets a test have a disk of 2 GiB without filling it; any other fill is built
    // in memory first.
    if (disk.fill == 0)
        file.resize(disk.size); // sparse
    else
        file.write(QByteArray(int(disk.size), disk.fill));
}

void FakeSystem::addPartition(const QString& disk, const QString& name, int number, const QString& deviceNumber,
                              const QString& label)
{
    // The path runs through the link in sys/block, so the disk must have been added before; the
    // partition then lands in the disk's real directory.
    const QString directory = sysfs() + QStringLiteral("/block/") + disk + QLatin1Char('/') + name;
    QDir().mkpath(directory);
    writeText(directory + QStringLiteral("/partition"), QString::number(number));
    writeText(directory + QStringLiteral("/dev"), deviceNumber);
    QFile node(diskPath(name));
    node.open(QIODevice::WriteOnly);
    if (!label.isEmpty()) {
        QString encoded = label;
        // udev writes a space in a label as \x20, so "MY DISK" is linked as MY\x20DISK.
        encoded.replace(QLatin1Char(' '), QStringLiteral("\\x20"));
        QFile::link(QStringLiteral("../../") + name, dev() + QStringLiteral("/disk/by-label/") + encoded);
    }
}

void FakeSystem::addPlainDisk(const QString& name, const QString& deviceNumber)
{
    const QString blockDir = sysfs() + QStringLiteral("/devices/pci0000:00/0000:00:05.0/virtio2/block/") + name;
    QDir().mkpath(blockDir);
    writeText(blockDir + QStringLiteral("/dev"), deviceNumber);
    QFile::link(blockDir, sysfs() + QStringLiteral("/block/") + name);
    QFile file(diskPath(name));
    file.open(QIODevice::WriteOnly);
}

void FakeSystem::writeMountinfo(const QStringList& lines)
{
    QFile file(mountinfo());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The root mount is listed even without other lines. Its id, 22, is the parent id that
        // mountLine() puts into its lines.
        file.write("22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n");
        for (const QString& line : lines)
            file.write(line.toUtf8() + '\n');
    }
}

QString FakeSystem::mountLine(int id, const QString& deviceNumber, const QString& directory, const QString& source)
{
    QString escaped = directory;
    // mountinfo separates its fields by spaces, so one inside a path is written as octal \040.
    escaped.replace(QLatin1Char(' '), QStringLiteral("\\040"));
    // The three strings are filled in by one call, so a "%" followed by a digit in a path is not
    // taken for a place marker.
    return QStringLiteral("%1 22 %2 / %3 rw,nosuid shared:%1 - vfat %4 rw,fmask=0022")
        .arg(id)
        .arg(deviceNumber, escaped, source);
}

QStringList FakeSystem::environment() const
{
    return {QStringLiteral("DISKPOUR_TEST_SYSFS=") + sysfs(), QStringLiteral("DISKPOUR_TEST_DEV=") + dev(),
            QStringLiteral("DISKPOUR_TEST_MOUNTINFO=") + mountinfo()};
}

void FakeSystem::exportToThisProcess() const
{
    qputenv("DISKPOUR_TEST_SYSFS", QFile::encodeName(sysfs()));
    qputenv("DISKPOUR_TEST_DEV", QFile::encodeName(dev()));
    qputenv("DISKPOUR_TEST_MOUNTINFO", QFile::encodeName(mountinfo()));
}
