#include "platform/windows/VirtualMachineCheck.h"

#include <QProcess>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform::windows {

bool containsVirtualMachineMarker(const QString& wmicOutput)
{
    static const QStringList markers{QStringLiteral("VMware"), QStringLiteral("VBOX"), QStringLiteral("Xen"),
                                     QStringLiteral("VERSION"), QStringLiteral("Parallels")};
    for (const QString& marker : markers) {
        if (wmicOutput.contains(marker, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool queryVirtualMachine(const QString& cmdPath, const QString& systemDirectory, int timeoutMs)
{
    QProcess process;
    process.setWorkingDirectory(systemDirectory);
    process.start(cmdPath, {QStringLiteral("/c"), QStringLiteral("wmic bios get serialnumber, version")},
                  QIODevice::ReadWrite);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(timeoutMs);
        }
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    return containsVirtualMachineMarker(QString::fromUtf8(process.readAllStandardOutput()));
}

QString systemDirectory()
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return QString::fromWCharArray(buffer, static_cast<int>(length));
#else
    return {};
#endif
}

QString systemCommandInterpreter()
{
    const QString directory = systemDirectory();
    return directory.isEmpty() ? QString() : directory + QStringLiteral("\\cmd.exe");
}

} // namespace platform::windows
