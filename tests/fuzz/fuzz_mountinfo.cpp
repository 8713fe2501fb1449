// /proc/self/mountinfo: parsed directly, and read through the device layer
// (its test roots aimed at a temporary tree) for the volumes of a USB disk
// and of its partitions. Rejecting: no mount is read, or no volume of the
// disk is found.
#include "devlib/native/linux/Mountinfo.h"
#include "devlib/native/native.h"
#include "tests/flasher/FakeSystem.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QFile>

#include <sys/sysmacros.h>

namespace native = devlib::native;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FakeSystem* system = [] {
        fuzz::ensureApplication();
        fuzz::silenceQtMessages();
        auto* made = new FakeSystem;
        FakeSystem::UsbDisk disk;
        disk.name = QStringLiteral("sdb");
        disk.dev = QStringLiteral("8:16");
        disk.size = 4096;
        made->addUsbDisk(disk);
        made->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 1, QStringLiteral("8:17"),
                           QStringLiteral("A B"));
        made->addPartition(QStringLiteral("sdb"), QStringLiteral("sdb2"), 2, QStringLiteral("8:18"));
        made->exportToThisProcess();
        return made;
    }();

    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    const auto mounts = native::mountinfo::parse(text);
    fuzz::checkAccepted(!mounts.empty(), "no mount read");
    for (const native::mountinfo::Mount& mount : mounts)
        (void)native::mountinfo::unescape(mount.mountPoint.toUtf8());
    fuzz::writeFile(system->mountinfo(), text);

    const std::vector<native::UsbStorageDeviceEntry> disks = native::requestUsbDeviceList();
    fuzz::check(disks.size() == 1, "the one USB disk is not found");
    const auto inDisk = [](const native::MountpointEntry& entry) { return !entry.path.isNull(); };
    for (const native::MountpointEntry& entry : native::mntptsForDisk(disks.front()))
        fuzz::check(inDisk(entry), "a volume without a path");
    const std::vector<native::MountpointEntry> forDisk = native::mntptsForDisk(disks.front());
    fuzz::checkAccepted(!forDisk.empty(), "no volume of the disk found");
    const std::vector<native::MountpointEntry> first
        = native::mntptsForPartition(system->diskPath(QStringLiteral("sdb1")));
    const std::vector<native::MountpointEntry> second
        = native::mntptsForPartition(system->diskPath(QStringLiteral("sdb2")));
    const std::vector<native::MountpointEntry> whole
        = native::mntptsForPartition(system->diskPath(QStringLiteral("sdb")));
    // The disk's volumes are its own and its partitions', whichever way asked.
    fuzz::check(first.size() + second.size() <= forDisk.size(), "a partition volume that is not the disk's");
    fuzz::check(whole.size() == forDisk.size(), "the disk's volumes differ by the way they are asked");
    (void)native::mntptsForPartition(system->diskPath(QStringLiteral("../sdb")));
    return 0;
}
