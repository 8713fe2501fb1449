#include "core/firmware/impl/ZipExtractor.h"

#include "core/common/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>
#include <unzip.h>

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
        QuaZip archive(archivePath);
        if (isEmptyZip(archivePath)) {
            ok = true;
        } else if (!archive.open(QuaZip::mdUnzip)) {
            emit errorOccurred(QStringLiteral("Couldn't open ") + archivePath);
        } else {
            ok = _extractAll(archive, workDir);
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

QString ZipExtractor::_shownPath(const QString& path) const
{
    // Messages name the destination the caller asked for, not the work
    // directory; what follows it comes from an entry name and is escaped.
    if (path.startsWith(_workDir))
        return _destinationDir + printableName(path.mid(_workDir.size()));
    return printableName(path);
}

bool ZipExtractor::_extractAll(QuaZip& archive, const QString& destinationDir)
{
    for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile()) {
        if (archive.getZipError() != UNZ_OK) {
            emit errorOccurred(QStringLiteral("Failed to go to the next file: %1").arg(archive.getZipError()));
            return false;
        }
        // The name of the file information has its full length: QuaZip's
        // getCurrentFileName garbles names longer than 256 bytes.
        QuaZipFileInfo64 info;
        if (!archive.getCurrentFileInfo(&info)) {
            emit errorOccurred(QStringLiteral("Failed to go to the next file: %1").arg(archive.getZipError()));
            return false;
        }
        const QString name = info.name;
        const QString target = entryTargetPath(destinationDir, name, nativePathSyntax());
        if (target.isEmpty()) {
            emit errorOccurred(QStringLiteral("Couldn't open ") + _shownPath(destinationDir + QLatin1Char('/') + name)
                               + QStringLiteral(" for writing"));
            return false;
        }
        const bool isDirectory = name.endsWith(QLatin1Char('/'))
            || (nativePathSyntax() == PathSyntax::Windows && name.endsWith(QLatin1Char('\\')));
        const QString directory = isDirectory ? target : QFileInfo(target).path();
        if (!QDir().mkpath(directory)) {
            emit errorOccurred(QStringLiteral("Couldn't create path: ") + _shownPath(directory));
            return false;
        }
        if (isDirectory)
            continue;
        if (!_extractEntry(archive, info, target))
            return false;
    }
    // goToNextFile also returns false on a read error of the central directory.
    if (archive.getZipError() != UNZ_OK && archive.getZipError() != UNZ_END_OF_LIST_OF_FILE) {
        emit errorOccurred(QStringLiteral("Failed to go to the next file: %1").arg(archive.getZipError()));
        return false;
    }
    return true;
}

bool ZipExtractor::_extractEntry(QuaZip& archive, const QuaZipFileInfo64& info, const QString& outputPath)
{
    const QString name = printableName(info.name);
    QuaZipFile entry(&archive);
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
    if (!output.flush())
        return fail(output.errorString());
    output.close();
    if (output.error() != QFileDevice::NoError)
        return fail(output.errorString());
    // The CRC-32 is checked by minizip when a fully read entry is closed.
    entry.close();
    if (entry.getZipError() == UNZ_CRCERROR)
        return fail(QStringLiteral("CRC-32 mismatch"));
    if (entry.getZipError() != UNZ_OK)
        return fail(QStringLiteral("zip error %1").arg(entry.getZipError()));
    if (QFileInfo(outputPath).size() != static_cast<qint64>(info.uncompressedSize))
        return fail(QStringLiteral("size mismatch"));
    _bytesDone += static_cast<qint64>(info.compressedSize);
    return true;
}

} // namespace core::impl
