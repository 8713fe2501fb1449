/*
 * Runs ZipExtractor against archives built on the spot and compares the files, signals and error
 * texts that result. Fixture tests share one layout: the archive lies in a temporary directory,
 * extraction mostly goes to out/fw below it, and a listing of that directory shows what was left
 * behind. A success returns the destination path; a failure returns an empty string and emits one
 * error, while a requested stop is silent. Tables of cases reuse the same destination, so each
 * case depends on the one before leaving it absent. Two tests extract on a pool thread, and part
 * of the disk space test needs root.
 */
#include "core/firmware/impl/ZipExtractor.h"

#include "support/TestFiles.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/mount.h>
#include <unistd.h>

using core::impl::ZipExtractor;

namespace {

using Entry = fwtest::ZipEntry;
using fwtest::makeZip;
using fwtest::unzipEntry;

// Gives each test its own directory tree, so that a file written through a climbing entry name
// still lands where the listing or the sentinel check can notice it.
class ZipExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // Made up front because failure checks expect exactly "out/" to remain: the extractor has
        // to remove its own fw directory but not the parent it found.
        ASSERT_TRUE(QDir().mkpath(work.filePath("out")));
        ASSERT_TRUE(fwtest::writeFile(work.filePath("sentinel"), "untouched"));
    }

    // A non-void helper cannot use ASSERT, so a failed build is recorded here and the test carries
    // on. Calls without a name write fw.zip again, so the loops rely on makeZip replacing the
    // previous archive.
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
            // Matches by suffix at any depth, so an extracted file ending in .zip would be hidden
            // too. Test entries that have to be noticed need another ending.
            if (!entry.endsWith(".zip") && entry != "sentinel")
                tree << entry;
        }
        return tree;
    }

    // Deletes the whole tree when the fixture is destroyed, also after a failed assertion.
    QTemporaryDir work;
};

TEST_F(ZipExtractorTest, ExtractsEveryEntryLikeUnzip)
{
    // Entry values go by position: name, content, stored instead of deflated, link, declared size,
    // flags, method, bzip2. This set mixes both storage kinds, an explicit directory, an empty
    // file and a link.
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

    // "deep/" and "deep/er/" have no entries of their own, so their presence shows that missing
    // parents are created from the file's path.
    EXPECT_EQ(fwtest::listTree(work.filePath("out")),
              QStringList({"fw/", "fw/deep/", "fw/deep/er/", "fw/deep/er/stored.bin", "fw/docs/", "fw/docs/readme.txt",
                           "fw/empty.txt", "fw/image.img", "fw/link"}));
    for (const QString name : {"image.img", "docs/readme.txt", "deep/er/stored.bin", "empty.txt", "link"}) {
        EXPECT_EQ(fwtest::readFile(destination + "/" + name), unzipEntry(path, name)) << name.toStdString();
    }
    // A link entry becomes a plain file holding the link text.
    EXPECT_FALSE(QFileInfo(destination + "/link").isSymLink());

    // Progress is measured against the size of the archive file, not the unpacked size, so the
    // last signal has to carry the archive's size twice.
    const qint64 size = QFileInfo(path).size();
    ASSERT_GE(progress.count(), 2);
    EXPECT_EQ(progress.first(), QVariantList({qint64(0), size}));
    EXPECT_EQ(progress.last(), QVariantList({size, size}));
    // Equal neighbours are allowed, since a step may consume no further archive bytes; going
    // backwards or past the total is not.
    qint64 previous = 0;
    for (const auto& arguments : progress) {
        EXPECT_GE(arguments.at(0).toLongLong(), previous);
        EXPECT_LE(arguments.at(0).toLongLong(), size);
        previous = arguments.at(0).toLongLong();
    }
}

