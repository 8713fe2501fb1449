#pragma once

#include "Faults.h"
#include "Journal.h"
#include "Scenario.h"
#include "SimOptions.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

// The process around one simulated controller: command line, scenario,
// journal, log file, the gRPC server, and the three ways a controller ends
// (Shutdown answered, parent process gone, SIGTERM).
class SimRuntime
{
public:
    // Blocks the termination signals; call before any thread is started so
    // that gRPC's threads inherit the mask and only our watcher sees them.
    SimRuntime(std::string service, int argc, char** argv);
    ~SimRuntime();

    Journal& journal() { return *_journal; }
    LogFile& log() { return *_log; }
    FaultInjector& faults() { return *_faults; }
    const Scenario& scenario() const { return *_scenario; }
    // The scenario's data, or nothing when the file exists but cannot be
    // used; that is said once on stderr, in the journal and in the log each
    // time the file turns unusable (or fails in another way).
    std::optional<QJsonObject> readScenario();

    // Binds, serves until an exit is requested, and returns the exit status.
    int run(grpc::Service& service);

    void requestExit(const std::string& reason, int code = 0);
    bool stopping() const { return _stopping.load(); }

    // Journals the call and applies a fault, if one is set for it. A value
    // means the call is answered with that status and goes no further.
    std::optional<grpc::Status> enterCall(grpc::ServerContext* context, const std::string& method,
                                          const google::protobuf::Message& request, const std::string& portPath = {});

    // Sleeps in short steps; false when the call was cancelled or the process
    // is ending.
    bool sleepFor(grpc::ServerContext* context, int ms) const;

private:
    void _watchSignals();
    // True when the reading can be used; a new problem is said.
    bool _noteScenarioRead(const ScenarioRead& read);
    bool _parentAlive() const;
    [[noreturn]] void _crash(const FaultDecision& decision);

    std::string _service;
    SimOptions _options;
    std::unique_ptr<Scenario> _scenario;
    std::unique_ptr<Journal> _journal;
    std::unique_ptr<LogFile> _log;
    std::unique_ptr<FaultInjector> _faults;
    long _parentPid = 0;
    std::mutex _scenarioMutex;
    std::string _scenarioProblem;

    std::mutex _mutex;
    std::condition_variable _exitRequested;
    std::atomic<bool> _stopping{false};
    // Set once run() is over: a late signal then finds nothing to do.
    std::atomic<bool> _ended{false};
    // Held while a signal is handled and while the run ends, so that the
    // process never ends under a handler that is still using it.
    std::mutex _signalMutex;
    std::string _exitReason;
    int _exitCode = 0;
};

} // namespace sim
