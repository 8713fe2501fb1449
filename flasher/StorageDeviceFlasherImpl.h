#pragma once

#include "FlasherSettings.h"
#include "util/IOService.h"

#include "flasher.grpc.pb.h"

#include <functional>
#include <future>
#include <mutex>

// The flasher.Flasher service. Its calls run on the gRPC server's threads,
// several at a time; one Flash runs at a time.
class StorageDeviceFlasherImpl final : public flasher::Flasher::Service
{
public:
    explicit StorageDeviceFlasherImpl(FlasherSettings settings = FlasherSettings());
    ~StorageDeviceFlasherImpl() override;

    grpc::Status Flash(grpc::ServerContext* context, const flasher::FlashRequest* request,
                       servicemessages::Status* response) override;
    grpc::Status GetStatus(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           servicemessages::Status* response) override;
    grpc::Status Shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                          google::protobuf::Empty* response) override;

    // Called once, before the server starts.
    void addExitRequest(std::promise<void> exitRequest);
    void forceShutdown();
    // Returns once no Flash is running.
    void waitForFlash();
    // Ready once the exit request is fulfilled; valid after addExitRequest.
    std::shared_future<void> exitFuture() const { return _exitFuture; }

private:
    grpc::Status _flash(const flasher::FlashRequest& request, const std::function<bool()>& isAbandoned,
                        servicemessages::Status* response);
    grpc::Status _makeFailedResult(servicemessages::Status* response, grpc::StatusCode code,
                                   const std::string& message);
    grpc::Status _generateGrpcStatusFromFlashResult(util::IOService::RetStatus result,
                                                    servicemessages::Status* response);
    grpc::Status _makeSuccessfulResult(servicemessages::Status* response);
    void _fulfilExitRequest();
    bool _isExitRequested() const;
    void _setProgress(qint64 done, qint64 total);

    const FlasherSettings _settings;
    std::shared_future<void> _exitFuture;
    servicemessages::Status _status;
    std::promise<void> _exitPromise;
    std::mutex _statusLock;
    std::mutex _flashLock;
    std::mutex _exitLock;
    bool _exitFulfilled = false;
};
