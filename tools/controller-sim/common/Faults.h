#pragma once

#include <grpcpp/support/status.h>

#include <QJsonObject>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

class Scenario;

struct FaultDecision {
    enum class Action { None, Fail, Hang, Delay, Crash, End, Ignore, Die };
    Action action = Action::None;
    std::string id;
    grpc::StatusCode code = grpc::StatusCode::UNAVAILABLE;
    std::string message = "injected fault";
    int delayMs = 0;
    std::string how = "abort"; // crash: "abort", "sigkill" or "exit"
    int exitCode = 3;

    explicit operator bool() const { return action != Action::None; }
    QString actionName() const;
};

// Picks the fault, if any, that applies to one call. Faults live in the
// scenario's "faults" array and are counted per process: "skip" calls pass
// first, then the fault applies "times" times (every time when absent).
class FaultInjector
{
public:
    FaultInjector(const Scenario& scenario, std::string service);

    // Counts one call of `method`; stream-end faults are not counted here.
    FaultDecision onCall(const std::string& method, const std::string& portPath);
    // A stream-end fault whose conditions an open stream now meets.
    std::optional<FaultDecision> streamEnd(const std::string& method, const std::string& portPath, int eventsSent,
                                           qint64 openForMs);

private:
    bool matches(const QJsonObject& fault, const std::string& method, const std::string& portPath) const;
    static std::string keyOf(const QJsonObject& fault, int index);

    const Scenario& _scenario;
    std::string _service;
    std::mutex _mutex;
    std::map<std::string, int> _counts;
};

FaultDecision decisionFromJson(const QJsonObject& fault, const std::string& id);
grpc::StatusCode statusCodeFromText(const QString& text, grpc::StatusCode fallback);
QString statusCodeName(grpc::StatusCode code);

} // namespace sim
