/*
 * Runs a service manager against real child processes: a helper program takes the controllers'
 * place and its first argument picks how it behaves, such as recording its words, waiting, exiting
 * or ignoring SIGTERM. The fixture builds the settings, lets a test change a controller's config,
 * then hands both to a new manager along with a process factory that notes each process made.
 * State signals are collected in a list that tests poll while pumping the Qt event loop, because
 * reports of a start or of an unforced end arrive through it. Results are judged from those
 * states, captured log messages, files the helper wrote and whether its pid still exists.
 */
#include "tests/support/LogCapture.h"

#include "core/common/AppProperty.h"
#include "svc/impl/RemoteServiceManagerImpl.h"
#include "svc/impl/ServiceManagerImpl.h"
#include "svc/impl/ServiceUtilsFactoryImpl.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>

namespace {

using core::impl::ConnectionType;
using core::impl::LocalConnection;
using core::impl::RemoteConnection;
using core::impl::ServiceConnectionSettings;
using svc::ServiceId;
using svc::ServiceManager;
using svc::ServiceType;
using svc::impl::RemoteServiceManagerImpl;
using svc::impl::ServiceManagerImpl;
using svc::impl::ServiceUtilsFactoryImpl;
using ArgKey = svc::CliArgumentsBuilder::ArgKey;
using ArgsKeys = QMap<ArgKey, QString>;

// With a key present the value follows its option as a separate word, for instance "--channel" and
// then "localhost:4100". Tests that pass fewer keys check what happens to the values left without
// an option.
const ArgsKeys kAllKeys{{ArgKey::Channel, "--channel"}, {ArgKey::LogFile, "--log"}, {ArgKey::Parent, "--parent"}};
const char* kCategory = "servicemanager";

QString helperPath()
{
    // The helper is looked up beside the test binary, so the build has to put both in the same
    // directory.
    return QCoreApplication::applicationDirPath() + "/svc_helper";
}

QString pidText()
{
    // The test process is itself the parent of the controllers it starts, so this is the value
    // expected behind the parent option.
    return QString::number(QCoreApplication::applicationPid());
}

// Not QTest::qWaitFor: with its rounds a state report queued before the
// condition held can arrive after a test has cleared the reports it counts.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before any event is handled, so one that already holds returns at
    // once and leaves queued reports queued. Tests that clear or count reports afterwards have to
    // wait for those reports explicitly.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending, so without the sleep this loop
        // would spin at full load until the condition holds.
        QThread::msleep(5);
    }
    return true;
}

// Splits a file of NUL-separated words, which keeps spaces, line breaks and empty arguments apart.
// Only one trailing NUL is dropped: "a\0\0" becomes "a\0" and yields "a" and an empty word, so an
// empty last argument survives.
QStringList readWords(const QString& path)
{
    QFile file(path);
    // A marker word makes a missing record fail the comparison visibly, where an empty list could
    // pass for a program that got no arguments.
    if (!file.open(QIODevice::ReadOnly))
        return {"<unreadable>"};
    QByteArray content = file.readAll();
    if (content.endsWith('\0'))
        content.chop(1);
    QStringList words;
    // Uses the file size, not the shortened content: a file holding a single NUL is also empty
    // after the chop, yet it stands for one empty word. split() on empty content returns that one
    // word, which would be wrong for a truly empty file.
    if (file.size() == 0)
        return words;
    for (const QByteArray& word : content.split('\0'))
        words << QString::fromUtf8(word);
    return words;
}