TEST_F(ZipExtractorTest, ContentEqualsUnzipByteForByte)
{
    // 3145745 bytes are 192 full blocks of 16384 and a rest of 17, so a lost or padded last block
    // would show up in the comparison.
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
    // Seen from out/fw, "a/../../x" enters a, leaves it and then leaves fw, which gives out/x;
    // "ok/../../../x" climbs one level more, next to the sentinel. A check of the first path part
    // alone would miss both. Names ending in a slash test the same rule for directory entries. The
    // text expected for "a#NUL" has a zero byte where the '#' stands.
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
        // The same path serves all cases. That works only because each refused extraction removes
        // it again.
        const QString destination = work.filePath("out/fw");
        ZipExtractor extractor;
        QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
        EXPECT_TRUE(extractor.extract(path, destination).isEmpty()) << c.name.toStdString();
        // Has to be fatal: errors.first() on an empty spy is not allowed.
        ASSERT_EQ(errors.count(), 1) << c.name.toStdString();
        EXPECT_EQ(errors.first().first().toString(),
                  "Couldn't open " + destination + "/" + c.shownName + " for writing");
        EXPECT_EQ(outsideTheArchives(), QStringList{"out/"}) << c.name.toStdString();
        EXPECT_EQ(fwtest::readFile(work.filePath("sentinel")), "untouched");
    }
}

TEST_F(ZipExtractorTest, CutAndLongEntriesEndInTimeWithTheirOwnText)
{
    // 100 + 1 + 100 + 1 + 77 = 279 characters. The whole path is longer than 256, while each part
    // stays below the usual limit of 255 bytes for one file name.
    const QString longPath = QString(100, 'a') + "/" + QString(100, 'b') + "/" + QString(77, 'c');
    ASSERT_EQ(longPath.size(), 279);
    struct Case {
        const char* name;
        Entry entry;
        QString error; // empty: extracted like unzip does
    };
    // The last number is the size the entry declares. In the first case the data ends after 100000
    // of 300000 bytes, so a loop that waits for the declared size would never finish; it has to
    // take the early end as an error. The long path checks that the message carries the full name.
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
        // Atomic because the pool thread counts while this thread may read. The largest entry
        // needs 7 blocks (100000 / 16384 = 6.1), so the limit of 30 below leaves room for a
        // correct run, yet catches a loop that keeps signalling without new data.
        std::atomic_int progress{0};
        // The extractor belongs to this thread, which runs no event loop while it polls. An
        // automatic connection would queue the calls and the counter would stay at 0; a direct one
        // counts on the extracting thread.
        QObject::connect(
            &extractor, &ZipExtractor::fileExtractionProgress, &extractor, [&](qint64) { ++progress; },
            Qt::DirectConnection);
        // The lambda holds references to locals of this loop pass, so the future has to be
        // finished before anything can leave the scope, a failing ASSERT included.
        QFuture<QString> future = QtConcurrent::run([&] { return extractor.extract(path, destination); });
        QElapsedTimer timer;
        timer.start();
        while (!future.isFinished() && timer.elapsed() < 10000)
            QThread::msleep(10);
        // Taken before the stop request, since afterwards a stuck extraction would count as
        // finished too.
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
            // A directory with content is refused as destination, so a successful case has to
            // clear it for whatever case follows.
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
    // The leading slash does not make the path absolute: "/abs/x.txt" is placed below the
    // destination as out/fw/abs/x.txt.
    const QString path = archive({{"/abs/x.txt", "inside"}});
    const QString destination = work.filePath("out/fw");
    ZipExtractor extractor;
    ASSERT_EQ(extractor.extract(path, destination), destination);
    EXPECT_EQ(fwtest::readFile(destination + "/abs/x.txt"), "inside");
}

