#pragma once

#include "clients/FlashControllerClient.h"
#include "clients/impl/GrpcClient.h"
#include "core/common/impl/TaskCompletion.h"

#include <QFuture>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace grpc {
class ClientContext;
class Status;
} // namespace grpc

namespace clients::impl {

struct FlashControllerStub;

// Drives one flash job over one insecure channel. The whole job (connect,
// Start, polls, result, Shutdown) runs as one task on the global thread
// pool; its signals are emitted on the client's own thread.
class FlashControllerClientImpl : public GrpcClient<FlashControllerClient>
{
    Q_OBJECT
public:
    FlashControllerClientImpl(const QString& channelAddress, const FlashJobParams& jobParams,
                              QObject* parent = nullptr);
    ~FlashControllerClientImpl() override;

protected:
    const QLoggingCategory& loggingCategory() const override;
    QString describe() const override;
    bool doStart() override;
    bool doStop() override;
    void doRequestStop() override;
    void doWaitForStop() override;

private:
    using SteadyClock = std::chrono::steady_clock;
    // The context of the call the job is making, cancellable from the
    // thread that waits for a stop.
    class ActiveCall;
    // A stop cuts the job's calls off before the end of its grace; the
    // Shutdown call has the rest.
    enum class CallKind {
        Job,
        Shutdown,
    };

    // A context for the next call: during a stop its deadline is cut to the
    // part of the grace its kind may use, and it starts cancelled once that
    // part is over.
    std::unique_ptr<grpc::ClientContext> _newContext(qint64 deadlineMs, CallKind kind = CallKind::Job);
    // The job's calls may no longer run: their part of the grace is over.
    bool _graceOver() const;
    // A call that failed because the stop cut it off.
    bool _endedByStop(const grpc::Status& status) const;
    SteadyClock::time_point _callsEndLocked() const;
    SteadyClock::time_point _graceEndLocked() const;
    void _cancelCalls(CallKind upTo);

    void _start();
    grpc::Status _startJob();
    void _shutdownController();
    grpc::Status _pollStatus();
    grpc::Status _fetchResult(const Status& endedStatus);
    void _sleepBetweenPolls();
    void _waitForJob();

    // Used by the job only, released after it has ended.
    std::unique_ptr<FlashControllerStub> _stub;
    std::unique_ptr<grpc::ClientContext> _startContext;
    QFuture<void> _job;
    // The end of the last job: waited for even while the job is queued,
    // since it is the job that shuts the controller down.
    std::shared_ptr<core::impl::TaskCompletion> _jobDone = core::impl::TaskCompletion::makeDone();
    std::atomic_bool _stopRequested{false};

    // The stop's time, the call in flight and whether calls are cancelled;
    // a stop or a cancel wakes the pause between two polls.
    mutable std::mutex _callMutex;
    std::condition_variable _stopWake;
    SteadyClock::time_point _stopAt;
    grpc::ClientContext* _activeCall = nullptr;
    CallKind _activeKind = CallKind::Job;
    // The job's calls, then also Shutdown, end at once.
    bool _callsCancelled = false;
    bool _shutdownCancelled = false;
};

} // namespace clients::impl
