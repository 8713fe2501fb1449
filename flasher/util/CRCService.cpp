/*
 * Computes an MD5 digest over a fixed number of bytes, read in chunks so that the data need not
 * fit in memory. Reading starts at the device's current position, so the caller must place it
 * first. Cancellation is polled between reads, and any early end returns an empty digest with its
 * status.
 */
#include "util/CRCService.h"

#include <QCryptographicHash>
#include <QIODevice>

namespace util {

std::pair<QByteArray, IOService::RetStatus> CRCServiceImpl::computeCRC_core(QIODevice* device, qint64 size,
                                                                            const CancelCheck& isCancelled,
                                                                            const ProgressCallback& progress,
                                                                            qint64 chunkSize)
{
    // Checked before the divisions below, which need a non-zero chunk size.
    if (chunkSize <= 0 || size < 0)
        return {QByteArray(), ReadError};

    QCryptographicHash digest(QCryptographicHash::Md5);
    // For 10 bytes in chunks of 4 this gives 2 full chunks and a remainder of 2. A size of 0 gives
    // neither, and the result is the digest of no data with Success.
    const qint64 fullChunks = size / chunkSize;
    const qint64 remainder = size % chunkSize;
    int lastPercent = 0;
    for (qint64 i = 0; i < fullChunks; ++i) {
        if (isCancelled && isCancelled())
            return {QByteArray(), Cancelled};
        const QByteArray chunk = device->read(chunkSize);
        // A short read counts as an error, so the digest can't silently cover fewer bytes than
        // asked for.
        if (chunk.size() < chunkSize)
            return {QByteArray(), ReadError};
        digest.addData(chunk);
        const qint64 done = i * chunkSize;
        const int percent = int(done * 100 / size);
        // Reports are limited to changes of the whole percentage, which keeps small chunks from
        // flooding the callback.
        if (percent != lastPercent) {
            if (progress)
                progress(done, size);
            lastPercent = percent;
        }
    }
    // Covers a request made during the last full chunk, before the tail is read or the digest is
    // handed out.
    if (isCancelled && isCancelled())
        return {QByteArray(), Cancelled};
    if (remainder > 0) {
        const QByteArray chunk = device->read(remainder);
        if (chunk.size() < remainder)
            return {QByteArray(), ReadError};
        digest.addData(chunk);
        if (progress)
            progress(size, size);
    }
    return {digest.result(), Success};
}

std::unique_ptr<ICRCService> makeCRCService()
{
    return std::make_unique<CRCServiceImpl>();
}

} // namespace util
