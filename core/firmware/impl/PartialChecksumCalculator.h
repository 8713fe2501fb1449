#pragma once

#include "core/firmware/impl/ChecksumCalculator.h"

namespace core::impl {

// Digest of fixed windows of a device: `readLength` bytes, then a gap of
// `skipRatio` times that, repeated from position 0. The pattern is what the
// published "img_partial" values were made with, so it must not change.
// No Q_OBJECT on purpose: signals and meta-object are the base's.
class PartialChecksumCalculator : public ChecksumCalculator
{
public:
    PartialChecksumCalculator(QCryptographicHash::Algorithm algorithm, qint64 readLength, double skipRatio,
                              QObject* parent = nullptr);

    QByteArray calculate(QIODevice& device) override;
    qint64 readBlock(QIODevice& device, char* data, qint64 maxSize) override;

    qint64 readLength() const { return _readLength; }
    double skipRatio() const { return _skipRatio; }

private:
    qint64 _readLength;
    double _skipRatio;
};

// How the firmware verifier samples a file of `fileSize` bytes: 256 windows of
// 1 MiB for files of 2^29 + 256 bytes and more; a zero read length (hash the
// whole file) below that.
struct SamplingPattern {
    qint64 readLength = 0;
    double skipRatio = 0.0;
    bool isSampled() const { return readLength != 0 && skipRatio != 0.0; }
};
SamplingPattern firmwareSamplingPattern(qint64 fileSize);

// A zip archive by name (".zip", any case) or by its first four bytes
// ("PK\x03\x04"). Archives are always hashed whole: the sampled values
// describe unpacked images, never archives.
bool looksLikeZipArchive(const QString& path);

} // namespace core::impl
