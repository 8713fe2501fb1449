#pragma once

#include "core/firmware/ArchiveCompressor.h"

class QuaZip;

namespace core::impl {

// Zip archives over QuaZip, deflated at zlib's default level. The archive is
// written under a hidden name in the destination's directory and takes the
// destination's name only when complete, so a failed or stopped compression
// leaves no partial archive and never destroys an earlier one.
// No Q_OBJECT on purpose: the meta-object stays the base's.
class ZipCompressor : public ArchiveCompressor
{
public:
    explicit ZipCompressor(QObject* parent = nullptr);

    QString compress(const QString& source, const QString& destination) override;
    QString extension() const override { return QStringLiteral("zip"); }

private:
    // `regularOnly`: a link or a special file is skipped (fileSkipped), not read.
    bool _addFile(QuaZip& archive, const QString& filePath, const QString& entryName, bool regularOnly);
    bool _addDirectory(QuaZip& archive, const QString& directoryPath, const QString& rootPath);
    bool _isOwnOutput(const QString& path) const;

    // Canonical paths that must never be packed: the archive being written
    // and the destination it will replace.
    QString _workPath;
    QString _archivePath;
};

} // namespace core::impl
