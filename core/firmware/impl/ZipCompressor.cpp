#include "core/firmware/impl/ZipCompressor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <cstdio>

#include <zlib.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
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

// What a packed file was when it was opened: the entry takes its time and
// permissions, and its size bounds what is read.
struct OpenedFile {
    qint64 size = -1; // -1: not a regular file, read to its end
    QDateTime modified;
    QFile::Permissions permissions;
    ZipCompressor::FileIdentity identity;
};

#ifndef Q_OS_WIN
// An entry's time is the local wall-clock time of the file's change, as zip
// keeps it. Taken as broken-down fields and handed over as they are: every
// conversion of a local QDateTime asks the system for its time zone again,
// several file lookups per packed file.
QDateTime wallClockTime(time_t seconds)
{
    struct tm local { };
    if (!::localtime_r(&seconds, &local))
        return QDateTime::fromSecsSinceEpoch(seconds);
    return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                     QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59)), Qt::UTC);
}

QFile::Permissions permissionsOf(mode_t mode)
{
    static const std::pair<mode_t, QFile::Permissions> bits[] = {
        {S_IRUSR, QFile::ReadOwner | QFile::ReadUser},
        {S_IWUSR, QFile::WriteOwner | QFile::WriteUser},
        {S_IXUSR, QFile::ExeOwner | QFile::ExeUser},
        {S_IRGRP, QFile::ReadGroup},
        {S_IWGRP, QFile::WriteGroup},
        {S_IXGRP, QFile::ExeGroup},
        {S_IROTH, QFile::ReadOther},
        {S_IWOTH, QFile::WriteOther},
        {S_IXOTH, QFile::ExeOther},
    };
    QFile::Permissions permissions;
    for (const auto& [bit, permission] : bits) {
        if (mode & bit)
            permissions |= permission;
    }
    return permissions;
}
#endif

enum class OpenResult { Opened, NotRegular, Failed };

// With `regularOnly`, a file found below a packed directory is opened only
// when it is a regular file and not a link, checked on the open file itself:
// an entry swapped for a link after the listing is not followed, and a pipe
// never blocks the export. Everything is learnt from the open file, so no
// path is looked up twice.
OpenResult openFile(QFile& file, bool regularOnly, OpenedFile* opened)
{
#ifdef Q_OS_WIN
    const QFileInfo info(file.fileName());
    if (regularOnly && (info.isSymLink() || !info.isFile()))
        return OpenResult::NotRegular;
    if (!file.open(QIODevice::ReadOnly))
        return OpenResult::Failed;
    opened->size = file.size();
    opened->modified = info.lastModified();
    opened->permissions = info.permissions();
    return OpenResult::Opened;
#else
    const int flags = O_RDONLY | O_CLOEXEC | (regularOnly ? O_NOFOLLOW | O_NONBLOCK : 0);
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), flags);
    if (fd < 0)
        return regularOnly && errno == ELOOP ? OpenResult::NotRegular : OpenResult::Failed;
    struct stat status { };
    if (::fstat(fd, &status) != 0 || (regularOnly && !S_ISREG(status.st_mode))) {
        ::close(fd);
        return OpenResult::NotRegular;
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return OpenResult::Failed;
    }
    opened->size = S_ISREG(status.st_mode) ? qint64(status.st_size) : -1;
    opened->modified = wallClockTime(status.st_mtime);
    opened->permissions = permissionsOf(status.st_mode);
    opened->identity = {quint64(status.st_dev), quint64(status.st_ino)};
    return OpenResult::Opened;
#endif
}

struct ListedEntry {
    enum class Kind { Directory, File, Other };
    QString name;
    Kind kind = Kind::Other;
};

enum class ListResult { Listed, NotDirectory, Unreadable };

// The entries of a directory, hidden ones left out, in the system's order.
// Without `followLink`, a directory that has become a link since its parent
// was listed is NotDirectory.

