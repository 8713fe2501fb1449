#include "core/common/TestResult.h"
#include "core/common/UtcTimestamp.h"
#include "core/sessions/FlashingSessionResultLogger.h"
#include "core/sessions/impl/FlashingSessionResultJSONLogger.h"

#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <date/date.h>

namespace {

using core::FlashingSessionResult;
using core::TestResult;
using core::impl::FlashingSessionResultJSONLogger;

const QString kCategory = "FlashingSessionResultJSONLogger";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QJsonArray readArray(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).array();
}

FlashingSessionResult record(const QString& id, QVariantList tests = {})
{
    return {std::move(tests), {{"_id", id}}};
}

QVariantList testList(std::initializer_list<TestResult> list)
{
    QVariantList result;
    for (const TestResult& test : list)
        result << QVariant::fromValue(test);
    return result;
}

class JsonLoggerTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("Tarn2_DravikZ5H3.json");
};

TEST_F(JsonLoggerTest, WritesTheIndentedArrayByteForByte)
{
    {
        FlashingSessionResultJSONLogger logger(path);
        FlashingSessionResult session{testList({{"a", true}, {"b", false}}),
                                      {{"result_type", "TestsFailed"}, {"_id", "x1"}}};
        logger.push(session);
    }
    EXPECT_EQ(readAll(path),
              "[\n"
              "    {\n"
              "        \"_id\": \"x1\",\n"
              "        \"result_type\": \"TestsFailed\",\n"
              "        \"tests\": [\n"
              "            {\n"
              "                \"name\": \"a\",\n"
              "                \"success\": true\n"
              "            },\n"
              "            {\n"
              "                \"name\": \"b\",\n"
              "                \"success\": false\n"
              "            }\n"
              "        ]\n"
              "    }\n"
              "]\n");
}

