#include "core/shell/RuntimeEnvironment.h"

#include "core/common/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Qt's quoted debug form for the plain ASCII texts of a test machine.
QString quoted(QString text)
{
    text.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + text + '"';
}

QString quotedList(const QStringList& items)
{
    QStringList parts;
    for (const QString& item : items)
        parts << quoted(item);
    return '(' + parts.join(", ") + ')';
}

class RuntimeEnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        QDir().mkpath(_dir.path() + "/bin");
        _savedPath = qgetenv("PATH");
    }
    void TearDown() override { qputenv("PATH", _savedPath); }

    // A fake cat first on PATH prints the given processor information.
    void fakeCpuinfo(const QByteArray& text)
    {
        QFile cat(_dir.path() + "/bin/cat");
        ASSERT_TRUE(cat.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cat.write("#!/bin/sh\nprintf '%s\\n' '" + text + "'\n");
        cat.close();
        cat.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (_dir.path() + "/bin:").toLocal8Bit() + _savedPath);
    }

    QTemporaryDir _dir;
    QByteArray _savedPath;
};

TEST_F(RuntimeEnvironmentTest, VirtualMachineCheck)
{
    fakeCpuinfo("flags : fpu vme hypervisor lahf_lm");
    EXPECT_TRUE(core::isVirtualMachine());
    fakeCpuinfo("flags : fpu vme lahf_lm");
    EXPECT_FALSE(core::isVirtualMachine());
    // No shell to run the check: a failed start is no "yes".
    qputenv("PATH", (_dir.path() + "/bin").toLocal8Bit());
    EXPECT_FALSE(core::isVirtualMachine());
}

TEST_F(RuntimeEnvironmentTest, ReportHasEveryItemInItsForm)
{
    fakeCpuinfo("flags : hypervisor");
    const QString odd = _dir.path() + "/lib\"with\\quote";
    ASSERT_TRUE(QDir().mkpath(odd));
    QCoreApplication::addLibraryPath(odd);

    const QString expected = QStringLiteral("Runtime environment: \n") + "   os:  " + quoted(QSysInfo::kernelType())
        + " \n" + "   os_version:  " + quoted(QSysInfo::kernelVersion()) + " \n"
        + "   os_language: " + quoted(QLocale::system().nativeLanguageName()) + " \n" + "   os_virtualized:  yes \n"
        + "   prod_type:  " + quoted(QSysInfo::productType()) + " \n"
        + "   prod_version:  " + quoted(QSysInfo::productVersion()) + " \n" + "   qt_version:  " + qVersion() + " \n"
        + "   qt_build:  " + quoted(QSysInfo::buildAbi()) + " \n" + "   app_name:  " + quoted("vantrel") + " \n"
        + "   app_version:  " + quoted(QCoreApplication::applicationVersion()) + " \n"
        + "   app_logs_path:  " + quoted(core::logsBasePath()) + " \n"
        + "   app_settings_path:  " + quoted("/home/x/.config/Quabo/vantrel.conf") + " \n"
        + "   app_executable:  " + quoted(QCoreApplication::applicationFilePath()) + " \n"
        + "   app_library_paths:  " + quotedList(QCoreApplication::libraryPaths()) + " \n"
        + "   app_args:  " + quotedList(QCoreApplication::arguments());
    const QString report = core::runtimeEnvironmentReport("/home/x/.config/Quabo/vantrel.conf");
    EXPECT_EQ(report.toStdString(), expected.toStdString());
    EXPECT_EQ(report.count('\n'), 15);
    EXPECT_TRUE(report.contains("lib\\\"with\\\\quote\""));
}

} // namespace
