// The diskpour program from outside: command line, log records, listening
// address, parent watch and shutdown.

#include "ChildProcess.h"
#include "DiskpourHarness.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Empty parts are skipped, so the newline that ends the last record adds no entry: "a\nb\n" gives
// two strings. An empty text gives an empty list, which the log test rules out before it calls
// first().
QStringList records(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

struct BadCommandLine {
    QStringList arguments;
    QString message;
};

} // namespace

TEST(DiskpourCommandLine, BadOptionsEndWithQtsMessageAndStatusOne)
{
    // "--help" and "--version" are expected as unknown, which holds only while
    // QCommandLineParser's own help and version options are not added. The last case puts a valid
    // option first, so a missing value must also be noticed later in the line.
    const std::vector<BadCommandLine> cases = {
        {{"--bogus", "x"}, "Unknown option 'bogus'."},
        {{"--listen"}, "Missing value after '--listen'."},
        {{"--help"}, "Unknown option 'help'."},
        {{"--version"}, "Unknown option 'version'."},
        {{"--parent=1", "--logfile"}, "Missing value after '--logfile'."},
    };
    for (const BadCommandLine& bad : cases) {
        SCOPED_TRACE(bad.arguments.join(' ').toStdString());
        // Each case gets its own directory, so a flasher.log found below can't come from an
        // earlier case.
        QTemporaryDir directory;
        DiskpourHarness program;
        ASSERT_TRUE(program.start({DISKPOUR_BIN, bad.arguments, {}, directory.path(), false}, false));
        EXPECT_EQ(program.process().waitForExit(20s), 1);
        EXPECT_TRUE(program.standardError().contains(bad.message)) << program.standardError().toStdString();
        // A rejected command line must end the program before it creates its log file.
        EXPECT_FALSE(QFile::exists(directory.filePath("flasher.log")));
    }
}

TEST(DiskpourCommandLine, UnwritableLogFileEndsWithStatusOneAndNoOutput)
{
    QTemporaryDir directory;
    DiskpourHarness program;
    // The dead parent is a way out: if the program started in spite of the log path, it would end
    // by itself with status 0, as in the log test below, and fail the check for 1 instead of
    // running until the time limit.
    ASSERT_TRUE(
        program.start({DISKPOUR_BIN,
                       {"--logfile", directory.filePath("missing/dir/x.log"), "--parent", QString::number(deadPid())},
                       {},
                       directory.path()},
                      false));
    EXPECT_EQ(program.process().waitForExit(20s), 1);
    EXPECT_EQ(program.standardError(), QString());
}

TEST(DiskpourLog, RecordsGoToFileAndStandardErrorInOneFormat)
{
    QTemporaryDir directory;
    // Content that is there before the start must survive, so a log opened with truncation fails
    // at lines.first().
    writeAll(directory.filePath("flasher.log"), "earlier content\n");
    DiskpourHarness program;
    // A parent that is gone: the program starts, notices and ends by itself.
    ASSERT_TRUE(program.start(
        {DISKPOUR_BIN, {"--parent", QString::number(deadPid()), "--logconfig", "whatever.conf"}, {}, directory.path()},
        false));
    // The log and standard error are read after the process has ended, so neither can still grow
    // while they are compared.
    ASSERT_EQ(program.process().waitForExit(20s), 0);

    const QStringList lines = records(program.log());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "earlier content");
    // "12:00:05 - flasher - INFO - text" captures "INFO" and "text". The other levels match too,
    // so a record with a wrong level fails at the level check and not as a format error.
    const QRegularExpression format(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d - flasher - (DEBUG|INFO|WARNING|CRITICAL|FATAL) - (.*)$"));
    QStringList texts;
    for (const QString& line : lines.mid(1)) {
        const QRegularExpressionMatch match = format.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_EQ(match.captured(1), "INFO");
        texts << match.captured(2);
    }
    // This has to be an ASSERT, because the lines below index texts[0] to texts[5].
    ASSERT_EQ(texts.size(), 6) << texts.join('\n').toStdString();
    EXPECT_EQ(texts[0], "Successfully parse cmd arguments");
    // The escaped quotes belong to the record. QDebug puts quotes around a QString but not around
    // a plain C string, so changing the type of a logged text changes its record.
    EXPECT_EQ(texts[1], "\"addExitRequest() call\"");
    EXPECT_TRUE(texts[2].startsWith("\"Starting Flasher service on 127.0.0.1:")) << texts[2].toStdString();
    EXPECT_EQ(texts[3], "Force shutdown server");
    EXPECT_EQ(texts[4], "\"forceShutdown() call\"");
    EXPECT_EQ(texts[5], "\"Shutdown server\"");
    // The same records, in the same order, on standard error.
    EXPECT_EQ(records(program.standardError()).filter(" - flasher - "), lines.mid(1));
}

