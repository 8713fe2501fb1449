/*
 * Declares the checksum service as an interface with a replaceable core. Callers use the public
 * non-virtual computeCRC, which forwards to the protected virtual computeCRC_core, so a substitute
 * overrides the core and leaves the callers unchanged. The factory hides the concrete class behind
 * the interface.
 */
#pragma once

#include "util/IOService.h"

#include <QByteArray>

#include <memory>
#include <utility>

class QIODevice;

namespace util {

class ICRCService : public IOService
{
public:
    // The factory's unique_ptr deletes the implementation through this base, which requires a
    // virtual destructor.
    virtual ~ICRCService() = default;

    // MD5 of the first `size` bytes of the device; an empty digest unless the
    // status is Success.
    std::pair<QByteArray, RetStatus> computeCRC(QIODevice* device, qint64 size, const CancelCheck& isCancelled,
                                                const ProgressCallback& progress, qint64 chunkSize)
    {
        return computeCRC_core(device, size, isCancelled, progress, chunkSize);
    }

protected:
    // An implementation must keep the promise made for computeCRC: an empty digest with any status
    // but Success.
    virtual std::pair<QByteArray, RetStatus> computeCRC_core(QIODevice* device, qint64 size,
                                                             const CancelCheck& isCancelled,
                                                             const ProgressCallback& progress, qint64 chunkSize)
        = 0;
};

class CRCServiceImpl : public ICRCService
{
protected:
    std::pair<QByteArray, RetStatus> computeCRC_core(QIODevice* device, qint64 size, const CancelCheck& isCancelled,
                                                     const ProgressCallback& progress, qint64 chunkSize) override;
};

std::unique_ptr<ICRCService> makeCRCService();

} // namespace util
