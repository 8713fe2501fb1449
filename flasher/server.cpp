#include "server.h"

#include "StorageDeviceFlasherImpl.h"
#include "process.h"

#include <QDebug>
#include <QString>

#include <grpcpp/grpcpp.h>

#include <future>
#include <memory>

namespace {

// With port 0 the system picks one; the record then names the real port.
QString boundAddress(const std::string& address, int selectedPort)
{
    const QString text = QString::fromStdString(address);
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (selectedPort <= 0 || colon < 0 || text.mid(colon + 1) != QLatin1String("0"))
        return text;
    return text.left(colon + 1) + QString::number(selectedPort);
}

// gRPC takes the port modulo 65536 or as a service name; only a decimal port
// that fits 16 bits is ours (0: the system picks one).
bool hasValidPort(const std::string& address)
{
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string port = address.substr(colon + 1);
    if (port.empty())
        return false;
    long value = 0;
    for (const char digit : port) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + (digit - '0');
        if (value > 65535)
            return false;
    }
    return true;
}

} // namespace

bool runServer(const std::string& address, int parentPid, const FlasherSettings& settings)
{
    if (!hasValidPort(address)) {
        qCritical() << QStringLiteral("Can not start Flasher service on %1 port").arg(QString::fromStdString(address));
        return false;
    }
    auto service = std::make_unique<StorageDeviceFlasherImpl>(settings);
    service->addExitRequest(std::promise<void>());
    const std::shared_future<void> exitFuture = service->exitFuture();

    auto builder = std::make_unique<grpc::ServerBuilder>();
    int selectedPort = 0;
    builder->AddListeningPort(address, grpc::InsecureServerCredentials(), &selectedPort);
    // A second instance on a taken port must fail, not share it.
    builder->AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder->RegisterService(service.get());
    std::unique_ptr<grpc::Server> server = builder->BuildAndStart();
    if (!server || selectedPort == 0) {
        qCritical() << QStringLiteral("Can not start Flasher service on %1 port").arg(QString::fromStdString(address));
        if (server)
            server->Shutdown();
        return false;
    }
    qInfo() << QStringLiteral("Starting Flasher service on %1 port").arg(boundAddress(address, selectedPort));

    // Waiting on the exit request instead of sleeping ends the loop as soon as
    // Shutdown arrives; the parent is still tested once a second.
    while (common::native::process::isRunning(parentPid)) {
        if (exitFuture.wait_for(std::chrono::seconds(1)) == std::future_status::ready)
            break;
    }
    if (exitFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        qInfo() << "Force shutdown server";
        service->forceShutdown();
    }

    qInfo() << QStringLiteral("Shutdown server");
    // Running calls are answered first: a Flash sees the exit request at its
    // next chunk. Only then are idle connections given a short grace, since a
    // client that keeps its channel open would otherwise hold the exit for
    // as long as its own poller takes to acknowledge the close.
    service->waitForFlash();
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
    server.reset();
    builder.reset();
    service.reset();
    return true;
}
