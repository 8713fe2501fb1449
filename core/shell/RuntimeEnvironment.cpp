#include "core/shell/RuntimeEnvironment.h"

#include "core/common/PathUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QProcess>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include "platform/windows/VirtualMachineCheck.h"
#endif

namespace core {
namespace {

constexpr int kCheckTimeoutMs = 30000;

} // namespace

#ifdef Q_OS_WIN
bool isVirtualMachine()
{
    using namespace platform::windows;
    return queryVirtualMachine(systemCommandInterpreter(), systemDirectory(), kCheckTimeoutMs);
}
#else
bool isVirtualMachine()
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat /proc/cpuinfo | grep  hypervisor")});
    // Only a check that really ran and matched counts: a failed start or a
    // time-out leaves an exit code of 0 behind, which is no "yes".
    const bool finished = process.waitForFinished(kCheckTimeoutMs);
    if (!finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kCheckTimeoutMs);
        return false;
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
#endif

QString runtimeEnvironmentReport(const QString& settingsFilePath)
{
    QString text;
    {
        QDebug record(&text);
        record << "Runtime environment:"
               << "\n"
               << "  os: " << QSysInfo::kernelType() << "\n"
               << "  os_version: " << QSysInfo::kernelVersion() << "\n"
               << "  os_language:" << QLocale::system().nativeLanguageName() << "\n"
               << "  os_virtualized: " << (isVirtualMachine() ? "yes" : "no") << "\n"
               << "  prod_type: " << QSysInfo::productType() << "\n"
               << "  prod_version: " << QSysInfo::productVersion() << "\n"
               << "  qt_version: " << qVersion() << "\n"
               << "  qt_build: " << QSysInfo::buildAbi() << "\n"
               << "  app_name: " << QCoreApplication::applicationName() << "\n"
               << "  app_version: " << QCoreApplication::applicationVersion() << "\n"
               << "  app_logs_path: " << logsBasePath() << "\n"
               << "  app_settings_path: " << settingsFilePath << "\n"
               << "  app_executable: " << QCoreApplication::applicationFilePath() << "\n"
               << "  app_library_paths: " << QCoreApplication::libraryPaths() << "\n"
               << "  app_args: " << QCoreApplication::arguments();
    }
    // A stream into a string keeps the blank after the last item; a logged
    // record would have dropped it.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace core
