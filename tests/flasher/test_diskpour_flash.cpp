// Flash through the real (test build of the) program onto a fake USB disk: a
// regular file, or as root a loop device, behind a fake sysfs tree.

#include "ChildProcess.h"
#include "DiskpourHarness.h"
#include "FakeSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The default FakeSystem::UsbDisk sits on bus 1 at devpath 2.4, so addUsbDisk({}) puts its disk at
// exactly this port.
const QString kPort = QStringLiteral("1-2.4");
constexpr qint64 kBlock = 512;
// Sparse, and long enough that a copy is still running a few seconds on.
constexpr qint64 kLongImage = qint64(2) << 30;

// The seed comes from the size, so a failure can be repeated with the same bytes. Two images of
// equal size would also be equal: a test that must tell two images apart has to give them
// different sizes.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator generator(quint32(size) + 7);
    for (char& byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

// 100 becomes (100 + 511) / 512 * 512 = 512, while 512 and 0 stay as they are.
qint64 roundUp(qint64 size)
{
    return (size + kBlock - 1) / kBlock * kBlock;
}

// The disk holds the image, zeros to the next block and its old bytes after.
void expectWritten(const QByteArray& disk, const QByteArray& image, char oldFill)
{
    // Checked first, so that the slices below lie within the disk. A failure here leaves only this
    // helper, not the test that called it.
    ASSERT_GE(disk.size(), roundUp(image.size()));
    // Compared as a bool, so that a mismatch prints one line and not megabytes of data.
    EXPECT_TRUE(disk.left(image.size()) == image) << "image bytes differ";
    // An image of 3 MiB + 123 bytes ends 123 bytes into its last block, so 512 - 123 = 389 zeros
    // must follow it.
    EXPECT_EQ(disk.mid(image.size(), int(roundUp(image.size()) - image.size())),
              QByteArray(int(roundUp(image.size()) - image.size()), '\0'));
    const QByteArray after = disk.mid(int(roundUp(image.size())));
    EXPECT_EQ(after, QByteArray(after.size(), oldFill)) << "bytes after the last block changed";
}

// gtest builds a new fixture for each test, so no test sees the disk or program of another. The
// members are destroyed in reverse order: the program is ended first, and only then do the fake
// system and the work directory go.
class DiskpourFlash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_work.isValid());
        ASSERT_TRUE(_fake.isValid());
    }

    // The program is told to watch this test process as its parent. Returns once the service has
    // logged its port, so a test can call it right away. The fake disks may still be changed
    // afterwards, but the environment is fixed from here on.
    bool startProgram(QStringList environment = {}, QStringList arguments = {})
    {
        environment << _fake.environment();
        arguments << "--parent" << QString::number(getpid());
        return _program.start({DISKPOUR_TEST_BIN, arguments, environment, _work.path()});
    }

    // A second call with the same name replaces the content of the first.
    QString image(const QString& name, const QByteArray& content)
    {
        const QString path = _work.filePath(name);
        writeAll(path, content);
        return path;
    }

    QTemporaryDir _work;
    FakeSystem _fake;
    DiskpourHarness _program;
};

struct ImageCase {
    const char* name;
    qint64 size;
};

} // namespace

// One program takes all four images in turn, so each job must also start afresh from the outcome
// of the one before.
TEST_F(DiskpourFlash, WritesTheImageByteForByteWithProgress)
{
    _fake.addUsbDisk({});
    ASSERT_TRUE(startProgram());
    const QString disk = _fake.diskPath("sdz");
    const std::vector<ImageCase> cases = {
        {"whole chunks", 4 << 20},
        {"unaligned tail", (3 << 20) + 123},
        {"shorter than a block", 100},
        {"one block", 512},
    };
    for (const ImageCase& imageCase : cases) {
        SCOPED_TRACE(imageCase.name);
        // Filled again for each case: otherwise the bytes after a short image would be those of
        // the previous image and not the 0xAA that expectWritten() looks for.
        writeAll(disk, QByteArray(8 << 20, char(0xAA)));
        const QByteArray content = randomBytes(imageCase.size);
        const QString path = image("image.img", content);

        // Shared with the poller, hence atomic. The vector needs no lock: only the poller touches
        // it until the join, and only this thread after it.
        std::atomic<bool> done{false};
        std::vector<int> seen;
        std::thread poller([&] {
            bool reset = false; // the record still shows the previous job until Flash resets it
            while (!done) {
                servicemessages::Status status;
                if (_program.status(&status).ok()) {
                    reset = reset || status.result().empty();
                    if (reset)
                        seen.push_back(status.progress());
                }
                std::this_thread::sleep_for(2ms);
            }
        });
        servicemessages::Status reply;
        const grpc::Status answer = _program.flash(kPort, path, &reply);
        // The poller is stopped and joined before the first ASSERT below. An ASSERT returns from
        // the test, and destroying a thread that is still joinable would terminate the whole
        // process.
        done = true;
        poller.join();

        ASSERT_TRUE(answer.ok()) << answer.error_message();
        EXPECT_EQ(reply.result(), "Flashing completed successfully");
        EXPECT_EQ(reply.error(), "");
        EXPECT_EQ(reply.progress(), 100);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "progress went backwards";
        for (int percent : seen)
            EXPECT_TRUE(percent >= 0 && percent <= 100);
        expectWritten(readAll(disk), content, char(0xAA));

        // The outcome must stay readable through GetStatus after the Flash call has returned.
        servicemessages::Status after;
        ASSERT_TRUE(_program.status(&after).ok());
        EXPECT_EQ(after.result(), "Flashing completed successfully");
        EXPECT_EQ(after.progress(), 100);
    }
    EXPECT_TRUE(_program.log().contains(" - INFO - 100\n"));
    EXPECT_TRUE(_program.log().contains(QStringLiteral("\"fsPath: %1\"").arg(disk)));
    EXPECT_TRUE(_program.log().contains("\"gRPC Flash(port=1-2.4) call\""));
}

