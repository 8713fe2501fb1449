#include "core/common/FileUtils.h"

#include "tests/support/QtPrinters.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Takes at most `limit` bytes per write; 0 takes nothing.
class ChunkedSink : public QIODevice
{
public:
    explicit ChunkedSink(qint64 limit)
        : _limit(limit)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 length) override
    {
        const qint64 count = std::min(length, _limit);
        data.append(bytes, int(count));
        if (count == 0)
            setErrorString("sink is full");
        return count;
    }

private:
    qint64 _limit;
};

// A random-access source whose reads fail.
class FailingSource : public QIODevice
{
public:
    FailingSource() { open(QIODevice::ReadOnly); }
    qint64 size() const override { return 100; }

protected:
    qint64 readData(char*, qint64) override
    {
        setErrorString("read failed");
        return -1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

// Claims more data than it ever gives, the way a cut zip entry does: every
// read after the first `available` bytes returns nothing, never the end.
class EndlessShortSource : public QIODevice
{
public:
    explicit EndlessShortSource(qint64 available)
        : _available(available)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    int reads = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        ++reads;
        const qint64 count = std::min(maxSize, _available);
        std::fill(data, data + count, 'x');
        _available -= count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 _available;
};

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

TEST(MakeUniqueFilePath, FirstFreeNumberedName)
{
    QTemporaryDir dir;
    auto touch = [&](const QString& name) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    touch("fw.zip");
    touch("firmware");
    touch("archive.tar.gz");
    touch("a%1b.zip");
    touch("twice.zip");
    touch("twice (1).zip");
    ASSERT_TRUE(QDir(dir.path()).mkdir("image-2.0"));

    const std::vector<std::pair<QString, QString>> cases = {
        {"missing/below/fw.zip", "missing/below/fw.zip"},
        {"fw.zip", "fw (1).zip"},
        {"twice.zip", "twice (2).zip"},
        {"image-2.0", "image-2 (1)"},
        {"firmware", "firmware (1)."},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"a%1b.zip", "a%1b (1).zip"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(core::makeUniqueFilePath(dir.filePath(name)), dir.filePath(expected));
}

TEST(MakeUniqueFilePath, ADanglingLinkTakesItsName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere/fw.zip"), dir.filePath("fw.zip")));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere/other.zip"), dir.filePath("fw (1).zip")));
    EXPECT_EQ(core::makeUniqueFilePath(dir.filePath("fw.zip")), dir.filePath("fw (2).zip"));
}

TEST(MoveWithoutReplacing, NeverReplacesOrFollowsAnEntry)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString escaped = outside.filePath("escaped");
    ASSERT_TRUE(QFile::link(escaped, dir.filePath("link")));
    {
        QFile taken(dir.filePath("taken"));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly) && taken.write("mine") == 4);
    }
    for (const char* target : {"link", "taken"}) {
        {
            QFile part(dir.filePath("part"));
            ASSERT_TRUE(part.open(QIODevice::WriteOnly) && part.write("new") == 3);
        }
        QString reason;
        EXPECT_FALSE(core::moveWithoutReplacing(dir.filePath("part"), dir.filePath(target), &reason)) << target;
        EXPECT_EQ(reason, "File exists") << target;
        EXPECT_TRUE(QFile::exists(dir.filePath("part"))) << target;
    }
    EXPECT_FALSE(QFileInfo::exists(escaped));
    QFile taken(dir.filePath("taken"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "mine");

    EXPECT_TRUE(core::moveWithoutReplacing(dir.filePath("part"), dir.filePath("free")));
    EXPECT_FALSE(QFile::exists(dir.filePath("part")));
    EXPECT_TRUE(QFile::exists(dir.filePath("free")));
}

TEST(PrintableName, ControlCharactersAndBackslashesAreEscaped)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"plain/name.img", "plain/name.img"},
        {"line\nbreak", "line\\nbreak"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {QString("a") + QChar(0) + "NUL", "a\\x00NUL"},
        {QString("x") + QChar(0x1b) + QChar(0x1f), "x\\x1b\\x1f"},
        {QString::fromUtf8("\xd0\xb6 \x7f"), QString::fromUtf8("\xd0\xb6 \x7f")},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(core::printableName(name), shown) << name.toStdString();
}

