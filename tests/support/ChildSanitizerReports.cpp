#include "ChildSanitizerReports.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sanitizer_reports {
namespace {

// A frame of ours: a source file of this tree (absolute, or relative to the
// build directory as ccache's base directory leaves it), or one of our
// namespaces when the frame has no file.
bool isOurFrame(const std::string& line)
{
    if (line.find(VANTREL_SOURCE_DIR "/") != std::string::npos || line.find("../main.cpp:") != std::string::npos)
        return true;
    static const char* const folders[] = {"core", "clients", "svc", "flasher", "tools", "platform", "tests", "bench"};
    for (const char* folder : folders) {
        if (line.find(std::string("../") + folder + "/") != std::string::npos)
            return true;
    }
    static const char* const namespaces[]
        = {"core", "clients", "svc", "sim", "devlib", "macxutil", "devicecontroller", "platform"};
    for (const char* name : namespaces) {
        if (line.find(std::string(" in ") + name + "::") != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> blocks(const std::string& report)
{
    std::vector<std::string> result;
    std::istringstream in(report);
    std::string line;
    std::string block;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!block.empty())
                result.push_back(block);
            block.clear();
        } else {
            block += line + '\n';
        }
    }
    if (!block.empty())
        result.push_back(block);
    return result;
}

} // namespace

std::string faultsIn(const std::string& report)
{
    // An error report is whole from its first line: its stacks and notes
    // follow in blocks of their own.
    const std::size_t error = report.find("ERROR: AddressSanitizer");
    if (error != std::string::npos)
        return report.substr(report.rfind('\n', error) == std::string::npos ? 0 : report.rfind('\n', error) + 1);
    std::string faults;
    for (const std::string& block : blocks(report)) {
        const bool leak = block.rfind("Direct leak", 0) == 0 || block.rfind("Indirect leak", 0) == 0;
        if (leak) {
            std::istringstream lines(block);
            std::string line;
            while (std::getline(lines, line)) {
                if (isOurFrame(line)) {
                    faults += block + '\n';
                    break;
                }
            }
        } else if (block.find("ERROR: AddressSanitizer") != std::string::npos
                   || block.find("runtime error:") != std::string::npos) {
            faults += block + '\n';
        }
    }
    return faults;
}

std::string childOptions(const std::string& inherited, const std::string& directory)
{
    // Whole stacks: Debian's Qt has no frame pointers, so the fast unwinder
    // stops at the first Qt frame and a leak of ours allocated inside Qt (a
    // string or byte array payload kept alive) would show no frame of ours.
    std::string options = "fast_unwind_on_malloc=0:";
    if (!inherited.empty())
        options += inherited + ":";
    return options + "log_path=" + directory + "/report:exitcode=0";
}

} // namespace sanitizer_reports

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ChildReports : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantrel-child-reports-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_dir = pattern;
        // Children may run as the unprivileged test user.
        chmod(m_dir.c_str(), 01777);
        const char* inherited = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", sanitizer_reports::childOptions(inherited ? inherited : "", m_dir).c_str(), 1);
    }

    void TearDown() override
    {
        if (m_dir.empty())
            return;
        std::string faults;
        if (DIR* dir = opendir(m_dir.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                const std::string path = m_dir + "/" + name;
                const std::string found = sanitizer_reports::faultsIn(readFile(path));
                if (!found.empty())
                    faults += "--- " + name + "\n" + found;
                if (!std::getenv("VANTREL_TEST_KEEP"))
                    unlink(path.c_str());
            }
            closedir(dir);
        }
        if (std::getenv("VANTREL_TEST_KEEP"))
            std::fprintf(stderr, "kept %s\n", m_dir.c_str());
        else
            rmdir(m_dir.c_str());
        EXPECT_TRUE(faults.empty()) << "a program the tests started reported:\n" << faults;
    }

private:
    std::string m_dir;
};

} // namespace

void checkChildSanitizerReports()
{
    ::testing::AddGlobalTestEnvironment(new ChildReports);
}
