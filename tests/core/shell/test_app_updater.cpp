#include "core/shell/AppUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

void writeExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                        | QFile::ReadGroup | QFile::ExeGroup);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fake wget and apt first on PATH; the real sh, awk, grep and dpkg do the rest.
// wget prints $FAKE_DIR/version (or fails when it is missing) and records its
// arguments and pid; apt prints $FAKE_DIR/installed.
class AppUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        writeExecutable(bin("wget"), R"(#!/bin/sh
echo $$ > "$FAKE_DIR/wget.pid"
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE_DIR/wget.args"
[ -n "$FAKE_WGET_SLEEP" ] && sleep "$FAKE_WGET_SLEEP"
[ -f "$FAKE_DIR/version" ] || exit 4
cat "$FAKE_DIR/version"
)");
        writeExecutable(bin("dpkg"), R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE_DIR/dpkg.args"
exec /usr/bin/dpkg "$@"
)");
        writeExecutable(bin("apt"), R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$FAKE_DIR/apt.args"
echo "Listing..."
cat "$FAKE_DIR/installed" 2>/dev/null
)");
        _savedPath = qgetenv("PATH");
        qputenv("PATH", (_dir.path() + "/bin:").toLocal8Bit() + _savedPath);
        qputenv("FAKE_DIR", _dir.path().toLocal8Bit());
        qunsetenv("FAKE_WGET_SLEEP");
        _updater.setPackageName("vantrel");
        _updater.setVersion("v1.4.1-orvix");
        _updater.setVersionFileUrl("https://files.test/flash-tools/repo/public/linux/apt/version");
    }
    void TearDown() override
    {
        qputenv("PATH", _savedPath);
        qunsetenv("FAKE_WGET_SLEEP");
    }

    QString bin(const QString& name)
    {
        QDir().mkpath(_dir.path() + "/bin");
        return _dir.path() + "/bin/" + name;
    }
    void setFile(const QString& name, const QByteArray& text)
    {
        QFile file(_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Runs one check to its end; the state it ended in and how often
    // newUpdates came.
    std::pair<core::AppUpdater::State, int> check()
    {
        QSignalSpy updates(&_updater, &core::AppUpdater::newUpdates);
        QSignalSpy changes(&_updater, &core::AppUpdater::stateChanged);
        _updater.checkForUpdates();
        EXPECT_EQ(_updater.state(), core::AppUpdater::Running);
        for (int i = 0; i < 400 && _updater.state() == core::AppUpdater::Running; ++i)
            changes.wait(100);
        return {_updater.state(), static_cast<int>(updates.count())};
    }
    // Running, and not merely a zombie nobody has reaped yet; a process that
    // was just killed gets a moment to go.
    static bool processAlive(const QByteArray& pidText)
    {
        const QByteArray pid = pidText.trimmed();
        if (pid.isEmpty())
            return false;
        for (int i = 0; i < 40; ++i) {
            const QByteArray stat = readFile("/proc/" + pid + "/stat");
            const int end = stat.lastIndexOf(')');
            if (stat.isEmpty() || end < 0 || stat.mid(end + 2, 1) == "Z")
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    QTemporaryDir _dir;
    QByteArray _savedPath;
    core::AppUpdater _updater;
};

TEST_F(AppUpdaterTest, PublishedVersionDecidesTheOutcome)
{
    using State = core::AppUpdater::State;
    struct Case {
        const char* name;
        const char* versionFile; // nullptr: no network
        const char* installed;
        State expected;
        const char* compared; // the published version dpkg got; nullptr: not asked
    };
    const char* kInstalled = "vantrel/stable 1.4.1 amd64 [installed]\n";
    const std::vector<Case> cases = {
        {"newer", "vantrel 1.4.2\n", kInstalled, State::Succeded, "1.4.2"},
        {"equal", "vantrel 1.4.1\n", kInstalled, State::Failed, "1.4.1"},
        {"older", "vantrel 1.3.9\n", kInstalled, State::Failed, "1.3.9"},
        {"pre-release of the next", "vantrel 1.4.2~rc1\n", kInstalled, State::Succeded, "1.4.2~rc1"},
        {"pre-release of this one", "vantrel 1.4.1~rc1\n", kInstalled, State::Failed, "1.4.1~rc1"},
        {"not installed", "vantrel 1.4.2\n", "other/stable 1.0 [installed]\n", State::Failed, nullptr},
        {"no network", nullptr, kInstalled, State::Failed, ""},
        {"exact name wins over a longer one", "vantrel-tools 9.9.9\nvantrel 1.4.0\n", kInstalled, State::Failed,
         "1.4.0"},
        {"second matching line is ignored", "vantrel 1.4.0\nvantrel 9.9.9\n", kInstalled, State::Failed, "1.4.0"},
        {"only a line that mentions the name", "libvantrel 2.0.0\n", kInstalled, State::Succeded, "2.0.0"},
        // Never expanded to the names of files: it reaches dpkg as it is.
        {"a star", "vantrel *\n", kInstalled, State::Succeded, "*"},
    };
    QFile::copy(_dir.filePath("wget.args"), _dir.filePath("9.9.9"));
    QDir::setCurrent(_dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(_dir.filePath("version"));
        QFile::remove(_dir.filePath("dpkg.args"));
        if (c.versionFile)
            setFile("version", c.versionFile);
        setFile("installed", c.installed);
        const auto [state, updates] = check();
        EXPECT_EQ(state, c.expected);
        EXPECT_EQ(updates, c.expected == State::Succeded ? 1 : 0);
        const QByteArray dpkgArgs = readFile(_dir.filePath("dpkg.args"));
        if (c.compared)
            EXPECT_EQ(dpkgArgs.toStdString(),
                      (QByteArray("--compare-versions\n") + c.compared + "\ngt\n1.4.1\n").toStdString());
        else
            EXPECT_TRUE(dpkgArgs.isEmpty());
    }
}

TEST_F(AppUpdaterTest, HostileValuesStayOneWordEach)
{
    const QString name = QStringLiteral("van'trel $(touch pwned) `touch pwned2` \"x\"");
    const QString url = QStringLiteral("https://files.test/it's $(touch pwned3)/version");
    _updater.setPackageName(name);
    _updater.setVersionFileUrl(url);
    setFile("version", (name + " 9.9.9\n").toUtf8());
    setFile("installed", (name + "\n").toUtf8());
    QDir::setCurrent(_dir.path());
    check();
    EXPECT_EQ(readFile(_dir.filePath("wget.args")), "-qO\n-\n" + url.toUtf8() + "\n");
    EXPECT_EQ(readFile(_dir.filePath("apt.args")), "list\n--installed\n");
    for (const char* planted : {"pwned", "pwned2", "pwned3"})
        EXPECT_FALSE(QFile::exists(_dir.filePath(planted))) << planted;
}

TEST_F(AppUpdaterTest, TimedOutCheckLeavesNothingRunning)
{
    qputenv("FAKE_WGET_SLEEP", "600");
    setFile("version", "vantrel 9.9.9\n");
    _updater.setCheckTimeoutMs(1500);
    const auto [state, updates] = check();
    EXPECT_EQ(state, core::AppUpdater::Failed);
    EXPECT_EQ(updates, 0);
    EXPECT_FALSE(processAlive(readFile(_dir.filePath("wget.pid"))));
}

TEST_F(AppUpdaterTest, DestroyingTheUpdaterStopsEveryRunningCheck)
{
    qputenv("FAKE_WGET_SLEEP", "600");
    setFile("version", "vantrel 9.9.9\n");
    QByteArray firstPid;
    {
        core::AppUpdater updater;
        updater.setPackageName("vantrel");
        updater.setVersion("v1.4.1-orvix");
        updater.setVersionFileUrl("https://files.test/version");
        updater.checkForUpdates();
        for (int i = 0; i < 100 && readFile(_dir.filePath("wget.pid")).isEmpty(); ++i)
            QThread::msleep(50);
        firstPid = readFile(_dir.filePath("wget.pid"));
        QFile::remove(_dir.filePath("wget.pid"));
        // The replaced check keeps running on the pool; it must go too.
        updater.checkForUpdates();
        for (int i = 0; i < 100 && readFile(_dir.filePath("wget.pid")).isEmpty(); ++i)
            QThread::msleep(50);
        ASSERT_TRUE(processAlive(firstPid));
    }
    EXPECT_FALSE(processAlive(firstPid));
    EXPECT_FALSE(processAlive(readFile(_dir.filePath("wget.pid"))));
}

TEST_F(AppUpdaterTest, UpdateStartsTheScriptWithMakerAndPackage)
{
    const QString script = QCoreApplication::applicationDirPath() + "/update.sh";
    QFile::remove(script);
    QDir().rmdir(script);
    EXPECT_FALSE(_updater.startUpdate()) << "missing script";

    ASSERT_TRUE(QDir().mkdir(script));
    EXPECT_FALSE(_updater.startUpdate()) << "a directory is no script";
    QDir().rmdir(script);

    writeExecutable(script, R"(for a in "$0" "$@"; do printf '%s\n' "$a"; done > "$FAKE_DIR/update.args"
)");
    EXPECT_TRUE(_updater.startUpdate());
    QByteArray args;
    for (int i = 0; i < 100 && (args = readFile(_dir.filePath("update.args"))).isEmpty(); ++i)
        QThread::msleep(50);
    EXPECT_EQ(args, (script + "\nquabo\nvantrel\n").toUtf8());
    QFile::remove(script);
}

} // namespace
