// sysfs as the device search reads it: a USB disk whose attributes (ids, bus
// number, port path, device numbers, partitions and labels) are fuzzed, in a
// temporary tree that the test roots point at. Rejecting: the disk is not
// found, or found without its port path.
#include "devlib/native/linux/Sysfs.h"
#include "devlib/native/native.h"
#include "tests/flasher/FakeSystem.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace native = devlib::native;

namespace {

// A name the fake tree can hold as one path segment.
QString segment(const QByteArray& bytes, const QString& fallback)
{
    // Anything but lower-case letters and digits is dropped, so "S-d/b1" becomes "db1"; the
    // fallback is used only when nothing is left.
    QString name;
    for (const char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            name += QLatin1Char(c);
    }
    return name.isEmpty() ? fallback : name.left(20);
}

// Rewrites every file of that name below root, except those in a "/usb" path at most five slashes
// deeper than root. With a root of two slashes, such a path is rewritten only from eight slashes
// on.
void overwrite(const QString& root, const QString& fileName, const QByteArray& bytes)
{
    // Links to directories are not followed, which keeps the walk from looping through a tree that
    // links back into itself.
    QDirIterator it(root, {fileName}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The root hub's ids stay.
        if (!path.contains(QStringLiteral("/usb")) || path.count(QLatin1Char('/')) > root.count(QLatin1Char('/')) + 5)
            fuzz::writeFile(path, bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::prepareProcess();

    fuzz::Input input(data, size);
    // The tree is new for each input and must be exported before the first native call, which
    // would otherwise look elsewhere.
    FakeSystem system;
    system.exportToThisProcess();
    FakeSystem::UsbDisk disk;
    disk.name = segment(input.chunk(8), QStringLiteral("sdb"));
    QString busnum = QString::fromUtf8(input.chunk(12));
    QString devpath = QString::fromUtf8(input.chunk(16));
    // Slashes become underscores and one leading dot is cut, so "../1" ends as "._1". Raw text,
    // slashes included, can still reach these attributes through the last overwrite below.
    busnum.replace(QLatin1Char('/'), QLatin1Char('_'));
    devpath.replace(QLatin1Char('/'), QLatin1Char('_'));
    disk.busnum = busnum.startsWith(QLatin1Char('.')) ? busnum.mid(1) : busnum;
    disk.devpath = devpath.startsWith(QLatin1Char('.')) ? devpath.mid(1) : devpath;
    disk.dev = QString::fromUtf8(input.chunk(24));
    disk.size = 512;
    disk.fill = 0;
    system.addUsbDisk(disk);
    const QByteArray vendor = input.chunk(12);
    const QByteArray product = input.chunk(12);
    // An empty chunk leaves the ids that the fake disk was created with.
    if (!vendor.isEmpty())
        overwrite(system.sysfs() + QStringLiteral("/devices"), QStringLiteral("idVendor"), vendor);
    if (!product.isEmpty())
        overwrite(system.sysfs() + QStringLiteral("/devices"), QStringLiteral("idProduct"), product);
    const int partitions = int(input.number(4));
    for (int i = 0; i < partitions; ++i) {
        // Without usable bytes the first partition of "sdb" is "sdb1"; fuzzed names may repeat.
        const QString name = disk.name + segment(input.chunk(6), QString::number(i + 1));
        // The shift brings in numbers no real partition has: a draw of 3 gives -1, a draw of 4
        // gives 0.
        const int number = int(input.number(40)) - 4;
        const QString deviceNumber = QString::fromUtf8(input.chunk(24));
        QString label = QString::fromUtf8(input.chunk(24));
        // The escaped form is how udev writes a slash in a label's link name; "." and ".." cannot
        // name an entry, so they are cleared.
        label.replace(QLatin1Char('/'), QStringLiteral("\\x2f"));
        if (label == QLatin1String(".") || label == QLatin1String(".."))
            label.clear();
        system.addPartition(disk.name, name, number, deviceNumber, label);
    }
    // This disk is not on USB, so listing it as well would break the limit of one disk below.
    if (input.byte() & 1)
        system.addPlainDisk(disk.name + QStringLiteral("v"), QStringLiteral("252:0"));
    // The rest is the raw text of one attribute of the disk.
    const QByteArray rest = input.rest();
    // The first byte picks the attribute and the others become its text: byte 5 picks "devpath".
    // The cast matters where char is signed, as 0xC9 would be -55 and give index -3.
    static const char* const kAttributes[] = {"busnum", "devpath", "dev", "partition"};
    if (!rest.isEmpty())
        overwrite(system.sysfs() + QStringLiteral("/devices"), QLatin1String(kAttributes[uint8_t(rest[0]) % 4]),
                  rest.mid(1));

    static const QRegularExpression portPath(QStringLiteral("^[0-9]+-[0-9]+(\\.[0-9]+)*$"));
    const std::vector<native::UsbStorageDeviceEntry> disks = native::requestUsbDeviceList();
    // Finding none is allowed, since fuzzed attributes can hide the disk.
    fuzz::check(disks.size() <= 1, "more USB disks than there are");
    fuzz::checkAccepted(disks.size() == 1 && !disks.front().portPath.isEmpty(), "the disk or its port path not found");
    for (const native::UsbStorageDeviceEntry& entry : disks) {
        fuzz::check(entry.fsPath == system.diskPath(disk.name), "a disk at another node", entry.fsPath);
        fuzz::check(entry.portPath.isEmpty() || portPath.match(entry.portPath).hasMatch(), "a malformed port path",
                    entry.portPath);
        // A partition must be a direct child of the device root; the slash in the prefix also
        // keeps out a sibling such as "dev2".
        for (const native::PartitionEntry& partition : native::devicePartitions(entry.fsPath)) {
            fuzz::check(partition.path.startsWith(system.dev() + QLatin1Char('/'))
                            && !partition.path.mid(system.dev().size() + 1).contains(QLatin1Char('/')),
                        "a partition outside the device root", partition.path);
        }
        (void)native::mntptsForDisk(entry);
        (void)native::isRecordedDisk(entry);
        (void)native::mntptsForPartition(entry.fsPath);
    }
    return 0;
}
