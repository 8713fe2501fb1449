// The Linux device layer over a fake sysfs tree, /dev directory and mountinfo.

#include "FakeSystem.h"
#include "LogCapture.h"
#include "devlib/native/linux/Mountinfo.h"
#include "devlib/native/native.h"
#include "util/AlignedBuffer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace native = devlib::native;

namespace {

// GoogleTest builds a new fixture object for each test, so the disks, partitions and mountinfo
// that one test puts into its FakeSystem are not there for the next.
class LinuxNative : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
        // roots that could not be created.
        ASSERT_TRUE(fake.isValid());
        fake.exportToThisProcess();
    }

    FakeSystem fake;
};

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that, and a failure here leaves this helper but not the
// test that called it. Truncating lets new text replace longer old text, and the bytes are flushed
// when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST_F(LinuxNative, ListsUsbDisksOfEveryVendorAndNothingElse)
{
    // An unchanged UsbDisk is named sdz; the expectations on entries[2] show the port path and
    // size it comes with.
    fake.addUsbDisk({});
    FakeSystem::UsbDisk other;
    other.name = "sdy";
    other.vid = 0x0781;
    other.pid = 0x5567;
    other.busnum = "3";
    other.devpath = "1";
    other.dev = "8:16";
    other.size = 1 << 20;
    fake.addUsbDisk(other);
    // Neither a port path nor a size can be had for this disk. It must still be listed, with an
    // empty port path and a size of -1, rather than be dropped.
    FakeSystem::UsbDisk unreadable;
    unreadable.name = "sdx";
    unreadable.devpath.clear();
    unreadable.dev = "8:32";
    unreadable.listedSize = -1;
    fake.addUsbDisk(unreadable);
    // Would show up as a fourth entry if the listing took disks that are not on USB.
    fake.addPlainDisk("vda", "254:0");

    LogCapture log;
    const auto entries = native::requestUsbDeviceList();
    // Fatal, because the lines below index into the list. The disks were added as sdz, sdy, sdx
    // and come back sorted by name.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].fsPath, fake.diskPath("sdx"));
    EXPECT_EQ(entries[0].portPath, "");
    EXPECT_EQ(entries[0].size, -1);
    EXPECT_EQ(entries[1].fsPath, fake.diskPath("sdy"));
    EXPECT_EQ(entries[1].size, 1 << 20);
    EXPECT_EQ(entries[1].portPath, "3-1");
    EXPECT_EQ(entries[1].vid, 0x0781);
    EXPECT_EQ(entries[1].pid, 0x5567);
    EXPECT_EQ(entries[1].deviceNumber, makedev(8, 16));
    EXPECT_EQ(entries[2].fsPath, fake.diskPath("sdz"));
    EXPECT_EQ(entries[2].portPath, "1-2.4");
    EXPECT_EQ(entries[2].vid, DISKPOUR_VENDOR_ID);
    EXPECT_EQ(entries[2].size, 8 << 20);
    // Exactly one record: sdx, with its cleared devpath, logs the error, while the two disks with
    // good attributes log nothing.
    EXPECT_EQ(log.records().filter("CRITICAL - Unable to get USB port path").size(), 1);
}

TEST_F(LinuxNative, PortPathNeedsWellFormedAttributes)
{
    // A port path is the bus number, a dash and the devpath, so 12 and 1 give 12-1. An empty or
    // non-numeric bus, an empty devpath, a doubled dot or a leading dot makes the whole path
    // empty, never a partial one such as "1-".
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"1", "2.4", "1-2.4"}, {"12", "1", "12-1"}, {"2", "1.10.3", "2-1.10.3"},
        {"", "2", ""},         {"1", "", ""},       {"1", "2..4", ""},
        {"x", "2", ""},        {"1", ".4", ""},
    };
    for (const auto& [busnum, devpath, portPath] : cases) {
        SCOPED_TRACE((busnum + "|" + devpath).toStdString());
        // A separate tree per case keeps the list at one disk. Exporting it takes the place of the
        // fixture's roots for the calls that follow.
        FakeSystem local;
        local.exportToThisProcess();
        FakeSystem::UsbDisk disk;
        disk.busnum = busnum;
        disk.devpath = devpath;
        local.addUsbDisk(disk);
        const auto entries = native::requestUsbDeviceList();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].portPath, portPath);
    }
    // The local trees are gone once the loop ends, so the process is pointed back at the fixture's
    // tree, which still exists.
    fake.exportToThisProcess();
}

