#pragma once

#include "clients/CallTimings.h"
#include "clients/ServiceClient.h"
#include "clients/impl/GrpcCalls.h"
#include "clients/impl/OwnerThread.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace grpc {
class Channel;
}

namespace clients::impl {

// What both controller clients do around their own protocol: one channel
// address, the call timings, the connection wait, state changes posted to
// the client's own thread, and the stop before the client is destroyed.
template <typename Interface>
class GrpcClient : public Interface
{
public:
    QString channelAddress() const { return _channelAddress; }

    // Set before start.
    CallTimings callTimings() const
    {
        std::lock_guard<std::mutex> lock(_timingsMutex);
        return _timings;
    }
    void setCallTimings(const CallTimings& timings)
    {
        std::lock_guard<std::mutex> lock(_timingsMutex);
        _timings = timings;
    }

    void endConnectionWait() override { _serviceEnded = true; }

protected:
    template <typename... InterfaceArguments>
    explicit GrpcClient(QString channelAddress, InterfaceArguments&&... arguments)
        : Interface(std::forward<InterfaceArguments>(arguments)...)
        , _channelAddress(std::move(channelAddress))
    {
    }

    void emitStateChange(ServiceClient::ClientState state) override
    {
        // From a worker the change is posted to the client itself, so that it
        // is dropped with the client instead of reaching receivers after it
        // is gone.
        emitOnOwnerThread(this, [this, state] { Interface::emitStateChange(state); });
    }

    std::shared_ptr<grpc::Channel> newChannel() const { return makeInsecureChannel(_channelAddress); }

    // Within the connection time-out; a stop request or the end of the
    // service's process cuts the wait short.
    ChannelWait waitForChannel(grpc::Channel& channel, const std::atomic_bool& stopRequested) const
    {
        return waitForChannelReady(channel, this->connectTimeoutMs(), callTimings().connectSliceMs, stopRequested,
                                   _serviceEnded);
    }

    // For the concrete client's destructor, while the client is still whole:
    // nobody is told about a client that is going away, a live one is
    // stopped, and the job, which uses the client, has ended on return.
    template <typename WaitForJob>
    void stopForDestruction(WaitForJob&& waitForJob)
    {
        QObject::disconnect(this, nullptr, nullptr, nullptr);
        const ServiceClient::ClientState current = this->state();
        if (current == ServiceClient::Pending || current == ServiceClient::Starting
            || current == ServiceClient::Running)
            this->stop();
        waitForJob();
    }

private:
    const QString _channelAddress;
    std::atomic_bool _serviceEnded{false};
    mutable std::mutex _timingsMutex;
    CallTimings _timings;
};

} // namespace clients::impl
