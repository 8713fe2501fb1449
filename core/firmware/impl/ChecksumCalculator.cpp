/*
 * Reads a device block by block into a hash and returns the digest as hex text. The loop checks
 * for the end, then for a stop, then reads through the virtual readBlock(), reporting progress
 * after each block that brought data. Failures emit errorOccurred(); a stop just returns empty.
 */
#include "core/firmware/impl/ChecksumCalculator.h"

#include <QIODevice>

#include <memory>

namespace core::impl {

ChecksumCalculator::ChecksumCalculator(QCryptographicHash::Algorithm algorithm, QObject* parent)
    : QObject(parent)
    , _algorithm(algorithm)
{
}

QByteArray ChecksumCalculator::calculate(QIODevice& device)
{
    // An already open device is hashed from its current position on.
    if (!(device.isOpen() ? device.isReadable() : device.open(QIODevice::ReadOnly))) {
        emit errorOccurred(QStringLiteral("Couldn't open I/O object for reading"));
        return {};
    }
    QCryptographicHash hash(_algorithm);
    qint64 hashed = 0;
    const auto buffer = std::make_unique<char[]>(BlockSize);
    for (;;) {
        // The end test comes first: a device already at its end yields its
        // digest even after a stop.
        if (device.atEnd())
            return hash.result().toHex();
        if (isStopRequested())
            return {};
        const qint64 n = readBlock(device, buffer.get(), BlockSize);
        if (n > 0) {
            hash.addData(buffer.get(), static_cast<int>(n));
            hashed += n;
            // With full reads, 150000 bytes report 65536, 131072 and 150000.
            emit calculationProgress(hashed, device.size());
        } else if (n < 0) {
            emit errorOccurred(device.errorString());
            return {};
        }
    }
}

qint64 ChecksumCalculator::readBlock(QIODevice& device, char* data, qint64 maxSize)
{
    return device.read(data, maxSize);
}

} // namespace core::impl
