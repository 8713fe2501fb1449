// The session log: the file the logger reads again before every save, with a
// session made from a fuzzed result string pushed onto it. Rejecting: the
// earlier log is not read as sessions (absent, empty or moved aside), or the
// result string gives no test.
#include "core/common/FlashingSessionResult.h"
#include "core/sessions/impl/FlashingSessionResultJSONLogger.h"
#include "core/sessions/impl/ResultStringParser.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// Works as a differential test: the expected array is computed here from the same bytes the logger
// reads, and the file must then equal it after one push.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer calls this function many times in one process, so the setup sits in a static
    // initialiser that runs only once.
    static const bool ready = [] {
        fuzz::ensureApplication();
        fuzz::silenceQtMessages();
        core::registerResultMetaTypes();
        return true;
    }();
    (void)ready;

    fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const QString resultString = QString::fromUtf8(input.chunk(512));
    const QByteArray content = input.rest();

    const QString dir = fuzz::freshPath();
    QDir().mkpath(dir);
    const QString logPath = dir + QStringLiteral("/flashing_sessions.json");
    const QString decoyPath = logPath + QStringLiteral(".unreadable");
    const QByteArray decoy("an earlier unreadable log");
    // Bit 0 set means no log file, bit 1 set means the decoy is present: flags 2 gives both files,
    // flags 3 the decoy alone.
    const bool existed = (flags & 1) == 0;
    if (existed)
        fuzz::writeFile(logPath, content);
    if (flags & 2)
        fuzz::writeFile(decoyPath, decoy);

    const core::impl::ParsedResultString parsed = core::impl::parseResultString(resultString);
    core::FlashingSessionResult session;
    session.tests = parsed.tests;
    // "success" here only says that some test was parsed; a report whose tests all failed still
    // gets true.
    session.attributes = core::makeSessionAttributes(parsed.attributes,
                                                     {{QStringLiteral("serial_number"), QStringLiteral("X1")},
                                                      {QStringLiteral("success"), !parsed.tests.isEmpty()}});
    // Made from the same session that is pushed, so it can be compared with the last array
    // element.
    const QJsonObject pushed = core::impl::FlashingSessionResultJSONLogger::makeSessionObject(session);
    {
        core::impl::FlashingSessionResultJSONLogger logger(logPath);
        logger.push(session);
        // Checked while the logger is still alive, so a write put off until its destructor counts
        // as a failure.
        fuzz::check(logger.pendingCount() == 0, "a session left unwritten");
    }

    bool readOk = false;
    const QByteArray written = fuzz::readFile(logPath, &readOk);
    fuzz::check(readOk, "no log after a push");
    QJsonParseError error{};
    const QJsonDocument after = QJsonDocument::fromJson(written, &error);
    fuzz::check(error.error == QJsonParseError::NoError && after.isArray(), "the log is no array after a push",
                QString::fromUtf8(written.left(400)));

    QJsonArray expected;
    bool movedAside = false;
    // Whitespace alone counts as an empty log: nothing is expected from it and nothing may be
    // moved aside. "[1]" gives an expected array of 1 and the new session, while "{}" parses
    // without error but is no array, so it must be moved aside.
    if (existed && !content.trimmed().isEmpty()) {
        const QJsonDocument before = QJsonDocument::fromJson(content, &error);
        if (error.error == QJsonParseError::NoError && before.isArray())
            expected = before.array();
        else
            movedAside = true;
    }
    fuzz::checkAccepted(existed && !content.trimmed().isEmpty() && !movedAside, "the earlier log was not read");
    fuzz::checkAccepted(!parsed.tests.isEmpty(), "no test in the result string", resultString);
    expected.append(pushed);
    // Parsed values are compared, so the layout of the written text does not matter.
    fuzz::check(after.array() == expected, "the log is not the sessions read followed by the new one",
                QString::fromUtf8(written.left(400)));

    // What was there before is never lost: an unreadable log sits beside it,
    // byte for byte, and no earlier one is overwritten.
    QStringList others = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    others.removeAll(QStringLiteral("flashing_sessions.json"));
    if (flags & 2) {
        fuzz::check(fuzz::readFile(decoyPath) == decoy, "an earlier unreadable log was overwritten");
        others.removeAll(QStringLiteral("flashing_sessions.json.unreadable"));
    }
    // With flags 2 and the content "{}", the directory must hold the log, the decoy and exactly
    // one more file, whose name is left to the logger.
    fuzz::check(others.size() == (movedAside ? 1 : 0), "unexpected files beside the log",
                others.join(QLatin1Char('|')));
    if (movedAside)
        fuzz::check(fuzz::readFile(dir + QLatin1Char('/') + others.first()) == content,
                    "the unreadable log was not kept byte for byte", others.first());
    fuzz::removeTree(dir);
    return 0;
}
