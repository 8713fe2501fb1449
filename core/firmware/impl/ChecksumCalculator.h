#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QString>

#include <atomic>

class QIODevice;

namespace core::impl {

// Digest of every byte of a device. `calculate` blocks and is run by its
// owner on the global thread pool, so the signals come from that thread.
// One calculator serves one calculation; the stop flag only goes to true.
class ChecksumCalculator : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 BlockSize = 65536;

    explicit ChecksumCalculator(QCryptographicHash::Algorithm algorithm, QObject* parent = nullptr);

    // Set by the owner from another thread; read before every block.
    void requestStop() { _stopRequested.store(true); }
    bool isStopRequested() const { return _stopRequested.load(); }

signals:
    void errorOccurred(const QString& errorString);
    void calculationProgress(qint64 bytesRead, qint64 bytesTotal);

public slots:
    // Lower-case hexadecimal digest, or empty on failure or stop. Opens the
    // device read-only and leaves it open.
    virtual QByteArray calculate(QIODevice& device);
    virtual qint64 readBlock(QIODevice& device, char* data, qint64 maxSize);

private:
    QCryptographicHash::Algorithm _algorithm;
    std::atomic_bool _stopRequested{false};
};

} // namespace core::impl
