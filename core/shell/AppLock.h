#pragma once

#include <QSharedMemory>

#include <memory>

class QLoggingCategory;

namespace core {

// One instance per machine: the running instance holds a one-byte shared
// memory segment for its whole life; a guard semaphore makes the check and
// the creation one step across processes.
class AppLock
{
public:
    static constexpr const char* kSegmentKey = "quabo_dravik_flasher_shm";
    static constexpr const char* kSemaphoreKey = "quabo_dravik_flasher_sem";

    explicit AppLock(std::shared_ptr<const QLoggingCategory> category);
    ~AppLock() = default;

    AppLock(const AppLock&) = delete;
    AppLock& operator=(const AppLock&) = delete;

    // True when this process now holds the lock.
    bool lock();

private:
    void _clearStaleSegment();

    std::shared_ptr<const QLoggingCategory> _category;
    QSharedMemory _sharedMemory;
};

} // namespace core
