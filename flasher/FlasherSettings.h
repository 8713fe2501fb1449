#pragma once

#include <chrono>

// The fixed figures of one Flash. Only a test build of the program changes the
// waits (to keep "device not found" cases short).
struct FlasherSettings
{
    int vendorId = DISKPOUR_VENDOR_ID;
    std::chrono::milliseconds searchTimeout{20000};
    std::chrono::milliseconds searchStep{100};
    std::chrono::milliseconds openTimeout{8000};
    std::chrono::milliseconds openStep{300};
    std::chrono::milliseconds retryPause{50};
    int attempts = 5;
    int chunkSize = 65536;
};
