#pragma once

#include "flash_controller.pb.h"

#include <QJsonObject>

#include <string>
#include <vector>

namespace sim {

// One scripted flash job: phases of a task with progress and stage texts,
// then a final state and result. Steps are counted in status polls or in
// milliseconds since Start, as the job's "unit" says.
class FlashJob
{
public:
    struct Phase {
        flashcontroller::Task task = flashcontroller::INIT;
        int duration = 1; // < 0: the phase never ends
        std::vector<std::string> stages;
        int progressFrom = 0;
        int progressTo = 100;
    };

    // The job for one port: the scenario's jobs[port], else jobs["default"],
    // else a plain successful job for the requested work modes.
    static FlashJob fromScenario(const QJsonObject& scenario, const flashcontroller::InitialData& request);

    bool countsMilliseconds() const { return _countsMs; }
    // The status after `step` polls (or milliseconds).
    flashcontroller::FlashControllerStatus statusAt(qint64 step) const;
    bool endedAt(qint64 step) const;
    flashcontroller::ResultInfo result() const;
    // Ends a running job at `step` as FAILED with the given description; the
    // status keeps the task and progress it had then. No effect on a job that
    // has ended.
    void failAt(qint64 step, const std::string& description);

private:
    static FlashJob defaultFor(const flashcontroller::InitialData& request);
    qint64 _runLength() const; // -1 when a phase never ends

    bool _countsMs = false;
    int _starting = 1;
    std::vector<Phase> _phases;
    flashcontroller::FlashControllerStatus::JobState _finalState = flashcontroller::FlashControllerStatus::SUCCEED;
    flashcontroller::Task _resultTask = flashcontroller::UNSPECIFIED;
    std::string _result;
    std::string _errorDescription;
    qint64 _failedAt = -1;
    flashcontroller::FlashControllerStatus _failedStatus;
};

flashcontroller::Task taskFromText(const QString& text, flashcontroller::Task fallback);

} // namespace sim