TEST(DiskpourServer, ShutdownWhileIdleEndsWithoutForce)
{
    QTemporaryDir directory;
    DiskpourHarness program;
    // The parent is the test process itself, which outlives the program, so the parent watch has
    // no cause to act and the shutdown call is what ends it.
    ASSERT_TRUE(program.start({DISKPOUR_BIN, {"--parent", QString::number(getpid())}, {}, directory.path()}));
    EXPECT_TRUE(program.shutdown().ok());
    EXPECT_EQ(program.process().waitForExit(10s), 0);
    EXPECT_TRUE(program.log().contains("\"gRPC Shutdown() call\""));
    EXPECT_TRUE(program.log().contains("\"Shutdown server\""));
    EXPECT_FALSE(program.log().contains("Force shutdown server"));
}

TEST(DiskpourServer, ParentGoneWhileIdleEndsWithinTwoSeconds)
{
    QTemporaryDir directory;
    StandInParent parent;
    DiskpourHarness program;
    ASSERT_TRUE(program.start({DISKPOUR_BIN, {"--parent", QString::number(parent.pid())}, {}, directory.path()}));
    // The wait shows that a living parent doesn't end the program; without it, a program that
    // stopped for another reason could pass.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(program.process().isRunning()) << "ended while its parent lived";
    parent.kill();
    // The two seconds of the test's name plus half a second of slack.
    EXPECT_EQ(program.process().waitForExit(2500ms), 0);
    // Counting to exactly one also catches a parent watch that fires again while the server is
    // already stopping.
    EXPECT_EQ(program.countInLog("Force shutdown server"), 1);
    EXPECT_EQ(program.countInLog("\"forceShutdown() call\""), 1);
}

TEST(DiskpourServer, UnusableAddressIsACriticalRecordAndStatusOne)
{
    QTemporaryDir directory;
    DiskpourHarness first;
    ASSERT_TRUE(first.start({DISKPOUR_BIN, {"--parent", QString::number(getpid())}, {}, directory.path()}));
    // On Linux gRPC by default lets several servers share a port through SO_REUSEPORT, so a taken
    // address fails only if the program sees to it.
    const QString taken = QStringLiteral("127.0.0.1:%1").arg(first.port());

    // gRPC itself would take 99999 modulo 65536 and "http" as a service name.
    const QStringList addresses
        = {taken,        "no-such-host.invalid:1", "::::",     "127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:http",
           "127.0.0.1:", "127.0.0.1:-1",           "127.0.0.1"};
    // Taken modulo 65536, 99999 would become port 34463 and 65536 would become 0, which asks the
    // system for any free port. Both would start a server at an address nobody asked for, so they
    // must be refused like the names and the missing ports.
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        QTemporaryDir other;
        DiskpourHarness second;
        ASSERT_TRUE(second.start(
            {DISKPOUR_BIN, {"--parent", QString::number(getpid()), "--listen", address}, {}, other.path(), false},
            false));
        EXPECT_EQ(second.process().waitForExit(20s), 1);
        EXPECT_TRUE(second.log().contains(
            QStringLiteral(" - CRITICAL - \"Can not start Flasher service on %1 port\"").arg(address)))
            << second.log().toStdString();
        // The "Starting" record may appear only once the address is really in use, since a reader
        // of the log takes the port from it.
        EXPECT_FALSE(second.log().contains("Starting Flasher service"));
    }
    // The first one still serves.
    servicemessages::Status status;
    // The failed starts, one of them on this very address, must leave the running server
    // untouched.
    EXPECT_TRUE(first.status(&status).ok());
    EXPECT_TRUE(first.shutdown().ok());
    EXPECT_EQ(first.process().waitForExit(10s), 0);
}