TEST_F(LinuxNative, PartitionsInNumberOrderWithLabels)
{
    fake.addUsbDisk({});
    // Added in the order 10, 2, 1 so that the result can't just be the order of creation. Sorting
    // by name would put sdz10 before sdz2, and sorting by device number would put sdz2 (902)
    // before sdz1 (903); the partition number alone gives 1, 2, 10.
    fake.addPartition("sdz", "sdz10", 10, "259:910");
    fake.addPartition("sdz", "sdz2", 2, "259:902", "ORVIX BOOT");
    fake.addPartition("sdz", "sdz1", 1, "259:903");
    const auto partitions = native::devicePartitions(fake.diskPath("sdz"));
    ASSERT_EQ(partitions.size(), 3u);
    EXPECT_EQ(partitions[0].path, fake.diskPath("sdz1"));
    EXPECT_EQ(partitions[1].path, fake.diskPath("sdz2"));
    EXPECT_EQ(partitions[1].label, "ORVIX BOOT");
    EXPECT_EQ(partitions[2].path, fake.diskPath("sdz10"));
    EXPECT_EQ(partitions[0].label, "");
    // A disk that does not exist gives an empty list, not an error the caller must handle.
    EXPECT_TRUE(native::devicePartitions(fake.diskPath("sdq")).empty());
}

TEST_F(LinuxNative, VolumesByDeviceNumberNewestFirst)
{
    fake.addUsbDisk({});
    fake.addPartition("sdz", "sdz1", 1, "259:902");
    fake.addPartition("sdz", "sdz2", 2, "259:903");
    FakeSystem::UsbDisk other;
    other.name = "sdy";
    other.dev = "259:9010"; // shares a prefix with sdz's numbers, not the number
    other.devpath = "3";
    fake.addUsbDisk(other);
    // Five valid mounts and one line that can't be parsed, which must be skipped without losing
    // the others. Number 259:902 appears twice, as a volume can be mounted in two places.
    fake.writeMountinfo({
        FakeSystem::mountLine(40, "259:902", "/media/orvix boot", "/dev/sdz1"),
        FakeSystem::mountLine(41, "259:9010", "/media/other", "/dev/sdy"),
        FakeSystem::mountLine(42, "259:903", "/media/orvix boot/data", "/dev/sdz2"),
        FakeSystem::mountLine(43, "259:901", "/media/whole", "/dev/sdz"),
        FakeSystem::mountLine(44, "259:902", "/srv/bind", "/dev/sdz1"),
        "garbage line",
    });

    // For the whole disk the numbers 259:901, 259:902 and 259:903 count, so four mounts match and
    // 259:9010 stays out. They come back in reverse file order, which puts "/media/orvix
    // boot/data" ahead of "/media/orvix boot": a mount nested in another has to be unmounted
    // first, or the outer one is busy.
    const auto whole = native::mntptsForPartition(fake.diskPath("sdz"));
    QStringList paths;
    for (const auto& entry : whole)
        paths << entry.path;
    EXPECT_EQ(paths, QStringList({"/srv/bind", "/media/whole", "/media/orvix boot/data", "/media/orvix boot"}));

    // For a single partition just its own number counts: both mounts of 259:902, the later one
    // first, and nothing from the disk or its sibling.
    const auto first = native::mntptsForPartition(fake.diskPath("sdz1"));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].path, "/srv/bind");
    EXPECT_EQ(first[1].device, "/dev/sdz1");
    EXPECT_TRUE(native::mntptsForPartition(fake.diskPath("sdq")).empty());
    // A path that climbs out of the device directory gives no volumes, like an unknown disk.
    EXPECT_TRUE(native::mntptsForPartition(fake.dev() + "/../sys").empty());
}

