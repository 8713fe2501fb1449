#include "tests/support/QtPrinters.h"

#include "core/shell/RunTempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void touch(const QString& path, const QByteArray& content = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

mode_t modeOf(const QString& path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// The id of a process that has ended.
qint64 deadPid()
{
    QProcess process;
    process.start("/bin/true", QStringList{});
    process.waitForFinished(10000);
    return process.processId() > 0 ? process.processId() : 999999999;
}

QStringList entries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class RunTempDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_root.isValid());
        _base = _root.filePath("cache/Quabo/vantrel/temp");
    }

    // A run directory as a run that died would leave it: its lock names a gone process.
    void plantDeadRun(const QString& name)
    {
        const QString dir = _base + "/" + name;
        ASSERT_TRUE(QDir().mkpath(dir));
        touch(dir + "/firmware.img");
        touch(dir + "/run.lock",
              QByteArray::number(deadPid()) + "\nvantrel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }

    QTemporaryDir _root;
    QString _base;
};

TEST_F(RunTempDirTest, EachRunHasAPrivateDirectoryThatGoesWithIt)
{
    auto runDir = core::RunTempDir::create(_base);
    ASSERT_TRUE(runDir);
    const QString path = runDir->path();
    EXPECT_EQ(QFileInfo(path).absolutePath(), _base);
    EXPECT_EQ(modeOf(path), 0700u);
    EXPECT_EQ(modeOf(_base), 0700u);
    EXPECT_TRUE(QFile::exists(path + "/run.lock"));
    touch(path + "/index.json");

    runDir.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(_base)) << "an empty base goes too";
}

TEST_F(RunTempDirTest, OnlyDirectoriesOfDeadRunsAreRemoved)
{
    ASSERT_TRUE(QDir().mkpath(_base));
    plantDeadRun("run-dead1");
    plantDeadRun("run-dead2");
    // Being made by a run that has not taken its lock yet.
    ASSERT_TRUE(QDir().mkpath(_base + "/run-nolock"));
    touch(_base + "/run-nolock/firmware.img");
    // Held by a living run.
    ASSERT_TRUE(QDir().mkpath(_base + "/run-live"));
    QLockFile liveLock(_base + "/run-live/run.lock");
    ASSERT_TRUE(liveLock.tryLock(0));
    touch(_base + "/run-live/firmware.img");
    // Not a run directory, and a link that must not be followed.
    plantDeadRun("other");
    const QString target = _root.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    touch(target + "/run.lock",
          QByteArray::number(deadPid()) + "\nvantrel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    touch(target + "/precious");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(_base + "/run-link").constData()), 0);

    auto runDir = core::RunTempDir::create(_base);
    ASSERT_TRUE(runDir);
    const QString own = QFileInfo(runDir->path()).fileName();
    QStringList expected{"other", "run-link", "run-live", "run-nolock", own};
    expected.sort();
    EXPECT_EQ(entries(_base), expected);
    EXPECT_EQ(entries(_base + "/run-live"), (QStringList{"firmware.img", "run.lock"}));
    EXPECT_EQ(entries(target), (QStringList{"precious", "run.lock"}));

    // This run's end leaves the others as they are, and so the base.
    runDir.reset();
    EXPECT_EQ(entries(_base), (QStringList{"other", "run-link", "run-live", "run-nolock"}));
}

TEST_F(RunTempDirTest, RunsOfOneUserNeverTouchEachOther)
{
    auto first = core::RunTempDir::create(_base);
    ASSERT_TRUE(first);
    touch(first->path() + "/firmware.img");
    auto second = core::RunTempDir::create(_base);
    ASSERT_TRUE(second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(entries(first->path()), (QStringList{"firmware.img", "run.lock"}));

    const QString secondPath = second->path();
    second.reset();
    EXPECT_FALSE(QFileInfo::exists(secondPath));
    EXPECT_EQ(entries(first->path()), (QStringList{"firmware.img", "run.lock"}));
}

TEST_F(RunTempDirTest, PlantedBaseIsRefused)
{
    const QString target = _root.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    touch(target + "/precious");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(_base).absolutePath()));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(_base).constData()), 0);
    EXPECT_FALSE(core::RunTempDir::create(_base));
    EXPECT_EQ(entries(target), QStringList{"precious"});
}

} // namespace
