#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace clients::impl {

// Tells the owner of a pool job that the job's body has returned. Waiting
// on a QFuture instead is a trap: waitForFinished may run a job that the
// pool has not started yet inline on the waiting (GUI) thread. The state
// is shared with the job, which still touches it after the owner has
// stopped waiting and may be gone.
class JobGate
{
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool busy = false;
    };

public:
    // Held by the job; closes the gate when the job's body is left.
    class Pass
    {
    public:
        explicit Pass(std::shared_ptr<State> state)
            : _state(std::move(state))
        {
        }
        ~Pass()
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->busy = false;
            _state->done.notify_all();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        std::shared_ptr<State> _state;
    };

    // Called by the owner before the job is queued; the job takes the pass.
    std::shared_ptr<Pass> open()
    {
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->busy = true;
        }
        return std::make_shared<Pass>(_state);
    }

    bool isBusy() const
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->busy;
    }

    // True when the body has returned by the deadline.
    template <typename Clock, typename Duration>
    bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline) const
    {
        std::unique_lock<std::mutex> lock(_state->mutex);
        return _state->done.wait_until(lock, deadline, [this] { return !_state->busy; });
    }

    void wait() const
    {
        std::unique_lock<std::mutex> lock(_state->mutex);
        _state->done.wait(lock, [this] { return !_state->busy; });
    }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace clients::impl