namespace {

// Whether a socket listens on the port at an address as /proc/net/tcp or
// tcp6 writes it (gRPC may bind IPv4 addresses through a v4-mapped socket).
bool listensOn(const QStringList& hexAddresses, int port)
{
    // The tables hold the port as four upper-case hex digits: 50051 is "C383", and 80 would be
    // "0050", hence the padding.
    const QString hexPort = QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (const QString& line : QString::fromLatin1(readAll(table)).split('\n')) {
            const QStringList fields = line.simplified().split(' ');
            // Field 1 is the local address with its port and field 3 the state, where 0A means
            // listening. The size check covers the empty piece after the last newline, and the
            // heading line fails the state comparison.
            if (fields.size() > 3 && fields[3] == "0A" && hexAddresses.contains(fields[1].toUpper().section(':', 0, 0))
                && fields[1].toUpper().section(':', 1, 1) == hexPort)
                return true;
        }
    }
    return false;
}

const QStringList kLoopback = {"0100007F", "0000000000000000FFFF00000100007F"};
const QStringList kAnyAddress = {"00000000", "00000000000000000000000000000000", "0000000000000000FFFF000000000000"};

} // namespace

// Uses the fixed default port, so it runs alone (RESOURCE_LOCK in CMake).
TEST(DiskpourServer, ListensOnLoopbackByDefault)
{
    // The tables cover sockets of all processes, so another program on this port would spoil the
    // checks below. This look has to come before the start.
    if (listensOn(kLoopback + kAnyAddress, 50051))
        GTEST_SKIP() << "port 50051 is taken on this machine";
    QTemporaryDir directory;
    DiskpourHarness program;
    ASSERT_TRUE(program.start({DISKPOUR_BIN, {"--parent", QString::number(getpid())}, {}, directory.path(), false}));
    EXPECT_EQ(program.port(), 50051);
    EXPECT_TRUE(listensOn(kLoopback, 50051));
    // Listening on every interface would also answer on loopback, so this check is needed beside
    // the one above.
    EXPECT_FALSE(listensOn(kAnyAddress, 50051));
    EXPECT_TRUE(program.shutdown().ok());
    EXPECT_EQ(program.process().waitForExit(10s), 0);
}

// With the default parent 1, a program that may not signal process 1 must not
// take that for a dead parent.
TEST(DiskpourServer, DefaultParentKeepsAnUnprivilegedProgramRunning)
{
    QTemporaryDir directory;
    DiskpourHarness::Launch launch{DISKPOUR_BIN, {}, {}, directory.path()};
    // Root may signal process 1, so the refused signal would go untested. The program is therefore
    // started as another user; an ordinary user runs the built program directly.
    if (geteuid() == 0) {
        const QByteArray user = qEnvironmentVariable("VANTREL_TEST_USER", "vantrel-test").toLocal8Bit();
        // getpwnam gives null for an unknown user, and otherwise a static record that a later
        // lookup may overwrite, so its ids are used before any other lookup.
        const passwd* entry = getpwnam(user.constData());
        if (!entry)
            GTEST_SKIP() << "user " << user.constData() << " is missing";
        // The build tree may be closed to that user: run a copy.
        const QString copy = directory.filePath("diskpour");
        ASSERT_TRUE(QFile::copy(DISKPOUR_BIN, copy));
        // The copy belongs to root, so the user needs the read and execute bits for others to run
        // it.
        ASSERT_EQ(chmod(QFile::encodeName(copy).constData(), 0755), 0);
        ASSERT_EQ(chmod(QFile::encodeName(directory.path()).constData(), 0755), 0);
        // QTemporaryDir creates its directory for the owner alone. The user has to own it, as the
        // program writes its log there and 0755 lets nobody else but root write.
        ASSERT_EQ(chown(QFile::encodeName(directory.path()).constData(), entry->pw_uid, entry->pw_gid), 0);
        launch.program = copy;
        launch.uid = entry->pw_uid;
        launch.gid = entry->pw_gid;
    }
    DiskpourHarness program;
    ASSERT_TRUE(program.start(launch)) << program.standardError().toStdString();
    // Longer than the two seconds in which a program with a dead parent has to end, so a wrong
    // verdict on process 1 would show by now.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(program.process().isRunning()) << program.log().toStdString();
    EXPECT_FALSE(program.log().contains("Force shutdown server"));
    EXPECT_TRUE(program.shutdown().ok());
    EXPECT_EQ(program.process().waitForExit(10s), 0);
}