// Needs no fixture, as the path is worked out from strings and "/r" need not exist. The syntax is
// an argument, so the Windows rules are tested on other platforms too.
TEST(ZipEntryPaths, TargetPathsByPathSyntax)
{
    using Syntax = ZipExtractor::PathSyntax;
    struct Case {
        QString name;
        Syntax syntax;
        QString target; // empty: refused
    };
    // "../r2/x" resolves to "/r2/x", which starts with the characters "/r" but lies outside that
    // directory, so a bare prefix comparison would accept it. "./" names the root as a directory
    // and is allowed, while "." would be a file with that name and is refused. A backslash or
    // colon is an ordinary character under Posix; under Windows the backslash separates and a
    // colon is refused, be it a drive or a stream.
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
    // The entry is stored, so its content stands in the archive as it is. Searching for a run of
    // 100 finds the data and not a stray 'x' in a header.
    const int at = bytes.indexOf(QByteArray(100, 'x'));
    ASSERT_GE(at, 0);
    // Stays inside the run and changes no length, so headers and sizes still agree and only the
    // checksum can reveal the damage.
    bytes[at + 50] = 'y';
    ASSERT_TRUE(fwtest::writeFile(corrupt, bytes));
    const QString notZip = work.filePath("plain.zip");
    ASSERT_TRUE(fwtest::writeFile(notZip, "not a zip at all"));

    struct Case {
        QString archive;
        QString error;
    };
    // The three cases fail at different points: after reading the data, before opening, and on
    // opening. The first message names the entry, the other two the archive's path.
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
    // One object performs all extractions of this test, the refused one in the middle included, so
    // no state may carry over from one call to the next.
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
    // Created after the two successful calls, so it counts only signals from here on.
    QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
    EXPECT_TRUE(extractor.extract(path, taken).isEmpty());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "Couldn't create extraction directory " + taken);
    // Shows both halves of the rule: the user's file is still there and image.img was not put
    // beside it.
    EXPECT_EQ(fwtest::listTree(taken), QStringList{"mine.txt"});

    // An archive without entries gives an empty directory.
    const QString none = archive({}, "none.zip");
    EXPECT_EQ(extractor.extract(none, work.filePath("out/none")), work.filePath("out/none"));
    EXPECT_TRUE(fwtest::listTree(work.filePath("out/none")).isEmpty());
}

