#include "core/firmware/impl/ZipCompressor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core::impl {

namespace {

// Moves `from` onto `to`, replacing a file already there.
bool replaceFile(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING)
        != 0;
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

QString makeWorkPath(const QString& archivePath)
{
    const QFileInfo info(archivePath);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
        if (!QFileInfo::exists(path))
            return path;
    }
    return {};
}

enum class OpenResult { Opened, NotRegular, Failed };

// Opens a file found below a packed directory only when it is a regular file
// and not a link, checked on the open file itself: an entry swapped for a
// link after the listing is not followed, and a pipe never blocks the export.
OpenResult openRegularFile(QFile& file)
{
#ifdef Q_OS_WIN
    const QFileInfo info(file.fileName());
    if (info.isSymLink() || !info.isFile())
        return OpenResult::NotRegular;
    return file.open(QIODevice::ReadOnly) ? OpenResult::Opened : OpenResult::Failed;
#else
    const int fd
        = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? OpenResult::NotRegular : OpenResult::Failed;
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return OpenResult::NotRegular;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
#endif
}

} // namespace

ZipCompressor::ZipCompressor(QObject* parent)
    : ArchiveCompressor(parent)
{
}

QString ZipCompressor::compress(const QString& source, const QString& destination)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists()) {
        emit errorOccurred(source + QStringLiteral(" doesn't exist"));
        return {};
    }
    const QString archivePath = !destination.isEmpty()
        ? destination
        : sourceInfo.absolutePath() + QLatin1Char('/') + sourceInfo.baseName() + QStringLiteral(".zip");

    const QString workPath = makeWorkPath(archivePath);
    QuaZip archive(workPath);
    if (workPath.isEmpty() || !archive.open(QuaZip::mdCreate)) {
        emit errorOccurred(QStringLiteral("Couldn't create zip file"));
        return {};
    }
    _workPath = QFileInfo(workPath).canonicalFilePath();
    _archivePath = QFileInfo(archivePath).absoluteFilePath();

    // A file given as the source is taken as it is, through a link too; the
    // rule on links and special files holds below a directory.
    bool ok = sourceInfo.isFile() ? _addFile(archive, source, sourceInfo.fileName(), false)
                                  : _addDirectory(archive, source, source);
    archive.close();
    const bool stopped = isStopRequested();
    if (ok && !stopped && archive.getZipError() != 0)
        ok = false;
    if (ok && !stopped) {
        if (replaceFile(workPath, archivePath))
            return archivePath;
        QFile::remove(workPath);
        emit errorOccurred(QStringLiteral("Couldn't create zip file"));
        return {};
    }
    QFile::remove(workPath);
    if (!stopped)
        emit errorOccurred(QStringLiteral("Failed to compress ") + source);
    return {};
}

bool ZipCompressor::_isOwnOutput(const QString& path) const
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty() && canonical == _workPath)
        return true;
    const QString target = QFileInfo(_archivePath).canonicalFilePath();
    return !target.isEmpty() && canonical == target;
}

bool ZipCompressor::_addFile(QuaZip& archive, const QString& filePath, const QString& entryName, bool regularOnly)
{
    QFile file(filePath);
    const OpenResult opened = regularOnly ? openRegularFile(file)
        : file.open(QIODevice::ReadOnly)  ? OpenResult::Opened
                                          : OpenResult::Failed;
    if (opened == OpenResult::NotRegular) {
        emit fileSkipped(filePath);
        return true;
    }
    if (opened == OpenResult::Failed) {
        emit errorOccurred(QStringLiteral("Couldn't open ") + filePath + QStringLiteral(" for reading"));
        return false;
    }
    QuaZipFile entry(&archive);
    if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(entryName, filePath), nullptr, 0, Z_DEFLATED,
                    Z_DEFAULT_COMPRESSION, false, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)) {
        emit errorOccurred(QStringLiteral("Couldn't open ") + filePath + QStringLiteral(" for writing"));
        return false;
    }
    if (!compressFile(file, entry)) {
        if (lastError().isEmpty())
            return false; // stopped
        emit errorOccurred(QStringLiteral("%1 compression error: %2").arg(filePath, lastError()));
        return false;
    }
    entry.close();
    if (entry.getZipError() != 0) {
        emit errorOccurred(QStringLiteral("%1 compression error: %2").arg(filePath, entry.errorString()));
        return false;
    }
    return true;
}

bool ZipCompressor::_addDirectory(QuaZip& archive, const QString& directoryPath, const QString& rootPath)
{
    const QDir root(rootPath);
    if (directoryPath != rootPath) {
        const QString name = root.relativeFilePath(directoryPath) + QLatin1Char('/');
        QuaZipFile entry(&archive);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(name, directoryPath), nullptr, 0, 0, Z_DEFAULT_COMPRESSION,
                        false, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY))
            return false;
        entry.close();
    }
    const QDir directory(directoryPath);
    // System lists what is neither a file nor a directory (pipes, sockets,
    // devices, dangling links), so each is named as skipped.
    const QFileInfoList entries
        = directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    // Linked directories are not followed: a link to an ancestor would recurse forever.
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isDir())
            continue;
        if (isStopRequested() || !_addDirectory(archive, entry.absoluteFilePath(), rootPath))
            return false;
    }
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink() && entry.isDir())
            continue;
        if (isStopRequested())
            return false;
        if (entry.isSymLink() || !entry.isFile()) {
            emit fileSkipped(entry.absoluteFilePath());
            continue;
        }
        if (_isOwnOutput(entry.absoluteFilePath()))
            continue;
        if (!_addFile(archive, entry.absoluteFilePath(), root.relativeFilePath(entry.absoluteFilePath()), true))
            return false;
    }
    return true;
}

} // namespace core::impl
