#include "core/firmware/impl/ZipExtractor.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>

using core::impl::ZipExtractor;

namespace {

using Entry = fwtest::ZipEntry;
using fwtest::makeZip;
using fwtest::unzipEntry;

class ZipExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir().mkpath(work.filePath("out")));
        ASSERT_TRUE(fwtest::writeFile(work.filePath("sentinel"), "untouched"));
    }

    QString archive(const std::vector<Entry>& entries, const QString& name = "fw.zip")
    {
        const QString path = work.filePath(name);
        EXPECT_TRUE(makeZip(path, entries));
        return path;
    }

    // Everything below the test directory except archives and the sentinel.
    QStringList outsideTheArchives() const
    {
        QStringList tree;
        for (const QString& entry : fwtest::listTree(work.path())) {
            if (!entry.endsWith(".zip") && entry != "sentinel")
                tree << entry;
        }
        return tree;
    }

    QTemporaryDir work;
};

TEST_F(ZipExtractorTest, ExtractsEveryEntryLikeUnzip)
{
    const QString path = archive({
        {"image.img", fwtest::patternBytes(200000, 3)},
        {"docs/", {}},
        {"docs/readme.txt", QByteArray(50000, 'r')},
        {"deep/er/stored.bin", fwtest::patternBytes(70000, 4), true},
        {"empty.txt", {}},
        {"link", "image.img", false, true},
    });
    const QString destination = work.filePath("out/fw");
    ZipExtractor extractor;
    QSignalSpy progress(&extractor, &ZipExtractor::extractionProgress);
    QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
    ASSERT_EQ(extractor.extract(path, destination), destination);
    EXPECT_TRUE(errors.isEmpty());

    EXPECT_EQ(fwtest::listTree(work.filePath("out")),
              QStringList({"fw/", "fw/deep/", "fw/deep/er/", "fw/deep/er/stored.bin", "fw/docs/", "fw/docs/readme.txt",
                           "fw/empty.txt", "fw/image.img", "fw/link"}));
    for (const QString name : {"image.img", "docs/readme.txt", "deep/er/stored.bin", "empty.txt", "link"}) {
        EXPECT_EQ(fwtest::readFile(destination + "/" + name), unzipEntry(path, name)) << name.toStdString();
    }
    // A link entry becomes a plain file holding the link text.
    EXPECT_FALSE(QFileInfo(destination + "/link").isSymLink());

    const qint64 size = QFileInfo(path).size();
    ASSERT_GE(progress.count(), 2);
    EXPECT_EQ(progress.first(), QVariantList({qint64(0), size}));
    EXPECT_EQ(progress.last(), QVariantList({size, size}));
    qint64 previous = 0;
    for (const auto& arguments : progress) {
        EXPECT_GE(arguments.at(0).toLongLong(), previous);
        EXPECT_LE(arguments.at(0).toLongLong(), size);
        previous = arguments.at(0).toLongLong();
    }
}

TEST_F(ZipExtractorTest, ContentEqualsUnzipByteForByte)
{
    const QByteArray data = fwtest::patternBytes(3 * 1048576 + 17, 9);
    const QString path = archive({{"image.img", data}});
    ZipExtractor extractor;
    const QString destination = work.filePath("out/fw");
    ASSERT_EQ(extractor.extract(path, destination), destination);
    EXPECT_EQ(fwtest::readFile(destination + "/image.img"), unzipEntry(path, "image.img"));
}

TEST_F(ZipExtractorTest, HostileEntriesWriteNothingAnywhere)
{
    struct Case {
        QString name;
        QString shownName; // as the error text names it
    };
    const std::vector<Case> cases = {
        {"../x", "../x"},
        {"../sentinel", "../sentinel"},
        {"a/../../x", "a/../../x"},
        {"../", "../"},
        {"dir/../../evil/", "dir/../../evil/"},
        {"ok/../../../x", "ok/../../../x"},
        // Control characters are shown escaped, never raw.
        {"bad\x01name", "bad\\x01name"},
        {"line\nbreak", "line\\nbreak"},
        {"a#NUL", "a\\x00NUL"},
        // Past QuaZip's 256-byte name buffer the full name still counts.
        {QString(270, 'x') + "\ny", QString(270, 'x') + "\\ny"},
    };
    for (const Case& c : cases) {
        // A good entry first: it must not survive the failed extraction either.
        const QString path = archive({{"good.txt", "good"}, {c.name, "evil"}});
        const QString destination = work.filePath("out/fw");
        ZipExtractor extractor;
        QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
        EXPECT_TRUE(extractor.extract(path, destination).isEmpty()) << c.name.toStdString();
        ASSERT_EQ(errors.count(), 1) << c.name.toStdString();
        EXPECT_EQ(errors.first().first().toString(),
                  "Couldn't open " + destination + "/" + c.shownName + " for writing");
        EXPECT_EQ(outsideTheArchives(), QStringList{"out/"}) << c.name.toStdString();
        EXPECT_EQ(fwtest::readFile(work.filePath("sentinel")), "untouched");
    }
}

