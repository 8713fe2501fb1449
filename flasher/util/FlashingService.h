#pragma once

#include "util/IOService.h"

#include <memory>

class QIODevice;

namespace util {

class IFlashingService : public IOService
{
public:
    virtual ~IFlashingService() = default;

    // Copies the source to its end onto the destination, chunk by chunk. The
    // caller owns both devices; they are neither opened, flushed nor closed.
    RetStatus flash(QIODevice* source, QIODevice* destination, const CancelCheck& isCancelled,
                    const ProgressCallback& progress, int chunkSize)
    {
        return flash_core(source, destination, isCancelled, progress, chunkSize);
    }

protected:
    virtual RetStatus flash_core(QIODevice* source, QIODevice* destination, const CancelCheck& isCancelled,
                                 const ProgressCallback& progress, int chunkSize)
        = 0;
};

// The next chunk is read on a second thread while the current one is written,
// so a slow image source and a slow device overlap. At most two chunks are in
// memory; the cancel check still runs before every write.
class FlashingServiceImpl : public IFlashingService
{
protected:
    RetStatus flash_core(QIODevice* source, QIODevice* destination, const CancelCheck& isCancelled,
                         const ProgressCallback& progress, int chunkSize) override;
};

std::unique_ptr<IFlashingService> makeFlashingService();

} // namespace util
