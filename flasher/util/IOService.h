#pragma once

#include <QtGlobal>

#include <functional>

namespace util {

class IOService
{
public:
    enum RetStatus {
        Success = 0,
        ReadError = 1,
        WriteError = 2,
        Cancelled = 3,
    };

    // Called with (bytes done, total bytes).
    using ProgressCallback = std::function<void(qint64, qint64)>;
    using CancelCheck = std::function<bool()>;
};

} // namespace util
