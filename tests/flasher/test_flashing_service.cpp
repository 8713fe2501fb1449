// The chunked copy and the checksum, against in-memory devices.

#include "FlasherSettings.h"
#include "util/CRCService.h"
#include "util/FlashingService.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Calls = std::vector<std::pair<qint64, qint64>>;

// The i / 251 term shifts the sequence, which would otherwise repeat after 256 bytes: byte 0 is 0
// and byte 256 is 1. Chunks that are swapped or written twice therefore show up in a comparison.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// Takes at most `capacity` bytes in all, then writes short.
class LimitedSink : public QIODevice
{
public:
    // The device opens itself, so a test can hand it to the service at once.
    explicit LimitedSink(qint64 capacity)
        : _capacity(capacity)
    {
        open(WriteOnly);
    }
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 length) override
    {
        // With a capacity of 25 and chunks of 10, the third write takes 5 bytes and returns 5. A
        // full sink returns 0 and not -1, so a service that looks only for negative results would
        // miss the failure.
        const qint64 taken = std::min(length, _capacity - qint64(data.size()));
        data.append(bytes, int(taken));
        return taken;
    }

private:
    qint64 _capacity;
};

// Gives `good` bytes, then fails; optionally reports no size (a stream).
class FailingSource : public QIODevice
{
public:
    FailingSource(QByteArray content, qint64 good, bool sequential = false)
        : _content(std::move(content))
        , _good(good)
        , _sequential(sequential)
    {
        // Unbuffered makes QIODevice pass reads on without reading ahead, so the failure comes at
        // the byte that _good names.
        open(ReadOnly | Unbuffered);
    }
    bool isSequential() const override { return _sequential; }
    // A stream reports 0 although it has content, so a size of 0 alone does not mean that there is
    // nothing to copy.
    qint64 size() const override { return _sequential ? 0 : _content.size(); }
    // The end goes by the content and not by _good: a source that fails at 20 of 50 bytes still
    // says that there is more, which makes the failure differ from a normal end.
    bool atEnd() const override { return _offset >= _content.size(); }

protected:
    qint64 readData(char* bytes, qint64 length) override
    {
        // This also holds when _good equals the content size: a read at the very end gives -1 and
        // not 0.
        if (_offset >= _good)
            return -1;
        // With 20 good bytes and reads of 10, two reads succeed in full and the third fails.
        const qint64 count = std::min({length, _good - _offset, qint64(_content.size()) - _offset});
        memcpy(bytes, _content.constData() + _offset, size_t(count));
        _offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _content;
    qint64 _good;
    bool _sequential;
    qint64 _offset = 0;
};

// The expected pairs are the bytes done and the total, in the order of the progress calls.
struct CopyCase {
    const char* name;
    int size;
    int chunk;
    Calls expected;
};

} // namespace

TEST(FlashingService, CopiesEverythingAndReportsEachPercentOnce)
{
    // 1000 bytes in chunks of 10 make each chunk one percent: (10, 1000), (20, 1000) and so on up
    // to (1000, 1000).
    Calls hundredChunks;
    for (int i = 1; i <= 100; ++i)
        hundredChunks.emplace_back(i * 10, 1000);
    const std::vector<CopyCase> cases = {
        {"empty source", 0, 65536, {}},
        {"100 equal chunks", 1000, 10, hundredChunks},
        {"one byte over a chunk", 65537, 65536, {{65536, 65537}, {65537, 65537}}},
        {"short last chunk", 10, 3, {{3, 10}, {6, 10}, {9, 10}, {10, 10}}},
        {"one chunk larger than the source", 5, 64, {{5, 5}}},
    };
    for (const CopyCase& copyCase : cases) {
        SCOPED_TRACE(copyCase.name);
        // QBuffer works on the array it is given and doesn't copy it, so content and written must
        // outlive their buffers.
        QByteArray content = pattern(copyCase.size);
        QBuffer source(&content);
        source.open(QIODevice::ReadOnly);
        QByteArray written;
        QBuffer destination(&written);
        destination.open(QIODevice::WriteOnly);
        Calls calls;
        int cancelChecks = 0;
        const auto result = util::makeFlashingService()->flash(
            &source, &destination,
            [&] {
                ++cancelChecks;
                return false;
            },
            [&](qint64 done, qint64 total) { calls.emplace_back(done, total); }, copyCase.chunk);
        EXPECT_EQ(result, util::IOService::Success);
        EXPECT_EQ(written, content);
        EXPECT_EQ(calls, copyCase.expected);
        // One cancel check per chunk, with the division rounded up: 10 bytes in chunks of 3 give
        // 12 / 3 = 4, and an empty source gives 0. A further check after the last chunk would fail
        // here.
        EXPECT_EQ(cancelChecks, (copyCase.size + copyCase.chunk - 1) / copyCase.chunk);
    }
}

