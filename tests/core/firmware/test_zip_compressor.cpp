#include "core/firmware/impl/ZipCompressor.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <unistd.h>

using core::impl::ZipCompressor;

namespace {

using fwtest::unzipEntry;
using fwtest::zipEntries;
using fwtest::zipTestPasses;

class ZipCompressorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        logs = work.filePath("logs");
        for (const char* dir : {"logs/run1", "logs/run2/sub", "logs/.hidden-dir"})
            ASSERT_TRUE(QDir().mkpath(work.filePath(dir)));
        files = {
            {"run1/gui-session.log", fwtest::patternBytes(100000, 1)},
            {"run2/Flasher 1.log", QByteArray(70000, 'f')},
            {"run2/sub/deep.json", "[]"},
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
    ASSERT_EQ(compressor.compress(logs, destination), destination);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(zipTestPasses(destination));

    const QStringList entries = zipEntries(destination);
    QStringList sorted = entries;
    sorted.sort();
    EXPECT_EQ(sorted,
              QStringList({"run1/", "run1/gui-session.log", "run2/", "run2/Flasher 1.log", "run2/sub/",
                           "run2/sub/deep.json", "top.log"}));
    // A directory's entry comes before everything below it, subdirectories before files.
    EXPECT_LT(entries.indexOf("run2/"), entries.indexOf("run2/sub/"));
    EXPECT_LT(entries.indexOf("run2/sub/deep.json"), entries.indexOf("run2/Flasher 1.log"));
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
    EXPECT_EQ(compressor.compress(logs, QString()), work.filePath("logs.zip"));
    EXPECT_TRUE(zipTestPasses(work.filePath("logs.zip")));

    const QString single = compressor.compress(logs + "/run1/gui-session.log", work.filePath("one.zip"));
    ASSERT_EQ(single, work.filePath("one.zip"));
    EXPECT_EQ(zipEntries(single), QStringList{"gui-session.log"});
    EXPECT_EQ(unzipEntry(single, "gui-session.log"), files[0].second);
}

TEST_F(ZipCompressorTest, ArchiveInsideThePackedTreeIsNotPackedIntoItself)
{
    const QString destination = logs + "/export.zip";
    ASSERT_TRUE(fwtest::writeFile(destination, "an older export"));
    ZipCompressor compressor;
    ASSERT_EQ(compressor.compress(logs, destination), destination);
    EXPECT_TRUE(zipTestPasses(destination));
    const QStringList entries = zipEntries(destination);
    EXPECT_FALSE(entries.contains("export.zip"));
    for (const QString& entry : entries)
        EXPECT_FALSE(entry.contains(".part")) << entry.toStdString();
    EXPECT_EQ(entries.size(), 7);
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
    std::vector<Case> cases = {
        {work.filePath("missing"), destination, {work.filePath("missing") + " doesn't exist"}},
        {logs, work.filePath("no/such/dir/export.zip"), {"Couldn't create zip file"}},
    };
    const QString unreadable = logs + "/run1/gui-session.log";
    if (geteuid() != 0) {
        // Root reads any file, so this case only holds for a normal user.
        cases.push_back(
            {logs, destination, {"Couldn't open " + unreadable + " for reading", "Failed to compress " + logs}});
    }
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    for (const Case& c : cases) {
        ZipCompressor compressor;
        QSignalSpy errors(&compressor, &ZipCompressor::errorOccurred);
        EXPECT_TRUE(compressor.compress(c.source, c.destination).isEmpty());
        QStringList texts;
        for (const auto& arguments : errors)
            texts << arguments.first().toString();
        EXPECT_EQ(texts, c.errors);
        EXPECT_EQ(fwtest::readFile(destination), "an older export");
        EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.zip"});
    }
    QFile::setPermissions(unreadable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(ZipCompressorTest, StopIsSilentAndLeavesNoArchive)
{
    const QString destination = work.filePath("export.zip");
    ASSERT_TRUE(fwtest::writeFile(destination, "an older export"));
    ZipCompressor compressor;
    QSignalSpy errors(&compressor, &ZipCompressor::errorOccurred);
    compressor.setStopRequested(true);
    QFuture<QString> future = QtConcurrent::run([&] { return compressor.compress(logs, destination); });
    future.waitForFinished(); // started by run() itself, so it cannot run inline here
    EXPECT_TRUE(future.result().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(fwtest::readFile(destination), "an older export");
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"export.zip"});
}

} // namespace
