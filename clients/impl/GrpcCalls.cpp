#include "clients/impl/GrpcCalls.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <chrono>

namespace clients::impl {

std::shared_ptr<grpc::Channel> makeInsecureChannel(const QString& address)
{
    return grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials());
}

ChannelWait waitForChannelReady(grpc::Channel& channel, qint64 timeoutMs, qint64 sliceMs,
                                const std::atomic_bool& stopRequested, const std::atomic_bool& serviceEnded)
{
    using Clock = std::chrono::system_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto slice = std::chrono::milliseconds(std::max<qint64>(sliceMs, 1));
    for (;;) {
        const grpc_connectivity_state state = channel.GetState(true);
        if (state == GRPC_CHANNEL_READY)
            return ChannelWait::Ready;
        if (stopRequested)
            return ChannelWait::Stopped;
        if (serviceEnded)
            return ChannelWait::Abandoned;
        const auto now = Clock::now();
        if (now >= deadline)
            return ChannelWait::TimedOut;
        channel.WaitForStateChange(state, std::min(deadline, now + slice));
    }
}

std::unique_ptr<grpc::ClientContext> makeUnaryContext(qint64 deadlineMs)
{
    auto context = std::make_unique<grpc::ClientContext>();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(deadlineMs));
    return context;
}

bool StoppableCalls::begin(grpc::ClientContext& context)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_stopped) {
        context.TryCancel();
        return false;
    }
    _calls.insert(&context);
    return true;
}

bool StoppableCalls::end(grpc::ClientContext& context)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.erase(&context);
    return _stopped;
}

void StoppableCalls::stopAll()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stopped = true;
    for (grpc::ClientContext* call : _calls)
        call->TryCancel();
}

} // namespace clients::impl
