/*
 * Turns a scenario's JSON and a start request into a job timeline, then answers what that timeline
 * shows at a given step. fromScenario starts from defaults for the requested work modes and
 * overwrites what the script names. statusAt and endedAt work from the same start delay and phase
 * durations, so they agree on the step where the job ends. The job keeps no clock; the caller
 * passes the step. failAt changes a job after it is built, freezing its status from the failing
 * step on.
 */
#include "FlashJob.h"

#include <QJsonArray>

#include <algorithm>

namespace sim {
namespace {

using flashcontroller::FlashControllerStatus;
using flashcontroller::InitialData;

// What a test job reports when the scenario gives no result: two passed
// tests and the attributes a finished device is logged with.
const char kDefaultTestResult[]
    = "flash:1,selftest:1;;serial-number:SIM000001;;year-week:2501;;qr-code-text:SIM-QR-000001;;imei:350000000000001";

bool wants(const InitialData& request, InitialData::WorkMode mode)
{
    for (int value : request.work_mode())
        if (value == mode)
            return true;
    return false;
}

} // namespace

flashcontroller::Task taskFromText(const QString& text, flashcontroller::Task fallback)
{
    if (text == "INIT")
        return flashcontroller::INIT;
    if (text == "FLASH")
        return flashcontroller::FLASH;
    if (text == "TEST")
        return flashcontroller::TEST;
    if (text == "UNSPECIFIED")
        return flashcontroller::UNSPECIFIED;
    return fallback;
}

// A request that names neither FLASH nor TEST still flashes; one with only TEST skips the flash
// phase. _resultTask stays UNSPECIFIED here until fromScenario sets it.
FlashJob FlashJob::defaultFor(const InitialData& request)
{
    FlashJob job;
    const bool flash = wants(request, InitialData::FLASH);
    const bool test = wants(request, InitialData::TEST);
    job._phases.push_back({flashcontroller::INIT, 2, {"Initializing"}, 0, 100});
    if (flash || !test)
        job._phases.push_back({flashcontroller::FLASH, 5, {"Erasing", "Writing", "Verifying"}, 0, 100});
    if (test) {
        job._phases.push_back({flashcontroller::TEST, 3, {"Testing"}, 0, 100});
        job._result = kDefaultTestResult;
    }
    return job;
}

FlashJob FlashJob::fromScenario(const QJsonObject& scenario, const InitialData& request)
{
    const QJsonObject jobs = scenario.value("jobs").toObject();
    const QString portPath = QString::fromStdString(request.device_location().port_path());
    // A port's own entry replaces the default one whole; the two are not merged. With neither
    // present, the script is empty and the lookups below fall back.
    const QJsonObject script
        = jobs.contains(portPath) ? jobs.value(portPath).toObject() : jobs.value("default").toObject();
    FlashJob job = defaultFor(request);
    job._countsMs = script.value("unit").toString() == "ms";
    job._starting = script.value("starting").toInt(job._countsMs ? 0 : 1);
    if (script.contains("phases")) {
        // An empty list is accepted: the job then goes from starting straight to its final state.
        job._phases.clear();
        for (const QJsonValue& value : script.value("phases").toArray()) {
            const QJsonObject object = value.toObject();
            Phase phase;
            phase.task = taskFromText(object.value("task").toString(), flashcontroller::FLASH);
            phase.duration = object.value("duration").toInt(1);
            // statusAt would pass over a phase of zero length, so it gets one step.
            if (phase.duration == 0)
                phase.duration = 1;
            const QJsonValue stages = object.value("stages");
            for (const QJsonValue& stage : stages.toArray())
                phase.stages.push_back(stage.toString().toStdString());
            // toArray gives an empty array for a plain string, so a single stage written as text
            // is added here.
            if (stages.isString())
                phase.stages.push_back(stages.toString().toStdString());
            if (object.contains("stage"))
                phase.stages.push_back(object.value("stage").toString().toStdString());
            phase.progressFrom = object.value("progress_from").toInt(0);
            phase.progressTo = object.value("progress_to").toInt(100);
            job._phases.push_back(phase);
        }
    }
    if (script.contains("state"))
        job._finalState = script.value("state").toString() == "FAILED" ? FlashControllerStatus::FAILED
                                                                       : FlashControllerStatus::SUCCEED;
    if (script.contains("result"))
        job._result = script.value("result").toString().toStdString();
    if (script.contains("error_description"))
        job._errorDescription = script.value("error_description").toString().toStdString();
    // Read once the phases are final, so a script without a known result_task reports the task of
    // its last phase.
    const flashcontroller::Task lastTask = job._phases.empty() ? flashcontroller::UNSPECIFIED : job._phases.back().task;
    job._resultTask = taskFromText(script.value("result_task").toString(), lastTask);
    return job;
}

qint64 FlashJob::_runLength() const
{
    qint64 length = _starting;
    for (const Phase& phase : _phases) {
        if (phase.duration < 0)
            return -1;
        length += phase.duration;
    }
    return length;
}

void FlashJob::failAt(qint64 step, const std::string& description)
{
    if (endedAt(step))
        return;
    // Taken before _failedAt is set, since from then on statusAt returns _failedStatus itself.
    _failedStatus = statusAt(step);
    _failedStatus.set_job_state(FlashControllerStatus::FAILED);
    _failedAt = step;
    _resultTask = _failedStatus.current_task();
    _result.clear();
    _errorDescription = description;
}

bool FlashJob::endedAt(qint64 step) const
{
    if (_failedAt >= 0 && step >= _failedAt)
        return true;
    const qint64 length = _runLength();
    // With one starting step and phases of 2 and 5, the length is 8: step 7 still runs, step 8 has
    // ended.
    return length >= 0 && step >= length;
}

FlashControllerStatus FlashJob::statusAt(qint64 step) const
{
    if (_failedAt >= 0 && step >= _failedAt)
        return _failedStatus;
    FlashControllerStatus status;
    if (step < _starting) {
        status.set_job_state(FlashControllerStatus::STARTING);
        status.set_current_task(flashcontroller::UNSPECIFIED);
        return status;
    }
    qint64 offset = step - _starting;
    // Each finished phase takes its duration off offset, which leaves the position inside the
    // current phase. A negative duration never finishes, so phases after it are not reached.
    for (const Phase& phase : _phases) {
        if (phase.duration >= 0 && offset >= phase.duration) {
            offset -= phase.duration;
            continue;
        }
        status.set_job_state(FlashControllerStatus::RUNNING);
        status.set_current_task(phase.task);
        if (phase.duration < 0) {
            status.set_task_progress(phase.progressFrom);
            if (!phase.stages.empty())
                status.set_task_stage(phase.stages.front());
            return status;
        }
        // The last step of a phase shows its final progress.
        const qint64 done = offset + 1;
        // For duration 5 from 0 to 100, offsets 0 to 4 give 20, 40, 60, 80 and 100. The qint64
        // done makes the product 64-bit before the division.
        status.set_task_progress(
            static_cast<int>(phase.progressFrom + (phase.progressTo - phase.progressFrom) * done / phase.duration));
        if (!phase.stages.empty()) {
            // Spreads the stages over the phase: three stages over 5 steps give indexes 0, 0, 1,
            // 1, 2.
            const std::size_t index
                = static_cast<std::size_t>(offset * static_cast<qint64>(phase.stages.size()) / phase.duration);
            status.set_task_stage(phase.stages[std::min(index, phase.stages.size() - 1)]);
        }
        return status;
    }
    // Reached once the phases are used up; the last one's closing progress and stage stay visible.
    status.set_job_state(_finalState);
    status.set_current_task(_resultTask);
    if (!_phases.empty()) {
        status.set_task_progress(_phases.back().progressTo);
        if (!_phases.back().stages.empty())
            status.set_task_stage(_phases.back().stages.back());
    }
    return status;
}

flashcontroller::ResultInfo FlashJob::result() const
{
    flashcontroller::ResultInfo info;
    info.set_task(_resultTask);
    info.set_result(_result);
    info.set_error_description(_errorDescription);
    return info;
}

} // namespace sim