ListResult listDirectory(const QString& path, bool followLink, std::vector<ListedEntry>* entries)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!followLink && info.isSymLink())
        return ListResult::NotDirectory;
    if (!info.isDir() || !info.isReadable())
        return ListResult::Unreadable;
    for (const QFileInfo& entry :
         QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort)) {
        const auto kind = entry.isSymLink() ? ListedEntry::Kind::Other
            : entry.isDir()                 ? ListedEntry::Kind::Directory
            : entry.isFile()                ? ListedEntry::Kind::File
                                            : ListedEntry::Kind::Other;
        entries->push_back({entry.fileName(), kind});
    }
    return ListResult::Listed;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return !followLink && (errno == ELOOP || errno == ENOTDIR) ? ListResult::NotDirectory : ListResult::Unreadable;
    DIR* directory = ::fdopendir(fd);
    if (!directory) {
        ::close(fd);
        return ListResult::Unreadable;
    }
    // The types come with the names; a file system that does not give them
    // is asked per entry, never following a link.
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue; // hidden, and "." and ".."
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status { };
            if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        const auto kind = type == DT_DIR ? ListedEntry::Kind::Directory
            : type == DT_REG             ? ListedEntry::Kind::File
                                         : ListedEntry::Kind::Other;
        entries->push_back({QFile::decodeName(entry->d_name), kind});
    }
    const bool complete = errno == 0;
    ::closedir(directory);
    return complete ? ListResult::Listed : ListResult::Unreadable;
#endif
}

ZipCompressor::FileIdentity identityOf(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return {};
#else
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {quint64(status.st_dev), quint64(status.st_ino)};
#endif
}

} // namespace

ZipCompressor::ZipCompressor(QObject* parent)
    : ArchiveCompressor(parent)
{
}

ZipCompressor::~ZipCompressor()
{
    if (_deflater)
        ::deflateEnd(_deflater.get());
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
    // Known by identity, not by path: one comparison per packed file and no
    // path resolution.
    _workIdentity = identityOf(workPath);
    _archiveIdentity = identityOf(archivePath);
#ifdef Q_OS_WIN
    _workPath = QFileInfo(workPath).canonicalFilePath();
    _archivePath = QFileInfo(archivePath).absoluteFilePath();
#endif

    // A file given as the source is taken as it is, through a link too; the
    // rule on links and special files holds below a directory.
    bool ok = sourceInfo.isFile() ? _addFile(archive, source, sourceInfo.fileName(), false)
                                  : _addDirectory(archive, sourceInfo.absoluteFilePath(), QString(), true);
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

bool ZipCompressor::_isOwnOutput(const QString& path, const FileIdentity& identity) const
{
#ifdef Q_OS_WIN
    Q_UNUSED(identity);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == _workPath)
        return true;
    const QString target = QFileInfo(_archivePath).canonicalFilePath();
    return !target.isEmpty() && canonical == target;
#else
    Q_UNUSED(path);
    return identity.inode != 0 && (identity == _workIdentity || identity == _archiveIdentity);
#endif
}