bool processGone(qint64 pid)
{
    // Signal 0 delivers nothing and just checks that the process exists. Only ESRCH counts as
    // gone, since EPERM would mean it exists under another user. An ended child that has not been
    // reaped still exists here, so true also means that it was waited for. The test for a positive
    // pid comes first because 0 and negative values address process groups.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The pid a waiting helper wrote to its log once it was ready; 0 before that.
qint64 readyPid(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Accepts a first line of exactly two words, so "ready 4711" gives 4711. An empty file, or one
    // with other content, gives 0 and the caller goes on polling.
    const QList<QByteArray> words = file.readLine().trimmed().split(' ');
    return words.size() == 2 && words[0] == "ready" ? words[1].toLongLong() : 0;
}

// Sets an environment variable for one scope.
class EnvGuard
{
public:
    // Whether the variable was set is stored apart from its old value, because qgetenv returns an
    // empty array both for an unset variable and for an empty one. Both are read in the
    // initializer list, before the body overwrites the variable.
    EnvGuard(const char* name, const QByteArray& value)
        : _name(name)
        , _had(qEnvironmentVariableIsSet(name))
        , _old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    // Just the pointer is kept, so the name has to outlive the guard; the callers pass string
    // literals.
    const char* _name;
    bool _had;
    QByteArray _old;
};

// One received state signal, reduced to the numeric id and the state, which is all that the tests
// compare.
struct StateRecord {
    int id;
    ServiceManager::ServiceState state;
};

// Each test gets a new fixture and so its own session directory, manager and lists. Tests that
// loop over cases share these between the cases, so they either clear the lists or give each case
// a new service id.
class ServiceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_sessionDir.isValid());
        // Has to be set before a service is started, since the log paths checked by the tests lie
        // below this directory.
        core::setAppProperty(core::SessionLogsDirPath, _sessionDir.path());
    }

    void TearDown() override
    {
        // Destroying the manager stops what still runs, and that emits state signals whose handler
        // appends to _states. Doing it here guarantees that the fixture's members are still alive
        // at that point.
        _manager.reset();
        // processEvents does not deliver deferred deletions when no event loop is running, and
        // these tests never enter one. Sending them by hand keeps objects given to deleteLater
        // from piling up across tests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Both controllers local, run as the helper in the given mode.
    std::unique_ptr<ServiceUtilsFactoryImpl> makeUtils(const ArgsKeys& keys = kAllKeys)
    {
        auto utils = std::make_unique<ServiceUtilsFactoryImpl>();
        const LocalConnection connection{helperPath(), false, keys};
        const ServiceConnectionSettings settings{ConnectionType::Local, QVariant::fromValue(connection)};
        EXPECT_TRUE(utils->addServiceConnection(settings, ServiceType::DeviceController));
        EXPECT_TRUE(utils->addServiceConnection(settings, ServiceType::FlashController));
        return utils;
    }

    // The factory hands out the config of the type selected last, so selecting and fetching belong
    // together. The returned pointer is shared: a change made through it still counts after the
    // factory has moved into a manager.
    static std::shared_ptr<svc::ServiceConfig> config(svc::ServiceUtilsFactory& utils, ServiceType type)
    {
        utils.setServiceType(type);
        return utils.serviceConfig();
    }

    // Creates the process the way the manager itself would, notes its address and passes ownership
    // on. An empty _processes therefore proves that a refused start did not even get as far as
    // creating a process.
    ServiceManagerImpl::ProcessFactory recordingFactory()
    {
        return [this] {
            auto process = ServiceManagerImpl::newProcess();
            _processes.push_back(process.get());
            return process;
        };
    }

    // Takes the factory over, so a test has to fetch its configs beforehand. When a manager
    // already exists, the new one is built first and the assignment then destroys the old one,
    // stopping any service it still runs.
    void makeManager(std::unique_ptr<ServiceUtilsFactoryImpl> utils,
                     ServiceManagerImpl::PortFinder findPort = &ServiceManagerImpl::findLocalFreePort)
    {
        _manager = std::make_unique<ServiceManagerImpl>(std::move(utils), recordingFactory(), std::move(findPort));
        record(_manager.get());
    }

    void record(ServiceManager* manager)
    {
        // Takes the interface, so that a manager wrapped around another can be observed in the
        // same way. The handler uses the fixture through this, which is why the manager must not
        // outlive it.
        QObject::connect(manager, &ServiceManager::serviceStateChanged,
                         [this](const ServiceId& id, ServiceManager::ServiceState state) {
                             _states.push_back({id.id, state});
                         });
    }

    bool reported(int id, ServiceManager::ServiceState state) const
    {
        // Searches the whole history, not just the latest state. A record left from an earlier
        // round with the same id would match too, so such rounds clear _states first.
        for (const StateRecord& entry : _states)
            if (entry.id == id && entry.state == state)
                return true;
        return false;
    }

    // Returns on any of the three ways to end, including a failed start; Running does not count.
    // It says nothing about which one came, so callers check that separately.
    bool waitForEnd(int id)
    {
        return waitFor([&] {
            return reported(id, ServiceManager::Finished) || reported(id, ServiceManager::Crashed)
                || reported(id, ServiceManager::FailedToStart);
        });
    }

    QTemporaryDir _sessionDir;
    std::unique_ptr<ServiceManagerImpl> _manager;
    // Not owned. The manager may delete a process once its service has ended, so the tests read
    // pids while the service runs and otherwise use just the number of entries.
    std::vector<QProcess*> _processes;
    // In order of arrival, so the last element is the newest report.
    std::vector<StateRecord> _states;
    LogCapture _log;
};

// The helper writes the words it received to a file, so the comparison covers the whole way from
// the config to the argument vector of the started program.
TEST_F(ServiceManagerTest, ArgumentsArriveInOrderForEachOptionSet)
{
    struct Case {
        const char* name;
        ArgsKeys keys;
        std::function<QStringList(const QString& channel, const QString& log)> expected;
    };
    // Configured words come first, then channel, log and parent. Without their options, channel
    // and log are passed by position and the log word is empty, while the parent is left out
    // altogether. For "parent only" with port 4100 and pid 321 the added words are
    // "localhost:4100", "", "-p" and "321".
    const std::vector<Case> cases = {
        {"all three", kAllKeys,
         [](const QString& channel, const QString& log) {
             return QStringList{"--channel", channel, "--log", log, "--parent", pidText()};
         }},
        {"no options",
         {},
         [](const QString& channel, const QString&) {
             return QStringList{channel, ""};
         }},
        {"parent only",
         {{ArgKey::Parent, "-p"}},
         [](const QString& channel, const QString&) {
             return QStringList{channel, "", "-p", pidText()};
         }},
    };
    QTemporaryDir records;
    // _states is not cleared between the cases; a new id for each keeps the end of one case from
    // satisfying the wait of the next.
    int id = 10;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString recordFile = records.filePath(QString::number(id));
        // Must be in place before the service starts, because a child gets its environment at
        // launch.
        EnvGuard env("SVC_HELPER_RECORD", recordFile.toLocal8Bit());
        auto utils = makeUtils(testCase.keys);
        config(*utils, ServiceType::FlashController)->args = QStringList{"record-args", "leading"};
        makeManager(std::move(utils));

        const ServiceId service{id, QStringLiteral("Flasher %1").arg(id), "1-1.2"};
        const auto [channel, log] = _manager->startService(service, ServiceType::FlashController);
        ASSERT_TRUE(channel.startsWith("localhost:")) << channel.toStdString();
        ASSERT_TRUE(waitForEnd(id));
        EXPECT_TRUE(reported(id, ServiceManager::Finished));
        EXPECT_EQ(readWords(recordFile), QStringList({"record-args", "leading"}) + testCase.expected(channel, log));
        // The double spaces and the quotes come from QDebug, which puts a space between items and
        // quotes each QString. The second arg() call fills %2 and %3 in one step, so a percent
        // sign in the channel or path cannot be taken for a placeholder.
        EXPECT_TRUE(_log.contains(QtInfoMsg, kCategory,
                                  QStringLiteral(" Service:  \"Flasher %1\" has started.  Channel:  \"%2\"  "
                                                 "Executable:  \"%3\"")
                                      .arg(id)
                                      .arg(channel, helperPath())));
        ++id;
    }
}

