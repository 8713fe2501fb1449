/*
 * Plays a single flash job: Start builds it from the scenario, and GetStatus and GetResultInfo
 * report how far it has come. Progress is worked out when a call asks for it, as a step that is
 * either the milliseconds since Start or the number of status polls. Both reports first look in
 * the scenario for the device and fail the job if it is gone. _mutex guards the job and its
 * counters, and the methods ending in Locked expect it to be held.
 */
#include "FlashControllerSim.h"

#include "VirtualBus.h"

namespace sim {
namespace {

const char* const kScenarioUnreadable = "scenario unreadable";

} // namespace

FlashControllerSim::FlashControllerSim(SimRuntime& runtime)
    : _runtime(runtime)
{
}

// Takes _mutex itself, so handlers call it before they lock.
std::string FlashControllerSim::_portPath()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _jobPortPath;
}

// When polls are counted, the first GetStatus gets step 0 and the second step 1. GetResultInfo
// does not advance the job: it sees the step of the last poll, and max turns the -1 before any
// poll into 0.
qint64 FlashControllerSim::_stepLocked(bool countPoll)
{
    if (_job->countsMilliseconds())
        return nowMs() - _startedAtMs;
    return countPoll ? _polls++ : std::max<qint64>(0, _polls - 1);
}

void FlashControllerSim::_failLocked(qint64 step, const std::string& reason)
{
    _job->failAt(step, reason);
    _runtime.journal().write("job-failed", QJsonObject{{"reason", QString::fromStdString(reason)}});
    _runtime.log().write(reason + " at " + _jobPortPath + ": job failed");
}

void FlashControllerSim::_checkDeviceLocked(qint64 step)
{
    // A job that has ended keeps its outcome, even if the device is unplugged afterwards.
    if (_job->endedAt(step))
        return;
    // Without its scenario the job cannot know whether the device is still
    // there: it fails rather than pass on a guess.
    const std::optional<QJsonObject> scenario = _runtime.readScenario();
    if (!scenario)
        _failLocked(step, kScenarioUnreadable);
    else if (!deviceAt(*scenario, _jobPortPath, nowMs()).value_or(true))
        _failLocked(step, "device unplugged");
}

grpc::Status FlashControllerSim::Start(grpc::ServerContext* context, const flashcontroller::InitialData* request,
                                       google::protobuf::Empty*)
{
    const std::string portPath = request->device_location().port_path();
    if (auto status = _runtime.enterCall(context, "Start", *request, portPath))
        return *status;
    // Held from the check to the end of the setup, so two Starts at once cannot both create a job.
    std::lock_guard<std::mutex> lock(_mutex);
    // Nothing here clears _job, so a second Start is refused even after the first job has ended.
    if (_job)
        return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "a job is already running");
    const std::optional<QJsonObject> scenario = _runtime.readScenario();
    // An unreadable scenario still gives a job, built from an empty object, so that there is one
    // to mark as failed. Start then answers OK and the failure is kept in the job.
    _job = FlashJob::fromScenario(scenario.value_or(QJsonObject()), *request);
    _jobPortPath = portPath;
    _startedAtMs = nowMs();
    _polls = 0;
    _runtime.journal().setPortPath(portPath);
    _runtime.log().write("Start: " + request->device_type() + " at " + portPath + ", image " + request->image_file());
    // Comes after the setup because _failLocked logs _jobPortPath.
    if (!scenario)
        _failLocked(0, kScenarioUnreadable);
    return grpc::Status::OK;
}

grpc::Status FlashControllerSim::GetStatus(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                           flashcontroller::FlashControllerStatus* response)
{
    if (auto status = _runtime.enterCall(context, "GetStatus", *request, _portPath()))
        return *status;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_job) {
            response->set_job_state(flashcontroller::FlashControllerStatus::UNDEFINED);
            return grpc::Status::OK;
        }
        const qint64 step = _stepLocked(true);
        // Checked before the status is taken, and with the same step, so a failure found now is
        // already part of this answer.
        _checkDeviceLocked(step);
        *response = _job->statusAt(step);
    }
    _runtime.journal().write("reply", QJsonObject{{"method", "GetStatus"}, {"reply", messageToJson(*response)}});
    return grpc::Status::OK;
}

grpc::Status FlashControllerSim::GetResultInfo(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                               flashcontroller::ResultInfo* response)
{
    if (auto status = _runtime.enterCall(context, "GetResultInfo", *request, _portPath()))
        return *status;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_job)
            return grpc::Status::OK;
        // A result exists only once the job has ended; before that it is empty.
        const qint64 step = _stepLocked(false);
        // Has to come before endedAt, since this check may itself fail the job.
        _checkDeviceLocked(step);
        if (_job->endedAt(step))
            *response = _job->result();
    }
    _runtime.journal().write("reply", QJsonObject{{"method", "GetResultInfo"}, {"reply", messageToJson(*response)}});
    return grpc::Status::OK;
}

grpc::Status FlashControllerSim::Shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                          google::protobuf::Empty*)
{
    if (auto status = _runtime.enterCall(context, "Shutdown", *request, _portPath()))
        return *status;
    // The job is not consulted: the exit is requested even while it is running.
    _runtime.requestExit("shutdown");
    return grpc::Status::OK;
}

} // namespace sim
