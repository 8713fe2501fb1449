#include "clients/impl/DeviceControllerClientImpl.h"

#include "clients/GrpcError.h"
#include "clients/UsbDeviceLocationMessage.h"
#include "clients/impl/GrpcCalls.h"
#include "clients/impl/OwnerThread.h"
#include "core/common/EnumKey.h"

#include "device_controller.grpc.pb.h"

#include <grpcpp/channel.h>

#include <QDebug>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDeviceControllerClient, "DeviceControllerClient")

namespace clients::impl {

struct DeviceControllerStub {
    std::unique_ptr<devicecontroller::DeviceController::Stub> stub;
};

DeviceControllerClientImpl::DeviceControllerClientImpl(const QString& channelAddress, QObject* parent)
    : GrpcClient(channelAddress, parent)
{
}

DeviceControllerClientImpl::~DeviceControllerClientImpl()
{
    // Also an ended client may still have its stream open (a failed presence
    // check ends it without closing the stream).
    stopForDestruction([this] { _cancelAndWait(); });
}

const QLoggingCategory& DeviceControllerClientImpl::loggingCategory() const
{
    return lcDeviceControllerClient();
}

QString DeviceControllerClientImpl::describe() const
{
    return QStringLiteral(" [Channel %1; State: %2] ").arg(channelAddress(), core::enumKey(state()));
}

bool DeviceControllerClientImpl::doStart()
{
    _stopRequested = false;
    _launch(JobKind::Start, &DeviceControllerClientImpl::_start);
    return _worker.isRunning() || !_jobDone->isDone();
}

void DeviceControllerClientImpl::doWatch()
{
    // Waiting for a running stream would block until the controller ends it.
    if (_jobKind == JobKind::Watch && !_jobDone->isDone()) {
        qCWarning(lcDeviceControllerClient) << "Device watching is already requested";
        return;
    }
    _jobDone->wait();
    _launch(JobKind::Watch, &DeviceControllerClientImpl::_watch);
}

void DeviceControllerClientImpl::cancelPresenceChecks()
{
    _presenceCalls.stopAll();
}

void DeviceControllerClientImpl::cancelFinishedDeviceReports()
{
    _reportCalls.stopAll();
}

void DeviceControllerClientImpl::setStopDeadline(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(_watchMutex);
    _stopDeadline = deadline;
}

bool DeviceControllerClientImpl::doStop()
{
    _cancelAndWait();

    bool shutdownOk = true;
    if (const auto stub = _currentStub()) {
        // A controller that does not answer must not hold the stop, and one
        // that is merely slow is still told to stop.
        const CallTimings timings = callTimings();
        qint64 deadlineMs = timings.stopGraceMs;
        {
            std::lock_guard<std::mutex> lock(_watchMutex);
            if (_stopDeadline) {
                deadlineMs = std::chrono::duration_cast<std::chrono::milliseconds>(*_stopDeadline
                                                                                   - std::chrono::steady_clock::now())
                                 .count();
            }
        }
        const auto context = makeUnaryContext(std::max(deadlineMs, timings.stopReserve()));
        google::protobuf::Empty reply;
        const grpc::Status status = stub->stub->Shutdown(context.get(), google::protobuf::Empty(), &reply);
        shutdownOk = status.ok();
        if (!shutdownOk)
            qCWarning(lcDeviceControllerClient).noquote()
                << "Failed to shut down device controller |" << formatGrpcError(status);
    }
    if (!shutdownOk)
        setState(Errored, NoErrors, QString(), QString());
    setState(Finished, QString(), QString());
    return true;
}

void DeviceControllerClientImpl::_cancelAndWait()
{
    {
        std::lock_guard<std::mutex> lock(_watchMutex);
        if (_watchContext)
            _watchContext->TryCancel();
        // A Start that hangs ends with the stop, as a stop before Running.
        if (_startCall)
            _startCall->TryCancel();
        _stopRequested = true;
    }
    _jobDone->wait();
}

void DeviceControllerClientImpl::_launch(JobKind kind, bool (DeviceControllerClientImpl::*body)())
{
    _jobKind = kind;
    _jobDone = core::impl::TaskCompletion::make();
    _worker = QtConcurrent::run(QThreadPool::globalInstance(), [this, body, done = _jobDone] {
        const core::impl::TaskCompletion::DoneOnExit exit(done);
        return (this->*body)();
    });
}

std::shared_ptr<DeviceControllerStub> DeviceControllerClientImpl::_currentStub() const
{
    std::lock_guard<std::mutex> lock(_stubMutex);
    return _stub;
}

bool DeviceControllerClientImpl::_start()
{
    const auto channel = newChannel();
    const CallTimings timings = callTimings();
    switch (waitForChannel(*channel, _stopRequested)) {
    case ChannelWait::TimedOut:
    case ChannelWait::Abandoned:
        setState(Errored, ConnectionAborted, QStringLiteral("Can not connect to device controller"),
                 QStringLiteral("Timeout - failed to connect to the service host - ") + channelAddress());
        return false;
    case ChannelWait::Stopped:
        return false;
    case ChannelWait::Ready:
        break;
    }
    if (_stopRequested)
        return false;

    auto stub = std::make_shared<DeviceControllerStub>();
    stub->stub = devicecontroller::DeviceController::NewStub(channel);
    {
        std::lock_guard<std::mutex> lock(_stubMutex);
        _stub = stub;
    }

    devicecontroller::Device request;
    request.set_device_type(productNameKey(productName()).toStdString());
    request.set_device_mode(deviceModeKey(deviceMode()).toStdString());
    request.set_is_one_shot(true);
    const auto context = makeUnaryContext(timings.callDeadlineMs);
    {
        std::lock_guard<std::mutex> lock(_watchMutex);
        _startCall = context.get();
        if (_stopRequested)
            context->TryCancel();
    }
    google::protobuf::Empty reply;
    const grpc::Status status = stub->stub->Start(context.get(), request, &reply);
    {
        std::lock_guard<std::mutex> lock(_watchMutex);
        _startCall = nullptr;
    }
    if (!status.ok()) {
        if (_stopRequested)
            return false;
        setState(Errored, ConnectionAborted, QStringLiteral("Could not start device controller"),
                 formatGrpcError(status));
        return false;
    }
    // A stop that came during the call has already moved the client on.
    setStateFrom({Starting}, Running, NoErrors, QString(), QString());
    return true;
}

bool DeviceControllerClientImpl::_watch()
{
    qCInfo(lcDeviceControllerClient) << "Requesting device watching...";
    const auto stub = _currentStub();
    if (!stub)
        return false;
    grpc::ClientContext* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(_watchMutex);
        _watchContext = std::make_unique<grpc::ClientContext>();
        context = _watchContext.get();
        // The stop came first: the call starts cancelled and ends at once.
        if (_stopRequested)
            context->TryCancel();
    }

