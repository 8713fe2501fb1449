#include "core/firmware/impl/PartialChecksumCalculator.h"

#include <QFile>
#include <QIODevice>

namespace core::impl {

PartialChecksumCalculator::PartialChecksumCalculator(QCryptographicHash::Algorithm algorithm, qint64 readLength,
                                                     double skipRatio, QObject* parent)
    : ChecksumCalculator(algorithm, parent)
    , _readLength(readLength)
    , _skipRatio(skipRatio)
{
}

QByteArray PartialChecksumCalculator::calculate(QIODevice& device)
{
    // Not "above 0" also catches a negative or NaN ratio, whose period would
    // be zero or negative (a division by zero in readBlock).
    if (_readLength <= 0 || !(_skipRatio > 0.0)) {
        emit errorOccurred(QStringLiteral("Read pattern is empty"));
        return {};
    }
    return ChecksumCalculator::calculate(device);
}

qint64 PartialChecksumCalculator::readBlock(QIODevice& device, char* data, qint64 maxSize)
{
    const auto skip = static_cast<qint64>(_skipRatio * static_cast<double>(_readLength));
    const qint64 period = _readLength + skip;
    const qint64 left = _readLength - device.pos() % period;

    const qint64 n = device.read(data, qMin(left, maxSize));
    if (n < 0)
        return -1;
    if (left > maxSize)
        return n;
    // Last read of the window, even a short one at the device's end: move
    // over the gap. Past the end QIODevice::skip stops at the end.
    if (device.skip(skip) < 0) {
        emit errorOccurred(QStringLiteral("Failed to skip %1 bytes").arg(skip));
        return -1;
    }
    return n;
}

SamplingPattern firmwareSamplingPattern(qint64 fileSize)
{
    constexpr double windowLength = 1048576.0;
    const double ratio = static_cast<double>(fileSize) * 3.725290298461914e-9 - 1.0;
    const auto n = static_cast<qint64>(ratio * windowLength);
    if (n > 1048576)
        return {1048576, ratio};
    return {};
}

bool looksLikeZipArchive(const QString& path)
{
    if (path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(4) == QByteArray("PK\x03\x04", 4);
}

} // namespace core::impl
