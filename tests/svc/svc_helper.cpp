// Stand-in for a controller program in the service-manager tests.
//   svc_helper record-args ...     writes its arguments, NUL-separated, to $SVC_HELPER_RECORD
//   svc_helper record-fds ...      writes where its stdout and stderr lead to $SVC_HELPER_RECORD
//   svc_helper exit <code> ...     exits with <code>
//   svc_helper wait ...            waits; SIGTERM kills it
//   svc_helper term-exit ...       waits; exits cleanly on SIGTERM
//   svc_helper ignore-term ...     waits; ignores SIGTERM
// The waiting modes write "ready <own pid>" to the file after "--log" once
// their signal handling is in place, and end when the process after
// "--parent" is gone.
// Installed under the name "sudo" it records its own arguments and
// environment to $FAKE_SUDO_RECORD, then runs the command it was given.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace {

std::string optionValue(int argc, char** argv, const char* option)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return argv[i + 1];
    return {};
}

void writeWords(const std::string& path, int first, int argc, char** argv)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = first; i < argc; ++i)
        out << argv[i] << '\0';
}

int fakeSudo(int argc, char** argv)
{
    if (const char* record = std::getenv("FAKE_SUDO_RECORD")) {
        writeWords(record, 1, argc, argv);
        const char* askpass = std::getenv("SUDO_ASKPASS");
        std::ofstream env(std::string(record) + ".env", std::ios::binary | std::ios::trunc);
        env << (askpass ? std::string("set:") + askpass : std::string("unset"));
    }
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--askpass") == 0)
        ++first;
    if (first >= argc)
        return 1;
    execvp(argv[first], argv + first);
    std::perror("execvp");
    return 127;
}

void onTerm(int)
{
    _exit(0);
}

int waitForParent(int argc, char** argv)
{
    const std::string log = optionValue(argc, argv, "--log");
    if (!log.empty())
        std::ofstream(log, std::ios::app) << "ready " << getpid() << "\n";
    const pid_t parent = static_cast<pid_t>(std::atol(optionValue(argc, argv, "--parent").c_str()));
    // Bounded, so that a test that dies leaves nothing behind for long.
    for (int tick = 0; tick < 20 * 120; ++tick) {
        if (parent > 0 && kill(parent, 0) != 0 && errno == ESRCH)
            return 3;
        usleep(50 * 1000);
    }
    return 4;
}

} // namespace

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    const std::string self = slash ? slash + 1 : argv[0];
    if (self == "sudo")
        return fakeSudo(argc, argv);

    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record-args") {
        if (const char* record = std::getenv("SVC_HELPER_RECORD"))
            writeWords(record, 1, argc, argv);
        return 0;
    }
    if (mode == "record-fds") {
        std::ofstream out(std::getenv("SVC_HELPER_RECORD"), std::ios::binary | std::ios::trunc);
        for (const char* fd : {"/proc/self/fd/1", "/proc/self/fd/2"}) {
            char target[4096] = {};
            const ssize_t length = readlink(fd, target, sizeof(target) - 1);
            out << (length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string("?")) << '\0';
        }
        return 0;
    }
    if (mode == "exit")
        return argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "ignore-term")
        std::signal(SIGTERM, SIG_IGN);
    else if (mode == "term-exit")
        std::signal(SIGTERM, onTerm);
    else if (mode != "wait")
        return 2;
    return waitForParent(argc, argv);
}
