// The storage-device model over the Linux layer's fake roots.

#include "FakeSystem.h"
#include "LogCapture.h"
#include "devlib/StorageDeviceService.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Every test starts with one USB disk, the default sdz with number 259:901, already in the fake
// tree. Tests add partitions and mounts on top of it.
class StorageDeviceModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.isValid());
        fake.exportToThisProcess();
        fake.addUsbDisk({});
    }

    // Moves the first device out of the list and into shared ownership, so that it outlives the
    // temporary service and the list, and can also be handed to makeStorageDeviceFile. Null when
    // nothing is listed, which most tests check before going on.
    std::shared_ptr<devlib::IStorageDeviceInfo> theDisk()
    {
        auto devices = devlib::StorageDeviceService().getAvailableStorageDevices();
        return devices.empty() ? nullptr : std::shared_ptr<devlib::IStorageDeviceInfo>(std::move(devices.front()));
    }

    // Looks in the kernel's real mount table, not in the fake mountinfo. The spaces around the
    // path keep /tmp/a from matching /tmp/ab.
    static bool isMounted(const QString& directory)
    {
        QFile file("/proc/self/mountinfo");
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).contains(" " + directory + " ");
    }

    FakeSystem fake;
};

} // namespace

TEST_F(StorageDeviceModel, DevicesCarryTheirIdentityPartitionsAndVolumes)
{
    fake.addPartition("sdz", "sdz1", 1, "259:902", "ORVIX");
    fake.writeMountinfo({FakeSystem::mountLine(40, "259:902", "/media/orvix", "/dev/sdz1")});
    const auto device = theDisk();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->vid(), DISKPOUR_VENDOR_ID);
    EXPECT_EQ(device->pid(), 0x1234);
    EXPECT_EQ(device->fsPath(), fake.diskPath("sdz"));
    EXPECT_EQ(device->portPath(), "1-2.4");
    EXPECT_EQ(device->deviceNumber(), makedev(259, 901));

    const auto partitions = device->partitions();
    ASSERT_EQ(partitions.size(), 1u);
    EXPECT_EQ(partitions[0]->path(), fake.diskPath("sdz1"));
    EXPECT_EQ(partitions[0]->label(), "ORVIX");
    // The same volume is reached in two ways: through the partition it is on, and through the
    // whole disk, which gathers the volumes of its partitions.
    ASSERT_EQ(partitions[0]->mountpoints().size(), 1u);

    const auto volumes = device->mountpoints();
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_TRUE(volumes[0]->isValid());
    EXPECT_EQ(volumes[0]->path(), "/media/orvix");
}

TEST_F(StorageDeviceModel, FileWithoutVolumesOpensTheDiskStraightAway)
{
    const auto device = theDisk();
    ASSERT_NE(device, nullptr);
    // Making the file object does not touch the disk; the node is opened in open().
    auto file = devlib::StorageDeviceService::makeStorageDeviceFile(device->fsPath(), device);
    EXPECT_EQ(file->fileName(), fake.diskPath("sdz"));
    EXPECT_FALSE(file->isOpen());
    ASSERT_TRUE(file->open(QIODevice::ReadWrite));
    EXPECT_TRUE(file->refersTo(*device));
    EXPECT_EQ(file->write(QByteArray(100, 'x')), 100);
    EXPECT_TRUE(file->sync());
    file->close();
    EXPECT_FALSE(file->isOpen());
    QFile disk(fake.diskPath("sdz"));
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
    // The 100 bytes written are padded with 412 zeros to a block of 512, and the next 88 bytes
    // still hold the disk's old fill: 600 in all.
    EXPECT_EQ(disk.read(600), QByteArray(100, 'x') + QByteArray(412, '\0') + QByteArray(88, char(0xAA)));
}

