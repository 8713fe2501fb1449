#include "LoopbackServer.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

LoopbackServer::LoopbackServer(grpc::Service& service)
{
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &_port);
    builder.RegisterService(&service);
    _server = builder.BuildAndStart();
    if (!_server || _port <= 0)
        throw std::runtime_error("no loopback port for the fake controller");
}

LoopbackServer::~LoopbackServer()
{
    shutdown();
}

QString LoopbackServer::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(_port);
}

void LoopbackServer::shutdown()
{
    if (!_server)
        return;
    // Handlers watch their contexts, so the grace period is short.
    _server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    _server->Wait();
    _server.reset();
}

SilentListener::SilentListener()
{
    _socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (_socket < 0 || ::bind(_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(_socket, 16) != 0
        || ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no silent loopback listener");
    _port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    if (_socket >= 0)
        ::close(_socket);
}

QString SilentListener::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(_port);
}

} // namespace testsupport