TEST_F(ServiceManagerTest, ControllerOutputIsDiscarded)
{
    // Nobody reads it, so it must not pile up in pipes or buffers.
    QTemporaryDir records;
    const QString recordFile = records.filePath("fds");
    EnvGuard env("SVC_HELPER_RECORD", recordFile.toLocal8Bit());
    auto utils = makeUtils();
    config(*utils, ServiceType::DeviceController)->args = QStringList{"record-fds"};
    makeManager(std::move(utils));
    // An empty channel is how startService reports a refusal, so this check separates a refused
    // start from a helper that wrote nothing.
    ASSERT_FALSE(_manager->startService({0, "DeviceController", ""}, ServiceType::DeviceController).first.isEmpty());
    ASSERT_TRUE(waitForEnd(0));
    EXPECT_EQ(readWords(recordFile), (QStringList{"/dev/null", "/dev/null"}));
}

// An elevated start passes through sudo and a shell, and either could alter the words. The helper,
// linked under the name sudo, records what sudo was given; the helper started as controller
// records what finally arrived. Comparing both shows that the quoting is undone exactly once.
TEST_F(ServiceManagerTest, ElevatedCommandKeepsEveryWordIntact)
{
    // Each word changes under a different slip in quoting: a quote ends a quoted string early, an
    // empty word disappears when unquoted, "*" and "$HOME" expand, a final backslash swallows what
    // follows, and "--askpass" looks like an option of sudo itself.
    const QStringList hostile
        = {"it's",        "two words", "line\nbreak", "$HOME", "`id`",      "",          "'",     "\"dq\"",
           "back\\slash", "*",         ";ls;",        "$(id)", "--askpass", "tab\there", "'\\''", "trailing\\"};
    QTemporaryDir sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const QString fakeBin = sandbox.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(fakeBin));
    ASSERT_TRUE(QFile::link(helperPath(), fakeBin + "/sudo"));
    // The program's own path goes through the shell as well, so it too contains spaces, quotes and
    // a dollar sign.
    const QString oddDir = sandbox.filePath("it's a $dir");
    ASSERT_TRUE(QDir().mkpath(oddDir));
    const QString executable = oddDir + "/svc helper 'x'";
    ASSERT_TRUE(QFile::link(helperPath(), executable));

    // Put in front so that a lookup of sudo finds the link first; the rest of PATH stays because
    // sh still has to be found.
    EnvGuard path("PATH", fakeBin.toLocal8Bit() + ":" + qgetenv("PATH"));
    // A value inherited from the user's environment would otherwise show up in the case that
    // expects the variable to be unset.
    qunsetenv("SUDO_ASKPASS");
    const QString originalName = QCoreApplication::applicationName();

    struct Case {
        QString applicationName;
        bool askpass;
    };
    // The application name is the one setting that differs. With the plain name sudo is expected
    // to get --askpass and a helper script in SUDO_ASKPASS; with the name ending in -CLI it gets
    // neither.
    const std::vector<Case> cases = {{"vantrel", true}, {"vantrel-CLI", false}};
    int id = 20;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.applicationName.toStdString());
        QCoreApplication::setApplicationName(testCase.applicationName);
        const QString helperRecord = sandbox.filePath(QStringLiteral("helper-%1").arg(id));
        const QString sudoRecord = sandbox.filePath(QStringLiteral("sudo-%1").arg(id));
        EnvGuard helperEnv("SVC_HELPER_RECORD", helperRecord.toLocal8Bit());
        EnvGuard sudoEnv("FAKE_SUDO_RECORD", sudoRecord.toLocal8Bit());

        auto utils = makeUtils();
        const auto flash = config(*utils, ServiceType::FlashController);
        flash->executable = executable;
        flash->runWithRootPrivileges = true;
        flash->args = QStringList{"record-args"} + hostile;
        makeManager(std::move(utils));

        const ServiceId service{id, QStringLiteral("Flasher %1").arg(id), "1-'2 3"};
        const auto [channel, log] = _manager->startService(service, ServiceType::FlashController);
        // The name is global to the process and has done its work once startService returns.
        // Restoring it before the assertions keeps a failing one from leaving the changed name to
        // later tests.
        QCoreApplication::setApplicationName(originalName);
        ASSERT_FALSE(channel.isEmpty());
        ASSERT_TRUE(waitForEnd(id));

        const QStringList expected = QStringList{"record-args"} + hostile
            + QStringList{"--channel", channel, "--log", log, "--parent", pidText()};
        EXPECT_EQ(readWords(helperRecord), expected);
        const QStringList sudoWords = readWords(sudoRecord);
        const QStringList shape = testCase.askpass ? QStringList{"--askpass", "sh", "-c"} : QStringList{"sh", "-c"};
        // Exactly one word may follow "-c": the whole command is a single shell string, since sh
        // would take further words as positional parameters instead of running them.
        ASSERT_EQ(sudoWords.size(), shape.size() + 1);
        EXPECT_EQ(sudoWords.mid(0, shape.size()), shape);
        // The shell replaces itself with the controller, so that signals reach it.
        EXPECT_TRUE(sudoWords.last().startsWith("exec '")) << sudoWords.last().toStdString();
        QFile env(sudoRecord + ".env");
        ASSERT_TRUE(env.open(QIODevice::ReadOnly));
        // The "set:" prefix tells a variable that is set but empty from one that is not set at
        // all.
        EXPECT_EQ(QString::fromUtf8(env.readAll()),
                  testCase.askpass ? "set:" + QCoreApplication::applicationDirPath() + "/sudo-askpass.osascript"
                                   : QStringLiteral("unset"));
        ++id;
    }
}

