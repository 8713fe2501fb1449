#pragma once

// Runs a program as a child of the test, optionally as another user, with its
// standard output and error in files. Every wait is bounded; a child still
// running when the object goes is ended (SIGTERM, then SIGKILL).

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

class ChildProcess
{
public:
    struct Options {
        QStringList arguments;
        QStringList environment; // "NAME=value", added to this process's own
        QString workingDirectory;
        QString stdoutPath;
        QString stderrPath;
        std::optional<uid_t> uid;
        std::optional<gid_t> gid;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const QString& program, const Options& options);
    // The exit status (128 + n for signal n), or nothing when still running.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool isRunning();
    void kill();
    // SIGTERM, and SIGKILL after 3 s.
    void end();
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
    std::optional<int> _status;
};

// A child that only waits, to stand in for the program's parent; dies on kill().
class StandInParent
{
public:
    StandInParent();
    ~StandInParent();
    // Kills and reaps it, so that no zombie keeps its pid alive.
    void kill();
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
};

// A pid that no process has (one just reaped).
pid_t deadPid();