// With no bytes to copy there is no step that could raise the progress, so success comes with
// progress 0, not 100.
TEST_F(DiskpourFlash, EmptyImageSucceedsAndLeavesTheDiskAlone)
{
    _fake.addUsbDisk({});
    ASSERT_TRUE(startProgram());
    servicemessages::Status reply;
    const grpc::Status answer = _program.flash(kPort, image("empty.img", QByteArray()), &reply);
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(reply.result(), "Flashing completed successfully");
    EXPECT_EQ(reply.progress(), 0);
    EXPECT_EQ(readAll(_fake.diskPath("sdz")), QByteArray(8 << 20, char(0xAA)));
}

TEST_F(DiskpourFlash, NoDeviceAtThePortIsNotFound)
{
    // The one USB disk is at 1-3 instead of 1-2.4, and the plain disk has no USB device above it,
    // so neither matches the port.
    FakeSystem::UsbDisk elsewhere;
    elsewhere.devpath = "3";
    _fake.addUsbDisk(elsewhere);
    _fake.addPlainDisk("vda", "254:0");
    // Cuts the search short; the device never turns up, so the call lasts as long as the search
    // may.
    ASSERT_TRUE(startProgram({"DISKPOUR_TEST_SEARCH_TIMEOUT_MS=300"}));
    servicemessages::Status reply;
    const grpc::Status answer = _program.flash(kPort, image("a.img", "data"), &reply);
    EXPECT_EQ(answer.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(answer.error_message(), "Can't find storage device");
    servicemessages::Status status;
    ASSERT_TRUE(_program.status(&status).ok());
    EXPECT_EQ(status.error(), "Can't find storage device");
    EXPECT_EQ(status.progress(), 0);
    EXPECT_TRUE(_program.log().contains("\"Flasher failed result message: Can't find storage device\""));
}

TEST_F(DiskpourFlash, OtherVendorsDiskIsSkippedOnEveryTry)
{
    // At the right port, so only the vendor id can be the reason for passing it over.
    FakeSystem::UsbDisk foreign;
    foreign.vid = 0x0781;
    foreign.pid = 0x5567;
    _fake.addUsbDisk(foreign);
    // 300 ms in steps of 100 ms: tries at 0, 100 and 200 ms.
    ASSERT_TRUE(startProgram({"DISKPOUR_TEST_SEARCH_TIMEOUT_MS=300"}));
    servicemessages::Status reply;
    const grpc::Status answer = _program.flash(kPort, image("a.img", "data"), &reply);
    EXPECT_EQ(answer.error_code(), grpc::StatusCode::NOT_FOUND);
    // Counting the record shows that the device is looked at again on each try, not remembered as
    // unsuitable.
    EXPECT_EQ(_program.countInLog("\"Skip 0781:5567 device due to Quabo vid mismatch\""), 3);
    EXPECT_EQ(readAll(_fake.diskPath("sdz")), QByteArray(8 << 20, char(0xAA)));
}

// A disk whose port path could not be read has none; an empty request must not
// pick it, and must not wait for the search time either.
TEST_F(DiskpourFlash, EmptyPortPathMatchesNothingAtOnce)
{
    FakeSystem::UsbDisk unreadable;
    // Without the devpath attribute the program cannot build a port path for this disk, which must
    // not make it equal to the empty path in the request.
    unreadable.devpath.clear();
    _fake.addUsbDisk(unreadable);
    ASSERT_TRUE(startProgram());
    const auto started = std::chrono::steady_clock::now();
    servicemessages::Status reply;
    const grpc::Status answer = _program.flash(QString(), image("a.img", "data"), &reply);
    // The search time is not shortened here, so the full 20 s would apply. Staying below 3 s shows
    // that the program did not search until the time ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(answer.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(answer.error_message(), "Can't find storage device");
    EXPECT_EQ(readAll(_fake.diskPath("sdz")), QByteArray(8 << 20, char(0xAA)));
}

// An image larger than the device is refused before anything is unmounted
// or written; one that fills it exactly is written; a device whose size is
// not listed is written as before, with a warning.
TEST_F(DiskpourFlash, ImageLargerThanTheDeviceIsRefusedUntouched)
{
    // The default size of the fake disk, which the cases below count from: kDisk + kBlock is
    // 8389120 bytes against 8388608.
    constexpr qint64 kDisk = 8 << 20;
    struct Case {
        const char* name;
        qint64 listedSize; // FakeSystem::UsbDisk::listedSize
        qint64 image;
        QString error; // empty: written
    };
    const std::vector<Case> cases = {
        {"a block larger", -2, kDisk + kBlock,
         QString("Flashing Failed: the image (%1 bytes) is larger than the device (%2 bytes)")
             .arg(kDisk + kBlock)
             .arg(kDisk)},
        {"a byte larger", -2, kDisk + 1,
         QString("Flashing Failed: the image (%1 bytes) is larger than the device (%2 bytes)")
             .arg(kDisk + 1)
             .arg(kDisk)},
        {"exactly the device", -2, kDisk, {}},
        // The size is listed smaller than the file behind it, which takes it.
        {"size not listed", -1, kDisk + kBlock, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        FakeSystem fake;
        FakeSystem::UsbDisk disk;
        disk.listedSize = c.listedSize;
        fake.addUsbDisk(disk);
        // A volume that would stay mounted: any unmount try shows in the log.
        const QString volume = work.filePath("volume");
        // Only the refused cases get the volume. In the others the program has to open the disk,
        // and a volume that cannot be unmounted would make that fail.
        if (!c.error.isEmpty()) {
            QDir().mkpath(volume);
            fake.addPartition("sdz", "sdz1", 1, "259:902");
            fake.writeMountinfo({FakeSystem::mountLine(40, "259:902", volume, "/dev/sdz1")});
        }
        DiskpourHarness program;
        // Each case has its own fake system, whose paths reach the program through its
        // environment, so each needs its own program too.
        ASSERT_TRUE(program.start(
            {DISKPOUR_TEST_BIN, {"--parent", QString::number(getpid())}, fake.environment(), work.path()}));
        const QByteArray content = randomBytes(c.image);
        const QString path = work.filePath("image.img");
        writeAll(path, content);

        servicemessages::Status reply;
        const grpc::Status answer = program.flash(kPort, path, &reply);
        servicemessages::Status status;
        ASSERT_TRUE(program.status(&status).ok());
        if (c.error.isEmpty()) {
            ASSERT_TRUE(answer.ok()) << answer.error_message();
            EXPECT_TRUE(readAll(fake.diskPath("sdz")).left(int(c.image)) == content);
            // The warning belongs to the unlisted size alone; the image that fits exactly must be
            // written without it.
            EXPECT_EQ(program.countInLog("writing without comparing it with the image"), c.listedSize == -1 ? 1 : 0);
            continue;
        }
        EXPECT_EQ(answer.error_code(), grpc::StatusCode::ABORTED);
        EXPECT_EQ(QString::fromStdString(answer.error_message()), c.error);
        // The refusal is reported twice, as the error of the call and in the status record, and
        // both must carry the same text.
        EXPECT_EQ(QString::fromStdString(status.error()), c.error);
        EXPECT_EQ(status.progress(), 0);
        // All 8 MiB still hold 0xAA, so not even the part of the image that would have fitted was
        // written.
        EXPECT_EQ(readAll(fake.diskPath("sdz")), QByteArray(int(kDisk), char(0xAA)));
        EXPECT_EQ(program.countInLog("can not unmount"), 0) << "an unmount was tried";
        EXPECT_EQ(program.countInLog("\"fsPath: "), 1) << "no retry of a refused image";
    }
}

// The same program serves all four paths, so each refusal must also leave it able to take the next
// call.
TEST_F(DiskpourFlash, ImageThatIsNoRegularFileIsRefused)
{
    _fake.addUsbDisk({});
    ASSERT_TRUE(startProgram());
    const QString fifo = _work.filePath("fifo");
    // Opening a fifo for reading normally blocks until a writer comes, and none ever does here.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(_work.path()).mkdir("directory");
    const std::vector<std::pair<const char*, QString>> cases = {
        {"missing", _work.filePath("missing.img")},
        {"directory", _work.filePath("directory")},
        {"fifo without a writer", fifo},
        {"empty path", QString()},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        servicemessages::Status reply;
        // A program stuck in such an open would run into these 15 s, and the code would be
        // DEADLINE_EXCEEDED instead of UNKNOWN.
        const grpc::Status answer = _program.flash(kPort, path, &reply, 15s);
        EXPECT_EQ(answer.error_code(), grpc::StatusCode::UNKNOWN);
        EXPECT_EQ(answer.error_message(), "Can't open image file");
        servicemessages::Status status;
        ASSERT_TRUE(_program.status(&status).ok());
        EXPECT_EQ(status.error(), "Can't open image file");
    }
    EXPECT_EQ(readAll(_fake.diskPath("sdz")), QByteArray(8 << 20, char(0xAA)));
}

TEST_F(DiskpourFlash, VolumeThatStaysMountedKeepsTheDiskClosed)
{
    _fake.addUsbDisk({});
    _fake.addPartition("sdz", "sdz1", 1, "259:902");
    // Listed as mounted, but nothing is mounted there: the unmount fails.
    QDir(_work.path()).mkdir("volume");
    // The number is that of sdz1, which ties the mount to the disk being flashed.
    _fake.writeMountinfo({FakeSystem::mountLine(40, "259:902", _work.filePath("volume"), "/dev/sdz1")});
    ASSERT_TRUE(startProgram({"DISKPOUR_TEST_OPEN_TIMEOUT_MS=600"}));
    servicemessages::Status reply;
    const grpc::Status answer = _program.flash(kPort, image("a.img", randomBytes(4096)), &reply);
    // Nothing may be written while a volume of the disk is still listed as mounted, so the failed
    // unmounts end in a failed open.
    EXPECT_EQ(answer.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(answer.error_message(), "Can't open device file");
    // Tries at 0 and 300 ms.
    EXPECT_EQ(_program.countInLog(QStringLiteral("can not unmount:  \"%1\"").arg(_work.filePath("volume"))), 2);
    EXPECT_EQ(readAll(_fake.diskPath("sdz")), QByteArray(8 << 20, char(0xAA)));
}

namespace {

// Starts a long flash on a thread and waits until it has made progress.
struct LongFlash {
    // The thread keeps references to the program and the image path, so both must outlive this
    // object. The constructor returns when progress shows or after 30 s, and the caller has to
    // check progressed.
    LongFlash(DiskpourHarness& program, const QString& image)
        : thread([&program, image, this] { answer = program.flash(kPort, image, &reply); })
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            servicemessages::Status status;
            if (program.status(&status).ok() && status.progress() > 0) {
                // A copy first seen at 100 percent is already over, and nothing would be left to
                // interrupt. The flag then stays false, and the test fails with that reason
                // instead of a misleading one.
                progressed = status.progress() < 100;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    // Covers a test that leaves early through an ASSERT, where the thread would otherwise be
    // destroyed while joinable.
    ~LongFlash()
    {
        if (thread.joinable())
            thread.join();
    }

    bool progressed = false;
    servicemessages::Status reply;
    grpc::Status answer;
    // Declared last on purpose: members are initialized in this order, and the thread writes reply
    // and answer as soon as it runs.
    std::thread thread;
};

} // namespace

// Shutdown must stop a running copy, not wait for its end. The client still gets a proper answer,
// and the program exits with 0.
TEST_F(DiskpourFlash, ShutdownDuringACopyCancelsIt)
{
    FakeSystem::UsbDisk disk;
    disk.size = kLongImage;
    disk.fill = 0;
    _fake.addUsbDisk(disk);
    ASSERT_TRUE(startProgram());
    const QString path = image("big.img", QByteArray());
    // Grows the empty file to 2 GiB of zeros without using that room; the copy still has to read
    // and write all of it.
    ASSERT_TRUE(QFile::resize(path, kLongImage));

    LongFlash flash(_program, path);
    ASSERT_TRUE(flash.progressed) << "the copy ended before it could be cancelled";
    EXPECT_TRUE(_program.shutdown().ok());
    // The answer is written by the thread, so it may be read only after the join.
    flash.thread.join();
    EXPECT_EQ(flash.answer.error_code(), grpc::StatusCode::ABORTED);
    EXPECT_EQ(flash.answer.error_message(), "Flashing Cancelled");
    EXPECT_EQ(_program.process().waitForExit(10s), 0);
    // The cancelled copy lets the server finish by itself, so the forced way out must not appear
    // in the log.
    EXPECT_FALSE(_program.log().contains("Force shutdown server"));
}

TEST_F(DiskpourFlash, ParentGoneDuringACopyEndsTheProgramWithinTwoSeconds)
{
    FakeSystem::UsbDisk disk;
    disk.size = kLongImage;
    disk.fill = 0;
    _fake.addUsbDisk(disk);
    StandInParent parent;
    // Not startProgram(), which would name this test process as the parent.
    ASSERT_TRUE(_program.start(
        {DISKPOUR_TEST_BIN, {"--parent", QString::number(parent.pid())}, _fake.environment(), _work.path()}));
    const QString path = image("big.img", QByteArray());
    ASSERT_TRUE(QFile::resize(path, kLongImage));

    LongFlash flash(_program, path);
    ASSERT_TRUE(flash.progressed) << "the copy ended before the parent could go";
    parent.kill();
    // The promised two seconds and half a second of slack for a busy machine.
    EXPECT_EQ(_program.process().waitForExit(2500ms), 0);
    flash.thread.join();
    EXPECT_EQ(flash.answer.error_code(), grpc::StatusCode::ABORTED);
    EXPECT_EQ(flash.answer.error_message(), "Flashing Cancelled");
    // Unlike a requested shutdown, the loss of the parent does take the forced way, and exactly
    // once.
    EXPECT_EQ(_program.countInLog("Force shutdown server"), 1);
}

namespace {

// A loop device over a file of 16 MiB of 0x5C, detached when it goes.
struct LoopDevice {
    // With --find --show, losetup picks a free device and prints its node, such as /dev/loop0. If
    // it fails, the node stays empty, the number cannot be read either, and isValid() is false.
    explicit LoopDevice(const QString& backingPath)
        : backing(backingPath)
    {
        writeAll(backing, QByteArray(16 << 20, char(0x5C)));
        QProcess losetup;
        losetup.start("losetup", {"--find", "--show", backing});
        if (losetup.waitForFinished(20000) && losetup.exitCode() == 0)
            node = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        number = QString::fromLatin1(readAll("/sys/class/block/" + QFileInfo(node).fileName() + "/dev")).trimmed();
    }
    ~LoopDevice()
    {
        // Runs before the fixture removes the backing file, since the device is a local of the
        // test.
        if (!node.isEmpty())
            QProcess::execute("losetup", {"--detach", node});
    }
    bool isValid() const { return !node.isEmpty() && !number.isEmpty(); }

    QString backing;
    QString node;
    QString number; // major:minor
};

} // namespace

// As root: loop devices over files as real block devices. The disk that sysfs
// lists at the port must be the very one opened, compared by device number.
TEST_F(DiskpourFlash, WritesALoopDeviceOnlyWhenItIsTheListedDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    LoopDevice loop(_work.filePath("backing.bin"));
    if (!loop.isValid())
        GTEST_SKIP() << "losetup failed";

    // The refused case goes first: it expects the backing file to hold nothing but 0x5C, which the
    // second pass overwrites.
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "the listed disk" : "another disk behind the node");
        FakeSystem fake;
        FakeSystem::UsbDisk disk;
        disk.linkTarget = loop.node;
        const QStringList number = loop.number.split(':');
        // For a device 7:3 the fake sysfs then lists 7:4, while opening the node still yields 7:3.
        disk.dev = listed ? loop.number : number[0] + ":" + QString::number(number[1].toInt() + 1);
        fake.addUsbDisk(disk);
        QTemporaryDir directory;
        DiskpourHarness program;
        // An open time of 0 leaves a single try, so the refusal is logged once and the test does
        // not wait for retries.
        ASSERT_TRUE(program.start({DISKPOUR_TEST_BIN,
                                   {"--parent", QString::number(getpid())},
                                   fake.environment() << "DISKPOUR_TEST_OPEN_TIMEOUT_MS=0",
                                   directory.path()}));

        // The last block holds 321 bytes of the image, so 512 - 321 = 191 zeros must fill it on
        // the real block device.
        const QByteArray content = randomBytes((3 << 20) + 321);
        servicemessages::Status reply;
        const grpc::Status answer = program.flash(kPort, image("image.img", content), &reply);
        if (listed) {
            ASSERT_TRUE(answer.ok()) << answer.error_message() << "\n" << program.log().toStdString();
            EXPECT_EQ(reply.result(), "Flashing completed successfully");
            // Read through the backing file, which shows what reached the device without opening
            // the device itself.
            expectWritten(readAll(loop.backing), content, char(0x5C));
        } else {
            EXPECT_EQ(answer.error_code(), grpc::StatusCode::UNKNOWN);
            EXPECT_EQ(answer.error_message(), "Can't open device file");
            // Refused before anything is unmounted or opened: the node is not
            // the disk the search found.
            EXPECT_EQ(program.countInLog("\"fsPath: "), 1);
            EXPECT_EQ(program.countInLog("is another disk now"), 1);
            EXPECT_EQ(readAll(loop.backing), QByteArray(16 << 20, char(0x5C)));
        }
    }
}

// As root: an image one block larger than a loop device leaves every byte of
// it as it was.
TEST_F(DiskpourFlash, ImageLargerThanALoopDeviceLeavesItUntouched)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop devices need root";
    LoopDevice loop(_work.filePath("backing.bin"));
    if (!loop.isValid())
        GTEST_SKIP() << "losetup failed";
    // The kernel lists the size in 512-byte sectors: 32768 of them are the 16 MiB of the backing
    // file.
    const qint64 size
        = QString::fromLatin1(readAll("/sys/class/block/" + QFileInfo(loop.node).fileName() + "/size")).toLongLong()
        * 512;
    ASSERT_EQ(size, 16 << 20);
    FakeSystem::UsbDisk disk;
    disk.linkTarget = loop.node;
    disk.dev = loop.number;
    // With a link target no disk file is made, so this value only sets the size listed in the fake
    // sysfs.
    disk.size = size;
    _fake.addUsbDisk(disk);
    ASSERT_TRUE(startProgram());

    servicemessages::Status reply;
    // One block too many is 16777728 bytes against 16777216.
    const grpc::Status answer = _program.flash(kPort, image("image.img", randomBytes(size + kBlock)), &reply);
    EXPECT_EQ(answer.error_code(), grpc::StatusCode::ABORTED);
    EXPECT_EQ(QString::fromStdString(answer.error_message()),
              QString("Flashing Failed: the image (%1 bytes) is larger than the device (%2 bytes)")
                  .arg(size + kBlock)
                  .arg(size));
    EXPECT_EQ(readAll(loop.backing), QByteArray(16 << 20, char(0x5C)));
}

// As root: a disk that fails its writes (a file on a full tmpfs) while it stays
// plugged in is tried five times from the start, then reported.
TEST_F(DiskpourFlash, WriteErrorIsRetriedWhileTheDeviceStays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    QTemporaryDir small;
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "diskpour-test", small.path()}) != 0)
        GTEST_SKIP() << "tmpfs could not be mounted";
    // Declared after the temporary directory and so destroyed before it: the tmpfs is unmounted
    // first, then its mount point is removed. It also runs when an ASSERT leaves the test early.
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute("umount", {path}); }
    } unmount{small.path()};
    const QString backing = small.filePath("disk.bin");
    QFile file(backing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(8 << 20)); // sparse, larger than its room
    // An open file would keep the tmpfs busy and make the unmount at the end fail.
    file.close();
    FakeSystem::UsbDisk disk;
    // The listed size stays at the default 8 MiB, so the 4 MiB image passes the size check and
    // fails only when the 1 MiB of the tmpfs is used up, about a quarter of the way in.
    disk.linkTarget = backing;
    _fake.addUsbDisk(disk);
    ASSERT_TRUE(startProgram());

    servicemessages::Status reply;
    const grpc::Status answer = _program.flash(kPort, image("image.img", randomBytes(4 << 20)), &reply);
    EXPECT_EQ(answer.error_code(), grpc::StatusCode::ABORTED);
    EXPECT_EQ(answer.error_message(), "Flashing Failed: write error");
    // Each attempt starts over and gets past 10 percent before the room runs out.
    EXPECT_EQ(_program.countInLog(" - INFO - 10\n"), 5);
    // One call in the log for five attempts: the retries happen inside the service, not through
    // new requests.
    EXPECT_EQ(_program.countInLog("\"gRPC Flash(port=1-2.4) call\""), 1);
}

