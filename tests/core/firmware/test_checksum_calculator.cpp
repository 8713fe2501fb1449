/*
 * Holds whole-stream and sampled MD5 digests against results from other code: the md5sum program,
 * QCryptographicHash and a short Python script. Small inputs are buffers over known bytes, while
 * the sampling limit near 512 MiB is tested on sparse files that cost little to create.
 * Calculators are handed devices that are not open yet, and signal spies record progress and
 * errors while calculate() runs. The FirmwareSampling tests first ask firmwareSamplingPattern()
 * for a window and a skip ratio, then feed that pair to PartialChecksumCalculator.
 */
#include "core/firmware/impl/ChecksumCalculator.h"
#include "core/firmware/impl/PartialChecksumCalculator.h"

#include "support/TestFiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <limits>

using core::impl::ChecksumCalculator;
using core::impl::PartialChecksumCalculator;

namespace {

constexpr qint64 MiB = 1048576;

// The file is passed in unopened, since calculate() opens the device itself.
QByteArray fullDigest(const QString& path)
{
    QFile file(path);
    ChecksumCalculator calculator(QCryptographicHash::Md5);
    return calculator.calculate(file);
}

QByteArray md5sumOf(const QString& path)
{
    // Starts as a failure value, so a run that leaves it untouched does not pass the check for 0.
    int exitCode = -1;
    const QByteArray out = fwtest::runProgram("md5sum", {path}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // md5sum prints the digest and then the file name. An MD5 digest is 16 bytes, so its hex form
    // is the first 32 characters.
    return out.left(32);
}

// A sparse file of `size` bytes with distinct data blocks at `offsets`, so
// that windows and gaps both hold something.
void makeSparseFile(const QString& path, qint64 size, const std::vector<qint64>& offsets)
{
    QFile file(path);
    // A failing ASSERT_ leaves just this helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Extending the file first fixes its size, and the ranges that are not written afterwards read
    // as zeros.
    ASSERT_TRUE(file.resize(size));
    quint32 seed = 7;
    for (const qint64 offset : offsets) {
        ASSERT_TRUE(file.seek(offset));
        // The block is cut at the end of the file so that writing does not change the size: an
        // offset of size - 50 gets 50 bytes, not 4096. The growing seed gives the blocks different
        // patterns, so a digest that took the wrong one would differ.
        const QByteArray data = fwtest::patternBytes(qMin<qint64>(4096, size - offset), seed++);
        ASSERT_EQ(file.write(data), data.size());
    }
}

// The sampled digest computed independently, from the published rule:
// windows of 1 MiB at the start of 256 periods of size // 256 bytes, and the
// tail when the size is not a multiple of 256.
QByteArray pythonSampledDigest(const QString& path)
{
    // The loop needs a size of 0 or at least 256, because a period of 0 would never advance. For
    // 2^30 + 100 bytes the period is 4194304: windows start at 0, 4 MiB and so on up to 255 * 4
    // MiB, and one more read at 2^30 takes the remaining 100 bytes.
    const char* script = R"(
import hashlib, os, sys
path = sys.argv[1]
size = os.path.getsize(path)
period = size // 256
digest = hashlib.md5()
with open(path, 'rb') as f:
    offset = 0
    while offset < size:
        f.seek(offset)
        digest.update(f.read(min(1048576, size - offset)))
        offset += period
print(digest.hexdigest())
)";
    bool ok = false;
    const QByteArray out = fwtest::runPython(script, {path}, &ok);
    EXPECT_TRUE(ok);
    return out;
}

TEST(ChecksumCalculator, FullDigestEqualsMd5sum)
{
    QTemporaryDir dir;
    // The sizes sit on both sides of one 65536-byte block, and the last one takes several blocks
    // plus a remainder of 3 bytes.
    for (const qint64 size : {qint64(0), qint64(1), qint64(65535), qint64(65536), qint64(65537), MiB + 3}) {
        const QString path = dir.filePath(QString::number(size));
        ASSERT_TRUE(fwtest::writeFile(path, fwtest::patternBytes(size, static_cast<quint32>(size))));
        const QByteArray digest = fullDigest(path);
        EXPECT_EQ(digest, md5sumOf(path)) << size;
        EXPECT_EQ(digest, digest.toLower()) << size;
    }
}

TEST(ChecksumCalculator, ProgressCountsHashedBytes)
{
    struct Case {
        qint64 size;
        QList<qint64> progress;
    };
    // Progress is a running total, reported after each block of up to 65536 bytes. With 131082
    // bytes two full blocks give 65536 and 131072, and the last 10 bytes give 131082. An empty
    // device reports nothing.
    const Case cases[] = {
        {0, {}},
        {65536, {65536}},
        {65536 * 2 + 10, {65536, 131072, 131082}},
    };
    for (const Case& c : cases) {
        QByteArray data = fwtest::patternBytes(c.size);
        QBuffer buffer(&data);
        ChecksumCalculator calculator(QCryptographicHash::Md5);
        QSignalSpy progress(&calculator, &ChecksumCalculator::calculationProgress);
        EXPECT_EQ(calculator.calculate(buffer), QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
        QList<qint64> seen;
        for (const auto& arguments : progress) {
            seen << arguments.at(0).toLongLong();
            EXPECT_EQ(arguments.at(1).toLongLong(), c.size);
        }
        EXPECT_EQ(seen, c.progress) << c.size;
    }
}

TEST(ChecksumCalculator, FailuresGiveAnEmptyDigestAndOneError)
{
    QTemporaryDir dir;
    QFile missing(dir.filePath("missing"));
    ChecksumCalculator calculator(QCryptographicHash::Md5);
    QSignalSpy errors(&calculator, &ChecksumCalculator::errorOccurred);
    QSignalSpy progress(&calculator, &ChecksumCalculator::calculationProgress);
    EXPECT_TRUE(calculator.calculate(missing).isEmpty());
    // Has to be ASSERT_, since first() must not be called on an empty spy.
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "Couldn't open I/O object for reading");
    EXPECT_TRUE(progress.isEmpty());
}

TEST(ChecksumCalculator, StopBeforeTheFirstBlockIsSilentUnlessAtEnd)
{
    for (const qint64 size : {qint64(0), qint64(100)}) {
        QByteArray data = fwtest::patternBytes(size);
        QBuffer buffer(&data);
        ChecksumCalculator calculator(QCryptographicHash::Md5);
        QSignalSpy errors(&calculator, &ChecksumCalculator::errorOccurred);
        QSignalSpy progress(&calculator, &ChecksumCalculator::calculationProgress);
        // The request comes before calculate(), which must not clear it on entry. With 100 bytes
        // it ends the run with an empty digest; with 0 bytes the digest of no data is still
        // returned.
        calculator.requestStop();
        const QByteArray digest = calculator.calculate(buffer);
        // An empty device is at its end before the stop is looked at.
        EXPECT_EQ(digest.isEmpty(), size > 0) << size;
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_TRUE(progress.isEmpty());
    }
}

TEST(ChecksumCalculator, StopFromAnotherThreadEndsWithinABlock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("big.img");
    makeSparseFile(path, 256 * MiB, {0});
    QFile file(path);
    ChecksumCalculator calculator(QCryptographicHash::Md5);
    QSignalSpy errors(&calculator, &ChecksumCalculator::errorOccurred);
    // Written by the thread that hashes and read by the test thread, hence atomic.
    std::atomic<qint64> lastProgress{0};
    // The direct connection runs the handler on the hashing thread, between two blocks. A queued
    // one would need this thread's event loop, which is blocked in waitForFinished(), and the stop
    // would come too late.
    QObject::connect(
        &calculator, &ChecksumCalculator::calculationProgress, &calculator,
        [&](qint64 bytesRead, qint64) {
            lastProgress = bytesRead;
            if (bytesRead >= 4 * MiB)
                calculator.requestStop();
        },
        Qt::DirectConnection);
    QFuture<QByteArray> future = QtConcurrent::run([&] { return calculator.calculate(file); });
    future.waitForFinished(); // started by run() itself, so it cannot run inline here
    EXPECT_TRUE(future.result().isEmpty());
    // 4 MiB is exactly 64 blocks of 65536 bytes, so a stop asked for in that report must take
    // effect before block 65 is reported.
    EXPECT_EQ(lastProgress.load(), 4 * MiB);
    EXPECT_TRUE(errors.isEmpty());
}

TEST(PartialChecksumCalculator, WindowsOfTheSmallExample)
{
    QByteArray data = fwtest::patternBytes(25);
    QBuffer buffer(&data);
    // A window of 4 bytes with a ratio of 1.5 skips 6, so the period is 10 and windows start at 0,
    // 10 and 20. The next would start at 30, past the end, so byte 24 is left out.
    PartialChecksumCalculator calculator(QCryptographicHash::Md5, 4, 1.5);
    QSignalSpy progress(&calculator, &ChecksumCalculator::calculationProgress);
    const QByteArray expected = data.mid(0, 4) + data.mid(10, 4) + data.mid(20, 4);
    EXPECT_EQ(calculator.calculate(buffer), QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex());
    ASSERT_FALSE(progress.isEmpty());
    // Progress counts the bytes fed to the hash, 3 * 4 = 12, not the position in the device.
    EXPECT_EQ(progress.last().at(0).toLongLong(), 12);
}

TEST(PartialChecksumCalculator, EmptyPatternLeavesTheDeviceAlone)
{
    // A ratio not above 0 is as empty as 0: -1.0 would make the period zero.
    const std::vector<std::pair<qint64, double>> patterns
        = {{0, 1.5}, {4, 0.0}, {4, -1.0}, {4, -0.5}, {4, std::numeric_limits<double>::quiet_NaN()}, {-4, 1.5}};
    // A ratio of -0.5 with a window of 4 would give a period of 2, shorter than the window itself.
    // NaN compares false with every number, so a plain "ratio <= 0" test would let it through.
    for (const auto& [readLength, skipRatio] : patterns) {
        QByteArray data = fwtest::patternBytes(25);
        QBuffer buffer(&data);
        PartialChecksumCalculator calculator(QCryptographicHash::Md5, readLength, skipRatio);
        QSignalSpy errors(&calculator, &ChecksumCalculator::errorOccurred);
        EXPECT_TRUE(calculator.calculate(buffer).isEmpty());
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.first().first().toString(), "Read pattern is empty");
        // The pattern has to be judged before the device is opened, so the caller gets it back
        // still closed.
        EXPECT_FALSE(buffer.isOpen());
    }
}

