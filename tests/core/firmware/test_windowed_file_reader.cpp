#include "core/firmware/impl/WindowedFileReader.h"

#include "support/TestFiles.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using core::impl::WindowedFileReader;

namespace {

// Reads anywhere, in any order and of any length, give the file's bytes: the
// zip library seeks back and forth between the directory and the entries.
TEST(WindowedFileReader, ReadsGiveTheFilesBytesWhereverTheyStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("archive.zip");
    const QByteArray content = fwtest::patternBytes(300000, 21);
    ASSERT_TRUE(fwtest::writeFile(path, content));
    WindowedFileReader reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_EQ(reader.size(), content.size());

    struct Read {
        qint64 position;
        qint64 length;
    };
    std::vector<Read> reads = {
        {0, 4},          {65530, 20},     {10, 46},      // back into the first window
        {131072, 65536}, {200000, 70000}, {299990, 100}, // past the end: what is left
        {300000, 10},    {65535, 1},      {1, 131070},
    };
    QRandomGenerator generator(7);
    for (int i = 0; i < 2000; ++i)
        reads.push_back({qint64(generator.bounded(300000)), qint64(generator.bounded(1, 3000))});
    QByteArray buffer;
    for (const Read& read : reads) {
        SCOPED_TRACE(testing::Message() << read.position << " + " << read.length);
        ASSERT_TRUE(reader.seek(read.position));
        buffer.resize(int(read.length));
        const qint64 count = reader.read(buffer.data(), read.length);
        const QByteArray expected = content.mid(int(read.position), int(read.length));
        ASSERT_EQ(count, expected.size());
        ASSERT_TRUE(buffer.left(int(count)) == expected);
        EXPECT_EQ(reader.pos(), read.position + count);
    }

    WindowedFileReader missing(dir.filePath("missing.zip"));
    EXPECT_FALSE(missing.open(QIODevice::ReadOnly));
}

} // namespace