    auto reader = stub->stub->Watch(context, google::protobuf::Empty());
    devicecontroller::DetectedDevice device;
    while (reader->Read(&device))
        _handleDetectedDevice(device);
    const grpc::Status status = reader->Finish();

    if (status.ok())
        setState(Finished, QString(), QString());
    else if (status.error_code() == grpc::StatusCode::CANCELLED)
        setState(Finished, formatGrpcError(status), QString());
    else
        setState(Errored, ConnectionAborted, QStringLiteral("Device controller crashed"), formatGrpcError(status));
    return status.ok();
}

void DeviceControllerClientImpl::_handleDetectedDevice(const devicecontroller::DetectedDevice& device)
{
    const UsbDeviceLocation location = fromDeviceLocationInfo(device.device_location_info());
    const QString specifiedDevType = QString::fromStdString(device.specified_device_type());

    switch (device.action()) {
    case devicecontroller::DetectedDevice::DEVICE_PLUG: {
        {
            QMutexLocker lock(&_testbedsMutex);
            _testbeds.remove(location.portPath);
        }
        emitOnOwnerThread(this, [this, location, specifiedDevType] { emit devicePlugged(location, specifiedDevType); });
        break;
    }
    case devicecontroller::DetectedDevice::TESTBED_PLUG: {
        {
            QMutexLocker lock(&_testbedsMutex);
            _testbeds.insert(location.portPath);
        }
        emitOnOwnerThread(this, [this, location] { emit testbedPlugged(location); });
        break;
    }
    case devicecontroller::DetectedDevice::INVALID_PLUG: {
        {
            QMutexLocker lock(&_testbedsMutex);
            _testbeds.remove(location.portPath);
        }
        emitOnOwnerThread(this, [this, location] { emit invalidPlugOccurred(location); });
        break;
    }
    case devicecontroller::DetectedDevice::UNPLUG: {
        bool wasTestbed = false;
        {
            QMutexLocker lock(&_testbedsMutex);
            wasTestbed = _testbeds.remove(location.portPath);
        }
        // A target device's unplug is found by presence checks instead.
        if (wasTestbed)
            emitOnOwnerThread(this, [this, location] { emit testbedUnplugged(location); });
        break;
    }
    default:
        break;
    }
}

