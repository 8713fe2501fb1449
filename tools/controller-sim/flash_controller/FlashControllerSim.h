#pragma once

#include "FlashJob.h"
#include "SimRuntime.h"

#include "flash_controller.grpc.pb.h"

#include <mutex>
#include <optional>

namespace sim {

// flashcontroller.FlashController running one scripted job. The job is read
// from the scenario when Start arrives, for the port path Start names.
class FlashControllerSim final : public flashcontroller::FlashController::Service
{
public:
    explicit FlashControllerSim(SimRuntime& runtime);

    grpc::Status Start(grpc::ServerContext* context, const flashcontroller::InitialData* request,
                       google::protobuf::Empty* response) override;
    grpc::Status GetStatus(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           flashcontroller::FlashControllerStatus* response) override;
    grpc::Status GetResultInfo(grpc::ServerContext* context, const google::protobuf::Empty* request,
                               flashcontroller::ResultInfo* response) override;
    grpc::Status Shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                          google::protobuf::Empty* response) override;

private:
    std::string _portPath();
    qint64 _stepLocked(bool countPoll);
    // Fails the running job once the scenario shows no device at its port,
    // or cannot be read.
    void _checkDeviceLocked(qint64 step);
    void _failLocked(qint64 step, const std::string& reason);

    SimRuntime& _runtime;
    std::mutex _mutex;
    std::optional<FlashJob> _job;
    std::string _jobPortPath;
    qint64 _startedAtMs = 0;
    qint64 _polls = 0;
};

} // namespace sim
