#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace core::impl {

// The end of one pool task, marked by the task itself as its last use of the
// worker object. Owners wait on this instead of QFuture::waitForFinished,
// which runs a task that has not started yet inline on the waiting thread.
// Shared between the task and its owner, so either may go first.
class TaskCompletion {
public:
    static std::shared_ptr<TaskCompletion> make() { return std::make_shared<TaskCompletion>(); }

    // Called by the task before it touches anything: false when its owner
    // has given it up while it was still queued.
    bool begin()
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_abandoned)
            return false;
        _started = true;
        return true;
    }

    // Ends the owner's interest: a task still queued is given up and never
    // runs its work, one that has begun is waited for. A full pool never
    // makes the owner wait for a task that has not even started.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (!_started && !_done) {
                // Done as far as the owner goes: the task never touches its work.
                _abandoned = true;
                _done = true;
                return;
            }
        }
        wait();
    }

    void markDone()
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _condition.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return _done; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _done = false;
    bool _started = false;
    bool _abandoned = false;
};

} // namespace core::impl