TEST(CopyDeviceData, CopiesEveryByteThroughShortWrites)
{
    const QByteArray bytes = pattern(40000);
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    ChunkedSink sink(1000);
    int before = 0;
    int after = 0;
    QString error = "untouched";
    EXPECT_TRUE(core::copyDeviceData(
        source, sink, &error, [&] { return ++before > 0; }, [&] { return ++after > 0; }));
    EXPECT_EQ(sink.data, bytes);
    EXPECT_EQ(before, 3); // 16384 + 16384 + 7232
    EXPECT_EQ(after, 3);
    EXPECT_EQ(error, "untouched");
}

TEST(CopyDeviceData, ALimitBoundsTheCopyAndAShorterSourceEndsIt)
{
    // A file packed as it was when opened: it may grow or shrink meanwhile.
    struct Case {
        const char* name;
        qint64 available;
        qint64 limit;
        qint64 written;
        int blocks;
    };
    const std::vector<Case> cases = {
        {"nothing wanted", 40000, 0, 0, 0},
        {"a source that grew is cut at the limit", 40000, 20000, 20000, 2},
        {"a limit of exactly one block", 40000, 16384, 16384, 1},
        {"a source that shrank ends the copy", 30000, 40000, 30000, 2},
        {"a source that gives nothing before its end", 0, 40000, 0, 0},
    };
    for (const Case& c : cases) {
        EndlessShortSource source(c.available);
        QBuffer output;
        output.open(QIODevice::WriteOnly);
        int blocks = 0;
        QString error = "untouched";
        EXPECT_TRUE(core::copyDeviceData(
            source, output, &error, {}, [&] { return ++blocks > 0; }, c.limit))
            << c.name;
        EXPECT_EQ(output.data().size(), c.written) << c.name;
        EXPECT_EQ(blocks, c.blocks) << c.name;
        EXPECT_EQ(error, "untouched") << c.name;
    }
}

TEST(CopyDeviceData, StopsAndFails)
{
    struct Case {
        const char* name;
        QIODevice* source;
        QIODevice* destination;
        std::function<bool()> proceed;
        std::function<bool()> afterBlock;
        bool result;
        QString error;
        qint64 written;
    };
    QBuffer input;
    QBuffer atEnd;
    QBuffer output;
    QBuffer readOnly;
    ChunkedSink full(0);
    FailingSource failing;
    EndlessShortSource shortSource(20000);
    atEnd.open(QIODevice::ReadOnly);
    readOnly.open(QIODevice::ReadOnly);

    const std::vector<Case> cases = {
        {"source at its end",
         &atEnd,
         &output,
         [] {
             ADD_FAILURE();
             return true;
         },
         {},
         true,
         "keep",
         0},
        {"stopped before the first block", &input, &output, [] { return false; }, {}, false, "keep", 0},
        {"stopped after the first block", &input, &output, {}, [] { return false; }, false, "keep", 16384},
        {"read error", &failing, &output, {}, {}, false, "read failed", 0},
        {"destination takes nothing", &input, &full, {}, {}, false, "sink is full", 0},
        {"source gives nothing before its end", &shortSource, &output, {}, {}, false, "unexpected end of data", 20000},
    };
    for (const Case& c : cases) {
        input.close();
        input.setData(pattern(20000));
        input.open(QIODevice::ReadOnly);
        output.close();
        output.setData({});
        output.open(QIODevice::WriteOnly);
        QString error = "keep";
        EXPECT_EQ(core::copyDeviceData(*c.source, *c.destination, &error, c.proceed, c.afterBlock), c.result) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(output.data().size(), c.written) << c.name;
    }
    EXPECT_LE(shortSource.reads, 4) << "an empty read ends the copy at once";
    EXPECT_FALSE(core::copyDeviceData(failing, output, nullptr)) << "no error text wanted";

    QString error = "keep";
    EXPECT_FALSE(core::copyDeviceData(input, readOnly, &error)) << "a write that fails";
    EXPECT_EQ(error, readOnly.errorString());
}

} // namespace
