#pragma once

#include <QtGlobal>

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace grpc {
class Channel;
class ClientContext;
} // namespace grpc

namespace clients::impl {

enum class ChannelWait {
    Ready,
    TimedOut,
    Stopped,
    // The service's process ended while the client waited for it.
    Abandoned,
};

std::shared_ptr<grpc::Channel> makeInsecureChannel(const QString& address);

// Waits for the channel to become ready, asking it to connect, for at most
// timeoutMs. The wait runs in slices of sliceMs so that a stop request is
// seen soon, and so that the end of the service's process is.
ChannelWait waitForChannelReady(grpc::Channel& channel, qint64 timeoutMs, qint64 sliceMs,
                                const std::atomic_bool& stopRequested, const std::atomic_bool& serviceEnded);

// A fresh context for a unary call that must not hang for ever.
std::unique_ptr<grpc::ClientContext> makeUnaryContext(qint64 deadlineMs);

// Calls made on callers' threads that a stop ends together, from any thread.
class StoppableCalls
{
public:
    // Before the call. Once the calls are stopped the context is cancelled
    // at once and false is returned.
    bool begin(grpc::ClientContext& context);
    // After the call; true when the stop came before the call ended.
    bool end(grpc::ClientContext& context);
    void stopAll();

private:
    std::mutex _mutex;
    std::set<grpc::ClientContext*> _calls;
    bool _stopped = false;
};

} // namespace clients::impl