TEST(LinuxMountinfo, ParsesTheKernelsLines)
{
    // The lines carry one, two or no optional fields before the lone dash, so the source can't be
    // found at a fixed column; it has to be looked up after the dash. Octal escapes are decoded,
    // \040 to a space and \134 to a backslash. The line with minor "x" and the line without a dash
    // are dropped, which leaves three of five.
    const QByteArray text
        = "36 35 98:0 /mnt1 /mnt/parent\\040dir rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
          "37 35 8:17 / /media/a\\134b rw shared:2 master:3 - vfat /dev/sdb1 rw\n"
          "38 35 8:18 / /media/c rw - vfat /dev/sdb2 rw\n"
          "39 35 8:x / /media/d rw - vfat /dev/sdb3 rw\n"
          "40 35 8:19 / /media/e rw shared:4\n";
    // The result keeps the order of the text, unlike mntptsForPartition, which returns the newest
    // mount first.
    const auto mounts = devlib::native::mountinfo::parse(text);
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].major, 98u);
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/parent dir");
    EXPECT_EQ(mounts[0].source, "/dev/root");
    EXPECT_EQ(mounts[1].mountPoint, "/media/a\\b");
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[2].source, "/dev/sdb2");
}

TEST_F(LinuxNative, OpensOnlyDisksUnderTheDeviceRoot)
{
    fake.addUsbDisk({});
    // An entry that exists directly under the device root but is neither a disk nor a regular
    // file, so it has to be refused by its type and not by its path.
    const QString fifo = fake.dev() + "/fifo";
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(fake.dev()).mkdir("directory");
    // The first three paths are refused by name: one lies outside the root, one has no name after
    // the slash, one climbs out with "..". The missing file and the directory pass that check and
    // fail in open(2). Texts that begin with a space match the end of a message that has the path
    // in front.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/etc/hostname", "/etc/hostname  is not diskname"},
        {fake.dev() + "/", " is not diskname"},
        {fake.dev() + "/../mountinfo", " is not diskname"},
        {fake.dev() + "/missing", "open(2) : No such file or directory"},
        {fifo, " is not a block device"},
        {fake.dev() + "/directory", "open(2) : Is a directory"},
    };
    for (const auto& [path, warning] : cases) {
        SCOPED_TRACE(path.toStdString());
        LogCapture log;
        EXPECT_EQ(native::io::open(path.toUtf8().constData()), nullptr);
        EXPECT_TRUE(log.contains("WARNING - " + warning) || log.contains(warning))
            << log.records().join('\n').toStdString();
    }
    // The accepted case: a plain file standing in for a disk under the device root opens, so the
    // refusals above don't come from the fake roots themselves.
    EXPECT_NE(native::io::open(fake.diskPath("sdz").toUtf8().constData()), nullptr);
}

TEST_F(LinuxNative, ShortWritesArePaddedToTheBlockAndReadsAtTheEndFail)
{
    FakeSystem::UsbDisk disk;
    disk.size = 8192;
    fake.addUsbDisk(disk);
    const QString path = fake.diskPath("sdz");
    auto handle = native::io::open(path.toUtf8().constData());
    ASSERT_NE(handle, nullptr);

    const QByteArray data(100, 'd');
    // The caller is told 100, the bytes it passed, although a whole block of 512 goes to the disk.
    // The position moves on by the whole block too, so the next write lands at 512 and not at 100.
    EXPECT_EQ(native::io::write(handle.get(), data.constData(), data.size()), 100);
    util::AlignedBuffer block(1024);
    memset(block.data(), 'b', 1024);
    EXPECT_EQ(native::io::write(handle.get(), block.data(), 1024), 1024);
    // Not aligned in memory, a whole block in length.
    const QByteArray unaligned = QByteArray(513, 'u').mid(1);
    EXPECT_EQ(native::io::write(handle.get(), unaligned.constData(), 512), 512);
    EXPECT_TRUE(native::io::sync(handle.get()));

    // Read back through a separate open of the file, so this checks what reached it. The three
    // writes cover 0 to 511, 512 to 1535 and 1536 to 2047.
    const QByteArray bytes = fileBytes(path);
    EXPECT_EQ(bytes.left(100), data);
    EXPECT_EQ(bytes.mid(100, 412), QByteArray(412, '\0'));
    EXPECT_EQ(bytes.mid(512, 1024), QByteArray(1024, 'b'));
    EXPECT_EQ(bytes.mid(1536, 512), QByteArray(512, 'u'));
    // The remaining 6144 bytes still hold the fill pattern, so no write ran past its last block.
    EXPECT_EQ(bytes.mid(2048), QByteArray(8192 - 2048, char(0xAA)));

    char buffer[100];
    ASSERT_TRUE(native::io::seek(handle.get(), 0));
    EXPECT_EQ(native::io::read(handle.get(), buffer, 100), 100);
    EXPECT_EQ(QByteArray(buffer, 100), data);
    // The position is 7936, which leaves 256 bytes: more than the 100 asked for, but less than a
    // block. The read gives 0 and no partial data.
    ASSERT_TRUE(native::io::seek(handle.get(), 8192 - 512 + 256));
    EXPECT_EQ(native::io::read(handle.get(), buffer, 100), 0);

    // Without a handle the transfers return -1, which sets them apart from the 0 at the end of the
    // disk, and seek and sync return false.
    EXPECT_EQ(native::io::write(nullptr, data.constData(), 100), -1);
    EXPECT_EQ(native::io::read(nullptr, buffer, 100), -1);
    EXPECT_FALSE(native::io::seek(nullptr, 0));
    EXPECT_FALSE(native::io::sync(nullptr));
}