TEST_F(JsonLoggerTest, AppendsToWhatTheFileHolds)
{
    struct Case {
        const char* name;
        QByteArray before; // null: no file
        QStringList idsAfter;
        bool movedAside;
    };
    const std::vector<Case> cases = {
        {"no file", QByteArray(), {"new"}, false},
        {"empty file", "", {"new"}, false},
        {"array of two", R"([{"_id":"one"},{"_id":"two"}])", {"one", "two", "new"}, false},
        {"object", "{}", {"new"}, true},
        {"not JSON", "[{\"_id\": \"cut off", {"new"}, true},
        {"array with trailing text", "[] trailing", {"new"}, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir caseDir;
        const QString logPath = caseDir.filePath("log.json");
        if (!c.before.isNull())
            writeAll(logPath, c.before);

        LogCapture capture;
        FlashingSessionResultJSONLogger logger(logPath);
        logger.push(record("new"));

        QStringList ids;
        for (const QJsonValue& session : readArray(logPath))
            ids << session.toObject().value("_id").toString();
        EXPECT_EQ(ids, c.idsAfter) << c.name;

        // An unreadable log is kept byte for byte beside the new one.
        const QString aside = caseDir.filePath("log.json.unreadable");
        EXPECT_EQ(QFile::exists(aside), c.movedAside) << c.name;
        if (c.movedAside) {
            EXPECT_EQ(readAll(aside), c.before) << c.name;
            EXPECT_EQ(
                capture.texts(QtWarningMsg, kCategory),
                QStringList{
                    QString("The session log \"%1\" is not a JSON array; it was moved to \"%2\"").arg(logPath, aside)})
                << c.name;
        }
    }
}

TEST_F(JsonLoggerTest, SecondUnreadableLogGetsItsOwnName)
{
    writeAll(path + ".unreadable", "first");
    writeAll(path, "second");
    FlashingSessionResultJSONLogger logger(path);
    LogCapture quiet;
    logger.push(record("new"));
    EXPECT_EQ(readAll(path + ".unreadable"), "first");
    EXPECT_EQ(readAll(dir.filePath("Tarn2_DravikZ5H3.json (1).unreadable")), "second");
}

TEST_F(JsonLoggerTest, SessionObjectMembers)
{
    QMultiMap<QString, QVariant> multi;
    multi.insert("port_path", "from device");
    multi.insert("port_path", "1-2.3"); // the program's entry, added last
    multi.insert("tests", "device text");
    multi.insert("serial_number", "R1");
    const QVariantMap spoofed = multi;

    struct Case {
        const char* name;
        FlashingSessionResult session;
        QJsonObject expected;
    };
    const std::vector<Case> cases = {
        {"no tests, no member", {{}, {{"_id", "a"}}}, QJsonObject{{"_id", "a"}}},
        {"device attributes never replace program entries",
         {{}, spoofed},
         QJsonObject{{"port_path", "1-2.3"},
                     {"device_port_path", "from device"},
                     {"device_tests", "device text"},
                     {"serial_number", "R1"}}},
        {"foreign test element",
         {QVariantList{QVariant("a:1")}, {{"_id", "b"}}},
         QJsonObject{{"_id", "b"}, {"tests", QJsonArray()}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlashingSessionResultJSONLogger::makeSessionObject(c.session), c.expected) << c.name;
}

TEST_F(JsonLoggerTest, EmptyRecordWarnsAndIsStillAppended)
{
    FlashingSessionResultJSONLogger logger(path);
    LogCapture capture;
    logger.push({});
    EXPECT_EQ(capture.texts(QtWarningMsg, kCategory), QStringList{"Unable ro serialize the flashing session"});
    EXPECT_EQ(readArray(path), QJsonArray{QJsonObject()});
}

TEST_F(JsonLoggerTest, FailedSaveKeepsRecordsForTheNextOne)
{
    // A file where the log's directory should be: nothing can be written.
    const QString blocked = dir.filePath("logs");
    writeAll(blocked, "not a directory");
    const QString logPath = blocked + "/log.json";

    FlashingSessionResultJSONLogger logger(logPath);
    {
        LogCapture capture;
        logger.push(record("first"));
        EXPECT_TRUE(capture.contains(QtWarningMsg, kCategory, "Failed to save the flashing session to file"));
    }
    EXPECT_EQ(logger.pendingCount(), 1);

    ASSERT_TRUE(QFile::remove(blocked));
    logger.push(record("second"));
    EXPECT_EQ(logger.pendingCount(), 0);
    const QJsonArray sessions = readArray(logPath);
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions.at(0).toObject().value("_id"), "first");
    EXPECT_EQ(sessions.at(1).toObject().value("_id"), "second");
}

TEST_F(JsonLoggerTest, UnreadableLogThatCannotMoveIsNeverOverwritten)
{
    // A directory in the log's place can be neither read nor replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir("log.json"));
    writeAll(dir.filePath("log.json/inside"), "keep");
    FlashingSessionResultJSONLogger logger(dir.filePath("log.json"));
    LogCapture capture;
    logger.push(record("new"));
    EXPECT_TRUE(capture.contains(QtWarningMsg, kCategory, "Failed to save the flashing session to file"));
    EXPECT_EQ(readAll(dir.filePath("log.json/inside")), "keep");
    EXPECT_EQ(logger.pendingCount(), 1);
}

TEST_F(JsonLoggerTest, TwoLoggersOnOneFileKeepEachOthersSessions)
{
    FlashingSessionResultJSONLogger first(path);
    FlashingSessionResultJSONLogger second(path);
    first.push(record("1"));
    second.push(record("2"));
    first.push(record("3"));
    EXPECT_EQ(readArray(path).size(), 3);
}

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void sessionFinished(core::FlashingSessionResult sessionResult);
};

TEST_F(JsonLoggerTest, StoppingTheThreadWritesQueuedRecordsFirst)
{
    auto* logger = new FlashingSessionResultJSONLogger(path);
    QPointer<QObject> watch(logger);
    Emitter emitter;
    QObject::connect(&emitter, &Emitter::sessionFinished, logger, &core::FlashingSessionResultLogger::push);
    QThread* thread = core::startLoggerThread(logger, &emitter);

    // Hold the logger's thread inside one event, so the records below are
    // still queued when the loop is told to quit.
    QSemaphore inside;
    QSemaphore proceed;
    QMetaObject::invokeMethod(logger, [&] {
        inside.release();
        proceed.acquire();
    });
    inside.acquire();
    for (const QString id : {"a", "b", "c"})
        emit emitter.sessionFinished(record(id));
    thread->quit();
    proceed.release();
    core::stopLoggerThread(thread);

    EXPECT_TRUE(watch.isNull()) << "the logger is deleted when its thread ends";
    QStringList ids;
    for (const QJsonValue& session : readArray(path))
        ids << session.toObject().value("_id").toString();
    EXPECT_EQ(ids, (QStringList{"a", "b", "c"}));
}

TEST(UtcTimestamp, MillisecondsTruncatedInUtc)
{
    using namespace std::chrono;
    using date::sys_days;
    using namespace date::literals;
    struct Case {
        system_clock::time_point time;
        QString text;
    };
    const std::vector<Case> cases = {
        {system_clock::time_point(milliseconds(7)), "1970-01-01T00:00:00.007Z"},
        {sys_days(2026_y / 12 / 26) + 31min + 45s + microseconds(123999), "2026-12-26T00:31:45.123Z"},
        {system_clock::time_point(microseconds(-1)), "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::formatUtcTimestamp(c.time), c.text);

    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(core::currentUtcTimestamp())
                    .hasMatch());
}

} // namespace

#include "test_session_result_json_logger.moc"
