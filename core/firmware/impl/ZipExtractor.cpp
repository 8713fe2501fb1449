#include "core/firmware/impl/ZipExtractor.h"

#include "core/common/FileUtils.h"
#include "core/firmware/impl/WindowedFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QStorageInfo>
#include <QTextCodec>

#include <quazip.h>
#include <unzip.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>

namespace core::impl {

namespace {

bool hasControlCharacter(const QString& name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A fresh hidden directory beside `destinationDir`; empty when none could be made.
QString makeWorkDir(const QString& destinationDir)
{
    const QFileInfo info(destinationDir);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
        if (QDir().mkdir(path))
            return path;
        if (!QFileInfo::exists(path))
            return {};
    }
    return {};
}

// minizip refuses an archive that is nothing but its end record; that is a
// valid zip without entries.
bool isEmptyZip(const QString& archivePath)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(22);
    return head.size() == 22 && head.startsWith(QByteArray("PK\x05\x06", 4)) && head.mid(8, 4) == QByteArray(4, '\0');
}

// General purpose flag bit 0.
constexpr uLong kEncryptedFlag = 0x1;

// The current entry of the archive's directory, its name decoded as the
// library decodes it and at its full length. One read of the directory
// record: the library's own file information reads it several times and
// converts the entry's time, which made archives of many entries slow.
// `nameBuffer` is the caller's, reused for every entry.
int readCurrentEntry(QuaZip& archive, QByteArray& nameBuffer, ArchiveEntry* entry)
{
    unzFile zip = archive.getUnzFile();
    unz_file_info64 info{};
    // Names are at most 0xffff bytes long.
    if (nameBuffer.size() != 0xffff)
        nameBuffer.resize(0xffff);
    const int status
        = unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), uLong(nameBuffer.size()), nullptr, 0, nullptr, 0);
    if (status != UNZ_OK)
        return status;
    const char* name = nameBuffer.constData();
    const int length = int(std::min<uLong>(info.size_filename, uLong(nameBuffer.size())));
    entry->name = (info.flag & UNZ_ENCODING_UTF8) ? QString::fromUtf8(name, length)
                                                  : archive.getFileNameCodec()->toUnicode(name, length);
    entry->flag = info.flag;
    entry->method = info.compression_method;
    entry->compressedSize = info.compressed_size;
    entry->uncompressedSize = info.uncompressed_size;
    return UNZ_OK;
}

// The data of the archive's current entry, decompressed, as a device.
class CurrentEntryReader : public QIODevice
{
public:
    CurrentEntryReader(unzFile zip, qint64 size)
        : _zip(zip)
        , _size(size)
    {
    }
    ~CurrentEntryReader() override
    {
        if (_opened)
            unzCloseCurrentFile(_zip);
    }

