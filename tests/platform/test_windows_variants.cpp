// The Windows pieces run here against shell scripts standing in for the
// maintenance tool and cmd.
#include "platform/windows/MaintenanceTool.h"
#include "platform/windows/VirtualMachineCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QStringList records;
void recordMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (QByteArray(context.category) == "AppUpdater")
        records << QString::fromLatin1(type == QtDebugMsg ? "debug: " : "warn: ") + text;
}

class WindowsVariantsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        records.clear();
        _previous = qInstallMessageHandler(&recordMessages);
    }
    void TearDown() override { qInstallMessageHandler(_previous); }

    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + _dir.path().toUtf8()
                   + "/args\"\npwd > \"" + _dir.path().toUtf8() + "/cwd\"\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QByteArray read(const char* name)
    {
        QFile file(_dir.filePath(name));
        for (int i = 0; i < 100 && !file.exists(); ++i)
            QThread::msleep(50);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir _dir;
    QtMessageHandler _previous = nullptr;
};

TEST_F(WindowsVariantsTest, UpdateCheckOutcomes)
{
    struct Case {
        const char* name;
        const char* body; // nullptr: no tool
        bool expected;
        const char* record;
    };
    const std::vector<Case> cases = {
        {"updates available", "exit 0\n", true, nullptr},
        {"none", "exit 1\n", false, "debug: No updates available!"},
        {"other code", "exit 3\n", false, "debug: No updates available!"},
        {"no tool", nullptr, false, "warn: Error checking for updates:"},
        {"crash", "kill -SEGV $$\n", false, "warn: Error checking for updates: \"Process crashed\""},
        {"time-out", "sleep 30\n", false, "warn: Error checking for updates:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.clear();
        const QString tool = _dir.filePath(platform::windows::maintenanceToolFileName);
        QFile::remove(tool);
        if (c.body)
            script(platform::windows::maintenanceToolFileName, c.body);
        EXPECT_EQ(platform::windows::checkForUpdatesWithTool(tool, 1000), c.expected);
        if (c.body) {
            EXPECT_EQ(read("args"), "--checkupdates\n");
        }
        if (c.record) {
            ASSERT_EQ(records.size(), 1);
            EXPECT_TRUE(records.first().startsWith(c.record)) << records.first().toStdString();
        } else {
            EXPECT_TRUE(records.isEmpty());
        }
        QFile::remove(_dir.filePath("args"));
    }
}

TEST_F(WindowsVariantsTest, UpdateStartsTheToolDetached)
{
    const QString tool = _dir.filePath(platform::windows::maintenanceToolFileName);
    EXPECT_FALSE(platform::windows::startUpdateWithTool(tool));
    script(platform::windows::maintenanceToolFileName, "sleep 1\n");
    EXPECT_TRUE(platform::windows::startUpdateWithTool(tool));
    EXPECT_EQ(read("args"), "--updater\n");
}

TEST(WindowsVirtualMachine, MarkersInWmicOutput)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"SerialNumber  Version\r\nVMware-56 4d  INTEL  - 6040000\r\n", true},
        {"SerialNumber  Version\r\n0          VBOX   - 1\r\n", true},
        {"SerialNumber  Version\r\nec2-1234   Xen - 0\r\n", true},
        {"SerialNumber  Version\r\nParallels-ABC  PRLS   - 1\r\n", true},
        {"SerialNumber  Version\r\nABC123  VERSION - 1\r\n", true},
        {"SerialNumber  Version\r\nPF0ABCDE  LENOVO - 1380\r\n", false},
        {"SerialNumber  Version\r\nvmware vbox xen parallels\r\n", false},
        {"", false},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(platform::windows::containsVirtualMachineMarker(QString::fromUtf8(output)), expected) << output;
}

TEST_F(WindowsVariantsTest, QueryRunsTheGivenInterpreterInTheSystemDirectory)
{
    QDir().mkpath(_dir.filePath("system32"));
    const QString systemDir = _dir.filePath("system32");
    const QString cmd = script("cmd", "printf 'SerialNumber  Version\\r\\nX  VBOX - 1\\r\\n'\n");
    EXPECT_TRUE(platform::windows::queryVirtualMachine(cmd, systemDir, 5000));
    EXPECT_EQ(read("args"), "/c\nwmic bios get serialnumber, version\n");
    EXPECT_EQ(read("cwd").trimmed(), QDir(systemDir).canonicalPath().toUtf8());

    script("cmd", "printf 'X  VBOX - 1\\r\\n'\nexit 1\n");
    EXPECT_FALSE(platform::windows::queryVirtualMachine(cmd, systemDir, 5000)) << "failed query";
    EXPECT_FALSE(platform::windows::queryVirtualMachine(_dir.filePath("none"), systemDir, 5000)) << "no cmd";
}

} // namespace