// The port path becomes part of the log's file name, so a separator inside it must not choose
// another directory.
TEST_F(ServiceManagerTest, PortPathCannotMoveTheLogFile)
{
    struct Case {
        QString portPath;
        QString namePart;
    };
    // Letters, digits, dots and hyphens stay, and each other character turns into one underscore.
    // Dots may stay because no slash is left: "../../escape" becomes ".._.._escape", which is an
    // ordinary name. The Cyrillic case shows that characters are counted, not bytes: four letters
    // give four underscores although they take eight bytes in UTF-8.
    const std::vector<Case> cases = {
        {"1-1.2", "1-1.2"},
        {"../../escape", ".._.._escape"},
        {"/etc/passwd", "_etc_passwd"},
        {"a b\n$(id)'", "a_b___id__"},
        {QString::fromUtf8("порт"), "____"},
    };
    const QString devicesDir = _sessionDir.filePath("devices");
    int id = 30;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.portPath.toStdString());
        auto utils = makeUtils();
        config(*utils, ServiceType::FlashController)->args = QStringList{"wait"};
        makeManager(std::move(utils));

        const ServiceId service{id, QStringLiteral("Flasher %1").arg(id), testCase.portPath};
        const auto launched = _manager->startService(service, ServiceType::FlashController);
        const QString& log = launched.second;
        ASSERT_FALSE(log.isEmpty());
        const QFileInfo logInfo(log);
        EXPECT_EQ(logInfo.absolutePath(), devicesDir);
        // A name such as "12-30-05_1-1.2.log" splits into the time "12-30-05" and the part
        // "1-1.2". The anchors make sure that nothing stands before or after these.
        const QRegularExpression name(QStringLiteral("^(\\d\\d-\\d\\d-\\d\\d)_(.*)\\.log$"));
        const QRegularExpressionMatch match = name.match(logInfo.fileName());
        ASSERT_TRUE(match.hasMatch()) << log.toStdString();
        // The pattern alone would accept digits like 99-99-99, so the time is parsed as well.
        EXPECT_TRUE(QTime::fromString(match.captured(1), "hh-mm-ss").isValid());
        EXPECT_EQ(match.captured(2), testCase.namePart);
        // The controller writes exactly where it was told, inside devices/.
        EXPECT_TRUE(waitFor([&] { return QFile::exists(log); }));
        // Lists the session directory itself: a file that had slipped out of devices/ by one level
        // would appear here.
        EXPECT_EQ(QDir(_sessionDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"devices"});
        EXPECT_TRUE(_manager->stopService(service));
        QFile::remove(log);
        ++id;
    }
}

// Covers ends that nobody asked for through the manager. Each case then tries to stop the service,
// which must fail, and starts the same id again, which must work.
TEST_F(ServiceManagerTest, ServiceThatEndsByItselfIsReported)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath("garbage");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x01\x02\x03 not a program\n");
        // The execute bit gets the file past the check that refuses a start outright, so the
        // failure happens when the system tries to run it and is reported as a state.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    struct Case {
        const char* name;
        QString executable;
        QStringList args;
        bool killIt;
        ServiceManager::ServiceState state;
        QString info;
    };
    const std::vector<Case> cases = {
        {"exit 0",
         helperPath(),
         {"exit", "0"},
         false,
         ServiceManager::Finished,
         "Service Flasher 7 successfully finished."},
        {"exit 3",
         helperPath(),
         {"exit", "3"},
         false,
         ServiceManager::Finished,
         "Service Flasher 7 finished with exit code 3."},
        {"killed", helperPath(), {"wait"}, true, ServiceManager::Crashed, "Service Flasher 7 unexpectedly crashed"},
        {"not a program", garbage, {}, false, ServiceManager::FailedToStart, "Service Flasher 7 unexpectedly crashed"},
    };
    const ServiceId service{7, "Flasher 7", "1-3"};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The cases reuse one service id, so states, processes and messages of the previous case
        // would otherwise satisfy the checks of this one.
        _states.clear();
        _processes.clear();
        _log.clear();
        auto utils = makeUtils();
        const auto flash = config(*utils, ServiceType::FlashController);
        flash->executable = testCase.executable;
        flash->args = testCase.args;
        makeManager(std::move(utils));

        const auto launched = _manager->startService(service, ServiceType::FlashController);
        const QString& channel = launched.first;
        const QString& log = launched.second;
        // This holds for the garbage file too: startService returns before the failure to launch
        // is known, and the failure follows as FailedToStart.
        ASSERT_FALSE(channel.isEmpty());
        if (testCase.killIt) {
            // The log file shows that the helper itself is running. A kill before that might hit
            // the child before it has become the helper, and the end could then look like a failed
            // start.
            ASSERT_TRUE(waitFor([&] { return QFile::exists(log); }));
            ASSERT_EQ(::kill(static_cast<pid_t>(_processes.at(0)->processId()), SIGKILL), 0);
        }
        ASSERT_TRUE(waitForEnd(service.id));
        EXPECT_EQ(_states.back().state, testCase.state);
        // Running must have been reported even for a helper that exits immediately, and must be
        // absent when the program could not be launched.
        EXPECT_EQ(reported(service.id, ServiceManager::Running), testCase.state != ServiceManager::FailedToStart);
        EXPECT_EQ(_log.texts(QtInfoMsg, kCategory).filter(QStringLiteral("Service Flasher 7 ")).last(),
                  '"' + testCase.info + '"');

        // The entry is gone: stopping fails, starting again works.
        EXPECT_FALSE(_manager->stopService(service));
        EXPECT_TRUE(
            _log.contains(QtWarningMsg, kCategory, "\"Service manager doesn't contain service with id Flasher 7\""));
        // The manager still shares this config, so the change applies to the next start without
        // building a new manager.
        flash->executable = helperPath();
        flash->args = QStringList{"exit", "0"};
        _states.clear();
        EXPECT_FALSE(_manager->startService(service, ServiceType::FlashController).first.isEmpty());
        EXPECT_TRUE(waitForEnd(service.id));
        QFile::remove(log);
    }
}

