#include "core/shell/PrivateDir.h"

#include <QDir>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core {
namespace {

bool emptyDirectory(const QString& path)
{
    // QDir removes symlinks found inside, never their targets.
    QDir dir(path);
    bool ok = true;
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            ok = QDir(entry.absoluteFilePath()).removeRecursively() && ok;
        else
            ok = QFile::remove(entry.absoluteFilePath()) && ok;
    }
    return ok;
}

#ifndef Q_OS_WIN

bool isOwnDirectory(const QByteArray& nativePath)
{
    struct stat info { };
    return ::lstat(nativePath.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

#endif

} // namespace

bool preparePrivateDir(const QString& path)
{
    // A crashed run may have left a partial extraction that would be reused by name.
    return ensurePrivateDir(path) && emptyDirectory(path);
}

bool ensurePrivateDir(const QString& path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
#ifdef Q_OS_WIN
    return QDir().mkpath(path);
#else
    const QByteArray nativePath = QFile::encodeName(path);
    if (::mkdir(nativePath.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Checked through a descriptor that refuses to follow a link, so the
    // check and the chmod concern the same directory.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    const bool owned
        = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return owned;
#endif
}

void removePrivateDir(const QString& path)
{
    if (path.isEmpty())
        return;
#ifndef Q_OS_WIN
    if (!isOwnDirectory(QFile::encodeName(path)))
        return;
#endif
    QDir dir(path);
    if (dir.exists())
        dir.removeRecursively();
}

} // namespace core
