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
};

} // namespace core::impl
