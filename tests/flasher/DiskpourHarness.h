#pragma once

// Starts the real diskpour as a child of the test and talks to it over
// loopback gRPC.

#include "ChildProcess.h"

#include "flasher.grpc.pb.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class DiskpourHarness
{
public:
    struct Launch {
        Launch(QString programPath, QStringList programArguments = {}, QStringList programEnvironment = {},
               QString workingDirectory = {}, bool listenOnAny = true)
            : program(std::move(programPath))
            , arguments(std::move(programArguments))
            , environment(std::move(programEnvironment))
            , directory(std::move(workingDirectory))
            , listenOnAnyPort(listenOnAny)
        {
        }

        QString program;             // a diskpour binary
        QStringList arguments;       // besides --logfile and --listen
        QStringList environment;     // "NAME=value"
        QString directory;           // working directory, also holds the log and outputs
        bool listenOnAnyPort = true; // --listen 127.0.0.1:0
        std::optional<uid_t> uid;
        std::optional<gid_t> gid;
    };

    // Starts the program; with waitForServer, until it logs its address.
    bool start(const Launch& launch, bool waitForServer = true);

    QString log() const;
    QString standardError() const;
    int countInLog(const QString& text) const;
    // Waits until the log holds the text; false at the time-out.
    bool waitForLog(const QString& text, std::chrono::milliseconds timeout) const;

    flasher::Flasher::Stub& stub() { return *_stub; }
    ChildProcess& process() { return _process; }
    int port() const { return _port; }

    grpc::Status flash(const QString& portPath, const QString& image, servicemessages::Status* reply,
                       std::chrono::seconds deadline = std::chrono::seconds(120));
    grpc::Status status(servicemessages::Status* reply);
    grpc::Status shutdown();

private:
    ChildProcess _process;
    QString _logPath;
    QString _stderrPath;
    int _port = 0;
    std::unique_ptr<flasher::Flasher::Stub> _stub;
};

// Bytes of a file, or empty.
QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& data);