// What the library cannot decode is refused before anything is read or
// written, with the reason: the encryption flag first, whatever the method.
TEST_F(ZipExtractorTest, UndecodableEntriesAreRefusedBeforeAnythingIsWritten)
{
    // A real password-protected entry, as zip writes it.
    const QString secret = work.filePath("secret.txt");
    ASSERT_TRUE(fwtest::writeFile(secret, "secret"));
    const QString encrypted = archive({{"good.txt", "good"}}, "encrypted.zip");
    // Starts at a failing value, so a program that never ran is not taken for a success.
    int exitCode = -1;
    // Adds secret.txt to the existing archive, whose good.txt stays unencrypted; -j drops the
    // directory part, so the entry name is just "secret.txt".
    fwtest::runProgram("zip", {"-q", "-j", "-P", "password", encrypted, secret}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    // It lies in the directory that outsideTheArchives() lists and would break the comparison
    // below.
    ASSERT_TRUE(QFile::remove(secret));

    struct Case {
        const char* name;
        QString archive;
        QString error; // empty: extracted
    };
    const QByteArray data = fwtest::patternBytes(40000, 13);
    // A size or method of -1 leaves the real value in place. "flagged only" holds plain stored
    // data with just the encryption bit set, and "AES" has that bit along with method 99: both
    // have to report encryption, which fixes the order of the two checks. bzip2 is the
    // counterexample, a method other than stored and deflate that still has to unpack.
    const std::vector<Case> cases = {
        {"encrypted", encrypted, "secret.txt extraction error: encrypted entry"},
        {"flagged only", archive({{"good.txt", "good"}, {"plain.img", data, true, false, -1, 0x1}}, "flagged.zip"),
         "plain.img extraction error: encrypted entry"},
        {"AES", archive({{"good.txt", "good"}, {"aes.img", data, false, false, -1, 0x1, 99}}, "aes.zip"),
         "aes.img extraction error: encrypted entry"},
        {"LZMA", archive({{"good.txt", "good"}, {"lzma.img", data, false, false, -1, 0, 14}}, "lzma.zip"),
         "lzma.img extraction error: unsupported compression method 14"},
        {"unknown", archive({{"good.txt", "good"}, {"odd.img", data, true, false, -1, 0, 77}}, "odd.zip"),
         "odd.img extraction error: unsupported compression method 77"},
        {"bzip2", archive({{"good.txt", "good"}, {"bz.img", data, false, false, -1, 0, -1, true}}, "bz.zip"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString destination = work.filePath("out/fw");
        ZipExtractor extractor;
        QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
        const QString result = extractor.extract(c.archive, destination);
        // Only the bzip2 case comes here, hence the fixed file name bz.img.
        if (c.error.isEmpty()) {
            EXPECT_EQ(result, destination);
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(fwtest::readFile(destination + "/bz.img"), data);
            ASSERT_TRUE(QDir(destination).removeRecursively());
            continue;
        }
        EXPECT_TRUE(result.isEmpty());
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.first().first().toString(), c.error);
        EXPECT_EQ(outsideTheArchives(), QStringList{"out/"});
    }
}

// Many directory records that all name the data of one entry: 200 records
// of an 8 MiB entry would unpack 1.6 GB from an archive of a few KiB.
TEST_F(ZipExtractorTest, EntriesSharingTheirDataAreRefused)
{
    const QString path = archive({{"f000.img", QByteArray(8 << 20, '\0')}}, "bomb.zip");
    // The end record gives the size and offset of the directory, which is a single record as the
    // archive has one entry. The script appends 199 copies, changing only the name, so all keep
    // the same local header offset. New names must be as long as "f000.img", since the name length
    // is not rewritten. Both entry counts and the directory size are updated; the directory's
    // offset stays valid because it still starts at the same place.
    const char* script = R"(
import struct, sys
path, copies = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
end = data.rindex(b'PK\x05\x06')
count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
record = data[offset:offset + size]
name_length = struct.unpack('<H', record[28:30])[0]
records = bytearray(record)
for i in range(1, copies):
    copy = bytearray(record)
    copy[46:46 + name_length] = b'f%03d.img' % i
    records += copy
eocd = data[end:]
eocd[8:10] = struct.pack('<H', copies)
eocd[10:12] = struct.pack('<H', copies)
eocd[12:16] = struct.pack('<I', len(records))
open(path, 'wb').write(bytes(data[:offset] + records + eocd))
)";
    bool ok = false;
    fwtest::runPython(script, {path, "200"}, &ok);
    ASSERT_TRUE(ok);
    // Reads the directory back by other means, so that a refusal below is due to the shared data
    // and not to a directory the script broke.
    ASSERT_EQ(fwtest::zipEntries(path).size(), 200) << "the directory lists every copy";

    ZipExtractor extractor;
    QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
    EXPECT_TRUE(extractor.extract(path, work.filePath("out/fw")).isEmpty());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "bomb.zip extraction error: overlapping entries");
    EXPECT_EQ(outsideTheArchives(), QStringList{"out/"});
}

