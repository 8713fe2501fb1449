/*
 * Forks, execs, watches and reaps programs for the tests. ChildProcess::start() prepares all
 * strings, forks, and in the child wires the standard streams, changes group and user and replaces
 * the process image. In the parent, the waiting and killing methods share _pid and _status:
 * whichever reaps the child first stores its decoded status, and from then on the others neither
 * signal nor wait for that pid. StandInParent keeps a sleeping child in the same way, and
 * deadPid() kills one to get a pid that was just reaped.
 */
#include "ChildProcess.h"

#include <QFile>
#include <QProcessEnvironment>

#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pointers borrow the buffers of the items, so the vector passed in must outlive the result
// unchanged. execve finds the end of each list by the closing null.
std::vector<char*> cStrings(const std::vector<QByteArray>& items)
{
    std::vector<char*> pointers;
    for (const QByteArray& item : items)
        pointers.push_back(const_cast<char*>(item.constData()));
    pointers.push_back(nullptr);
    return pointers;
}

int decode(int status)
{
    // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::~ChildProcess()
{
    end();
}

void ChildProcess::end()
{
    // SIGTERM first, so that the program can still write its sanitizer report.
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGTERM);
        waitForExit(std::chrono::milliseconds(3000));
    }
    kill();
}

bool ChildProcess::start(const QString& program, const Options& options)
{
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : options.arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    for (const QString& entry : options.environment)
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> argv = cStrings(argumentBytes);
    std::vector<char*> envp = cStrings(environmentBytes);
    const QByteArray directory = QFile::encodeName(options.workingDirectory);
    const QByteArray out
        = QFile::encodeName(options.stdoutPath.isEmpty() ? QStringLiteral("/dev/null") : options.stdoutPath);
    const QByteArray err
        = QFile::encodeName(options.stderrPath.isEmpty() ? QStringLiteral("/dev/null") : options.stderrPath);
    const pid_t parent = ::getpid();

    _pid = ::fork();
    if (_pid < 0)
        return false;
    if (_pid == 0) {
        // Opened before the change of user, so the files are created with the rights of the test
        // and not of the target user.
        const int outFd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nullFd = ::open("/dev/null", O_RDONLY);
        if (outFd < 0 || errFd < 0 || nullFd < 0)
            ::_exit(126);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        // Groups go before the user: once root is given up, the process may no longer change them.
        if (options.gid && (::setgroups(0, nullptr) != 0 || ::setresgid(*options.gid, *options.gid, *options.gid) != 0))
            ::_exit(126);
        if (options.uid && ::setresuid(*options.uid, *options.uid, *options.uid) != 0)
            ::_exit(126);
        // After the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl sends no signal any more; the child then already has
        // another parent, which shows here.
        if (::getppid() != parent)
            ::_exit(126);
        if (!directory.isEmpty() && ::chdir(directory.constData()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // True means only that the fork worked. A failed set-up or exec shows later as exit status 126
    // or 127.
    return true;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (_status || _pid <= 0)
        return _status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            _status = decode(status);
            return _status;
        }
        // The clock is checked after the poll, so a time-out of 0 still polls once, which
        // isRunning() relies on.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::isRunning()
{
    return _pid > 0 && !waitForExit(std::chrono::milliseconds(0));
}

void ChildProcess::kill()
{
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGKILL);
        int status = 0;
        if (::waitpid(_pid, &status, 0) == _pid)
            _status = decode(status);
    }
}

StandInParent::StandInParent()
{
    _pid = ::fork();
    if (_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            ::pause();
    }
}

StandInParent::~StandInParent()
{
    kill();
}

void StandInParent::kill()
{
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        // Makes a second call, such as the one from the destructor, do nothing.
        _pid = -1;
    }
}

pid_t deadPid()
{
    StandInParent child;
    const pid_t pid = child.pid();
    // The pid is copied first because kill() resets it to -1.
    child.kill();
    return pid;
}
