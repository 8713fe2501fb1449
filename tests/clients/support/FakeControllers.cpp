#include "FakeControllers.h"

#include <grpcpp/server_context.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// True when the pause ran out; false when the caller went away first.
bool pause(grpc::ServerContext* context, int delayMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(delayMs);
    while (Clock::now() < end) {
        if (context->IsCancelled())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

grpc::Status answer(grpc::ServerContext* context, const Reply& reply)
{
    if (!pause(context, reply.delayMs))
        return grpc::Status::CANCELLED;
    return reply.status;
}

} // namespace

void CallJournal::record(const std::string& method)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(method);
    _changed.notify_all();
}

std::vector<std::string> CallJournal::calls() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

int CallJournal::count(const std::string& method) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(std::count(_calls.begin(), _calls.end(), method));
}

bool CallJournal::waitFor(const std::string& method, int times, int boundMs) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                             [&] { return std::count(_calls.begin(), _calls.end(), method) >= times; });
}

// ---------------------------------------------------------------- flash controller

FakeFlashController::StatusStep FakeFlashController::running(int progress, flashcontroller::Task task,
                                                             const std::string& stage)
{
    StatusStep step;
    step.status.set_current_task(task);
    step.status.set_task_progress(progress);
    step.status.set_task_stage(stage);
    step.status.set_job_state(flashcontroller::FlashControllerStatus::RUNNING);
    return step;
}

FakeFlashController::StatusStep FakeFlashController::ended(flashcontroller::FlashControllerStatus::JobState state,
                                                           flashcontroller::Task task)
{
    StatusStep step;
    step.status.set_current_task(task);
    step.status.set_task_progress(100);
    step.status.set_task_stage("done");
    step.status.set_job_state(state);
    return step;
}

FakeFlashController::StatusStep FakeFlashController::failing(grpc::StatusCode code, const std::string& message)
{
    StatusStep step;
    step.reply.status = grpc::Status(code, message);
    return step;
}

void FakeFlashController::setStartReply(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _startReply = reply;
}

void FakeFlashController::setStatusScript(std::vector<StatusStep> steps)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _statusScript.assign(steps.begin(), steps.end());
}

void FakeFlashController::setResult(const Reply& reply, const flashcontroller::ResultInfo& result)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _resultReply = reply;
    _result = result;
}

void FakeFlashController::setShutdownReply(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _shutdownReply = reply;
}

flashcontroller::InitialData FakeFlashController::lastStart() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastStart;
}

grpc::Status FakeFlashController::Start(grpc::ServerContext* context, const flashcontroller::InitialData* request,
                                        google::protobuf::Empty*)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastStart = *request;
        reply = _startReply;
    }
    journal.record("Start");
    return answer(context, reply);
}

grpc::Status FakeFlashController::GetStatus(grpc::ServerContext* context, const google::protobuf::Empty*,
                                            flashcontroller::FlashControllerStatus* response)
{
    StatusStep step;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        step = _statusScript.front();
        if (_statusScript.size() > 1)
            _statusScript.pop_front();
    }
    journal.record("GetStatus");
    *response = step.status;
    return answer(context, step.reply);
}

grpc::Status FakeFlashController::GetResultInfo(grpc::ServerContext* context, const google::protobuf::Empty*,
                                                flashcontroller::ResultInfo* response)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reply = _resultReply;
        *response = _result;
    }
    journal.record("GetResultInfo");
    return answer(context, reply);
}

grpc::Status FakeFlashController::Shutdown(grpc::ServerContext* context, const google::protobuf::Empty*,
                                           google::protobuf::Empty*)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reply = _shutdownReply;
    }
    journal.record("Shutdown");
    return answer(context, reply);
}

// ---------------------------------------------------------------- device controller

devicecontroller::DetectedDevice FakeDeviceController::event(devicecontroller::DetectedDevice::ActionType action,
                                                             const std::string& portPath,
                                                             const std::string& specifiedType)
{
    devicecontroller::DetectedDevice device;
    device.set_action(action);
    device.mutable_device_location_info()->set_port_path(portPath);
    device.mutable_device_location_info()->set_bus_number(3);
    device.mutable_device_location_info()->set_device_address(7);
    device.set_specified_device_type(specifiedType);
    return device;
}

void FakeDeviceController::setStartReply(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _startReply = reply;
}

void FakeDeviceController::setPresence(const Reply& reply, bool devicePresent, bool testbedPresent)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _presenceReply = reply;
    _presence.set_device_is_present(devicePresent);
    _presence.set_testbed_is_present(testbedPresent);
}

void FakeDeviceController::setFinishedReply(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _finishedReply = reply;
}

void FakeDeviceController::setShutdownReply(const Reply& reply)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _shutdownReply = reply;
}

void FakeDeviceController::push(const devicecontroller::DetectedDevice& event)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
    _streamChanged.notify_all();
}

void FakeDeviceController::endStream(const grpc::Status& status)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _ending = true;
    _endStatus = status;
    _streamChanged.notify_all();
}

devicecontroller::Device FakeDeviceController::lastStart() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastStart;
}

servicemessages::DeviceLocationInfo FakeDeviceController::lastPresenceQuery() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastPresenceQuery;
}

devicecontroller::FinishedDeviceInfo FakeDeviceController::lastFinished() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastFinished;
}

grpc::Status FakeDeviceController::Start(grpc::ServerContext* context, const devicecontroller::Device* request,
                                         google::protobuf::Empty*)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastStart = *request;
        reply = _startReply;
    }
    journal.record("Start");
    return answer(context, reply);
}

grpc::Status FakeDeviceController::Watch(grpc::ServerContext* context, const google::protobuf::Empty*,
                                         grpc::ServerWriter<devicecontroller::DetectedDevice>* writer)
{
    journal.record("Watch");
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // Slices: a cancelled call or a server shutdown is only seen by polling.
        _streamChanged.wait_for(lock, std::chrono::milliseconds(5));
        if (context->IsCancelled())
            return grpc::Status::CANCELLED;
        while (!_events.empty()) {
            const devicecontroller::DetectedDevice next = _events.front();
            _events.pop_front();
            lock.unlock();
            const bool written = writer->Write(next);
            lock.lock();
            if (!written)
                return grpc::Status::CANCELLED;
        }
        if (_ending) {
            _ending = false;
            return _endStatus;
        }
    }
}

grpc::Status FakeDeviceController::CheckDevicePresence(grpc::ServerContext* context,
                                                       const servicemessages::DeviceLocationInfo* request,
                                                       devicecontroller::CheckDevicePresenceResponse* response)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastPresenceQuery = *request;
        reply = _presenceReply;
        *response = _presence;
    }
    journal.record("CheckDevicePresence");
    return answer(context, reply);
}

grpc::Status FakeDeviceController::HandleFinishedDevice(grpc::ServerContext* context,
                                                        const devicecontroller::FinishedDeviceInfo* request,
                                                        google::protobuf::Empty*)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastFinished = *request;
        reply = _finishedReply;
    }
    journal.record("HandleFinishedDevice");
    return answer(context, reply);
}

grpc::Status FakeDeviceController::Shutdown(grpc::ServerContext* context, const google::protobuf::Empty*,
                                            google::protobuf::Empty*)
{
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reply = _shutdownReply;
    }
    journal.record("Shutdown");
    return answer(context, reply);
}

} // namespace testsupport
