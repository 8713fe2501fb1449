// Interposes the C library's connect() and getaddrinfo(): an executable's own
// definitions take precedence over the shared libraries' (Qt's included), and
// the C library's are reached through RTLD_NEXT.
#include "tests/fuzz/LoopbackOnly.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

namespace {

// Ports in host byte order. A zero ipv4Target switches all rerouting off, whatever ipv6Target
// holds.
std::atomic<uint16_t> ipv4Target{0};
std::atomic<uint16_t> ipv6Target{0};
std::atomic<int> rerouted{0};

using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);
using GetaddrinfoFunction = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

ConnectFunction libraryConnect()
{
    // Looked up once. Calling connect() by name here would come back to the definition below and
    // recurse.
    static const auto function = reinterpret_cast<ConnectFunction>(dlsym(RTLD_NEXT, "connect"));
    return function;
}

GetaddrinfoFunction libraryGetaddrinfo()
{
    static const auto function = reinterpret_cast<GetaddrinfoFunction>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return function;
}

} // namespace

// Replaces the address of IPv4 and IPv6 connections and passes everything else through. The
// socket's type is not looked at, so connected datagram sockets are rerouted too.
extern "C" int connect(int socket, const sockaddr* address, socklen_t length)
{
    const uint16_t port4 = ipv4Target.load();
    if (port4 == 0 || address == nullptr)
        return libraryConnect()(socket, address, length);

    // An address too short for its family is left to the library to judge.
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port4);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto* asked = reinterpret_cast<const sockaddr_in*>(address);
        if (asked->sin_port != target.sin_port || asked->sin_addr.s_addr != target.sin_addr.s_addr)
            ++rerouted;
        return libraryConnect()(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const uint16_t port6 = ipv6Target.load();
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        if (port6 != 0) {
            target.sin6_port = htons(port6);
            target.sin6_addr = in6addr_loopback;
        } else {
            // An IPv6 socket needs an IPv6 address, and the mapped form reaches the IPv4 listener.
            // A request for ::1 counts as rerouted here, because the address differs.
            target.sin6_port = htons(port4);
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &target.sin6_addr);
        }
        const auto* asked = reinterpret_cast<const sockaddr_in6*>(address);
        if (asked->sin6_port != target.sin6_port
            || std::memcmp(&asked->sin6_addr, &target.sin6_addr, sizeof target.sin6_addr) != 0)
            ++rerouted;
        return libraryConnect()(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    // Local sockets (D-Bus and the like) stay as they are.
    return libraryConnect()(socket, address, length);
}

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    // A null node asks for local addresses and involves no name lookup.
    if (ipv4Target.load() == 0 || node == nullptr)
        return libraryGetaddrinfo()(node, service, hints, result);
    addrinfo numeric{};
    if (hints)
        numeric = *hints;
    // Keeps the caller's other hints but forbids name resolution. An unspecified family gets the
    // IPv4 loopback; the service is passed on, and connect() replaces its port later.
    numeric.ai_flags |= AI_NUMERICHOST;
    const char* loopback = numeric.ai_family == AF_INET6 ? "::1" : "127.0.0.1";
    return libraryGetaddrinfo()(loopback, service, &numeric, result);
}

namespace fuzz {

void routeConnectionsTo(uint16_t ipv4Port, uint16_t ipv6Port)
{
    // Stored before ipv4Target, which connect() loads first: a thread that sees rerouting switched
    // on also sees the matching IPv6 port.
    ipv6Target = ipv6Port;
    ipv4Target = ipv4Port;
}

int reroutedConnections()
{
    // The count runs for the whole process and a new route does not reset it, so callers
    // interested in one input must compare two readings.
    return rerouted.load();
}

} // namespace fuzz
