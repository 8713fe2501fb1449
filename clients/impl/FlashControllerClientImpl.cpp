#include "clients/impl/FlashControllerClientImpl.h"

#include "clients/GrpcError.h"
#include "clients/impl/GrpcCalls.h"
#include "clients/impl/OwnerThread.h"

#include "flash_controller.grpc.pb.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFlashControllerClient, "FlashControllerClient")

namespace clients::impl {

namespace {

// A failed poll is retried this often, after this pause, before the job
// counts the controller as lost.
constexpr int kStatusTries = 3;
constexpr unsigned long kStatusRetryPauseMs = 20;
// A stop wakes the pause between two polls this soon.
constexpr qint64 kPollPauseSliceMs = 10;

std::unique_ptr<grpc::ClientContext> makeContext(const CallTimings& timings)
{
    return makeUnaryContext(timings.callDeadlineMs);
}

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

FlashControllerClientImpl::FlashControllerClientImpl(const QString& channelAddress,
                                                     const FlashJobParams& jobParams,
                                                     QObject* parent)
    : FlashControllerClient(jobParams, parent)
    , _channelAddress(channelAddress)
{
}

FlashControllerClientImpl::~FlashControllerClientImpl()
{
    // Nobody is told about a client that is going away.
    disconnect(this, nullptr, nullptr, nullptr);
    const ClientState current = state();
    if (current == Pending || current == Starting || current == Running)
        stop();
    _waitForJob();
}

QString FlashControllerClientImpl::channelAddress() const
{
    return _channelAddress;
}

CallTimings FlashControllerClientImpl::callTimings() const
{
    std::lock_guard<std::mutex> lock(_timingsMutex);
    return _timings;
}

void FlashControllerClientImpl::setCallTimings(const CallTimings& timings)
{
    std::lock_guard<std::mutex> lock(_timingsMutex);
    _timings = timings;
}

const QLoggingCategory& FlashControllerClientImpl::loggingCategory() const
{
    return lcFlashControllerClient();
}

QString FlashControllerClientImpl::describe() const
{
    return QStringLiteral(" [Channel: %1; State: %2] ")
        .arg(_channelAddress,
             QString::fromLatin1(QMetaEnum::fromType<ClientState>().valueToKey(state())));
}

void FlashControllerClientImpl::emitStateChange(ClientState state)
{
    // From a worker the change is posted to the client itself, so that it is
    // dropped with the client instead of reaching receivers after it is gone.
    emitOnOwnerThread(this, [this, state] { FlashControllerClient::emitStateChange(state); });
}

bool FlashControllerClientImpl::doStart()
{
    _stopRequested = false;
    auto pass = _gate.open();
    _job = QtConcurrent::run(QThreadPool::globalInstance(), [this, pass = std::move(pass)]() mutable {
        const auto held = std::move(pass);
        _start();
    });
    return _job.isRunning() || _gate.isBusy();
}

bool FlashControllerClientImpl::doStop()
{
    // The job sees the request, shuts the controller down and sets the
    // final state itself.
    if (_gate.isBusy())
        _waitForJob();
    return true;
}

void FlashControllerClientImpl::_waitForJob()
{
    _stopRequested = true;
    _gate.wait();
}

void FlashControllerClientImpl::_start()
{
    const auto channel =
        grpc::CreateChannel(_channelAddress.toStdString(), grpc::InsecureChannelCredentials());
    const CallTimings timings = callTimings();
    // A stop during the wait ends the job as a wait that timed out: the
    // client must not stay Stopping.
    if (waitForChannelReady(*channel, connectTimeoutMs(), timings.connectSliceMs, _stopRequested)
        != ChannelWait::Ready) {
        setState(Errored, FailedToStart, QStringLiteral("Failed to start flashing"),
                 QStringLiteral("Timeout: Can not connect to the service on host: ")
                     + _channelAddress);
        return;
    }

    _stub = std::make_unique<FlashControllerStub>();
    _stub->stub = flashcontroller::FlashController::NewStub(channel);
    _startContext = makeContext(timings);

    const grpc::Status started = _startJob();
    if (!started.ok()) {
        setState(Errored, FailedToStart, QStringLiteral("Failed to start flashing"),
                 QStringLiteral("Failed to async start: %1").arg(formatGrpcError(started)));
        return;
    }
    // A stop that came during Start has already moved the client on; the
    // loop below still polls once and shuts the controller down.
    setStateFrom({Starting}, Running, NoErrors, QString(), QString());

    const grpc::Status polled = _pollStatus();
    if (!polled.ok() && polled.error_code() != grpc::StatusCode::CANCELLED) {
        setState(Errored, ConnectionAborted, QStringLiteral("Can not get status of flashing"),
                 QStringLiteral("Polling stopped: %1").arg(formatGrpcError(polled)));
        return;
    }

    const auto context = makeContext(timings);
    google::protobuf::Empty reply;
    const grpc::Status shutdown =
        _stub->stub->Shutdown(context.get(), google::protobuf::Empty(), &reply);
    if (shutdown.ok()) {
        setState(Finished, QStringLiteral("Flashing finished. The service terminated."), QString());
    } else {
        setState(Errored, FailedToStop, QStringLiteral("Failed to kill flasher"),
                 QStringLiteral("Failed to terminate flash controller service : %1")
                     .arg(formatGrpcError(shutdown)));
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
            const auto context = makeContext(timings);
            polled = _stub->stub->GetStatus(context.get(), google::protobuf::Empty(), &reply);
            if (polled.ok())
                break;
            qWarning() << "Error:" << QString::fromStdString(polled.error_message());
            QThread::msleep(kStatusRetryPauseMs);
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
    const auto context = makeContext(callTimings());
    flashcontroller::ResultInfo reply;
    const grpc::Status fetched =
        _stub->stub->GetResultInfo(context.get(), google::protobuf::Empty(), &reply);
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
    const qint64 interval = jobParams().pollInterval;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!_stopRequested && elapsed.elapsed() < interval)
        QThread::msleep(static_cast<unsigned long>(
            std::min(kPollPauseSliceMs, std::max<qint64>(interval - elapsed.elapsed(), 1))));
}

} // namespace clients::impl
