#pragma once

#include "core/firmware/ArchiveCompressor.h"

#include <QByteArray>

#include <memory>

class QFile;
class QuaZip;
struct z_stream_s;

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
    ~ZipCompressor() override;

    QString compress(const QString& source, const QString& destination) override;
    QString extension() const override { return QStringLiteral("zip"); }

    // A file as the file system knows it, whatever path leads to it.
    struct FileIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    };

private:
    // `regularOnly`: a link or a special file is skipped (fileSkipped), not read.
    bool _addFile(QuaZip& archive, const QString& filePath, const QString& entryName, bool regularOnly);
    // `entryPrefix`: the directory's entry name ("a/b/"), empty for the root.
    bool _addDirectory(QuaZip& archive, const QString& directoryPath, const QString& entryPrefix, bool isRoot);
    bool _isOwnOutput(const QString& path, const FileIdentity& identity) const;
    // Reads and deflates a small file whole, into _deflated, with one stream
    // kept for all of them: a fresh stream per entry, as QuaZip makes, costs
    // more than packing a log file of a few KiB.
    bool _deflateSmallFile(QFile& file, qint64 size);

    static constexpr qint64 kSmallFileSize = 1 << 20;
    std::unique_ptr<z_stream_s> _deflater;
    QByteArray _smallFile;
    quint32 _smallFileCrc = 0;
    QByteArray _deflated;
    qint64 _deflatedSize = 0;
    bool _deflatedText = false;

    // Files that must never be packed: the archive being written and the
    // destination it will replace.
    FileIdentity _workIdentity;
    FileIdentity _archiveIdentity;
#ifdef Q_OS_WIN
    QString _workPath;
    QString _archivePath;
#endif
};

} // namespace core::impl