// The declared sizes are summed before anything is written: an archive that
// does not fit, beside the 64 MiB kept free, is refused with both figures.
TEST_F(ZipExtractorTest, ArchiveThatDoesNotFitIsRefusedBeforeWriting)
{
    // A thousand entries of a few bytes that each declare almost 4 GiB: more
    // than any disk here holds, with no root needed.
    std::vector<Entry> huge;
    // 0xFFFFFFF0 stays just below 0xFFFFFFFF, the value that in a 32-bit size field points to a
    // ZIP64 record.
    for (int i = 0; i < 1000; ++i)
        huge.push_back({QString("part%1.img").arg(i), "tiny", true, false, 0xFFFFFFF0});
    const QString hugePath = archive(huge, "huge.zip");
    // The first factor is widened so that the product, 4294967280000, is computed in 64 bits; in
    // 32 bits it would wrap.
    const quint64 hugeTotal = quint64(1000) * 0xFFFFFFF0;
    {
        ZipExtractor extractor;
        QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
        EXPECT_TRUE(extractor.extract(hugePath, work.filePath("out/fw")).isEmpty());
        ASSERT_EQ(errors.count(), 1);
        // The needed size is known exactly, but the free space depends on the machine, so only its
        // form is checked.
        EXPECT_TRUE(
            QRegularExpression(QString("^huge\\.zip extraction error: needs %1 bytes, \\d+ free$").arg(hugeTotal))
                .match(errors.first().first().toString())
                .hasMatch())
            << errors.first().first().toString().toStdString();
        EXPECT_EQ(outsideTheArchives(), QStringList{"out/"});
    }

    // The checks above have already run at this point; a skip drops only the part with the small
    // file system.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    if (::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=96m") != 0)
        GTEST_SKIP() << "tmpfs could not be mounted here";
    // Declared after mountPoint and therefore destroyed before it: the file system is detached
    // first, then the directory is deleted. As a destructor it also runs when an ASSERT or a skip
    // leaves the test early.
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{mountPoint.path()};
    // 96 MiB less the 64 MiB kept: 32 MiB for the archive.
    struct Case {
        const char* name;
        Entry entry;
        bool fits;
    };
    // Zeros compress to very little, so both zero archives are small files; what decides is the
    // unpacked size, 20 or 40 MiB against about 32. The last case has 4 bytes of content and is
    // judged by the 200 MiB it declares.
    const std::vector<Case> cases = {
        {"20 MiB of zeros", {"image.img", QByteArray(20 << 20, '\0')}, true},
        {"40 MiB of zeros", {"image.img", QByteArray(40 << 20, '\0')}, false},
        {"a few bytes declaring 200 MiB", {"image.img", "tiny", true, false, 200 << 20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = archive({{"first.txt", "first"}, c.entry});
        const QString destination = mountPoint.filePath("fw");
        // Measured while the mount is empty, just before the call, because the error text has to
        // show this very figure: free space less the reserve.
        const qint64 usable = QStorageInfo(mountPoint.path()).bytesAvailable() - ZipExtractor::kReservedSpace;
        ZipExtractor extractor;
        QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
        const QString result = extractor.extract(path, destination);
        if (c.fits) {
            EXPECT_EQ(result, destination);
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(QFileInfo(destination + "/image.img").size(), c.entry.content.size());
            ASSERT_TRUE(QDir(destination).removeRecursively());
            continue;
        }
        // A negative declared size means the real content size counts. The 5 added below are the
        // bytes of "first": 40 MiB gives 41943040 + 5 = 41943045.
        const qint64 declared = c.entry.declaredSize >= 0 ? c.entry.declaredSize : c.entry.content.size();
        EXPECT_TRUE(result.isEmpty());
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.first().first().toString(),
                  QString("fw.zip extraction error: needs %1 bytes, %2 free").arg(declared + 5).arg(usable));
        EXPECT_TRUE(fwtest::listTree(mountPoint.path()).isEmpty());
    }
}

TEST_F(ZipExtractorTest, StopOnAPoolThreadIsSilentAndLeavesNothing)
{
    const QString path = archive({{"a.txt", "a"}, {"image.img", fwtest::patternBytes(4 * 1048576, 5)}});
    ZipExtractor extractor;
    QSignalSpy errors(&extractor, &ZipExtractor::errorOccurred);
    // Direct, so the stop is requested on the extracting thread between two blocks. A queued call
    // would not arrive, as this thread only waits.
    QObject::connect(
        &extractor, &ZipExtractor::fileExtractionProgress, &extractor,
        [&](qint64 bytes) {
            // With blocks of 16384 bytes the limit is passed at the seventh, about 114688 bytes
            // into the 4 MiB entry. By then a.txt is complete and image.img partly written, so
            // there is something to clean up.
            if (bytes > 100000)
                extractor.setStopRequested(true);
        },
        Qt::DirectConnection);
    QFuture<QString> future = QtConcurrent::run([&] { return extractor.extract(path, work.filePath("out/fw")); });
    future.waitForFinished(); // started by run() itself, so it cannot run inline here
    // The empty result is the same as after a failure; the absent error signal is what tells a
    // stop from one.
    EXPECT_TRUE(future.result().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(outsideTheArchives(), QStringList{"out/"});
}

} // namespace