TEST_F(StorageDeviceModel, OpenStopsAtAVolumeThatStaysMounted)
{
    QTemporaryDir mounted;
    QTemporaryDir notMounted;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "diskpour-test", mounted.path()}), 0);
    }
    // Newest first: the real mount is unmounted, then the other one fails.
    fake.writeMountinfo({FakeSystem::mountLine(40, "259:901", notMounted.path(), "/dev/sdz"),
                         FakeSystem::mountLine(41, "259:901", mounted.path(), "/dev/sdz")});
    const auto device = theDisk();
    ASSERT_NE(device, nullptr);
    auto file = devlib::StorageDeviceService::makeStorageDeviceFile(device->fsPath(), device);
    LogCapture log;
    // As root, the mount on the later line is unmounted first; the earlier line names a plain
    // directory, so its unmount fails and open() gives up before it gets to the raw disk.
    EXPECT_FALSE(file->open(QIODevice::ReadWrite));
    // Without root the first unmount already fails, and the open stops there.
    const QString failing = root ? notMounted.path() : mounted.path();
    EXPECT_TRUE(log.contains("can not unmount:  \"" + failing + "\"")) << log.records().join('\n').toStdString();
    if (!root) {
        EXPECT_FALSE(log.contains(notMounted.path())) << "a volume after the failing one was touched";
    }
    EXPECT_EQ(file->write("abc", 3), -1) << "the raw disk must not be open";
    file->close();
    if (root) {
        EXPECT_FALSE(isMounted(mounted.path())) << "the volume before the failing one stays unmounted";
        // Clears up if the volume is still mounted, so that the temporary directory can be
        // removed. Normally there is nothing left to unmount, and the result is ignored.
        QProcess::execute("umount", {mounted.path()});
    }
}

TEST_F(StorageDeviceModel, FailedMountGivesAnInvalidMountpoint)
{
    fake.addPartition("sdz", "sdz1", 1, "259:902");
    const auto device = theDisk();
    ASSERT_NE(device, nullptr);
    auto partitions = device->partitions();
    ASSERT_EQ(partitions.size(), 1u);
    // The node is not a device, so mount(8) refuses it.
    QFile::remove(fake.diskPath("sdz1"));
    QTemporaryDir target;
    const auto mountpoint = partitions[0]->mount(target.path());
    // A failed mount still returns an object, so callers must ask isValid() and not test for null.
    ASSERT_NE(mountpoint, nullptr);
    EXPECT_FALSE(mountpoint->isValid());
    EXPECT_EQ(mountpoint->path(), "");
}

TEST_F(StorageDeviceModel, LockOfAVolumeThatCannotBeUnmountedIsNotLocked)
{
    QTemporaryDir notMounted;
    // The fake table lists a mount that the kernel doesn't have, so the unmount that lock() tries
    // is bound to fail.
    fake.writeMountinfo({FakeSystem::mountLine(40, "259:901", notMounted.path(), "/dev/sdz")});
    const auto volumes = theDisk()->mountpoints();
    ASSERT_EQ(volumes.size(), 1u);
    auto lock = volumes[0]->lock();
    // Here too the object exists although the lock was not gained, and isLocked() gives the
    // answer. Releasing a lock that was never held leaves it unlocked.
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->isLocked());
    lock->release();
    EXPECT_FALSE(lock->isLocked());
}

// The node's name handed to another disk after the listing: that disk's
// volumes are not touched and its node is not opened.
TEST_F(StorageDeviceModel, NodeHandedToAnotherDiskIsNeitherUnmountedNorOpened)
{
    const auto device = theDisk();
    ASSERT_NE(device, nullptr);
    // Kept under another name, so the new node cannot reuse its inode.
    ASSERT_TRUE(QFile::rename(fake.diskPath("sdz"), fake.diskPath("sdz.old")));
    // The new disk takes over the name sdz but has the number 259:950, while device still carries
    // the recorded 259:901.
    FakeSystem::UsbDisk other;
    other.dev = "259:950";
    other.fill = 'o';
    fake.addUsbDisk(other);
    QTemporaryDir volume;
    fake.writeMountinfo({FakeSystem::mountLine(40, "259:950", volume.path(), "/dev/sdz")});

    auto file = devlib::StorageDeviceService::makeStorageDeviceFile(device->fsPath(), device);
    LogCapture log;
    EXPECT_FALSE(file->open(QIODevice::ReadWrite));
    // The volume is a plain directory, so any attempt to unmount it would fail and log this text.
    // Its absence shows that no attempt was made.
    EXPECT_FALSE(log.contains("can not unmount")) << log.records().join('\n').toStdString();
    EXPECT_TRUE(log.contains("is another disk now"));
    EXPECT_EQ(file->write("abc", 3), -1) << "the raw disk must not be open";
    // The old record's numbers no longer match any mounted volume, so the list is empty even
    // though the name sdz has one now.
    EXPECT_TRUE(device->mountpoints().empty()) << "the other disk's volume is not ours";
}