TEST_F(ServiceManagerTest, StopReportsHowTheProgramEnded)
{
    struct Case {
        const char* mode;
        ServiceManager::ServiceState state;
        bool neededKill;
    };
    // QProcess counts death by a signal as a crash. "wait" is ended by SIGTERM and so reads as
    // Crashed, "term-exit" reacts to SIGTERM by exiting and reads as Finished, and "ignore-term"
    // survives until SIGKILL, again Crashed.
    const std::vector<Case> cases = {
        {"wait", ServiceManager::Crashed, false},
        {"term-exit", ServiceManager::Finished, false},
        {"ignore-term", ServiceManager::Crashed, true},
    };
    const ServiceId service{9, "Flasher 9", "2-1"};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mode);
        _states.clear();
        _processes.clear();
        _log.clear();
        auto utils = makeUtils();
        config(*utils, ServiceType::FlashController)->args = QStringList{testCase.mode};
        makeManager(std::move(utils));

        const auto launched = _manager->startService(service, ServiceType::FlashController);
        const QString& log = launched.second;
        // Without this wait SIGTERM could arrive before the helper has taken up its mode, and all
        // three would end in the same way.
        ASSERT_TRUE(waitFor([&] { return QFile::exists(log); }));
        // Read before the stop, because the process object may be gone afterwards.
        const qint64 pid = _processes.at(0)->processId();

        EXPECT_TRUE(_manager->stopService(service));
        // Reported while the stop waited, before it returned.
        ASSERT_FALSE(_states.empty());
        EXPECT_EQ(_states.back().state, testCase.state);
        EXPECT_TRUE(processGone(pid));
        EXPECT_EQ(
            _log.contains(QtWarningMsg, kCategory, "The process did not respond on SIGTERM. Trying to use SIGKILL."),
            testCase.neededKill);
        // The same message is expected for all three endings; how the program ended shows in the
        // reported state alone.
        EXPECT_TRUE(_log.contains(QtInfoMsg, kCategory, "\"Service Flasher 9 successfully terminated.\""));
        EXPECT_FALSE(_manager->stopService(service));
        QFile::remove(log);
    }
}

TEST_F(ServiceManagerTest, StopRightAfterStartReachesTheProgram)
{
    auto utils = makeUtils();
    config(*utils, ServiceType::DeviceController)->args = QStringList{"wait"};
    makeManager(std::move(utils));
    const ServiceId service{0, "DeviceController", ""};
    ASSERT_FALSE(_manager->startService(service, ServiceType::DeviceController).first.isEmpty());
    // On Unix QProcess knows the pid as soon as it has forked, while its started signal needs the
    // event loop. The stop therefore has to work from the pid and not rely on that signal.
    const qint64 pid = _processes.at(0)->processId();
    ASSERT_GT(pid, 0);

    // No event loop in between: Qt has not yet seen the program start.
    EXPECT_TRUE(_manager->stopService(service));
    EXPECT_TRUE(processGone(pid));
}