TEST_F(ZipExtractorTest, CutAndLongEntriesEndInTimeWithTheirOwnText)
{
    const QString longPath = QString(100, 'a') + "/" + QString(100, 'b') + "/" + QString(77, 'c');
    ASSERT_EQ(longPath.size(), 279);
    struct Case {
        const char* name;
        Entry entry;
        QString error; // empty: extracted like unzip does
    };
    const std::vector<Case> cases = {
        {"deflate stream cut short",
         {"image.img", fwtest::patternBytes(100000, 6), false, false, 300000},
         "image.img extraction error: unexpected end of data"},
        {"stored entry cut short",
         {"image.img", fwtest::patternBytes(50000, 7), true, false, 80000},
         "image.img extraction error: unexpected end of data"},
        {"long path cut short",
         {longPath, fwtest::patternBytes(40000, 8), false, false, 90000},
         longPath + " extraction error: unexpected end of data"},
        {"279-character path", {longPath, fwtest::patternBytes(40000, 8)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = archive({{"first.txt", "first"}, c.entry});
        const QString destination = work.filePath("out/fw");
        ZipExtractor extractor;
        QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
        std::atomic_int progress{0};
        QObject::connect(
            &extractor, &ZipExtractor::fileExtractionProgress, &extractor, [&](qint64) { ++progress; },
            Qt::DirectConnection);
        QFuture<QString> future = QtConcurrent::run([&] { return extractor.extract(path, destination); });
        QElapsedTimer timer;
        timer.start();
        while (!future.isFinished() && timer.elapsed() < 10000)
            QThread::msleep(10);
        const bool inTime = future.isFinished();
        extractor.setStopRequested(true); // frees a spinning extraction before the test fails
        future.waitForFinished();
        ASSERT_TRUE(inTime) << "still extracting after 10 s, " << progress << " progress signals";
        // One per block of 16384 bytes and no more.
        EXPECT_LE(progress, 30);
        if (c.error.isEmpty()) {
            EXPECT_EQ(future.result(), destination);
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(fwtest::readFile(destination + "/" + longPath), unzipEntry(path, longPath));
            EXPECT_EQ(fwtest::readFile(destination + "/" + longPath), c.entry.content);
            ASSERT_TRUE(QDir(destination).removeRecursively());
        } else {
            EXPECT_TRUE(future.result().isEmpty());
            ASSERT_EQ(errors.count(), 1);
            EXPECT_EQ(errors.first().first().toString(), c.error);
            EXPECT_EQ(outsideTheArchives(), QStringList{"out/"});
        }
    }
}

TEST_F(ZipExtractorTest, AbsoluteNamesLandInsideTheDestination)
{
    const QString path = archive({{"/abs/x.txt", "inside"}});
    const QString destination = work.filePath("out/fw");
    ZipExtractor extractor;
    ASSERT_EQ(extractor.extract(path, destination), destination);
    EXPECT_EQ(fwtest::readFile(destination + "/abs/x.txt"), "inside");
}

TEST(ZipEntryPaths, TargetPathsByPathSyntax)
{
    using Syntax = ZipExtractor::PathSyntax;
    struct Case {
        QString name;
        Syntax syntax;
        QString target; // empty: refused
    };
    const std::vector<Case> cases = {
        {"a.txt", Syntax::Posix, "/r/a.txt"},
        {"a/b/../c.txt", Syntax::Posix, "/r/a/c.txt"},
        {"./", Syntax::Posix, "/r"},
        {".", Syntax::Posix, ""},
        {"", Syntax::Posix, ""},
        {"../r2/x", Syntax::Posix, ""},
        {"..\\x", Syntax::Posix, "/r/..\\x"},
        {"a:b", Syntax::Posix, "/r/a:b"},
        {"..\\x", Syntax::Windows, ""},
        {"a\\..\\..\\x", Syntax::Windows, ""},
        {"a\\b.txt", Syntax::Windows, "/r/a/b.txt"},
        {"C:\\x", Syntax::Windows, ""},
        {"C:x", Syntax::Windows, ""},
        {"file.txt:stream", Syntax::Windows, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZipExtractor::entryTargetPath("/r", c.name, c.syntax), c.target) << c.name.toStdString();
}

TEST_F(ZipExtractorTest, DamagedOrMissingArchivesFailAndLeaveNothing)
{
    // A stored entry with one byte flipped after writing: its CRC-32 no longer fits.
    const QString corrupt = archive({{"image.img", QByteArray(5000, 'x'), true}}, "corrupt.zip");
    QByteArray bytes = fwtest::readFile(corrupt);
    const int at = bytes.indexOf(QByteArray(100, 'x'));
    ASSERT_GE(at, 0);
    bytes[at + 50] = 'y';
    ASSERT_TRUE(fwtest::writeFile(corrupt, bytes));
    const QString notZip = work.filePath("plain.zip");
    ASSERT_TRUE(fwtest::writeFile(notZip, "not a zip at all"));

    struct Case {
        QString archive;
        QString error;
    };
    const std::vector<Case> cases = {
        {corrupt, "image.img extraction error: CRC-32 mismatch"},
        {work.filePath("missing.zip"), work.filePath("missing.zip") + " doesn't exist"},
        {notZip, "Couldn't open " + notZip},
    };
    for (const Case& c : cases) {
        ZipExtractor extractor;
        QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
        EXPECT_TRUE(extractor.extract(c.archive, work.filePath("out/fw")).isEmpty());
        ASSERT_EQ(errors.count(), 1) << c.archive.toStdString();
        EXPECT_EQ(errors.first().first().toString(), c.error);
        EXPECT_EQ(outsideTheArchives(), QStringList{"out/"}) << c.archive.toStdString();
    }
}

TEST_F(ZipExtractorTest, DestinationRules)
{
    const QString path = archive({{"image.img", "data"}});
    // Missing parents are made; an empty directory is taken over.
    const QString nested = work.filePath("out/a/b/fw");
    ZipExtractor extractor;
    EXPECT_EQ(extractor.extract(path, nested), nested);
    EXPECT_EQ(fwtest::readFile(nested + "/image.img"), "data");
    const QString empty = work.filePath("out/empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    EXPECT_EQ(extractor.extract(path, empty), empty);
    EXPECT_EQ(fwtest::readFile(empty + "/image.img"), "data");

    // A directory with content is never mixed with or removed.
    const QString taken = work.filePath("out/taken");
    ASSERT_TRUE(QDir().mkpath(taken));
    ASSERT_TRUE(fwtest::writeFile(taken + "/mine.txt", "mine"));
    QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
    EXPECT_TRUE(extractor.extract(path, taken).isEmpty());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "Couldn't create extraction directory " + taken);
    EXPECT_EQ(fwtest::listTree(taken), QStringList{"mine.txt"});

    // An archive without entries gives an empty directory.
    const QString none = archive({}, "none.zip");
    EXPECT_EQ(extractor.extract(none, work.filePath("out/none")), work.filePath("out/none"));
    EXPECT_TRUE(fwtest::listTree(work.filePath("out/none")).isEmpty());
}

TEST_F(ZipExtractorTest, StopOnAPoolThreadIsSilentAndLeavesNothing)
{
    const QString path = archive({{"a.txt", "a"}, {"image.img", fwtest::patternBytes(4 * 1048576, 5)}});
    ZipExtractor extractor;
    QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
    QObject::connect(
        &extractor, &ZipExtractor::fileExtractionProgress, &extractor,
        [&](qint64 bytes) {
            if (bytes > 100000)
                extractor.setStopRequested(true);
        },
        Qt::DirectConnection);
    QFuture<QString> future = QtConcurrent::run([&] { return extractor.extract(path, work.filePath("out/fw")); });
    future.waitForFinished(); // started by run() itself, so it cannot run inline here
    EXPECT_TRUE(future.result().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(outsideTheArchives(), QStringList{"out/"});
}

} // namespace