TEST(PartialChecksumCalculator, ShortDeviceIsHashedWhole)
{
    for (const qint64 size : {qint64(1), qint64(65536), 3 * qint64(65536) + 1}) {
        QByteArray data = fwtest::patternBytes(size);
        QBuffer partialBuffer(&data);
        // The window is 262144 bytes and the largest device here 196609, so the first window
        // covers it and nothing is skipped.
        PartialChecksumCalculator partial(QCryptographicHash::Md5, 4 * 65536, 3.0);
        EXPECT_EQ(partial.calculate(partialBuffer), QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex())
            << size;
    }
}

// Reporting the base's name means that the subclass has no Q_OBJECT of its own. Its signals are
// the inherited ones, which is why the spies connect through ChecksumCalculator.
TEST(PartialChecksumCalculator, MetaObjectIsTheBases)
{
    PartialChecksumCalculator calculator(QCryptographicHash::Md5, 4, 1.5);
    EXPECT_STREQ(calculator.metaObject()->className(), "core::impl::ChecksumCalculator");
}

TEST(FirmwareSampling, PatternChoiceByFileSize)
{
    struct Case {
        qint64 size;
        bool sampled;
        qint64 skip;
    };
    // The period is size / 256 in whole bytes, and the skip is that minus 1 MiB. 2^29 + 255 still
    // gives exactly 2 MiB and is read whole; 2^29 + 256 gives 2 MiB + 1, hence a skip of MiB + 1.
    // The extra 100 bytes on 2^30 vanish in the division.
    const Case cases[] = {
        {0, false, 0},
        {qint64(1) << 28, false, 0},
        {(qint64(1) << 29) + 255, false, 0},
        {(qint64(1) << 29) + 256, true, MiB + 1},
        {qint64(1) << 30, true, 3 * MiB},
        {(qint64(1) << 30) + 100, true, 3 * MiB},
        {qint64(1) << 33, true, 31 * MiB},
    };
    for (const Case& c : cases) {
        const auto pattern = core::impl::firmwareSamplingPattern(c.size);
        EXPECT_EQ(pattern.isSampled(), c.sampled) << c.size;
        if (c.sampled) {
            EXPECT_EQ(pattern.readLength, MiB);
            // The cast truncates, so a ratio even slightly too small would lose a byte of skip and
            // shift the later windows. Dividing by a power of two keeps it exact: 1048577 /
            // 1048576 is 1 + 2^-20.
            EXPECT_EQ(static_cast<qint64>(pattern.skipRatio * MiB), c.skip) << c.size;
        }
    }
}