TEST_F(ServiceManagerTest, StartRefusalsStartNothing)
{
    QTemporaryDir dir;
    const QString plainFile = dir.filePath("plain");
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    struct Case {
        const char* name;
        QString serviceName;
        QString executable;
        quint16 port;
        QString warning;
    };
    // Each case breaks one precondition and keeps the others valid, so that its warning can have
    // just one cause. The directory is there because directories carry the execute bit too, and
    // the permission alone would let it through. Port 0 is how a port finder says that it found
    // none.
    const std::vector<Case> cases = {
        {"empty name", "", helperPath(), 4000, "Service Id is empty"},
        {"missing program", "Flasher 1", dir.filePath("absent"), 4000,
         "\"Binary file " + dir.filePath("absent") + " does not exist or is not executable\""},
        {"directory", "Flasher 1", QCoreApplication::applicationDirPath() + "/", 4000,
         "\"Binary file " + QCoreApplication::applicationDirPath() + "/ does not exist or is not executable\""},
        {"not executable", "Flasher 1", plainFile, 4000,
         "\"Binary file " + plainFile + " does not exist or is not executable\""},
        {"no free port", "Flasher 1", helperPath(), 0, "Can not find free port"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        _log.clear();
        auto utils = makeUtils();
        config(*utils, ServiceType::FlashController)->executable = testCase.executable;
        const quint16 port = testCase.port;
        makeManager(std::move(utils), [port] { return port; });
        const auto result = _manager->startService({1, testCase.serviceName, "1-1"}, ServiceType::FlashController);
        EXPECT_TRUE(result.first.isEmpty());
        EXPECT_TRUE(result.second.isEmpty());
        // Compares the full list, so a refusal gives exactly one warning and no further check runs
        // on after it.
        EXPECT_EQ(_log.texts(QtWarningMsg, kCategory), QStringList{testCase.warning});
        EXPECT_TRUE(_processes.empty());
    }
}

TEST_F(ServiceManagerTest, SameIdTwiceIsRefused)
{
    auto utils = makeUtils();
    config(*utils, ServiceType::DeviceController)->args = QStringList{"wait"};
    makeManager(std::move(utils));
    const ServiceId service{0, "DeviceController", ""};
    const auto first = _manager->startService(service, ServiceType::DeviceController);
    EXPECT_EQ(first.second, _sessionDir.path() + "/device_controller.log");
    // A refusal returns two empty strings, the same answer as for any other refused start, and
    // leaves the first service running.
    EXPECT_EQ(_manager->startService(service, ServiceType::DeviceController), (QPair<QString, QString>()));
    EXPECT_TRUE(
        _log.contains(QtWarningMsg, kCategory, "\"Can not add service DeviceController. Service already exist.\""));
    // Still one: the duplicate was turned down before the process factory was called.
    EXPECT_EQ(_processes.size(), 1u);
}

TEST_F(ServiceManagerTest, RunningControllersNeverShareAPort)
{
    // The system may offer a port again while the controller that got it has
    // not bound it yet; the second controller must get another one.
    struct Case {
        const char* name;
        std::vector<quint16> offered;
        QString secondChannel;
        QString warning;
    };
    // The first controller takes the first 4100. In the first case the second controller is
    // offered 4100 twice more, passes over both and gets 4101. In the second case 39 offers of the
    // same port remain, so the search has to end without a result instead of going on forever.
    const std::vector<Case> cases = {
        {"taken port offered twice, then a free one", {4100, 4100, 4100, 4101}, "localhost:4101", {}},
        {"only the taken port", std::vector<quint16>(40, 4100), {}, "Can not find free port"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        _log.clear();
        auto utils = makeUtils();
        config(*utils, ServiceType::FlashController)->args = QStringList{"wait"};
        // Held by shared pointer because std::function may be copied: all copies must consume the
        // same list, or a copy would start again at the first port.
        auto offered = std::make_shared<std::vector<quint16>>(testCase.offered);
        makeManager(std::move(utils), [offered] {
            // An exhausted list yields 0, meaning that no port was found, so a search that
            // outlasts the offers ends as well.
            const quint16 port = offered->empty() ? 0 : offered->front();
            if (!offered->empty())
                offered->erase(offered->begin());
            return port;
        });
        EXPECT_EQ(_manager->startService({1, "Flasher 1", "1-1"}, ServiceType::FlashController).first,
                  "localhost:4100");
        EXPECT_EQ(_manager->startService({2, "Flasher 2", "1-2"}, ServiceType::FlashController).first,
                  testCase.secondChannel);
        if (!testCase.warning.isEmpty()) {
            EXPECT_TRUE(_log.contains(QtWarningMsg, kCategory, testCase.warning));
        }
        _manager->stopAllServices();
    }
}

TEST_F(ServiceManagerTest, RemoteServiceIsAnsweredWithoutAProcess)
{
    auto utils = std::make_unique<ServiceUtilsFactoryImpl>();
    ASSERT_TRUE(utils->addServiceConnection(
        {ConnectionType::Remote, QVariant::fromValue(RemoteConnection{"10.1.2.3", "50051"})},
        ServiceType::DeviceController));
    ASSERT_TRUE(utils->addServiceConnection(
        {ConnectionType::Local, QVariant::fromValue(LocalConnection{helperPath(), false, kAllKeys})},
        ServiceType::FlashController));
    config(*utils, ServiceType::FlashController)->args = QStringList{"exit", "0"};
    // Has to be read before the factory is moved into the local manager on the next line.
    const auto remoteAddresses = utils->remoteAddresses();
    auto local = std::make_unique<ServiceManagerImpl>(std::move(utils), recordingFactory(),
                                                      &ServiceManagerImpl::findLocalFreePort);
    RemoteServiceManagerImpl manager(remoteAddresses, std::move(local));
    // Only the wrapper is observed. States of the local controller can reach the list just by
    // being forwarded.
    record(&manager);

    const ServiceId device{0, "DeviceController", ""};
    // The answer is the configured address and port with an empty log path, as nothing is started
    // that could write a log here.
    EXPECT_EQ(manager.startService(device, ServiceType::DeviceController),
              (QPair<QString, QString>("10.1.2.3:50051", "")));
    EXPECT_TRUE(_processes.empty());
    EXPECT_TRUE(_states.empty());
    // A remote service is answered but not registered, so there is nothing to stop; the warning is
    // the same as for an unknown id.
    EXPECT_FALSE(manager.stopService(device));
    EXPECT_TRUE(
        _log.contains(QtWarningMsg, kCategory, "\"Service manager doesn't contain service with id DeviceController\""));

    // A local flash controller still starts, and its states come through the wrapper.
    const ServiceId flasher{3, "Flasher 3", "1-4"};
    EXPECT_TRUE(manager.startService(flasher, ServiceType::FlashController).first.startsWith("localhost:"));
    EXPECT_EQ(_processes.size(), 1u);
    ASSERT_TRUE(waitForEnd(flasher.id));
    EXPECT_TRUE(reported(flasher.id, ServiceManager::Running));
    EXPECT_TRUE(reported(flasher.id, ServiceManager::Finished));
}

TEST_F(ServiceManagerTest, DestructionStopsEveryService)
{
    auto utils = makeUtils();
    config(*utils, ServiceType::DeviceController)->args = QStringList{"wait"};
    config(*utils, ServiceType::FlashController)->args = QStringList{"wait"};
    makeManager(std::move(utils));
    std::vector<QString> logs;
    for (const ServiceId& service :
         {ServiceId{12, "Flasher 12", "1-2"}, ServiceId{0, "DeviceController", ""}, ServiceId{5, "Flasher 5", "1-5"}}) {
        const auto started = _manager->startService(
            service, service.id == 0 ? ServiceType::DeviceController : ServiceType::FlashController);
        ASSERT_FALSE(started.first.isEmpty());
        logs.push_back(started.second);
    }
    // The helpers must be up before the manager goes away, so that this exercises stopping running
    // programs and not a start cut short.
    ASSERT_TRUE(waitFor(
        [&] { return std::all_of(logs.begin(), logs.end(), [](const QString& log) { return QFile::exists(log); }); }));
    // A Running report still queued would otherwise land among the stop reports.
    ASSERT_TRUE(waitFor([&] {
        return reported(0, ServiceManager::Running) && reported(5, ServiceManager::Running)
            && reported(12, ServiceManager::Running);
    }));
    // Collected now because the process objects go away together with the manager.
    std::vector<qint64> pids;
    for (QProcess* process : _processes)
        pids.push_back(process->processId());
    _states.clear();

    // The destructor itself has to wait for the processes: no event loop runs between this line
    // and the checks of the pids.
    _manager.reset();
    for (qint64 pid : pids)
        EXPECT_TRUE(processGone(pid)) << pid;
    // All are stopped together, so they end in no particular order; each once.
    std::vector<int> ended;
    for (const StateRecord& entry : _states)
        ended.push_back(entry.id);
    std::sort(ended.begin(), ended.end());
    // Comparing the sorted ids covers both directions: a missing report would shorten the list and
    // a repeated one would lengthen it.
    EXPECT_EQ(ended, (std::vector<int>{0, 5, 12}));
}

// Checks that the waiting time does not grow with the number of controllers. Waiting 3 s for each
// in turn would take 48 s for sixteen that ignore SIGTERM, far above the limit used below.
TEST_F(ServiceManagerTest, ControllersThatIgnoreSigtermAreStoppedTogether)
{
    struct Case {
        const char* name;
        QStringList modes; // one controller per mode
        bool byDestructor;
    };
    const QStringList sixteen = QVector<QString>(16, "ignore-term").toList();
    // Ten that ignore SIGTERM plus three of each other mode make sixteen. The quick ones must not
    // be held up or reported wrongly because others need SIGKILL.
    QStringList mixed = QVector<QString>(10, "ignore-term").toList();
    mixed << "wait"
          << "wait"
          << "wait"
          << "term-exit"
          << "term-exit"
          << "term-exit";
    const std::vector<Case> cases = {
        {"1 ignoring, stopAllServices", {"ignore-term"}, false},
        {"16 ignoring, stopAllServices", sixteen, false},
        {"16 mixed, destructor", mixed, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        _states.clear();
        _processes.clear();
        _log.clear();
        auto utils = makeUtils();
        // Shared with the manager: set anew before each launch.
        const auto flash = config(*utils, ServiceType::FlashController);
        makeManager(std::move(utils));
        QStringList logs;
        for (int index = 0; index < testCase.modes.size(); ++index) {
            const int id = index + 1;
            flash->args = QStringList{testCase.modes.at(index)};
            const auto started
                = _manager->startService({id, QStringLiteral("Flasher %1").arg(id), QStringLiteral("1-%1").arg(id)},
                                         ServiceType::FlashController);
            ASSERT_FALSE(started.first.isEmpty());
            logs << started.second;
        }
        // Ready, and their start reported: a late Running report would be
        // counted as a second end report below.
        ASSERT_TRUE(waitFor([&] {
            for (int id = 1; id <= logs.size(); ++id) {
                if (!reported(id, ServiceManager::Running))
                    return false;
            }
            // The pid in the log is a stricter sign than the existence of the file: the helper
            // writes it once it is ready, and a SIGTERM before that could end one that is meant to
            // ignore it.
            return std::all_of(logs.begin(), logs.end(), [](const QString& log) { return readyPid(log) > 0; });
        }));
        QList<qint64> pids;
        for (const QString& log : logs)
            pids << readyPid(log);
        // From here on just end reports can arrive, which is what allows exactly one record per id
        // to be demanded below.
        _states.clear();

        QElapsedTimer timer;
        timer.start();
        if (testCase.byDestructor)
            _manager.reset();
        else
            _manager->stopAllServices();
        const qint64 elapsed = timer.elapsed();

        // 3 s for SIGTERM and 1 s for SIGKILL, shared by all; slack for the sanitizers.
        EXPECT_LT(elapsed, 6000);
        for (qint64 pid : pids)
            EXPECT_TRUE(processGone(pid)) << pid;
        // One warning per controller that needed SIGKILL: ten in the mixed case, with none from
        // the six that end on SIGTERM.
        const int ignoring = testCase.modes.count("ignore-term");
        EXPECT_EQ(_log.texts(QtWarningMsg, kCategory)
                      .filter("The process did not respond on SIGTERM. Trying to use SIGKILL.")
                      .size(),
                  ignoring);
        EXPECT_TRUE(_log.texts(QtCriticalMsg, kCategory).isEmpty());
        // Every process has its own end report.
        for (int index = 0; index < testCase.modes.size(); ++index) {
            const int id = index + 1;
            // "term-exit" alone leaves by its own exit. "wait" dies from SIGTERM and "ignore-term"
            // from SIGKILL, and both count as crashed.
            const ServiceManager::ServiceState expected
                = testCase.modes.at(index) == "term-exit" ? ServiceManager::Finished : ServiceManager::Crashed;
            EXPECT_EQ(std::count_if(_states.begin(), _states.end(),
                                    [id](const StateRecord& entry) { return entry.id == id; }),
                      1)
                << id;
            EXPECT_TRUE(reported(id, expected)) << id;
        }
        // After the destructor case _manager is null, so there is nothing left to ask.
        if (!testCase.byDestructor) {
            EXPECT_FALSE(_manager->stopService({1, "Flasher 1", "1-1"}));
        }
        for (const QString& log : logs)
            QFile::remove(log);
    }
}

TEST_F(ServiceManagerTest, ElevatedControllerIsStoppedItself)
{
    // The stand-in sudo runs its command in place, as sudo passes the signal
    // on to its command: what is left to end is what the shell left running.
    QTemporaryDir sandbox;
    const QString fakeBin = sandbox.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(fakeBin));
    ASSERT_TRUE(QFile::link(helperPath(), fakeBin + "/sudo"));
    EnvGuard path("PATH", fakeBin.toLocal8Bit() + ":" + qgetenv("PATH"));
    qunsetenv("FAKE_SUDO_RECORD");

    const std::vector<const char*> modes = {"wait", "term-exit", "ignore-term"};
    int id = 40;
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        auto utils = makeUtils();
        const auto flash = config(*utils, ServiceType::FlashController);
        flash->runWithRootPrivileges = true;
        flash->args = QStringList{mode};
        makeManager(std::move(utils));

        const ServiceId service{id, QStringLiteral("Flasher %1").arg(id), "3-1"};
        const auto launched = _manager->startService(service, ServiceType::FlashController);
        const QString& channel = launched.first;
        const QString& log = launched.second;
        ASSERT_FALSE(channel.isEmpty());
        ASSERT_TRUE(waitFor([&] { return readyPid(log) > 0; }));
        // The helper's own account of its pid is used because QProcess knows just the program it
        // launched, here sudo, which need not be the same process as the controller.
        const qint64 controller = readyPid(log);

        EXPECT_TRUE(_manager->stopService(service));
        EXPECT_TRUE(processGone(controller)) << controller;
        // When the check above has failed, the leftover controller is ended here so that it does
        // not outlive the test run.
        if (!processGone(controller))
            ::kill(static_cast<pid_t>(controller), SIGKILL);
        QFile::remove(log);
        ++id;
    }
}

// Two flash controllers must not write to the same log, whether the names clash within one run or
// with a file already on disk. The device controller is the exception and uses one fixed file.
TEST_F(ServiceManagerTest, FlashControllerLogNamesNeverMeet)
{
    auto utils = makeUtils();
    config(*utils, ServiceType::FlashController)->args = QStringList{"exit", "0"};
    config(*utils, ServiceType::DeviceController)->args = QStringList{"exit", "0"};
    makeManager(std::move(utils));
    const QString devicesDir = _sessionDir.filePath("devices");

    // Equal once made fit for a file name, and launched in the same second.
    const QStringList portPaths = {"1-1/2", "1-1_2", "1-1 2"};
    QStringList logs;
    QString stamp;
    // The expected names hold the second of the launch. If the clock moved on while the services
    // ran, the names may differ in their stamps, so the round is repeated, up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        logs.clear();
        stamp = QTime::currentTime().toString("hh-mm-ss");
        int id = 50;
        for (const QString& portPath : portPaths) {
            const auto started = _manager->startService({id, QStringLiteral("Flasher %1").arg(id), portPath},
                                                        ServiceType::FlashController);
            ASSERT_FALSE(started.first.isEmpty());
            logs << started.second;
            ++id;
        }
        // The next attempt uses the same ids, which are refused as long as their services are
        // running.
        for (int end = 50; end < id; ++end)
            ASSERT_TRUE(waitForEnd(end));
        _states.clear();
        if (QTime::currentTime().toString("hh-mm-ss") == stamp)
            break;
    }
    // For launches at 12:30:05 the names end in "12-30-05_1-1_2.log", "12-30-05_1-1_2 (1).log" and
    // "12-30-05_1-1_2 (2).log": the first keeps the plain name and later ones are numbered from 1.
    EXPECT_EQ(logs,
              (QStringList{devicesDir + "/" + stamp + "_1-1_2.log", devicesDir + "/" + stamp + "_1-1_2 (1).log",
                           devicesDir + "/" + stamp + "_1-1_2 (2).log"}));

    // A name that a file of an earlier run holds is not reused either.
    const QTime now = QTime::currentTime();
    // Occupies the names of this second and the next two, because the launch below may fall just
    // after a change of second. Whichever of them it hits, the plain name is taken and " (1)" is
    // expected.
    for (int second = 0; second < 3; ++second) {
        QFile existing(devicesDir + "/" + now.addSecs(second).toString("hh-mm-ss") + "_9-9.log");
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    }
    const auto started = _manager->startService({60, "Flasher 60", "9-9"}, ServiceType::FlashController);
    EXPECT_TRUE(started.second.endsWith("_9-9 (1).log")) << started.second.toStdString();
    ASSERT_TRUE(waitForEnd(60));

    // The device controller keeps its one file, launch after launch.
    for (int round = 0; round < 2; ++round) {
        const auto launched = _manager->startService({0, "DeviceController", ""}, ServiceType::DeviceController);
        EXPECT_EQ(launched.second, _sessionDir.path() + "/device_controller.log");
        ASSERT_TRUE(waitForEnd(0));
        _states.clear();
    }
}

} // namespace
