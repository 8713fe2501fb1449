#pragma once

#include "core/firmware/ArchiveExtractor.h"

#include <QtGlobal>

#include <functional>

class QuaZip;

namespace core::impl {

// One entry of an archive's directory.
struct ArchiveEntry {
    QString name;
    unsigned long flag = 0;
    unsigned long method = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
};

// Zip archives over QuaZip. Entries go into a hidden work directory beside
// the destination, which takes the destination's name only once every entry
// has been written and has passed its CRC-32 check.
class ZipExtractor : public ArchiveExtractor
{
    Q_OBJECT

public:
    explicit ZipExtractor(QObject* parent = nullptr);

    QString extract(const QString& archivePath, const QString& destinationDir) override;

    enum class PathSyntax { Posix, Windows };
    // The cleaned path that `entryName` gets under `root`, or empty when the
    // entry must not be written: it leaves root, names root itself as a file,
    // or holds NUL or a control character. With Windows syntax "\" separates
    // too and a drive or stream colon is refused.
    static QString entryTargetPath(const QString& root, const QString& entryName, PathSyntax syntax);
    static PathSyntax nativePathSyntax();

    // Space left free on the target's file system beyond what an archive
    // may take.
    static constexpr qint64 kReservedSpace = qint64(64) << 20;

private:
    // Refuses, before anything is written, an archive that would not fit,
    // names the same data twice, or holds an entry the library cannot decode.
    bool _checkEntries(QuaZip& archive, const QString& archiveName, const QString& workDir);
    // Reads the archive's directory entry by entry, until `visit` returns
    // false; a directory that cannot be read is reported.
    bool _forEachEntry(QuaZip& archive, const std::function<bool(const ArchiveEntry&)>& visit);
    bool _extractAll(QuaZip& archive, const QString& destinationDir);
    // `zip` is the archive's unzFile, positioned at the entry.
    bool _extractEntry(void* zip, const ArchiveEntry& info, const QString& outputPath);

    // A path for a message: below the work directory it names the
    // destination, with the entry's part escaped (printableName).
    QString _shownPath(const QString& path) const;

    QString _workDir;
    QString _destinationDir;
    double _entryRatio = 0.0;
    qint64 _bytesDone = 0;
    qint64 _archiveSize = 0;
};

} // namespace core::impl
