/*
 * Runs ZipCompressor on a small tree and checks the returned path, the error signals, the entries
 * with their content, and what lies beside the archive afterwards. Most checks follow a direct
 * call of compress, whose result and errors are complete when it returns. Failure and stop tests
 * first put an older file at the destination and require it to survive. For unreadable sources the
 * work may move to a forked child that has given up root, and for a growing file a second thread
 * appends while the compressor reads.
 */
#include "core/firmware/impl/ZipCompressor.h"

#include "support/TestFiles.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using core::impl::ZipCompressor;

namespace {

using fwtest::unzipEntry;
using fwtest::zipEntries;
using fwtest::zipTestPasses;

// Builds a new tree for each test. files lists exactly the regular files that must be packed; the
// hidden ones are written but not listed, so packing them would show up as surplus entries.
class ZipCompressorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        logs = work.filePath("logs");
        // mkpath also creates missing parents, so run2/sub brings run2 with it.
        for (const char* dir : {"logs/run1", "logs/run2/sub", "logs/.hidden-dir"})
            ASSERT_TRUE(QDir().mkpath(work.filePath(dir)));
        files = {
            {"run1/gui-session.log", fwtest::patternBytes(100000, 1)},
            {"run2/Flasher 1.log", QByteArray(70000, 'f')},
            {"run2/sub/deep.json", "[]"},
            // Larger than what is deflated in one piece.
            {"run2/sub/large.log", fwtest::patternBytes(3 << 20, 2)},
            {"top.log", "top"},
        };
        for (const auto& [name, content] : files)
            ASSERT_TRUE(fwtest::writeFile(logs + "/" + name, content));
        ASSERT_TRUE(fwtest::writeFile(logs + "/.hidden", "secret"));
        ASSERT_TRUE(fwtest::writeFile(logs + "/.hidden-dir/x.log", "secret"));
    }

    QTemporaryDir work;
    QString logs;
    std::vector<std::pair<QString, QByteArray>> files;
};

TEST_F(ZipCompressorTest, PacksTheTreeRelativeToItsRoot)
{
    ZipCompressor compressor;
    QSignalSpy errors(&compressor, &ZipCompressor::errorOccurred);
    const QString destination = work.filePath("export.zip");
    // On success compress returns the destination; an empty string means that no archive was made.
    ASSERT_EQ(compressor.compress(logs, destination), destination);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(zipTestPasses(destination));

    const QStringList entries = zipEntries(destination);
    // Only the copy is sorted: the full list is compared without regard to order, while the checks
    // below need the archive's own order.
    QStringList sorted = entries;
    sorted.sort();
    EXPECT_EQ(sorted,
              QStringList({"run1/", "run1/gui-session.log", "run2/", "run2/Flasher 1.log", "run2/sub/",
                           "run2/sub/deep.json", "run2/sub/large.log", "top.log"}));
    // A directory's entry comes before everything below it, subdirectories before files.
    EXPECT_LT(entries.indexOf("run2/"), entries.indexOf("run2/sub/"));
    EXPECT_LT(entries.indexOf("run2/sub/deep.json"), entries.indexOf("run2/Flasher 1.log"));
    // The root follows the same rule, so its only visible file comes after both run directories.
    EXPECT_EQ(entries.last(), "top.log");
    for (const auto& [name, content] : files)
        EXPECT_EQ(unzipEntry(destination, name), content) << name.toStdString();
    // Nothing but the archive beside it.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.zip"});
}

TEST_F(ZipCompressorTest, DefaultDestinationAndSingleFiles)
{
    ZipCompressor compressor;
    EXPECT_EQ(compressor.extension(), "zip");
    // With no destination the archive goes beside the source, under its name plus the extension:
    // logs becomes logs.zip.
    EXPECT_EQ(compressor.compress(logs, QString()), work.filePath("logs.zip"));
    EXPECT_TRUE(zipTestPasses(work.filePath("logs.zip")));

    const QString single = compressor.compress(logs + "/run1/gui-session.log", work.filePath("one.zip"));
    ASSERT_EQ(single, work.filePath("one.zip"));
    // A single file is packed under its bare name, without run1/ and without an entry for a
    // directory.
    EXPECT_EQ(zipEntries(single), QStringList{"gui-session.log"});
    EXPECT_EQ(unzipEntry(single, "gui-session.log"), files[0].second);
}

