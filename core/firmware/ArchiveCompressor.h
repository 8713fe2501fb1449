#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class QIODevice;

namespace core {

// Packs a file or a directory tree into an archive. `compress` blocks and runs
// on a pool thread; the owner sets and clears the stop flag, the worker only
// reads it.
class ArchiveCompressor : public QObject
{
    Q_OBJECT

public:
    explicit ArchiveCompressor(QObject* parent = nullptr);

    void setStopRequested(bool stop) { _stopRequested.store(stop); }
    bool isStopRequested() const { return _stopRequested.load(); }

signals:
    void errorOccurred(const QString& errorString);
    // An entry below a packed directory that is a link or not a regular file
    // (a pipe, a socket, a device) is left out; the compression goes on.
    void fileSkipped(const QString& path);

public slots:
    // The archive path, or empty after a failure (with errorOccurred) or a
    // stop (without).
    virtual QString compress(const QString& source, const QString& destination) = 0;
    virtual QString extension() const = 0;

protected:
    // Block copy with the stop test; lastError() is empty after a stop. With
    // a `limit`, at most that many bytes are copied and a source that ends
    // sooner ends the copy.
    bool compressFile(QIODevice& source, QIODevice& destination, qint64 limit = -1);
    QString lastError() const { return _lastError; }
    void setLastError(const QString& error) { _lastError = error; }

private:
    std::atomic_bool _stopRequested{false};
    QString _lastError;
};

} // namespace core
