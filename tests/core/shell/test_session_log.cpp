#include "core/shell/SessionLog.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const QRegularExpression kTime(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: "));

// Captures what the process writes to stderr while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        _file = std::tmpfile();
        ::dup2(::fileno(_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(_file);
    }
    QByteArray text()
    {
        restore();
        std::rewind(_file);
        QByteArray out;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, _file)) > 0)
            out.append(buffer, static_cast<int>(got));
        return out;
    }

private:
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
    }
    int _saved = -1;
    std::FILE* _file = nullptr;
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<QIODevice> openForAppend(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    EXPECT_TRUE(file->open(QIODevice::WriteOnly | QIODevice::Append));
    return file;
}

class SessionLogTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        core::releaseLogDevice();
        core::setLogWriter(&core::defaultLogWriter);
    }
    QString path(const char* name) const { return _dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir _dir;
};

TEST(SessionLogFormat, RecordCarriesTimeCategoryLevelAndText)
{
    struct Case {
        QtMsgType type;
        const char* category;
        const char* expectedTail;
    };
    const std::vector<Case> cases = {
        {QtDebugMsg, "default", "default: debug: text\n"},
        {QtInfoMsg, "FlashingManager", "FlashingManager: info: text\n"},
        {QtWarningMsg, "core.applock", "core.applock: warn: text\n"},
        {QtCriticalMsg, "default", "default: critical: text\n"},
        {QtFatalMsg, "default", "default: fatal: text\n"},
        {QtWarningMsg, nullptr, ": warn: text\n"},
    };
    for (const Case& c : cases) {
        const QMessageLogContext context(nullptr, 0, nullptr, c.category);
        const QString line = core::formatLogRecord(c.type, context, QStringLiteral("text"));
        EXPECT_TRUE(kTime.match(line).hasMatch()) << line.toStdString();
        EXPECT_EQ(line.mid(10).toStdString(), c.expectedTail);
    }
    const QMessageLogContext context(nullptr, 0, nullptr, "default");
    EXPECT_TRUE(core::formatLogRecord(static_cast<QtMsgType>(42), context, "x").isEmpty());
}

TEST(SessionLogFormat, MultiLineTextStaysOneRecord)
{
    const QMessageLogContext context(nullptr, 0, nullptr, "default");
    const QString line = core::formatLogRecord(QtInfoMsg, context, QStringLiteral("a\nb"));
    EXPECT_TRUE(line.endsWith(QStringLiteral(": default: info: a\nb\n")));
}

TEST(SessionLogFormat, DirectoryIsNamedByLoadTime)
{
    const QRegularExpression pattern(QStringLiteral("^logs/(\\d\\d\\.\\d\\d\\.\\d{4}_\\d\\d-\\d\\d-\\d\\d)$"));
    const QRegularExpressionMatch match = pattern.match(core::sessionLogsRelativeDir());
    ASSERT_TRUE(match.hasMatch()) << core::sessionLogsRelativeDir().toStdString();
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy_hh-mm-ss"));
    ASSERT_TRUE(stamp.isValid());
    EXPECT_LE(stamp.secsTo(QDateTime::currentDateTime()), 600);
    EXPECT_EQ(core::sessionLogRelativeFile(), core::sessionLogsRelativeDir() + "/gui-session.log");
}

TEST_F(SessionLogTest, HandlerWritesFileThenStderrOnce)
{
    auto device = openForAppend(path("log"));
    const QMessageLogContext context(nullptr, 0, nullptr, "core.applock");
    StderrCapture capture;
    core::logMessageHandler(device.get(), QtWarningMsg, context, QStringLiteral("Grüße ✓"));
    const QByteArray err = capture.text();
    device.reset();
    const QByteArray file = readAll(path("log"));
    EXPECT_EQ(file, err);
    EXPECT_TRUE(file.endsWith(QStringLiteral(": core.applock: warn: Grüße ✓\n").toUtf8()));
    EXPECT_EQ(file.count('\n'), 1);
}

TEST_F(SessionLogTest, DefaultWriterLeavesStderrAlone)
{
    auto device = openForAppend(path("log"));
    const QMessageLogContext context(nullptr, 0, nullptr, "default");
    StderrCapture capture;
    core::defaultLogWriter(device.get(), QtInfoMsg, context, QStringLiteral("only the file"));
    EXPECT_TRUE(capture.text().isEmpty());
    device.reset();
    EXPECT_TRUE(readAll(path("log")).endsWith("default: info: only the file\n"));
}

TEST_F(SessionLogTest, RecordsFromManyThreadsNeverInterleave)
{
    core::setLogDevice(openForAppend(path("log")));
    qInstallMessageHandler(&core::forwardLogMessage);

    constexpr int kThreads = 8;
    constexpr int kRecords = 400;
    const QString padding(300, QChar(0x00e9)); // long, non-ASCII records
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t, padding] {
            for (int i = 0; i < kRecords; ++i)
                qInfo().noquote() << QStringLiteral("t%1 n%2 %3").arg(t).arg(i).arg(padding);
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(30000));
    qInstallMessageHandler(nullptr);
    core::releaseLogDevice();

    const QStringList lines = QString::fromUtf8(readAll(path("log"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kThreads * kRecords);
    const QRegularExpression pattern(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: default: info: t(\\d+) n(\\d+) (.*)$"));
    std::vector<int> next(kThreads, 0);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.left(80).toStdString();
        const int thread = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[thread]++);
        EXPECT_EQ(match.captured(3), padding);
    }
}

TEST_F(SessionLogTest, RecordsAfterReleaseAreDropped)
{
    core::setLogDevice(openForAppend(path("log")));
    qInstallMessageHandler(&core::forwardLogMessage);
    qInfo() << "kept";
    core::releaseLogDevice();
    qInfo() << "dropped";
    qInstallMessageHandler(nullptr);
    const QByteArray file = readAll(path("log"));
    EXPECT_TRUE(file.contains("kept"));
    EXPECT_FALSE(file.contains("dropped"));
}

TEST_F(SessionLogTest, RecordRaisedInsideTheWriterIsDroppedNotDeadlocked)
{
    core::setLogDevice(openForAppend(path("log")));
    core::setLogWriter([](QIODevice* device, QtMsgType type, const QMessageLogContext& context, const QString& text) {
        qWarning() << "from inside the writer";
        core::defaultLogWriter(device, type, context, text);
    });
    qInstallMessageHandler(&core::forwardLogMessage);
    qInfo() << "outer";
    qInstallMessageHandler(nullptr);
    core::releaseLogDevice();
    const QByteArray file = readAll(path("log"));
    EXPECT_TRUE(file.contains("outer"));
    EXPECT_FALSE(file.contains("from inside the writer"));
}

TEST_F(SessionLogTest, FatalRecordIsCompleteBeforeAbort)
{
    const QString logPath = path("fatal.log");
    EXPECT_DEATH(
        {
            core::setLogDevice(openForAppend(logPath));
            core::setLogWriter(&core::logMessageHandler);
            qInstallMessageHandler(&core::forwardLogMessage);
            qFatal("the end %d", 42);
        },
        "default: fatal: the end 42\n");
    EXPECT_TRUE(readAll(logPath).endsWith("default: fatal: the end 42\n"));
}

} // namespace