TEST_F(LinuxNative, OpenDiskIsRecognisedOnlyWhileItIsTheSameFile)
{
    fake.addUsbDisk({});
    const QString path = fake.diskPath("sdz");
    auto handle = native::io::open(path.toUtf8().constData());
    ASSERT_NE(handle, nullptr);
    // The device number 0 is accepted here because the node is a regular file; for a real block
    // device the same 0 is refused, as the loop device test shows.
    EXPECT_TRUE(native::io::refersTo(handle.get(), path, 0));
    EXPECT_FALSE(native::io::refersTo(nullptr, path, 0));
    // Another disk in its place under the same name.
    const QString other = fake.dev() + "/other";
    // The copy has the same bytes and takes the same name, but it is a different file. The open
    // handle still holds the old one, so comparing names or contents would not notice the change.
    QFile::copy(path, other);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_FALSE(native::io::refersTo(handle.get(), path, 0));
}

// What the search saw decides which volumes are the disk's and whether its
// node still stands for it, not what the name means later.
TEST_F(LinuxNative, VolumesAndNodeAreJudgedByWhatTheSearchRecorded)
{
    fake.addUsbDisk({});
    fake.addPartition("sdz", "sdz1", 1, "259:902");
    const auto entries = native::requestUsbDeviceList();
    ASSERT_EQ(entries.size(), 1u);
    // A copy of the entry as found, held while sysfs, mountinfo and the node change underneath it.
    const native::UsbStorageDeviceEntry recorded = entries[0];
    EXPECT_EQ(recorded.partitionNumbers, std::vector<quint64>{makedev(259, 902)});
    EXPECT_TRUE(native::isRecordedDisk(recorded));

    // The name goes to another disk: new numbers in sysfs, a new node.
    const QString block = fake.sysfs() + "/block/sdz";
    writeFile(block + "/dev", "259:950\n");
    writeFile(block + "/sdz1/dev", "259:951\n");
    // Both lines name /dev/sdz1 as their source, so the device number is the one thing that tells
    // the two volumes apart.
    fake.writeMountinfo({FakeSystem::mountLine(40, "259:951", "/media/other", "/dev/sdz1"),
                         FakeSystem::mountLine(41, "259:902", "/media/ours", "/dev/sdz1")});
    // Created beside the old node and then renamed over it. Both files exist at the same time, so
    // the new one can't be given the old one's inode.
    const QString fresh = fake.dev() + "/sdz.new";
    writeFile(fresh, QByteArray(4096, 'n'));
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(fake.diskPath("sdz")).constData()), 0);

    // mntptsForDisk goes by the recorded 259:902 and finds our volume, while mntptsForPartition
    // looks the name up again, gets 259:951 and finds the other disk's.
    const auto volumes = native::mntptsForDisk(recorded);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].path, "/media/ours");
    EXPECT_EQ(native::mntptsForPartition(fake.diskPath("sdz")).front().path, "/media/other");
    LogCapture log;
    EXPECT_FALSE(native::isRecordedDisk(recorded));
    EXPECT_TRUE(log.contains("\"" + fake.diskPath("sdz") + "\"  is another disk now"))
        << log.records().join('\n').toStdString();
    // A new search records the new node and is accepted, so the refusal above comes from the old
    // record and not from the node.
    EXPECT_TRUE(native::isRecordedDisk(native::requestUsbDeviceList().at(0)));

    QFile::remove(fake.diskPath("sdz"));
    EXPECT_FALSE(native::isRecordedDisk(recorded));
    native::UsbStorageDeviceEntry unknown = recorded;
    // With a device number of 0 the disk counts as unknown and has no volumes, even though the
    // record still lists partition 259:902, which is mounted.
    unknown.deviceNumber = 0;
    EXPECT_TRUE(native::mntptsForDisk(unknown).empty());
}