TEST(FlashingService, StopsAtTheFirstFailure)
{
    const QByteArray content = pattern(50);
    {
        SCOPED_TRACE("cancelled from the start");
        FailingSource source(content, 50);
        LimitedSink sink(1000);
        // The empty braces leave the progress callback out, which the service has to accept;
        // further down the cancel callback is left out as well.
        EXPECT_EQ(util::makeFlashingService()->flash(
                      &source, &sink, [] { return true; }, {}, 10),
                  util::IOService::Cancelled);
        EXPECT_TRUE(sink.data.isEmpty());
    }
    {
        SCOPED_TRACE("cancelled before the third write");
        FailingSource source(content, 50);
        LimitedSink sink(1000);
        int checks = 0;
        // The check comes before the chunk is written, so a yes at the third check leaves two
        // chunks, 20 bytes, in the sink.
        EXPECT_EQ(util::makeFlashingService()->flash(
                      &source, &sink, [&] { return ++checks == 3; }, {}, 10),
                  util::IOService::Cancelled);
        EXPECT_EQ(sink.data, content.left(20));
    }
    {
        SCOPED_TRACE("destination takes part of a chunk");
        QByteArray copy = content;
        QBuffer source(&copy);
        source.open(QIODevice::ReadOnly);
        LimitedSink sink(25);
        EXPECT_EQ(util::makeFlashingService()->flash(&source, &sink, {}, {}, 10), util::IOService::WriteError);
        // Only the two full chunks are compared. How much of the third one stays in the
        // destination after a short write is left open.
        EXPECT_EQ(sink.data.left(20), content.left(20));
    }
    {
        SCOPED_TRACE("source fails after two chunks");
        FailingSource source(content, 20);
        LimitedSink sink(1000);
        EXPECT_EQ(util::makeFlashingService()->flash(&source, &sink, {}, {}, 10), util::IOService::ReadError);
        EXPECT_EQ(sink.data, content.left(20));
    }
    {
        SCOPED_TRACE("chunk size 0");
        FailingSource source(content, 50);
        LimitedSink sink(1000);
        // A chunk of 0 bytes would make no headway, so it has to be refused as a read error before
        // anything is written.
        EXPECT_EQ(util::makeFlashingService()->flash(&source, &sink, {}, {}, 0), util::IOService::ReadError);
        EXPECT_TRUE(sink.data.isEmpty());
    }
}

TEST(FlashingService, StreamWithoutSizeIsCopiedWithoutProgress)
{
    const QByteArray content = pattern(30);
    // All 30 bytes are readable but size() gives 0, so there is no total to report against. Chunks
    // of 7 leave a last one of 2 bytes, which must be copied too.
    FailingSource source(content, 30, true);
    LimitedSink sink(1000);
    int calls = 0;
    EXPECT_EQ(util::makeFlashingService()->flash(
                  &source, &sink, {}, [&](qint64, qint64) { ++calls; }, 7),
              util::IOService::Success);
    EXPECT_EQ(sink.data, content);
    EXPECT_EQ(calls, 0);
}

struct DigestCase {
    int size;
    qint64 chunk;
    Calls expected;
};

