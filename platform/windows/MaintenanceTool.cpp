#include "platform/windows/MaintenanceTool.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QProcess>

namespace platform::windows {
namespace {

const QLoggingCategory& updaterCategory()
{
    static const QLoggingCategory category("AppUpdater");
    return category;
}

} // namespace

bool checkForUpdatesWithTool(const QString& toolPath, int timeoutMs)
{
    QProcess process;
    process.start(toolPath, {QStringLiteral("--checkupdates")}, QIODevice::ReadWrite);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished || process.error() != QProcess::UnknownError) {
        qCWarning(updaterCategory()) << "Error checking for updates:" << process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(timeoutMs);
        }
        return false;
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    qCDebug(updaterCategory()) << "No updates available!";
    return false;
}

bool startUpdateWithTool(const QString& toolPath)
{
    return QProcess::startDetached(toolPath, {QStringLiteral("--updater")});
}

} // namespace platform::windows