TEST_F(ZipCompressorTest, ArchiveInsideThePackedTreeIsNotPackedIntoItself)
{
    const QString destination = logs + "/export.zip";
    // The old archive is already in the tree when the walk starts, so it has to be left out by its
    // path, not just because it did not exist yet.
    ASSERT_TRUE(fwtest::writeFile(destination, "an older export"));
    ZipCompressor compressor;
    ASSERT_EQ(compressor.compress(logs, destination), destination);
    EXPECT_TRUE(zipTestPasses(destination));
    const QStringList entries = zipEntries(destination);
    EXPECT_FALSE(entries.contains("export.zip"));
    for (const QString& entry : entries)
        EXPECT_FALSE(entry.contains(".part")) << entry.toStdString();
    // Three directories (run1/, run2/, run2/sub/) and the five files.
    EXPECT_EQ(entries.size(), 8);
}

TEST_F(ZipCompressorTest, FailuresLeaveNoArchiveAndKeepAnOldOne)
{
    const QString destination = work.filePath("export.zip");
    ASSERT_TRUE(fwtest::writeFile(destination, "an older export"));
    struct Case {
        QString source;
        QString destination;
        QStringList errors;
    };
    // The first case fails on its source, the second on its output, whose directory does not
    // exist. In the second case the older export is at another path and must simply stay as it is.
    const std::vector<Case> cases = {
        {work.filePath("missing"), destination, {work.filePath("missing") + " doesn't exist"}},
        {logs, work.filePath("no/such/dir/export.zip"), {"Couldn't create zip file"}},
    };
    for (const Case& c : cases) {
        ZipCompressor compressor;
        QSignalSpy errors(&compressor, &ZipCompressor::errorOccurred);
        EXPECT_TRUE(compressor.compress(c.source, c.destination).isEmpty());
        QStringList texts;
        for (const auto& arguments : errors)
            texts << arguments.first().toString();
        // The whole list is compared, so an additional error signal fails the test as well as a
        // missing one.
        EXPECT_EQ(texts, c.errors);
        EXPECT_EQ(fwtest::readFile(destination), "an older export");
        // QDir::Hidden makes a leftover work file visible here, even one whose name starts with a
        // dot.
        EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.zip"});
    }
}

// Root reads everything, so as root the compression runs in a child that
// has become the test user (VANTREL_TEST_USER); as anyone else, here.
// Returns the compression's result and error texts, one per line.
QStringList compressAsTestUser(const QString& source, const QString& destination, const QString& ownedTree)
{
    // Shared by the direct call and the child, so both give the same form: "result: " with the
    // path, which is empty after a failure, then the errors in the order they were emitted.
    const auto compress = [&] {
        ZipCompressor compressor;
        QStringList lines;
        QObject::connect(&compressor, &ZipCompressor::errorOccurred, [&](const QString& text) { lines << text; });
        // compress has finished before prepend is called, so the errors are already in the list
        // and the result goes in front of them.
        lines.prepend("result: " + compressor.compress(source, destination));
        return lines;
    };
    if (geteuid() != 0)
        return compress();

    const QByteArray user = qEnvironmentVariable("VANTREL_TEST_USER", "vantrel-test").toLocal8Bit();
    const passwd* entry = getpwnam(user.constData());
    if (!entry) {
        ADD_FAILURE() << "user " << user.constData() << " is missing (scripts/test.sh makes it)";
        return {};
    }
    // getpwnam returns a pointer to storage that a later lookup may overwrite, so the two ids are
    // copied out at once.
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    // The child must reach the tree and write beside it.
    QDirIterator it(ownedTree, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    // The iterator returns only what is below ownedTree, so the directory itself needs its own
    // call.
    EXPECT_EQ(chown(QFile::encodeName(ownedTree).constData(), uid, gid), 0);
    // lchown changes a link itself and not the file it points to.
    while (it.hasNext())
        EXPECT_EQ(lchown(QFile::encodeName(it.next()).constData(), uid, gid), 0);

    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        int status = 1;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. If any step fails, compress is not run and the status stays 1, so the test
        // cannot pass by reading the files as root.
        if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && geteuid() == uid) {
            const QByteArray text = compress().join('\n').toUtf8();
            status = write(channel[1], text.constData(), size_t(text.size())) == text.size() ? 0 : 1;
        }
        // Ends the child here. Returning would let it carry on with the test run as a second
        // process, and would destroy the fixture's temporary directory under the parent.
        _exit(status);
    }
    // While the parent held this end open, read would not report the end of the data after the
    // child had closed its own, and the loop would wait for the timeout.
    close(channel[1]);
    QByteArray text;
    // poll gets a new 30 seconds in each round, so the limit is on the silence between two pieces
    // of output, not on the whole run.
    pollfd readable{channel[0], POLLIN, 0};
    char buffer[4096];
    // Bounded: a child that hangs fails the test instead of holding it.
    while (poll(&readable, 1, 30000) == 1) {
        const ssize_t count = read(channel[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, int(count));
    }
    close(channel[0]);
    int status = -1;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not run as " << user.constData();
    // Undoes the child's join, so the caller gets the same list as from a direct call. If nothing
    // was received, the list holds one empty string.
    return QString::fromUtf8(text).split('\n');
}

