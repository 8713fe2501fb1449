/*
 * Runs the service as a child process and talks to it through a gRPC stub. start() launches it,
 * polls its log file for the record that names the port and then creates the stub; flash(),
 * status() and shutdown() need that stub, so they may be called only after a start() that waited
 * for the server and returned true. The log queries read the file from disk each time, so they see
 * what the program has written up to that moment.
 */
#include "DiskpourHarness.h"

#include <QFile>
#include <QRegularExpression>

#include <grpcpp/grpcpp.h>

#include <thread>

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that does not exist yet reads as empty, so the log can be polled before the program
    // has created it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

bool DiskpourHarness::start(const Launch& launch, bool waitForServer)
{
    _logPath = launch.directory + QStringLiteral("/flasher.log");
    _stderrPath = launch.directory + QStringLiteral("/stderr.txt");
    ChildProcess::Options options;
    options.arguments = launch.arguments;
    if (launch.listenOnAnyPort)
        options.arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
    options.environment = launch.environment;
    options.workingDirectory = launch.directory;
    options.stdoutPath = launch.directory + QStringLiteral("/stdout.txt");
    options.stderrPath = _stderrPath;
    options.uid = launch.uid;
    options.gid = launch.gid;
    if (!_process.start(launch.program, options))
        return false;
    if (!waitForServer)
        return true;

    // With port 0 the system picks the port, and the log is where the test learns it:
    // "...127.0.0.1:40123 port" captures 40123.
    static const QRegularExpression started(QStringLiteral("Starting Flasher service on [^\"]*:(\\d+) port"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const QRegularExpressionMatch match = started.match(log());
        if (match.hasMatch()) {
            _port = match.captured(1).toInt();
            _stub = flasher::Flasher::NewStub(
                grpc::CreateChannel("127.0.0.1:" + std::to_string(_port), grpc::InsecureChannelCredentials()));
            return true;
        }
        // A program that has already exited ends the wait at once instead of using up the 20 s.
        if (!_process.isRunning())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

QString DiskpourHarness::log() const
{
    return QString::fromUtf8(readAll(_logPath));
}

QString DiskpourHarness::standardError() const
{
    return QString::fromUtf8(readAll(_stderrPath));
}

int DiskpourHarness::countInLog(const QString& text) const
{
    return log().count(text);
}

bool DiskpourHarness::waitForLog(const QString& text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (log().contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // One last look, since the text may have arrived during the final sleep.
    return log().contains(text);
}

grpc::Status DiskpourHarness::flash(const QString& portPath, const QString& image, servicemessages::Status* reply,
                                    std::chrono::seconds deadline)
{
    grpc::ClientContext context;
    // Past this point the call returns DEADLINE_EXCEEDED and is cancelled. Tests pass a short
    // deadline to play a client that gives up.
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    flasher::FlashRequest request;
    request.mutable_device()->set_port_path(portPath.toStdString());
    request.mutable_device()->set_bus_number(77); // ignored by the service
    request.set_path_to_image(image.toStdString());
    return _stub->Flash(&context, request, reply);
}

grpc::Status DiskpourHarness::status(servicemessages::Status* reply)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return _stub->GetStatus(&context, google::protobuf::Empty(), reply);
}

grpc::Status DiskpourHarness::shutdown()
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    google::protobuf::Empty reply;
    return _stub->Shutdown(&context, google::protobuf::Empty(), &reply);
}