    bool open(OpenMode mode) override
    {
        if (unzOpenCurrentFile(_zip) != UNZ_OK)
            return false;
        _opened = true;
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    // Closes the entry: UNZ_CRCERROR when it was read whole and its CRC-32
    // does not fit.
    int finish()
    {
        QIODevice::close();
        _opened = false;
        return unzCloseCurrentFile(_zip);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const int count = unzReadCurrentFile(_zip, data, unsigned(std::min<qint64>(maxSize, 1 << 30)));
        if (count < 0) {
            setErrorString(QStringLiteral("zip error %1").arg(count));
            return -1;
        }
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    unzFile _zip;
    qint64 _size;
    bool _opened = false;
};

// Stored, deflated and bzip2: what the library decodes.
bool isDecodedMethod(uLong method)
{
    return method == 0 || method == Z_DEFLATED || method == 12;
}

} // namespace

ZipExtractor::ZipExtractor(QObject* parent)
    : ArchiveExtractor(parent)
{
    connect(
        this, &ArchiveExtractor::fileExtractionProgress, this,
        [this](qint64 bytesExtracted) {
            emit extractionProgress(_bytesDone + static_cast<qint64>(bytesExtracted * _entryRatio), _archiveSize);
        },
        Qt::DirectConnection);
}

ZipExtractor::PathSyntax ZipExtractor::nativePathSyntax()
{
#ifdef Q_OS_WIN
    return PathSyntax::Windows;
#else
    return PathSyntax::Posix;
#endif
}

QString ZipExtractor::entryTargetPath(const QString& root, const QString& entryName, PathSyntax syntax)
{
    if (entryName.isEmpty() || hasControlCharacter(entryName))
        return {};
    QString name = entryName;
    if (syntax == PathSyntax::Windows) {
        // "C:x" is relative to the drive's current directory, "x:y" names a
        // stream: neither stays below root.
        if (name.contains(QLatin1Char(':')))
            return {};
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    const QString cleanRoot = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(cleanRoot + QLatin1Char('/') + name);
    const bool isDirectory = name.endsWith(QLatin1Char('/'));
    if (target == cleanRoot)
        return isDirectory ? target : QString();
    if (!target.startsWith(cleanRoot + QLatin1Char('/')))
        return {};
    return target;
}

QString ZipExtractor::extract(const QString& archivePath, const QString& destinationDir)
{
    const QFileInfo destination(destinationDir);
    // An existing destination is only ever an empty directory, replaced at
    // the end: the extraction never mixes with or deletes earlier content.
    const bool destinationIsEmptyDir = destination.isDir()
        && QDir(destinationDir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QString workDir
        = (destination.exists() && !destinationIsEmptyDir) || !QDir().mkpath(destination.absolutePath())
        ? QString()
        : makeWorkDir(destinationDir);
    if (workDir.isEmpty()) {
        emit errorOccurred(QStringLiteral("Couldn't create extraction directory ") + destinationDir);
        return {};
    }

    _workDir = workDir;
    _destinationDir = destinationDir;
    bool ok = false;
    if (!QFileInfo(archivePath).isFile()) {
        emit errorOccurred(archivePath + QStringLiteral(" doesn't exist"));
    } else {
        _bytesDone = 0;
        _entryRatio = 0.0;
        _archiveSize = QFileInfo(archivePath).size();
        emit extractionProgress(0, _archiveSize);
        WindowedFileReader device(archivePath);
        QuaZip archive(&device);
        if (isEmptyZip(archivePath)) {
            ok = true;
        } else if (!archive.open(QuaZip::mdUnzip)) {
            emit errorOccurred(QStringLiteral("Couldn't open ") + archivePath);
        } else {
            ok = _checkEntries(archive, QFileInfo(archivePath).fileName(), workDir) && _extractAll(archive, workDir);
            archive.close();
        }
    }

    if (ok && isStopRequested())
        ok = false;
    if (ok) {
        if (destinationIsEmptyDir)
            QDir().rmdir(destinationDir);
        if (QDir().rename(workDir, destinationDir)) {
            emit extractionProgress(_archiveSize, _archiveSize);
            return destinationDir;
        }
        emit errorOccurred(QStringLiteral("Couldn't move the extraction to ") + destinationDir);
    }
    if (!QDir(workDir).removeRecursively())
        emit errorOccurred(QStringLiteral("Couldn't remove ") + workDir);
    return {};
}

bool ZipExtractor::_checkEntries(QuaZip& archive, const QString& archiveName, const QString& workDir)
{
    unzFile zip = archive.getUnzFile();
    const auto refuse = [this](const QString& name, const QString& reason) {
        emit errorOccurred(QStringLiteral("%1 extraction error: %2").arg(name, reason));
        return false;
    };
    quint64 total = 0;
    // Data ranges of the entries read so far, by start: an archive whose
    // directory names the same data many times unpacks far more than it holds.
    std::map<quint64, quint64> ranges;
    const bool checked = _forEachEntry(archive, [&](const ArchiveEntry& entry) {
        if (isStopRequested())
            return false;
        // Before anything of an entry is read: the flag first, as AES
        // entries set it besides their own method.
        if (entry.flag & kEncryptedFlag)
            return refuse(printableName(entry.name), QStringLiteral("encrypted entry"));
        if (!isDecodedMethod(entry.method))
            return refuse(printableName(entry.name),
                          QStringLiteral("unsupported compression method %1").arg(entry.method));
        total = entry.uncompressedSize > std::numeric_limits<quint64>::max() - total
            ? std::numeric_limits<quint64>::max()
            : total + entry.uncompressedSize;
        if (entry.compressedSize == 0)
            return true;
        int method = 0;
        int level = 0;
        if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) {
            emit errorOccurred(QStringLiteral("Couldn't open ") + printableName(entry.name)
                               + QStringLiteral(" for reading"));
            return false;
        }
        const quint64 start = unzGetCurrentFileZStreamPos64(zip);
        unzCloseCurrentFile(zip);
        const quint64 end = start + entry.compressedSize;
        const auto next = ranges.lower_bound(start);
        const bool overlapsNext = next != ranges.end() && next->first < end;
        const bool overlapsPrevious = next != ranges.begin() && std::prev(next)->second > start;
        if (overlapsNext || overlapsPrevious)
            return refuse(archiveName, QStringLiteral("overlapping entries"));
        ranges.emplace(start, end);
        return true;
    });
    if (!checked)
        return false;

    const qint64 available = QStorageInfo(workDir).bytesAvailable();
    if (available >= 0) {
        // Room is left for the session logs and everything else of the
        // user's that shares the file system.
        const quint64 usable = quint64(std::max<qint64>(0, available - kReservedSpace));
        if (total > usable) {
            return refuse(archiveName, QStringLiteral("needs %1 bytes, %2 free").arg(total).arg(usable));
        }
    }
    return true;
}

QString ZipExtractor::_shownPath(const QString& path) const
{
    // Messages name the destination the caller asked for, not the work
    // directory; what follows it comes from an entry name and is escaped.
    if (path.startsWith(_workDir))
        return _destinationDir + printableName(path.mid(_workDir.size()));
    return printableName(path);
}

bool ZipExtractor::_forEachEntry(QuaZip& archive, const std::function<bool(const ArchiveEntry&)>& visit)
{
    unzFile zip = archive.getUnzFile();
    QByteArray nameBuffer;
    int status = unzGoToFirstFile(zip);
    for (; status == UNZ_OK; status = unzGoToNextFile(zip)) {
        ArchiveEntry entry;
        status = readCurrentEntry(archive, nameBuffer, &entry);
        if (status != UNZ_OK)
            break;
        if (!visit(entry))
            return false;
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        emit errorOccurred(QStringLiteral("Failed to go to the next file: %1").arg(status));
        return false;
    }
    return true;
}

bool ZipExtractor::_extractAll(QuaZip& archive, const QString& destinationDir)
{
    unzFile zip = archive.getUnzFile();
    QSet<QString> madeDirectories;
    QString lastDirectory;
    return _forEachEntry(archive, [&](const ArchiveEntry& entry) {
        const QString& name = entry.name;
        const QString target = entryTargetPath(destinationDir, name, nativePathSyntax());
        if (target.isEmpty()) {
            emit errorOccurred(QStringLiteral("Couldn't open ") + _shownPath(destinationDir + QLatin1Char('/') + name)
                               + QStringLiteral(" for writing"));
            return false;
        }
        const bool isDirectory = name.endsWith(QLatin1Char('/'))
            || (nativePathSyntax() == PathSyntax::Windows && name.endsWith(QLatin1Char('\\')));
        const QString directory = isDirectory ? target : target.left(target.lastIndexOf(QLatin1Char('/')));
        // Entries of one directory mostly follow each other; each is made once.
        if (directory != lastDirectory && !madeDirectories.contains(directory)) {
            if (!QDir().mkpath(directory)) {
                emit errorOccurred(QStringLiteral("Couldn't create path: ") + _shownPath(directory));
                return false;
            }
            madeDirectories.insert(directory);
        }
        lastDirectory = directory;
        return isDirectory || _extractEntry(zip, entry, target);
    });
}

bool ZipExtractor::_extractEntry(unzFile zip, const ArchiveEntry& info, const QString& outputPath)
{
    const QString name = printableName(info.name);
    CurrentEntryReader entry(zip, qint64(info.uncompressedSize));
    if (!entry.open(QIODevice::ReadOnly)) {
        emit errorOccurred(QStringLiteral("Couldn't open ") + name + QStringLiteral(" for reading"));
        return false;
    }
    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        emit errorOccurred(QStringLiteral("Couldn't open ") + _shownPath(output.fileName())
                           + QStringLiteral(" for writing"));
        return false;
    }
    _entryRatio = info.uncompressedSize > 0
        ? static_cast<double>(info.compressedSize) / static_cast<double>(info.uncompressedSize)
        : 0.0;

    const auto fail = [&](const QString& reason) {
        emit errorOccurred(QStringLiteral("%1 extraction error: %2").arg(name, reason));
        return false;
    };
    if (!extractFile(entry, output)) {
        if (lastError().isEmpty())
            return false; // stopped
        return fail(lastError());
    }
    const qint64 written = output.pos();
    if (!output.flush())
        return fail(output.errorString());
    output.close();
    if (output.error() != QFileDevice::NoError)
        return fail(output.errorString());
    // The CRC-32 is checked by the library when a fully read entry is closed.
    const int closed = entry.finish();
    if (closed == UNZ_CRCERROR)
        return fail(QStringLiteral("CRC-32 mismatch"));
    if (closed != UNZ_OK)
        return fail(QStringLiteral("zip error %1").arg(closed));
    if (written != static_cast<qint64>(info.uncompressedSize))
        return fail(QStringLiteral("size mismatch"));
    _bytesDone += static_cast<qint64>(info.compressedSize);
    return true;
}

} // namespace core::impl