TEST_F(LinuxNative, ForcedUnmountOfARealVolume)
{
    LogCapture log;
    QTemporaryDir volume;
    // This part runs for every user. A null result means that nothing was unmounted.
    EXPECT_EQ(native::umount(volume.path()), nullptr) << "not a mount point";
    EXPECT_TRUE(log.contains("can not unmount:  \"" + volume.path() + "\""));
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "diskpour-test", volume.path()}) != 0)
        GTEST_SKIP() << "tmpfs could not be mounted";
    EXPECT_NE(native::umount(volume.path()), nullptr);
    // Checked against the kernel's real mount table and not the fake one, since the tmpfs was
    // really mounted.
    EXPECT_FALSE(QString::fromLatin1(fileBytes("/proc/self/mountinfo")).contains(volume.path()));
}

TEST_F(LinuxNative, LoopDeviceIsRecognisedByItsDeviceNumber)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    QTemporaryDir work;
    const QString backing = work.filePath("backing.bin");
    QFile file(backing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(1 << 20));
    file.close();
    QProcess losetup;
    // losetup picks a free loop device and prints its name, which is read from its output below.
    losetup.start("losetup", {"--find", "--show", backing});
    if (!losetup.waitForFinished(20000) || losetup.exitCode() != 0)
        GTEST_SKIP() << "losetup failed";
    const QString loop = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    // Detaches the loop device on every way out of the test, failed assertions included. It is
    // declared before handle, so it is destroyed after it, and the disk is closed before the
    // detach.
    struct Detach {
        QString loop;
        ~Detach() { QProcess::execute("losetup", {"--detach", loop}); }
    } detach{loop};
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(loop).constData(), &status), 0);

    FakeSystem::UsbDisk disk;
    // The fake sdz points at the real loop device, and its sysfs number is set to that device's
    // own number so that the listing and the node agree.
    disk.linkTarget = loop;
    disk.dev = QStringLiteral("%1:%2").arg(major(status.st_rdev)).arg(minor(status.st_rdev));
    fake.addUsbDisk(disk);
    auto handle = native::io::open(fake.diskPath("sdz").toUtf8().constData());
    ASSERT_NE(handle, nullptr);
    // For a block device the number must match exactly: one higher is refused, and so is 0.
    EXPECT_TRUE(native::io::refersTo(handle.get(), fake.diskPath("sdz"), status.st_rdev));
    EXPECT_FALSE(native::io::refersTo(handle.get(), fake.diskPath("sdz"), status.st_rdev + 1));
    EXPECT_FALSE(native::io::refersTo(handle.get(), fake.diskPath("sdz"), 0));
    const auto entries = native::requestUsbDeviceList();
    ASSERT_EQ(entries.size(), 1u);
    // Passes while handle still holds the disk exclusively, so checking a record does not need an
    // exclusive open of its own.
    EXPECT_TRUE(native::isRecordedDisk(entries[0]));
    native::UsbStorageDeviceEntry other = entries[0];
    other.deviceNumber += 1;
    EXPECT_FALSE(native::isRecordedDisk(other));
    // Exclusive: a second open of the same block device fails while it is held.
    EXPECT_EQ(native::io::open(fake.diskPath("sdz").toUtf8().constData()), nullptr);
}