namespace {

// A volume listed as mounted that cannot be unmounted keeps every open try of
// the disk failing until the test lets it go.
struct StuckVolume {
    // The directory is an ordinary one with nothing mounted on it, so each unmount fails although
    // mountinfo lists it. The object keeps a reference to the fake system, which must outlive it.
    StuckVolume(FakeSystem& system, const QString& mountDirectory, const QString& disk = "sdz",
                const QString& number = "259:902")
        : fake(system)
        , directory(mountDirectory)
    {
        QDir().mkpath(directory);
        fake.addPartition(disk, disk + "1", 1, number);
        fake.writeMountinfo({FakeSystem::mountLine(40, number, directory, "/dev/" + disk + "1")});
    }
    // Leaves only the root mount in the list, so the next try finds nothing to unmount and can go
    // on to open the disk.
    void release() { fake.writeMountinfo({}); }
    QString unmountRecord() const { return QStringLiteral("can not unmount:  \"%1\"").arg(directory); }

    FakeSystem& fake;
    QString directory;
};

} // namespace

// B is queued behind A, and B's client gives up while A runs: B must not
// overwrite what A wrote, nor replace A's outcome.
TEST_F(DiskpourFlash, QueuedFlashWhoseClientLeftWritesNothing)
{
    _fake.addUsbDisk({});
    StuckVolume volume(_fake, _work.filePath("volume"));
    ASSERT_TRUE(startProgram());
    // The different sizes give different content. The second image is also the longer one, so
    // writing it would change bytes beyond the end of the first and could not go unnoticed.
    const QByteArray first = randomBytes((3 << 20) + 77);
    const QString firstPath = image("first.img", first);
    const QString secondPath = image("second.img", randomBytes(5 << 20));

    servicemessages::Status firstReply;
    grpc::Status firstAnswer;
    std::thread firstCall([&] { firstAnswer = _program.flash(kPort, firstPath, &firstReply); });
    // The record proves that the first call is inside the service and stuck at its open, so the
    // second one can only queue behind it.
    ASSERT_TRUE(_program.waitForLog(volume.unmountRecord(), 10s));

    servicemessages::Status secondReply;
    // The deadline of 1 s ends the second call on the client's side while it waits, well within
    // the 8 s for which the first goes on trying to open the disk.
    const grpc::Status secondAnswer = _program.flash(kPort, secondPath, &secondReply, 1s);
    EXPECT_EQ(secondAnswer.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    volume.release();
    firstCall.join();
    ASSERT_TRUE(firstAnswer.ok()) << firstAnswer.error_message();

    // The queued call takes the lock after the first one and gives up there.
    ASSERT_TRUE(_program.waitForLog("\"gRPC Flash(port=1-2.4) call\"", 1s));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The queued call logs its record only when its turn comes, so it has to be waited for;
    // without that the checks below could run before it did anything.
    while (_program.countInLog("\"gRPC Flash(port=1-2.4) call\"") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(_program.countInLog("\"gRPC Flash(port=1-2.4) call\""), 2);
    servicemessages::Status status;
    ASSERT_TRUE(_program.status(&status).ok());
    EXPECT_EQ(status.result(), "Flashing completed successfully");
    EXPECT_EQ(status.error(), "");
    EXPECT_EQ(status.progress(), 100);
    EXPECT_TRUE(_program.shutdown().ok());
    // After the exit nothing can write to the disk or the log any more, which makes the checks
    // that follow final.
    EXPECT_EQ(_program.process().waitForExit(10s), 0);

    EXPECT_EQ(_program.countInLog("\"fsPath: "), 2) << "the queued call searched";
    // Giving up a call whose client has left must not be recorded as a failed flash.
    EXPECT_FALSE(_program.log().contains("Flasher failed result message"));
    expectWritten(readAll(_fake.diskPath("sdz")), first, char(0xAA));
}

// A client that gives up while its call searches for the device or retries
// its open frees the service within a step; the next call runs at once.
TEST_F(DiskpourFlash, AbandonedSearchOrOpenReleasesTheLockAtOnce)
{
    // The first round asks for port 1-9, where there is no disk, and is abandoned in the search.
    // The second asks for 1-3, whose volume stays mounted, and is abandoned in the open tries.
    for (const bool searching : {true, false}) {
        SCOPED_TRACE(searching ? "search" : "open");
        QTemporaryDir work;
        FakeSystem fake;
        // This disk stays free of mounts, so the call that follows the abandoned one has something
        // to flash.
        fake.addUsbDisk({});
        FakeSystem::UsbDisk stuck;
        stuck.name = "sdy";
        stuck.devpath = "3";
        stuck.dev = "259:910";
        fake.addUsbDisk(stuck);
        StuckVolume volume(fake, work.filePath("volume"), "sdy", "259:911");
        DiskpourHarness program;
        // The service's full waits: 20 s of search, 8 s of open tries.
        ASSERT_TRUE(program.start(
            {DISKPOUR_TEST_BIN, {"--parent", QString::number(getpid())}, fake.environment(), work.path()}));
        const QString path = work.filePath("image.img");
        const QByteArray content = randomBytes(1 << 20);
        writeAll(path, content);

        servicemessages::Status reply;
        const grpc::Status abandoned = program.flash(searching ? "1-9" : "1-3", path, &reply, 1s);
        EXPECT_EQ(abandoned.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
        // The clock starts when the client has left, 1 s into the call. A service that went on
        // would be busy for 19 s more in the search or 7 s more in the open tries, so a bound of 6
        // s catches both.
        const auto gaveUp = std::chrono::steady_clock::now();
        EXPECT_TRUE(program.waitForLog("\"Flasher failed result message: Flashing Cancelled\"", 3s))
            << program.log().toStdString();
        const grpc::Status next = program.flash(kPort, path, &reply, 20s);
        EXPECT_LT(std::chrono::steady_clock::now() - gaveUp, 6s) << "the search takes 20 s, the open tries 8 s";
        ASSERT_TRUE(next.ok()) << next.error_message();
        expectWritten(readAll(fake.diskPath("sdz")), content, char(0xAA));
        if (!searching) {
            // With a try every 300 ms, the 1 s until the client leaves allows about four, while
            // the full 8 s would make about 27.
            EXPECT_LE(program.countInLog(volume.unmountRecord()), 8) << "open tries went on";
            EXPECT_EQ(readAll(fake.diskPath("sdy")), QByteArray(8 << 20, char(0xAA)));
        }
        EXPECT_TRUE(program.shutdown().ok());
        EXPECT_EQ(program.process().waitForExit(10s), 0);
    }
}

// During the open tries the node's name goes to another disk: its volumes
// stay mounted and neither disk is written.
TEST_F(DiskpourFlash, NodeHandedToAnotherDiskUnmountsNothing)
{
    _fake.addUsbDisk({});
    StuckVolume ours(_fake, _work.filePath("ours"));
    // The open tries last 2 s, and the exchange of the disks below has to happen while they go on.
    ASSERT_TRUE(startProgram({"DISKPOUR_TEST_OPEN_TIMEOUT_MS=2000"}));
    servicemessages::Status reply;
    grpc::Status answer;
    std::thread call([&] { answer = _program.flash(kPort, image("image.img", randomBytes(1 << 20)), &reply); });
    // The search has found the disk and the open tries have begun, so the exchange hits the
    // program between two tries.
    ASSERT_TRUE(_program.waitForLog(ours.unmountRecord(), 10s));

    // Node first: from then on no try may take the name for our disk.
    ASSERT_TRUE(QFile::rename(_fake.diskPath("sdz"), _fake.diskPath("sdz.old")));
    // Same name and same port as before, so addUsbDisk() rewrites the number in the same sysfs
    // directory to 259:950 and makes a new file for the node.
    FakeSystem::UsbDisk other;
    other.dev = "259:950";
    other.fill = 'o';
    _fake.addUsbDisk(other);
    const QString theirs = _work.filePath("theirs");
    QDir().mkpath(theirs);
    // Written directly because the partition's directory and node already exist; only its number
    // changes, from 259:902 to 259:951.
    writeAll(_fake.sysfs() + "/block/sdz/sdz1/dev", "259:951\n");
    // Now a volume of the new disk is the one listed as mounted. A program that went by the name
    // sdz alone would try to unmount it.
    _fake.writeMountinfo({FakeSystem::mountLine(41, "259:951", theirs, "/dev/sdz1")});
    call.join();

    EXPECT_EQ(answer.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(answer.error_message(), "Can't open device file");
    // A try to unmount the volume would leave its path in the log, whether or not it worked.
    EXPECT_FALSE(_program.log().contains(theirs)) << _program.log().toStdString();
    EXPECT_TRUE(_program.log().contains(QStringLiteral("\"%1\"  is another disk now").arg(_fake.diskPath("sdz"))));
    EXPECT_EQ(readAll(_fake.diskPath("sdz")), QByteArray(8 << 20, 'o'));
    EXPECT_EQ(readAll(_fake.diskPath("sdz.old")), QByteArray(8 << 20, char(0xAA)));
}

// A hundredth of the image per chunk: the records and the progress stay one
// per ten percent and one per percent, as with small chunks.
TEST_F(DiskpourFlash, LargeImageReportsEveryTenthPercentOnce)
{
    // At 100 MiB a hundredth of the image is 1 MiB, so each chunk moves the progress by one
    // percent.
    constexpr qint64 kSize = qint64(100) << 20;
    FakeSystem::UsbDisk disk;
    // The extra 1 MiB past the image shows whether the copy stops where it should; with a fill of
    // 0 it must read as zeros at the end.
    disk.size = kSize + (1 << 20);
    disk.fill = 0;
    _fake.addUsbDisk(disk);
    ASSERT_TRUE(startProgram());
    const QByteArray content = randomBytes(kSize);
    const QString path = image("large.img", content);

    std::atomic<bool> done{false};
    std::vector<int> seen;
    std::thread poller([&] {
        // This is the program's first job, so there is no earlier record to skip, unlike in the
        // test that flashes several images in a row.
        while (!done) {
            servicemessages::Status status;
            if (_program.status(&status).ok())
                seen.push_back(status.progress());
            std::this_thread::sleep_for(1ms);
        }
    });
    servicemessages::Status reply;
    const grpc::Status answer = _program.flash(kPort, path, &reply);
    done = true;
    poller.join();
    ASSERT_TRUE(answer.ok()) << answer.error_message();
    EXPECT_EQ(reply.progress(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "progress went backwards";

    QStringList percents;
    // The multiline option lets $ match at the end of each line, so only records that consist of a
    // bare number are taken.
    static const QRegularExpression record(QStringLiteral(" - INFO - (\\d+)$"), QRegularExpression::MultilineOption);
    for (auto match = record.globalMatch(_program.log()); match.hasNext();)
        percents << match.next().captured(1);
    // Comparing the whole list finds a missing, a repeated and a misplaced record alike.
    EXPECT_EQ(percents, QStringList({"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
    const QByteArray written = readAll(_fake.diskPath("sdz"));
    EXPECT_TRUE(written.left(int(kSize)) == content) << "image bytes differ";
    EXPECT_EQ(written.mid(int(kSize)), QByteArray(1 << 20, '\0'));
}