// What cannot be read fails the whole compression, a directory as a file:
// a directory left out would look like one that had nothing in it.
TEST_F(ZipCompressorTest, UnreadableFileOrDirectoryFailsTheCompression)
{
    struct Case {
        const char* name;
        QString path;
    };
    const std::vector<Case> cases = {
        {"file", logs + "/run1/gui-session.log"},
        {"directory", logs + "/run2/sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString destination = work.filePath("export.zip");
        ASSERT_TRUE(fwtest::writeFile(destination, "an older export"));
        // Kept so that the path can be opened again for the next case, for the final check and for
        // the removal of the temporary directory.
        const QFile::Permissions before = QFile::permissions(c.path);
        // Clears the owner's bits too, as the test user will own the file and could otherwise
        // still read it.
        ASSERT_TRUE(QFile::setPermissions(c.path, {}));
        // Hands over the whole work directory and not just logs, because the archive is created
        // beside logs.
        const QStringList lines = compressAsTestUser(logs, destination, work.path());
        ASSERT_TRUE(QFile::setPermissions(c.path, before));
        EXPECT_EQ(lines,
                  QStringList({"result: ", "Couldn't open " + c.path + " for reading", "Failed to compress " + logs}));
        EXPECT_EQ(fwtest::readFile(destination), "an older export");
        EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.zip"});
    }
    // The check reaches its case: readable again, the same tree packs.
    EXPECT_EQ(compressAsTestUser(logs, work.filePath("export.zip"), work.path()),
              QStringList{"result: " + work.filePath("export.zip")});
    EXPECT_TRUE(zipTestPasses(work.filePath("export.zip")));
}

// A file that grows while it is packed is taken as it was when it was
// opened: following it, the export could last as long as its writer writes.
TEST_F(ZipCompressorTest, GrowingFileIsPackedAsItWasWhenOpened)
{
    const QString growing = logs + "/run1/growing.log";
    // Large enough that packing it takes far longer than the append below.
    const QByteArray start = fwtest::patternBytes(32 << 20, 11);
    const QByteArray more = fwtest::patternBytes(4 << 20, 12);
    ASSERT_TRUE(fwtest::writeFile(growing, start));
    // Opened before the watch is added, so this open does not count as the compressor's.
    QFile appender(growing);
    ASSERT_TRUE(appender.open(QIODevice::Append));
    // The append follows the compressor's own open of the file.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(growing).constData(), IN_OPEN), 0);
    std::atomic_bool appended{false};
    // Waits up to 60 seconds for the file to be opened and then appends. If no open is seen,
    // appended stays false and the test fails instead of passing without any growth.
    std::thread writer([&] {
        pollfd opened{watch, POLLIN, 0};
        if (poll(&opened, 1, 60000) != 1)
            return;
        // Without the flush, bytes could stay in QFile's buffer and reach the file only after the
        // packing.
        appended = appender.write(more) == more.size() && appender.flush();
    });
    ZipCompressor compressor;
    const QString destination = work.filePath("export.zip");
    const QString result = compressor.compress(logs, destination);
    // Must come before the close, as the thread polls this descriptor, and before appended is
    // read, which is final only then.
    writer.join();
    close(watch);
    ASSERT_TRUE(appended) << "the compressor's open was not seen";
    ASSERT_EQ(result, destination);
    // Shows that the file really grew, from 32 to 36 MiB, while the packed copy has to remain at
    // 32.
    EXPECT_EQ(fwtest::readFile(growing).size(), start.size() + more.size());
    const QByteArray packed = unzipEntry(destination, "run1/growing.log");
    EXPECT_EQ(packed.size(), start.size());
    // Compared as a bool, so a failure does not print 32 MiB of bytes.
    EXPECT_TRUE(packed == start) << "not the file as it was when opened";
}

TEST_F(ZipCompressorTest, StopIsSilentAndLeavesNoArchive)
{
    const QString destination = work.filePath("export.zip");
    ASSERT_TRUE(fwtest::writeFile(destination, "an older export"));
    ZipCompressor compressor;
    QSignalSpy errors(&compressor, &ZipCompressor::errorOccurred);
    // Set before compress starts, so the outcome does not depend on timing; compress has to
    // respect a request that is already there and must not clear it on entry.
    compressor.setStopRequested(true);
    QFuture<QString> future = QtConcurrent::run([&] { return compressor.compress(logs, destination); });
    future.waitForFinished(); // started by run() itself, so it cannot run inline here
    // The result is empty as after a failure; the missing error signal is what tells a stop from
    // one.
    EXPECT_TRUE(future.result().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(fwtest::readFile(destination), "an older export");
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.zip"});
}

} // namespace
