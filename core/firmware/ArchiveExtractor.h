#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class QIODevice;

namespace core {

// Unpacks an archive into a directory. `extract` blocks and runs on a pool
// thread; the owner sets and clears the stop flag, the worker only reads it.
class ArchiveExtractor : public QObject
{
    Q_OBJECT

public:
    explicit ArchiveExtractor(QObject* parent = nullptr);

    void setStopRequested(bool stop) { _stopRequested.store(stop); }
    bool isStopRequested() const { return _stopRequested.load(); }

    // destinationDir on success; empty after a failure (with errorOccurred)
    // or a stop (without). Nothing is left at destinationDir in those cases.
    virtual QString extract(const QString& archivePath, const QString& destinationDir) = 0;

signals:
    void errorOccurred(const QString& errorString);
    void fileExtractionProgress(qint64 bytesExtracted);
    void extractionProgress(qint64 bytesExtracted, qint64 bytesTotal);

protected:
    // Block copy with the stop test; lastError() is empty after a stop.
    bool extractFile(QIODevice& source, QIODevice& destination);
    QString lastError() const { return _lastError; }

private:
    std::atomic_bool _stopRequested{false};
    QString _lastError;
};

} // namespace core
