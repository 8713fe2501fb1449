#pragma once

#include <QString>

#include <grpcpp/server.h>

#include <memory>

namespace grpc {
class Service;
}

namespace testsupport {

// One gRPC service on a free loopback port, for the life of the object.
class LoopbackServer
{
public:
    explicit LoopbackServer(grpc::Service& service);
    ~LoopbackServer();

    int port() const { return _port; }
    QString address() const;
    // The controller is gone: calls in flight end, the port closes.
    void shutdown();

private:
    std::unique_ptr<grpc::Server> _server;
    int _port = 0;
};

// A port that takes connections and never answers: a hung controller.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();

    QString address() const;

private:
    int _socket = -1;
    int _port = 0;
};

} // namespace testsupport