// Boundary sizes on sparse files: below 2^29 + 256 the whole file counts;
// from there on the sampled digest, checked against an independent reading.
TEST(FirmwareSampling, SampledDigestMatchesAnIndependentReading)
{
    QTemporaryDir dir;
    const qint64 boundary = (qint64(1) << 29) + 256;
    // One byte below the limit takes the whole-file path. The limit itself is a multiple of 256
    // and has no tail, while 2^30 + 100 leaves a tail of 100 bytes, in which the block at size -
    // 50 lies.
    for (const qint64 size : {boundary - 1, boundary, (qint64(1) << 30) + 100}) {
        const QString path = dir.filePath(QString::number(size));
        const qint64 period = size / 256;
        // Data at a window start, inside a gap, in the last window and in the tail.
        makeSparseFile(path, size, {0, period + MiB + 10, 255 * period + 5, size - 50});
        const auto pattern = core::impl::firmwareSamplingPattern(size);
        QFile file(path);
        if (!pattern.isSampled()) {
            EXPECT_EQ(fullDigest(path), md5sumOf(path)) << size;
            continue;
        }
        PartialChecksumCalculator calculator(QCryptographicHash::Md5, pattern.readLength, pattern.skipRatio);
        QSignalSpy progress(&calculator, &ChecksumCalculator::calculationProgress);
        const QByteArray digest = calculator.calculate(file);
        EXPECT_EQ(digest, pythonSampledDigest(path)) << size;
        // Differing from md5sum shows that sampling took place and the file was not simply read
        // whole.
        EXPECT_NE(digest, md5sumOf(path)) << size;
        ASSERT_FALSE(progress.isEmpty());
        // 256 windows of 1 MiB plus the tail: 268435456 bytes at the limit and 268435556 for 2^30
        // + 100.
        EXPECT_EQ(progress.last().at(0).toLongLong(), 256 * MiB + size % 256) << size;
        QFile::remove(path);
    }
}

TEST(FirmwareSampling, ArchivesAreRecognisedByNameOrSignature)
{
    QTemporaryDir dir;
    struct Case {
        QString name;
        QByteArray content;
        bool archive;
    };
    // A .zip name decides in any letter case, whatever the file holds; other names need the four
    // leading bytes. PK\x05\x06 shares two of them and is refused, and a file holding just "PK" is
    // too short to match.
    const Case cases[] = {
        {"fw.zip", "", true},
        {"FW.ZiP", "not a zip", true},
        {"image.img", QByteArray("PK\x03\x04rest", 8), true},
        {"image.img", QByteArray("PK\x05\x06", 4), false},
        {"image.sdimg", "plain", false},
        {"short", "PK", false},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(fwtest::writeFile(path, c.content));
        EXPECT_EQ(core::impl::looksLikeZipArchive(path), c.archive) << c.name.toStdString();
    }
    // A file that cannot be opened counts as no archive.
    EXPECT_FALSE(core::impl::looksLikeZipArchive(dir.filePath("missing.img")));
}

} // namespace
