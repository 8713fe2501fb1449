#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>

// The fixed figures of one Flash. Only a test build of the program changes the
// waits (to keep "device not found" cases short).
struct FlasherSettings {
    int vendorId = DISKPOUR_VENDOR_ID;
    std::chrono::milliseconds searchTimeout{20000};
    std::chrono::milliseconds searchStep{100};
    std::chrono::milliseconds openTimeout{8000};
    std::chrono::milliseconds openStep{300};
    std::chrono::milliseconds retryPause{50};
    int attempts = 5;
    // A hundredth of the image per chunk, so that each chunk adds at most one
    // percent, within these bounds. The cancel check runs per chunk: the upper
    // bound keeps it answered within about a second on a 5 MB/s stick.
    int minChunkSize = 65536;
    int maxChunkSize = 4 << 20;

    int chunkSizeFor(qint64 imageSize) const
    {
        // Whole pages: a multiple of any device block size up to 4096, and so
        // written straight from the aligned chunk buffer.
        constexpr qint64 kPage = 4096;
        const qint64 size = imageSize / 100 / kPage * kPage;
        return int(std::clamp<qint64>(size, minChunkSize, maxChunkSize));
    }
};
