#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace core::impl {

// The end of one pool task, marked by the task itself as its last use of the
// worker object. Owners wait on this instead of QFuture::waitForFinished,
// which runs a task that has not started yet inline on the waiting thread.
// Shared between the task and its owner, so either may go first.
class TaskCompletion
{
public:
    static std::shared_ptr<TaskCompletion> make() { return std::make_shared<TaskCompletion>(); }
    // One with no task behind it: already done.
    static std::shared_ptr<TaskCompletion> makeDone()
    {
        auto completion = make();
        completion->markDone();
        return completion;
    }

    // Held by a task that always runs to its end: marks it done however its
    // body is left.
    class DoneOnExit
    {
    public:
        explicit DoneOnExit(std::shared_ptr<TaskCompletion> completion)
            : _completion(std::move(completion))
        {
        }
        ~DoneOnExit() { _completion->markDone(); }
        DoneOnExit(const DoneOnExit&) = delete;
        DoneOnExit& operator=(const DoneOnExit&) = delete;

    private:
        std::shared_ptr<TaskCompletion> _completion;
    };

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

    bool isDone() const
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _done;
    }

    // Waits for the end even of a task that is still queued.
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return _done; });
    }

    // True when the task has ended by the deadline.
    template <typename Clock, typename Duration>
    bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _condition.wait_until(lock, deadline, [this] { return _done; });
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _condition;
    bool _done = false;
    bool _started = false;
    bool _abandoned = false;
};

} // namespace core::impl
