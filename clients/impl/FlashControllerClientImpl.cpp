#include "clients/impl/FlashControllerClientImpl.h"

#include "clients/GrpcError.h"
#include "clients/UsbDeviceLocationMessage.h"
#include "clients/impl/GrpcCalls.h"
#include "clients/impl/OwnerThread.h"
#include "core/common/EnumKey.h"

#include "flash_controller.grpc.pb.h"

#include <grpcpp/channel.h>

#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFlashControllerClient, "FlashControllerClient")

namespace clients::impl {

namespace {

// A failed poll is tried this often, each time after a pause, before the
// job counts the controller as lost.
constexpr int kStatusTries = 3;
constexpr std::chrono::milliseconds kShutdownBackstop(100);

void addWorkModes(flashcontroller::InitialData& request, FlashControllerClient::WorkMode mode)
{
    switch (mode) {
    case FlashControllerClient::ModeUnspecified:
        request.add_work_mode(flashcontroller::InitialData::MODE_UNSPECIFIED);
        break;
    case FlashControllerClient::ModeFlash:
        request.add_work_mode(flashcontroller::InitialData::FLASH);
        break;
    case FlashControllerClient::ModeTest:
        request.add_work_mode(flashcontroller::InitialData::TEST);
        break;
    case FlashControllerClient::ModeFlashAndTest:
        request.add_work_mode(flashcontroller::InitialData::FLASH);
        request.add_work_mode(flashcontroller::InitialData::TEST);
        break;
    }
}

} // namespace

struct FlashControllerStub {
    std::unique_ptr<flashcontroller::FlashController::Stub> stub;
};

class FlashControllerClientImpl::ActiveCall
{
public:
    ActiveCall(FlashControllerClientImpl& client, grpc::ClientContext* context, CallKind kind = CallKind::Job)
        : _client(client)
    {
        std::lock_guard<std::mutex> lock(_client._callMutex);
        _client._activeCall = context;
        _client._activeKind = kind;
        if (kind == CallKind::Shutdown ? _client._shutdownCancelled : _client._callsCancelled)
            context->TryCancel();
    }
    ~ActiveCall()
    {
        std::lock_guard<std::mutex> lock(_client._callMutex);
        _client._activeCall = nullptr;
    }
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;

private:
    FlashControllerClientImpl& _client;
};

FlashControllerClientImpl::FlashControllerClientImpl(const QString& channelAddress, const FlashJobParams& jobParams,
                                                     QObject* parent)
    : GrpcClient(channelAddress, jobParams, parent)
{
}

FlashControllerClientImpl::~FlashControllerClientImpl()
{
    // The job ends within the stop's grace.
    stopForDestruction([this] { _waitForJob(); });
}

const QLoggingCategory& FlashControllerClientImpl::loggingCategory() const
{
    return lcFlashControllerClient();
}

QString FlashControllerClientImpl::describe() const
{
    return QStringLiteral(" [Channel: %1; State: %2] ").arg(channelAddress(), core::enumKey(state()));
}

bool FlashControllerClientImpl::doStart()
{
    _stopRequested = false;
    _jobDone = core::impl::TaskCompletion::make();
    _job = QtConcurrent::run(QThreadPool::globalInstance(), [this, done = _jobDone] {
        const core::impl::TaskCompletion::DoneOnExit exit(done);
        _start();
    });
    return _job.isRunning() || !_jobDone->isDone();
}

bool FlashControllerClientImpl::doStop()
{
    // The job sees the request, shuts the controller down and sets the
    // final state itself.
    doRequestStop();
    doWaitForStop();
    return true;
}

void FlashControllerClientImpl::doRequestStop()
{
    std::lock_guard<std::mutex> lock(_callMutex);
    if (_stopRequested)
        return;
    _stopAt = SteadyClock::now();
    _stopRequested = true;
    _stopWake.notify_all();
}

void FlashControllerClientImpl::doWaitForStop()
{
    // Also for a client that ended on its own while its job winds down.
    doRequestStop();
    if (_jobDone->isDone())
        return;
    SteadyClock::time_point callsEnd;
    SteadyClock::time_point graceEnd;
    {
        std::lock_guard<std::mutex> lock(_callMutex);
        callsEnd = _callsEndLocked();
        graceEnd = _graceEndLocked();
    }
    if (_jobDone->waitUntil(callsEnd))
        return;
    // The job's call in flight and every later one end now; the job goes on
    // to Shutdown, which has the rest of the grace.
    _cancelCalls(CallKind::Job);
    // Shutdown ends by its own deadline at the grace's end; the cancel is
    // only there should the deadline not fire.
    if (_jobDone->waitUntil(graceEnd + kShutdownBackstop))
        return;
    _cancelCalls(CallKind::Shutdown);
    _jobDone->wait();
}

void FlashControllerClientImpl::_waitForJob()
{
    doRequestStop();
    doWaitForStop();
}

void FlashControllerClientImpl::_cancelCalls(CallKind upTo)
{
    std::lock_guard<std::mutex> lock(_callMutex);
    _callsCancelled = true;
    if (upTo == CallKind::Shutdown)
        _shutdownCancelled = true;
    if (_activeCall && (_activeKind == CallKind::Job || upTo == CallKind::Shutdown))
        _activeCall->TryCancel();
    _stopWake.notify_all();
}

FlashControllerClientImpl::SteadyClock::time_point FlashControllerClientImpl::_callsEndLocked() const
{
    const CallTimings timings = callTimings();
    return _stopAt + std::chrono::milliseconds(timings.stopGraceMs - timings.stopReserve());
}

FlashControllerClientImpl::SteadyClock::time_point FlashControllerClientImpl::_graceEndLocked() const
{
    return _stopAt + std::chrono::milliseconds(callTimings().stopGraceMs);
}

std::unique_ptr<grpc::ClientContext> FlashControllerClientImpl::_newContext(qint64 deadlineMs, CallKind kind)
{
    std::lock_guard<std::mutex> lock(_callMutex);
    if (_stopRequested) {
        const SteadyClock::time_point end = kind == CallKind::Shutdown ? _graceEndLocked() : _callsEndLocked();
        const qint64 leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
        deadlineMs = std::min(deadlineMs, std::max<qint64>(leftMs, 0));
    }
    return makeUnaryContext(deadlineMs);
}

bool FlashControllerClientImpl::_graceOver() const
{
    std::lock_guard<std::mutex> lock(_callMutex);
    if (_callsCancelled)
        return true;
    return _stopRequested && SteadyClock::now() >= _callsEndLocked();
}

bool FlashControllerClientImpl::_endedByStop(const grpc::Status& status) const
{
    // Cut by its shortened deadline or cancelled: either way the stop's doing.
    return _stopRequested
        && (status.error_code() == grpc::StatusCode::CANCELLED
            || status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED);
}

void FlashControllerClientImpl::_start()
{
    const auto channel = newChannel();
    const CallTimings timings = callTimings();
    switch (waitForChannel(*channel, _stopRequested)) {
    case ChannelWait::Ready:
        break;
    case ChannelWait::Stopped:
        // Nothing was asked of the controller: a plain end, never Stopping.
        setState(Finished, QString(), QString());
        return;
    case ChannelWait::TimedOut:
    case ChannelWait::Abandoned:
        setState(Errored, FailedToStart, QStringLiteral("Failed to start flashing"),
                 QStringLiteral("Timeout: Can not connect to the service on host: ") + channelAddress());
        return;
    }

    _stub = std::make_unique<FlashControllerStub>();
    _stub->stub = flashcontroller::FlashController::NewStub(channel);
    _startContext = _newContext(timings.callDeadlineMs);

    const grpc::Status started = _startJob();
    // A Start that the stop cut off still leaves a controller to be told.
    if (!started.ok() && !_endedByStop(started)) {
        setState(Errored, FailedToStart, QStringLiteral("Failed to start flashing"),
                 QStringLiteral("Failed to async start: %1").arg(formatGrpcError(started)));
        return;
    }
    if (started.ok()) {
        // A stop that came during Start has already moved the client on; the
        // loop below still polls once and shuts the controller down.
        setStateFrom({Starting}, Running, NoErrors, QString(), QString());

        const grpc::Status polled = _pollStatus();
        // Only a stop ends the polls cancelled; a controller that answers
        // CANCELLED itself has failed like any other, and its job has no
        // result to be shut down after.
        const bool stopped = polled.error_code() == grpc::StatusCode::CANCELLED && _stopRequested;
        if (!polled.ok() && !stopped) {
            setState(Errored, ConnectionAborted, QStringLiteral("Can not get status of flashing"),
                     QStringLiteral("Polling stopped: %1").arg(formatGrpcError(polled)));
            return;
        }
    }
    _shutdownController();
}

void FlashControllerClientImpl::_shutdownController()
{
    const auto context = _newContext(callTimings().callDeadlineMs, CallKind::Shutdown);
    google::protobuf::Empty reply;
    grpc::Status shutdown;
    {
        const ActiveCall active(*this, context.get(), CallKind::Shutdown);
        shutdown = _stub->stub->Shutdown(context.get(), google::protobuf::Empty(), &reply);
    }
    if (shutdown.ok()) {
        setState(Finished, QStringLiteral("Flashing finished. The service terminated."), QString());
    } else {
        setState(Errored, FailedToStop, QStringLiteral("Failed to kill flasher"),
                 QStringLiteral("Failed to terminate flash controller service : %1").arg(formatGrpcError(shutdown)));
    }
}

grpc::Status FlashControllerClientImpl::_startJob()
{
    const FlashJobParams params = jobParams();
    flashcontroller::InitialData request;
    *request.mutable_device_location() = toDeviceLocationInfo(params.location);
    request.set_device_type(params.deviceType.toStdString());
    request.set_image_file(params.imageFile.toStdString());
    addWorkModes(request, params.workMode);
    google::protobuf::Empty reply;
    const ActiveCall active(*this, _startContext.get());
    return _stub->stub->Start(_startContext.get(), request, &reply);
}

grpc::Status FlashControllerClientImpl::_pollStatus()
{
    const CallTimings timings = callTimings();
    for (;;) {
        flashcontroller::FlashControllerStatus reply;
        grpc::Status polled;
        for (int attempt = 0; attempt < kStatusTries; ++attempt) {
            reply.Clear();
            const auto context = _newContext(timings.statusDeadlineMs);
            {
                const ActiveCall active(*this, context.get());
                polled = _stub->stub->GetStatus(context.get(), google::protobuf::Empty(), &reply);
            }
            if (polled.ok())
                break;
            if (_endedByStop(polled))
                return grpc::Status::CANCELLED;
            qWarning() << "Error: " << QString::fromStdString(polled.error_message());
            QThread::msleep(static_cast<unsigned long>(std::max<qint64>(timings.statusRetryPauseMs, 0)));
            // A stop lets the retries go on only within its grace; retries it
            // cut short end the job as the stop does.
            if (_graceOver())
                return grpc::Status::CANCELLED;
        }
        if (!polled.ok())
            return polled;

        Status current;
        current.currentTask = static_cast<Task>(reply.current_task());
        current.taskProgress = reply.task_progress();
        current.currentState = static_cast<JobState>(reply.job_state());
        current.taskStage = QString::fromStdString(reply.task_stage());

        // An ended job is fetched even when a stop is waiting.
        if (current.currentState == JobStateSucceed || current.currentState == JobStateFailed)
            return _fetchResult(current);
        storeStatus(current);
        if (_stopRequested)
            return grpc::Status::CANCELLED;

        emitOnOwnerThread(this, [this] { emit statusChanged(); });
        _sleepBetweenPolls();
    }
}

grpc::Status FlashControllerClientImpl::_fetchResult(const Status& endedStatus)
{
    const auto context = _newContext(callTimings().callDeadlineMs);
    flashcontroller::ResultInfo reply;
    grpc::Status fetched;
    {
        const ActiveCall active(*this, context.get());
        fetched = _stub->stub->GetResultInfo(context.get(), google::protobuf::Empty(), &reply);
    }
    if (_endedByStop(fetched))
        return grpc::Status::CANCELLED;
    if (!fetched.ok())
        return fetched;

    ResultInfo result;
    result.task = static_cast<Task>(reply.task());
    result.result = QString::fromStdString(reply.result());
    result.errorDescription = QString::fromStdString(reply.error_description());
    // Together, so that an ended status is never seen without its result.
    storeResult(result, endedStatus);
    emitOnOwnerThread(this, [this, result] { emit resultIsAvailable(result); });
    emitOnOwnerThread(this, [this] { emit statusChanged(); });
    return grpc::Status::OK;
}

void FlashControllerClientImpl::_sleepBetweenPolls()
{
    // A stop cuts the pause short; the loop then ends at its next poll.
    const std::chrono::milliseconds interval(std::max<qint64>(jobParams().pollInterval, 0));
    std::unique_lock<std::mutex> lock(_callMutex);
    _stopWake.wait_for(lock, interval, [this] { return _stopRequested || _callsCancelled; });
}

} // namespace clients::impl
