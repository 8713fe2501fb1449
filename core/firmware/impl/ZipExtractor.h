#pragma once

#include "core/firmware/ArchiveExtractor.h"

class QuaZip;
struct QuaZipFileInfo64;

namespace core::impl {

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

private:
    bool _extractAll(QuaZip& archive, const QString& destinationDir);
    bool _extractEntry(QuaZip& archive, const QuaZipFileInfo64& info, const QString& outputPath);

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
