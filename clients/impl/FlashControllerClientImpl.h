#pragma once

#include "clients/CallTimings.h"
#include "clients/FlashControllerClient.h"
#include "clients/impl/JobGate.h"

#include <QFuture>

#include <atomic>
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
class FlashControllerClientImpl : public FlashControllerClient
{
    Q_OBJECT
public:
    FlashControllerClientImpl(const QString& channelAddress, const FlashJobParams& jobParams,
                              QObject* parent = nullptr);
    ~FlashControllerClientImpl() override;

    QString channelAddress() const;

    // Set before start.
    CallTimings callTimings() const;
    void setCallTimings(const CallTimings& timings);

protected:
    const QLoggingCategory& loggingCategory() const override;
    QString describe() const override;
    void emitStateChange(ClientState state) override;
    bool doStart() override;
    bool doStop() override;

private:
    void _start();
    grpc::Status _startJob();
    grpc::Status _pollStatus();
    grpc::Status _fetchResult(const Status& endedStatus);
    void _sleepBetweenPolls();
    void _waitForJob();

    const QString _channelAddress;
    // Used by the job only, released after it has ended.
    std::unique_ptr<FlashControllerStub> _stub;
    std::unique_ptr<grpc::ClientContext> _startContext;
    QFuture<void> _job;
    JobGate _gate;
    std::atomic_bool _stopRequested{false};

    mutable std::mutex _timingsMutex;
    CallTimings _timings;
};

} // namespace clients::impl
