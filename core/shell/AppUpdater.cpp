#include "core/shell/AppUpdater.h"

#include "core/common/PathUtils.h"
#include "core/common/ShellQuote.h"
#include "core/shell/AppSettings.h"

#include <QDebug>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QtConcurrent>

#include <algorithm>
#include <mutex>
#include <set>

#ifdef Q_OS_WIN
#include "platform/windows/MaintenanceTool.h"
#else
#include <csignal>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcAppUpdater, "AppUpdater")

namespace core {

// The checks started by one updater, with the process groups of those whose
// shell runs, so that a time-out or the updater's end can stop them whole.
class UpdateChecks
{
public:
    bool add(qint64 group)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping)
            return false;
        _groups.insert(group);
        return true;
    }
    void remove(qint64 group)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _groups.erase(group);
    }
    bool stopping() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _stopping;
    }
    void stopAll()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        for (qint64 group : _groups)
            killGroup(group);
    }
    void track(const QFuture<bool>& future)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _futures.erase(
            std::remove_if(_futures.begin(), _futures.end(), [](const QFuture<bool>& f) { return f.isFinished(); }),
            _futures.end());
        _futures.append(future);
    }
    QList<QFuture<bool>> futures() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _futures;
    }

    static void killGroup(qint64 group)
    {
#ifndef Q_OS_WIN
        if (group > 0)
            ::kill(-static_cast<pid_t>(group), SIGKILL);
#else
        Q_UNUSED(group)
#endif
    }

private:
    mutable std::mutex _mutex;
    bool _stopping = false;
    std::set<qint64> _groups;
    QList<QFuture<bool>> _futures;
};

namespace {

// The shell leads a process group of its own, so that wget, apt and the rest
// of its pipeline can be stopped together.
class GroupLeaderProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
#ifndef Q_OS_WIN
        ::setpgid(0, 0);
#endif
    }
};

// Copied when a check starts: the check never reads the updater itself.
struct CheckRequest {
    QString versionFileUrl;
    QString packageName;
    QString ownVersion;
    int timeoutMs;
    QString maintenanceToolPath;
};

// Only one published version, or none, reaches the comparison: the second
// field of the first line naming the package exactly, else of the first line
// that mentions it. Nothing downloaded is ever expanded by the shell.
QString updateCheckCommand(const CheckRequest& request)
{
    const QString name = shellQuote(request.packageName);
    const QString select = QStringLiteral("PKG=%1 awk '$1 == ENVIRON[\"PKG\"] { print $2; found = 1; exit } "
                                          "first == \"\" && index($0, ENVIRON[\"PKG\"]) { first = $2 } "
                                          "END { if (!found) print first }'")
                               .arg(name);
    return QStringLiteral("set -f; published=$(wget -qO - %1 | %2); "
                          "(apt list --installed | grep -i %3) && "
                          "(dpkg --compare-versions \"$published\" gt %4)")
        .arg(shellQuote(request.versionFileUrl), select, name, shellQuote(request.ownVersion));
}

// Where the Windows maintenance tool sits; empty where updates go through the
// package manager instead.
QString maintenanceToolPath()
{
#ifdef Q_OS_WIN
    return joinWithAppDir(QLatin1String(platform::windows::maintenanceToolFileName));
#else
    return QString();
#endif
}

#ifdef Q_OS_WIN
bool runUpdateCheck(const CheckRequest& request, const std::shared_ptr<UpdateChecks>& checks)
{
    if (checks->stopping())
        return false;
    return platform::windows::checkForUpdatesWithTool(request.maintenanceToolPath, request.timeoutMs);
}
#else
bool runUpdateCheck(const CheckRequest& request, const std::shared_ptr<UpdateChecks>& checks)
{
    if (checks->stopping())
        return false;
    GroupLeaderProcess process;
    process.start(QStringLiteral("/usr/bin/env"),
                  {QStringLiteral("sh"), QStringLiteral("-c"), updateCheckCommand(request)}, QIODevice::ReadWrite);
    const qint64 group = process.waitForStarted(request.timeoutMs) ? process.processId() : 0;
    if (group > 0 && !checks->add(group))
        UpdateChecks::killGroup(group);

    const bool finished = process.waitForFinished(request.timeoutMs);
    if (!finished && group > 0) {
        // The whole pipeline goes, not just the shell: no wget or apt stays behind.
        UpdateChecks::killGroup(group);
        process.waitForFinished(request.timeoutMs);
    }
    if (group > 0)
        checks->remove(group);

    if (!finished || process.error() != QProcess::UnknownError) {
        qCWarning(lcAppUpdater) << "Error checking for updates:" << process.errorString();
        return false;
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    qCDebug(lcAppUpdater) << "No updates available!";
    return false;
}
#endif

} // namespace

AppUpdater::AppUpdater(QObject* parent)
    : QObject(parent)
    , _watcher(std::make_unique<QFutureWatcher<bool>>())
    , _checks(std::make_shared<UpdateChecks>())
{
    connect(_watcher.get(), &QFutureWatcher<bool>::finished, this, &AppUpdater::_onUpdateCheckFinished);
}

AppUpdater::~AppUpdater()
{
    _watcher->disconnect(this);
    _checks->stopAll();
    // A check not started yet sees the stop and returns at once, even when
    // the wait runs it on this thread.
    for (QFuture<bool> future : _checks->futures())
        future.waitForFinished();
}

QString AppUpdater::versionFileUrl() const
{
    if (!_versionFileUrl.isEmpty())
        return _versionFileUrl;
    return QStringLiteral("https://") + AppSettings::instance()->fileServerHost() + QLatin1String(kVersionFilePath);
}

void AppUpdater::checkForUpdates()
{
    const CheckRequest request{versionFileUrl(), _packageName, extractVersion(_version), _checkTimeoutMs,
                               maintenanceToolPath()};
    const QFuture<bool> future
        = QtConcurrent::run([request, checks = _checks] { return runUpdateCheck(request, checks); });
    _checks->track(future);
    _watcher->setFuture(future);
    _setState(Running);
}

bool AppUpdater::startUpdate()
{
#ifdef Q_OS_WIN
    return platform::windows::startUpdateWithTool(maintenanceToolPath());
#else
    const QString script = joinWithAppDir(QLatin1String(kUpdateScript));
    const QFileInfo info(script);
    if (!info.isFile() || !info.isReadable()) {
        qCWarning(lcAppUpdater) << "Update script is missing or unreadable:" << script;
        return false;
    }
    return QProcess::startDetached(QStringLiteral("/usr/bin/env"),
                                   {QStringLiteral("sh"), script, QLatin1String(kMakerWord), _packageName});
#endif
}

void AppUpdater::_onUpdateCheckFinished()
{
    const bool newer = _watcher->future().result();
    if (newer)
        emit newUpdates();
    _setState(newer ? Succeded : Failed);
}

void AppUpdater::_setState(State state)
{
    _state = state;
    emit stateChanged();
}

} // namespace core