bool ZipCompressor::_addFile(QuaZip& archive, const QString& filePath, const QString& entryName, bool regularOnly)
{
    QFile file(filePath);
    OpenedFile opened;
    const OpenResult result = openFile(file, regularOnly, &opened);
    if (result == OpenResult::NotRegular) {
        emit fileSkipped(filePath);
        return true;
    }
    if (result == OpenResult::Failed) {
        emit errorOccurred(QStringLiteral("Couldn't open ") + filePath + QStringLiteral(" for reading"));
        return false;
    }
    if (regularOnly && _isOwnOutput(filePath, opened.identity))
        return true;

    QuaZipNewInfo info(entryName);
    info.dateTime = opened.modified;
    info.setPermissions(opened.permissions);
    // A log that grows while it is packed is taken as it was when opened;
    // following it could keep the export going as long as its writer runs.
    const bool small = opened.size >= 0 && opened.size <= kSmallFileSize;
    if (small && !_deflateSmallFile(file, opened.size)) {
        emit errorOccurred(QStringLiteral("%1 compression error: %2").arg(filePath, lastError()));
        return false;
    }
    QuaZipFile entry(&archive);
    bool entryOpened = false;
    if (small) {
        info.uncompressedSize = ulong(_smallFile.size());
        // What the library marks on the entries it deflates itself.
        if (_deflatedText)
            info.internalAttr |= 1;
        entryOpened = entry.open(QIODevice::WriteOnly, info, nullptr, _smallFileCrc, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                 true, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    } else {
        entryOpened = entry.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION, false,
                                 -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    }
    if (!entryOpened) {
        emit errorOccurred(QStringLiteral("Couldn't open ") + filePath + QStringLiteral(" for writing"));
        return false;
    }
    if (small) {
        if (entry.write(_deflated.constData(), _deflatedSize) != _deflatedSize) {
            emit errorOccurred(QStringLiteral("%1 compression error: %2").arg(filePath, entry.errorString()));
            return false;
        }
    } else if (!compressFile(file, entry, opened.size)) {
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

bool ZipCompressor::_deflateSmallFile(QFile& file, qint64 size)
{
    setLastError(QString());
    _smallFile.resize(int(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 count = file.read(_smallFile.data() + done, size - done);
        if (count < 0) {
            setLastError(file.errorString());
            return false;
        }
        if (count == 0)
            break; // cut shorter since it was opened
        done += count;
    }
    _smallFile.resize(int(done));
    _smallFileCrc = quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(_smallFile.constData()),
                                    uInt(_smallFile.size())));

    if (!_deflater) {
        _deflater = std::make_unique<z_stream>();
        *_deflater = z_stream{};
        // The parameters of every other entry: default level, raw deflate.
        if (::deflateInit2(_deflater.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
            != Z_OK) {
            _deflater.reset();
            setLastError(QStringLiteral("zlib error"));
            return false;
        }
    } else if (::deflateReset(_deflater.get()) != Z_OK) {
        setLastError(QStringLiteral("zlib error"));
        return false;
    }
    const uLong bound = ::deflateBound(_deflater.get(), uLong(_smallFile.size()));
    if (uLong(_deflated.size()) < bound)
        _deflated.resize(int(bound));
    _deflater->next_in = reinterpret_cast<Bytef*>(_smallFile.data());
    _deflater->avail_in = uInt(_smallFile.size());
    _deflater->next_out = reinterpret_cast<Bytef*>(_deflated.data());
    _deflater->avail_out = uInt(_deflated.size());
    if (::deflate(_deflater.get(), Z_FINISH) != Z_STREAM_END) {
        setLastError(QStringLiteral("zlib error"));
        return false;
    }
    _deflatedSize = qint64(_deflated.size()) - _deflater->avail_out;
    _deflatedText = _deflater->data_type == Z_TEXT;
    return true;
}

bool ZipCompressor::_addDirectory(QuaZip& archive, const QString& directoryPath, const QString& entryPrefix,
                                  bool isRoot)
{
    std::vector<ListedEntry> entries;
    switch (listDirectory(directoryPath, isRoot, &entries)) {
    case ListResult::Listed:
        break;
    case ListResult::NotDirectory:
        emit fileSkipped(directoryPath);
        return true;
    case ListResult::Unreadable:
        // As an unreadable file: a directory left out would look like one
        // that had nothing in it.
        emit errorOccurred(QStringLiteral("Couldn't open ") + directoryPath + QStringLiteral(" for reading"));
        return false;
    }
    if (!isRoot) {
        // The root itself gets no entry.
        QuaZipFile entry(&archive);
        if (!entry.open(QIODevice::WriteOnly, QuaZipNewInfo(entryPrefix, directoryPath), nullptr, 0, 0,
                        Z_DEFAULT_COMPRESSION, false, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY))
            return false;
        entry.close();
    }
    // Linked directories are not followed: a link to an ancestor would
    // recurse forever. Subdirectories, each with all its content, come
    // before the files.
    for (const ListedEntry& entry : entries) {
        if (entry.kind != ListedEntry::Kind::Directory)
            continue;
        if (isStopRequested()
            || !_addDirectory(archive, directoryPath + QLatin1Char('/') + entry.name,
                              entryPrefix + entry.name + QLatin1Char('/'), false))
            return false;
    }
    for (const ListedEntry& entry : entries) {
        if (entry.kind == ListedEntry::Kind::Directory)
            continue;
        if (isStopRequested())
            return false;
        const QString path = directoryPath + QLatin1Char('/') + entry.name;
        if (entry.kind == ListedEntry::Kind::Other) {
            emit fileSkipped(path);
            continue;
        }
        if (!_addFile(archive, path, entryPrefix + entry.name, true))
            return false;
    }
    return true;
}

} // namespace core::impl
