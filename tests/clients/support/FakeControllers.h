#pragma once

#include "device_controller.grpc.pb.h"
#include "flash_controller.grpc.pb.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A scripted answer: the status to return, after a pause. A pause ends
// early when the caller gives up (deadline, cancellation, server shutdown).
struct Reply {
    grpc::Status status = grpc::Status::OK;
    int delayMs = 0;
};

// The calls a fake has seen, in order, across the server's threads.
class CallJournal
{
public:
    void record(const std::string& method);
    std::vector<std::string> calls() const;
    int count(const std::string& method) const;
    // Blocks (without processing Qt events) until `method` was seen `times`.
    bool waitFor(const std::string& method, int times, int boundMs = 10000) const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _calls;
};

class FakeFlashController final : public flashcontroller::FlashController::Service
{
public:
    struct StatusStep {
        Reply reply;
        flashcontroller::FlashControllerStatus status;
    };

    static StatusStep running(int progress, flashcontroller::Task task = flashcontroller::FLASH,
                              const std::string& stage = "writing");
    static StatusStep ended(flashcontroller::FlashControllerStatus::JobState state,
                            flashcontroller::Task task = flashcontroller::TEST);
    static StatusStep failing(grpc::StatusCode code, const std::string& message);

    void setStartReply(const Reply& reply);
    // Played in order; the last step repeats.
    void setStatusScript(std::vector<StatusStep> steps);
    void setResult(const Reply& reply, const flashcontroller::ResultInfo& result = {});
    void setShutdownReply(const Reply& reply);

    flashcontroller::InitialData lastStart() const;
    CallJournal journal;

    grpc::Status Start(grpc::ServerContext* context, const flashcontroller::InitialData* request,
                       google::protobuf::Empty* response) override;
    grpc::Status GetStatus(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           flashcontroller::FlashControllerStatus* response) override;
    grpc::Status GetResultInfo(grpc::ServerContext* context, const google::protobuf::Empty* request,
                               flashcontroller::ResultInfo* response) override;
    grpc::Status Shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                          google::protobuf::Empty* response) override;

private:
    mutable std::mutex _mutex;
    Reply _startReply;
    std::deque<StatusStep> _statusScript{running(0)};
    Reply _resultReply;
    flashcontroller::ResultInfo _result;
    Reply _shutdownReply;
    flashcontroller::InitialData _lastStart;
};

class FakeDeviceController final : public devicecontroller::DeviceController::Service
{
public:
    static devicecontroller::DetectedDevice event(devicecontroller::DetectedDevice::ActionType action,
                                                  const std::string& portPath, const std::string& specifiedType = {});

    void setStartReply(const Reply& reply);
    void setPresence(const Reply& reply, bool devicePresent, bool testbedPresent);
    void setFinishedReply(const Reply& reply);
    void setShutdownReply(const Reply& reply);

    // Written to the open stream (or the next one) in order.
    void push(const devicecontroller::DetectedDevice& event);
    // The stream ends with `status` once the pushed events are written.
    void endStream(const grpc::Status& status);

    devicecontroller::Device lastStart() const;
    servicemessages::DeviceLocationInfo lastPresenceQuery() const;
    devicecontroller::FinishedDeviceInfo lastFinished() const;
    CallJournal journal;

    grpc::Status Start(grpc::ServerContext* context, const devicecontroller::Device* request,
                       google::protobuf::Empty* response) override;
    grpc::Status Watch(grpc::ServerContext* context, const google::protobuf::Empty* request,
                       grpc::ServerWriter<devicecontroller::DetectedDevice>* writer) override;
    grpc::Status CheckDevicePresence(grpc::ServerContext* context, const servicemessages::DeviceLocationInfo* request,
                                     devicecontroller::CheckDevicePresenceResponse* response) override;
    grpc::Status HandleFinishedDevice(grpc::ServerContext* context, const devicecontroller::FinishedDeviceInfo* request,
                                      google::protobuf::Empty* response) override;
    grpc::Status Shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                          google::protobuf::Empty* response) override;

private:
    mutable std::mutex _mutex;
    std::condition_variable _streamChanged;
    Reply _startReply;
    Reply _presenceReply;
    devicecontroller::CheckDevicePresenceResponse _presence;
    Reply _finishedReply;
    Reply _shutdownReply;
    std::deque<devicecontroller::DetectedDevice> _events;
    bool _ending = false;
    grpc::Status _endStatus;
    devicecontroller::Device _lastStart;
    servicemessages::DeviceLocationInfo _lastPresenceQuery;
    devicecontroller::FinishedDeviceInfo _lastFinished;
};

} // namespace testsupport