TEST(CRCService, DigestsTheGivenSizeInChunks)
{
    const std::vector<DigestCase> cases = {
        {0, 4096, {}},
        {1, 4096, {{1, 1}}},
        {8192, 4096, {{4096, 8192}}},
        {10000, 4096, {{4096, 10000}, {10000, 10000}}},
    };
    for (const DigestCase& digestCase : cases) {
        SCOPED_TRACE(digestCase.size);
        // The service must stop at the given size and not at the end of the device; the 100 bytes
        // behind it would change the digest.
        QByteArray content = pattern(digestCase.size + 100); // more than is digested
        QBuffer device(&content);
        device.open(QIODevice::ReadOnly);
        Calls calls;
        const auto [digest, result] = util::makeCRCService()->computeCRC(
            &device, digestCase.size, [] { return false; },
            [&](qint64 done, qint64 total) { calls.emplace_back(done, total); }, digestCase.chunk);
        EXPECT_EQ(result, util::IOService::Success);
        // Size 0 is a success with a real 16-byte MD5 digest, unlike the failures below, which
        // give an empty one.
        EXPECT_EQ(digest, QCryptographicHash::hash(content.left(digestCase.size), QCryptographicHash::Md5));
        EXPECT_EQ(calls, digestCase.expected);
    }
}

TEST(CRCService, FailuresGiveNoDigest)
{
    QByteArray content = pattern(100);
    // The device holds 100 bytes. For 200 in chunks of 64, the second chunk finds only 36. For 110
    // in chunks of 50, two full chunks use up everything and the remainder of 10 finds nothing.
    const std::vector<std::tuple<const char*, qint64, qint64, bool, util::IOService::RetStatus>> cases = {
        {"cancelled", 100, 10, true, util::IOService::Cancelled},
        {"shorter than the size, in a full chunk", 200, 64, false, util::IOService::ReadError},
        {"shorter than the size, in the remainder", 110, 50, false, util::IOService::ReadError},
        {"chunk size 0", 100, 0, false, util::IOService::ReadError},
    };
    for (const auto& [name, size, chunk, cancel, expected] : cases) {
        SCOPED_TRACE(name);
        QBuffer device(&content);
        device.open(QIODevice::ReadOnly);
        // The flag is captured as cancel = cancel because C++17 doesn't let a lambda capture a
        // structured binding by its plain name.
        const auto [digest, result] = util::makeCRCService()->computeCRC(
            &device, size, [cancel = cancel] { return cancel; }, {}, chunk);
        EXPECT_EQ(result, expected);
        EXPECT_TRUE(digest.isEmpty());
    }
}

// A hundredth of the image in whole pages, so a chunk never adds more than one
// percent, within 64 KiB and 4 MiB.
TEST(FlashChunkSize, HundredthOfTheImageInWholePagesWithinBounds)
{
    // The steps lie 409600 bytes apart, a hundred pages of 4096. 100 MiB plus 409599 bytes still
    // rounds down to 256 pages, and one byte more gives 257. The casts come before the shifts
    // because 64 << 30 doesn't fit an int.
    const std::vector<std::pair<qint64, int>> cases = {
        {0, 65536},
        {1000, 65536},
        {qint64(6553600), 65536},          // exactly 100 chunks of 64 KiB
        {qint64(6553600) + 409600, 69632}, // 69632 = 17 pages
        {qint64(100) << 20, 1 << 20},      // 100 MiB: 1 MiB
        {(qint64(100) << 20) + 409599, 1 << 20},
        {(qint64(100) << 20) + 409600, (1 << 20) + 4096},
        {qint64(400) << 20, 4 << 20},
        {qint64(1) << 30, 4 << 20},
        {qint64(64) << 30, 4 << 20},
    };
    const FlasherSettings settings;
    for (const auto& [imageSize, chunk] : cases) {
        SCOPED_TRACE(imageSize);
        EXPECT_EQ(settings.chunkSizeFor(imageSize), chunk);
        EXPECT_EQ(chunk % 4096, 0);
        // Below 6553600 bytes the lower bound of 64 KiB wins and a chunk is more than a hundredth
        // of the image, so the one percent rule is checked from that size on.
        if (imageSize >= qint64(100) * 65536) {
            EXPECT_LE(qint64(chunk) * 100, imageSize);
        }
    }
}
