#include "core/shell/PrivateDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

mode_t modeOf(const QString& path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

class PrivateDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_root.isValid());
        _target = _root.filePath("target");
        ASSERT_TRUE(QDir().mkpath(_target));
        touch(_target + "/precious");
    }
    // A planted target must come through untouched.
    void expectTargetIntact() const { EXPECT_TRUE(QFile::exists(_target + "/precious")); }

    QTemporaryDir _root;
    QString _target;
};

TEST_F(PrivateDirTest, CreatesEmptyDirectoryOnlyTheUserCanEnter)
{
    const QString path = _root.filePath("cache/Quabo/vantrel/temp");
    ASSERT_TRUE(core::preparePrivateDir(path));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST_F(PrivateDirTest, LeftoversOfACrashedRunAreRemovedButNotFollowed)
{
    const QString path = _root.filePath("temp");
    ASSERT_TRUE(QDir().mkpath(path + "/partial/extraction"));
    ::chmod(QFile::encodeName(path).constData(), 0755);
    touch(path + "/partial/extraction/image.img");
    touch(path + "/.hidden");
    ASSERT_EQ(::symlink(QFile::encodeName(_target).constData(), QFile::encodeName(path + "/link").constData()), 0);

    ASSERT_TRUE(core::preparePrivateDir(path));
    EXPECT_TRUE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(modeOf(path), 0700u);
    expectTargetIntact();
}

TEST_F(PrivateDirTest, PlantedPathIsRefused)
{
    const QString symlinkPath = _root.filePath("symlink");
    ASSERT_EQ(::symlink(QFile::encodeName(_target).constData(), QFile::encodeName(symlinkPath).constData()), 0);
    const QString filePath = _root.filePath("file");
    touch(filePath);

    EXPECT_FALSE(core::preparePrivateDir(symlinkPath));
    EXPECT_FALSE(core::preparePrivateDir(filePath));
    EXPECT_FALSE(core::preparePrivateDir(filePath + "/below"));
    expectTargetIntact();
    EXPECT_NE(modeOf(_target), 0700u) << "a planted target must not be taken over";
}

TEST_F(PrivateDirTest, DirectoryOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a directory away";
    const QString path = _root.filePath("foreign");
    ASSERT_TRUE(QDir().mkpath(path));
    touch(path + "/planted.img");
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_FALSE(core::preparePrivateDir(path));
    EXPECT_TRUE(QFile::exists(path + "/planted.img"));
}

TEST_F(PrivateDirTest, RemovalDeletesTheDirectoryButNeverALinkTarget)
{
    const QString path = _root.filePath("temp");
    ASSERT_TRUE(core::preparePrivateDir(path));
    touch(path + "/file");
    core::removePrivateDir(path);
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_EQ(::symlink(QFile::encodeName(_target).constData(), QFile::encodeName(path).constData()), 0);
    core::removePrivateDir(path);
    expectTargetIntact();
    core::removePrivateDir(QString());
}

} // namespace
