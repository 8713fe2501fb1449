#include "core/shell/RunTempDir.h"

#include "core/shell/PrivateDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace core {
namespace {

const QString kRunDirPrefix = QStringLiteral("run-");
const QString kLockFileName = QStringLiteral("run.lock");

QString lockFilePath(const QString& runDir)
{
    return runDir + QLatin1Char('/') + kLockFileName;
}

} // namespace

RunTempDir::RunTempDir(const QString& basePath)
    : _basePath(basePath)
    , _dir(basePath + QLatin1Char('/') + kRunDirPrefix + QStringLiteral("XXXXXX"))
    , _lock(lockFilePath(_dir.path()))
{
}

std::unique_ptr<RunTempDir> RunTempDir::create(const QString& basePath)
{
    if (!ensurePrivateDir(basePath))
        return nullptr;
    removeStaleRunDirs(basePath);
    std::unique_ptr<RunTempDir> runDir(new RunTempDir(basePath));
    if (!runDir->_dir.isValid())
        return nullptr;
    // Owner only, whatever the umask let through.
    QFile::setPermissions(runDir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!runDir->_lock.tryLock(0))
        return nullptr;
    return runDir;
}

RunTempDir::~RunTempDir()
{
    _lock.unlock();
    _dir.remove();
    // Fails while another run's directory is inside.
    QDir().rmdir(_basePath);
}

void removeStaleRunDirs(const QString& basePath)
{
    const QFileInfoList entries = QDir(basePath).entryInfoList(
        {kRunDirPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString lockPath = lockFilePath(entry.absoluteFilePath());
        if (!QFileInfo::exists(lockPath))
            continue;
        QLockFile lock(lockPath);
        // Stale only when its process is gone, however old the file is: a
        // run may last for days.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        lock.unlock();
        removePrivateDir(entry.absoluteFilePath());
    }
}

} // namespace core
