#pragma once

#include "clients/DeviceControllerClient.h"
#include "clients/impl/GrpcCalls.h"
#include "clients/impl/GrpcClient.h"
#include "core/common/impl/TaskCompletion.h"

#include <QFuture>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace grpc {
class ClientContext;
}

namespace devicecontroller {
class DetectedDevice;
}

namespace clients::impl {

struct DeviceControllerStub;

// Talks to the device controller over one insecure channel. The start job
// and then the watch job run one at a time on the global thread pool;
// presence checks and finished-device reports run on their callers'
// threads. Signals are emitted on the client's own thread.
class DeviceControllerClientImpl : public GrpcClient<DeviceControllerClient>
{
    Q_OBJECT
public:
    explicit DeviceControllerClientImpl(const QString& channelAddress, QObject* parent = nullptr);
    ~DeviceControllerClientImpl() override;

    PresenceInfo checkDevicePresence(clients::UsbDeviceLocation location) override;
    void handleFinishedDevice(clients::UsbDeviceLocation location, bool success) override;

    void cancelPresenceChecks() override;
    void cancelFinishedDeviceReports() override;
    void setStopDeadline(std::chrono::steady_clock::time_point deadline) override;

protected:
    const QLoggingCategory& loggingCategory() const override;
    QString describe() const override;
    bool doStart() override;
    bool doStop() override;
    void doWatch() override;

private:
    enum class JobKind {
        None,
        Start,
        Watch,
    };

    bool _start();
    bool _watch();
    void _handleDetectedDevice(const devicecontroller::DetectedDevice& device);
    void _launch(JobKind kind, bool (DeviceControllerClientImpl::*body)());
    // Cancels the stream (or the stream to come) and waits for the job.
    void _cancelAndWait();
    void _callFailed(const QString& message, const QString& details);
    std::shared_ptr<DeviceControllerStub> _currentStub() const;

    // The job on the pool; JobKind and the future are touched on the GUI
    // thread only, the gate tells when the job's body has returned.
    QFuture<bool> _worker;
    JobKind _jobKind = JobKind::None;
    // The end of the last job: waited for even while the job is queued,
    // since it is the job that shuts the controller down.
    std::shared_ptr<core::impl::TaskCompletion> _jobDone = core::impl::TaskCompletion::makeDone();

    std::atomic_bool _stopRequested{false};

    // One lock for the contexts of the stream and of Start and the stop
    // flag: a stop that comes before a job has made its context must still
    // reach the call.
    std::mutex _watchMutex;
    std::unique_ptr<grpc::ClientContext> _watchContext;
    grpc::ClientContext* _startCall = nullptr;
    std::optional<std::chrono::steady_clock::time_point> _stopDeadline;

    // The presence checks and the finished-device reports in flight; a stop
    // ends each kind in its own phase.
    StoppableCalls _presenceCalls;
    StoppableCalls _reportCalls;

    // Made by the start job, used by presence checks on other threads.
    mutable std::mutex _stubMutex;
    std::shared_ptr<DeviceControllerStub> _stub;

    // Port paths of testbeds seen and not since unplugged, plugged over or
    // found invalid; changed by the watch job and by presence checks.
    QMutex _testbedsMutex;
    QSet<QString> _testbeds;
};

} // namespace clients::impl