void DeviceControllerClientImpl::_callFailed(const QString& message, const QString& details)
{
    // An ended client stays ended; the failure is still written down.
    if (!setStateFrom({Starting, Running, Stopping}, Errored, ConnectionAborted, message, details))
        qCWarning(lcDeviceControllerClient) << describe() << "|" << message << "|" << details;
}

PresenceInfo DeviceControllerClientImpl::checkDevicePresence(UsbDeviceLocation location)
{
    const auto stub = _currentStub();
    if (!stub) {
        _callFailed(
            QStringLiteral("Failed to check for device presence"),
            formatGrpcError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "Not connected to the device controller")));
        return {};
    }
    const auto context = makeUnaryContext(callTimings().presenceDeadlineMs);
    if (!_presenceCalls.begin(*context))
        return {};
    devicecontroller::CheckDevicePresenceResponse reply;
    const grpc::Status status = stub->stub->CheckDevicePresence(context.get(), toDeviceLocationInfo(location), &reply);
    // A check cut off by a stop tells nothing about the controller.
    if (_presenceCalls.end(*context))
        return {};
    if (!status.ok()) {
        _callFailed(QStringLiteral("Failed to check for device presence"), formatGrpcError(status));
        return {};
    }
    if (!reply.device_is_present() && reply.testbed_is_present()) {
        QMutexLocker lock(&_testbedsMutex);
        _testbeds.insert(location.portPath);
    }
    PresenceInfo presence;
    presence.devicePresent = reply.device_is_present();
    presence.testbedPresent = reply.testbed_is_present();
    return presence;
}

void DeviceControllerClientImpl::handleFinishedDevice(UsbDeviceLocation location, bool success)
{
    const auto stub = _currentStub();
    if (!stub) {
        _callFailed(
            QStringLiteral("Failed to handle finished device"),
            formatGrpcError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "Not connected to the device controller")));
        return;
    }
    devicecontroller::FinishedDeviceInfo request;
    *request.mutable_device_location_info() = toDeviceLocationInfo(location);
    request.set_success(success);
    const auto context = makeUnaryContext(callTimings().callDeadlineMs);
    // One that comes after the stop's cancel starts cancelled.
    _reportCalls.begin(*context);
    google::protobuf::Empty reply;
    const grpc::Status status = stub->stub->HandleFinishedDevice(context.get(), request, &reply);
    const bool cutByStop = _reportCalls.end(*context);
    if (status.ok())
        return;
    // Cut off by a stop: the controller is still to be shut down, so the
    // client keeps its state.
    if (cutByStop) {
        qCWarning(lcDeviceControllerClient).noquote()
            << "Failed to handle finished device |" << formatGrpcError(status);
        return;
    }
    _callFailed(QStringLiteral("Failed to handle finished device"), formatGrpcError(status));
}

} // namespace clients::impl
