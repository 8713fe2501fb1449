/*
 * Decides whether a scripted fault hits a call or an open stream. Both entry points re-read the
 * scenario's "faults" array, filter the entries through matches and turn the chosen one into a
 * FaultDecision with decisionFromJson. Entries with action "end" belong to streamEnd and the
 * others to onCall, but both count in the same _counts map under _mutex, keyed by keyOf. The text
 * helpers translate between scenario wording and the gRPC and Action enums.
 */
#include "Faults.h"

#include "Scenario.h"

#include <QJsonArray>

namespace sim {
namespace {

// Read in both directions: name to code by statusCodeFromText, code to name by statusCodeName.
// Names match case-sensitively.
const std::pair<const char*, grpc::StatusCode> kCodes[] = {
    {"OK", grpc::StatusCode::OK},
    {"CANCELLED", grpc::StatusCode::CANCELLED},
    {"UNKNOWN", grpc::StatusCode::UNKNOWN},
    {"INVALID_ARGUMENT", grpc::StatusCode::INVALID_ARGUMENT},
    {"DEADLINE_EXCEEDED", grpc::StatusCode::DEADLINE_EXCEEDED},
    {"NOT_FOUND", grpc::StatusCode::NOT_FOUND},
    {"ALREADY_EXISTS", grpc::StatusCode::ALREADY_EXISTS},
    {"PERMISSION_DENIED", grpc::StatusCode::PERMISSION_DENIED},
    {"RESOURCE_EXHAUSTED", grpc::StatusCode::RESOURCE_EXHAUSTED},
    {"FAILED_PRECONDITION", grpc::StatusCode::FAILED_PRECONDITION},
    {"ABORTED", grpc::StatusCode::ABORTED},
    {"OUT_OF_RANGE", grpc::StatusCode::OUT_OF_RANGE},
    {"UNIMPLEMENTED", grpc::StatusCode::UNIMPLEMENTED},
    {"INTERNAL", grpc::StatusCode::INTERNAL},
    {"UNAVAILABLE", grpc::StatusCode::UNAVAILABLE},
    {"DATA_LOSS", grpc::StatusCode::DATA_LOSS},
    {"UNAUTHENTICATED", grpc::StatusCode::UNAUTHENTICATED},
};

// Unknown text, and the empty text of a missing action, gives None, which makes the whole decision
// test false.
FaultDecision::Action actionFromText(const QString& text)
{
    using A = FaultDecision::Action;
    if (text == "fail")
        return A::Fail;
    if (text == "hang")
        return A::Hang;
    if (text == "delay")
        return A::Delay;
    if (text == "crash")
        return A::Crash;
    if (text == "end")
        return A::End;
    if (text == "ignore")
        return A::Ignore;
    if (text == "die")
        return A::Die;
    return A::None;
}

} // namespace

QString FaultDecision::actionName() const
{
    switch (action) {
    case Action::None:
        return "none";
    case Action::Fail:
        return "fail";
    case Action::Hang:
        return "hang";
    case Action::Delay:
        return "delay";
    case Action::Crash:
        return "crash";
    case Action::End:
        return "end";
    case Action::Ignore:
        return "ignore";
    case Action::Die:
        return "die";
    }
    return "none";
}

// Takes a number from 0 to 16 or a name from kCodes: "5" and "NOT_FOUND" give the same code, while
// "17" matches neither and yields the fallback.
grpc::StatusCode statusCodeFromText(const QString& text, grpc::StatusCode fallback)
{
    bool isNumber = false;
    const int number = text.toInt(&isNumber);
    if (isNumber && number >= 0 && number <= 16)
        return static_cast<grpc::StatusCode>(number);
    for (const auto& [name, code] : kCodes)
        if (text == QLatin1String(name))
            return code;
    return fallback;
}

QString statusCodeName(grpc::StatusCode code)
{
    for (const auto& [name, value] : kCodes)
        if (value == code)
            return QString::fromLatin1(name);
    // A code outside the table is still shown, as its number.
    return QString::number(static_cast<int>(code));
}

FaultDecision decisionFromJson(const QJsonObject& fault, const std::string& id)
{
    FaultDecision decision;
    decision.id = id;
    decision.action = actionFromText(fault.value("action").toString());
    // The code may be a JSON number or a string; a number goes through text so that both forms
    // share one range check. Without either, the default UNAVAILABLE stays.
    const QJsonValue code = fault.value("code");
    if (code.isDouble())
        decision.code = statusCodeFromText(QString::number(code.toInt()), decision.code);
    else if (code.isString())
        decision.code = statusCodeFromText(code.toString(), decision.code);
    if (fault.contains("message"))
        decision.message = fault.value("message").toString().toStdString();
    decision.delayMs = fault.value("delay_ms").toInt(0);
    if (fault.contains("how"))
        decision.how = fault.value("how").toString().toStdString();
    decision.exitCode = fault.value("exit_code").toInt(decision.exitCode);
    // A stream that ends without a stated code ends normally, not with the UNAVAILABLE default
    // meant for failures.
    if (decision.action == FaultDecision::Action::End && !fault.contains("code"))
        decision.code = grpc::StatusCode::OK;
    return decision;
}

FaultInjector::FaultInjector(const Scenario& scenario, std::string service)
    : _scenario(scenario)
    , _service(std::move(service))
{
}

// Entries with the same id share one counter. Without an id the position serves, such as "#2", so
// inserting an entry ahead of it in a running scenario moves it to another counter.
std::string FaultInjector::keyOf(const QJsonObject& fault, int index)
{
    if (fault.contains("id"))
        return fault.value("id").toVariant().toString().toStdString();
    return "#" + std::to_string(index);
}

// A missing service or port_path matches everything; the method must be equal.
bool FaultInjector::matches(const QJsonObject& fault, const std::string& method, const std::string& portPath) const
{
    const QString service = fault.value("service").toString("*");
    if (service != "*" && service.toStdString() != _service)
        return false;
    if (fault.value("method").toString().toStdString() != method)
        return false;
    if (fault.contains("port_path") && fault.value("port_path").toString().toStdString() != portPath)
        return false;
    return true;
}

FaultDecision FaultInjector::onCall(const std::string& method, const std::string& portPath)
{
    const QJsonArray faults = _scenario.load().value("faults").toArray();
    // Taken after the file is read, so the lock covers the counters but not the disk access.
    std::lock_guard<std::mutex> lock(_mutex);
    FaultDecision chosen;
    for (int i = 0; i < faults.size(); ++i) {
        const QJsonObject fault = faults.at(i).toObject();
        if (fault.value("action").toString() == "end" || !matches(fault, method, portPath))
            continue;
        const std::string key = keyOf(fault, i);
        const int count = ++_counts[key];
        const int skip = fault.value("skip").toInt(0);
        const int times = fault.value("times").toInt(-1);
        // With skip 1 and times 2, call 1 passes, calls 2 and 3 get the fault, and call 4 passes
        // again. A negative times sets no upper limit.
        const bool applies = count > skip && (times < 0 || count <= skip + times);
        // Every matching fault counts the call; the first that applies wins.
        if (applies && !chosen)
            chosen = decisionFromJson(fault, key);
    }
    return chosen;
}

std::optional<FaultDecision> FaultInjector::streamEnd(const std::string& method, const std::string& portPath,
                                                      int eventsSent, qint64 openForMs)
{
    const QJsonArray faults = _scenario.load().value("faults").toArray();
    std::lock_guard<std::mutex> lock(_mutex);
    for (int i = 0; i < faults.size(); ++i) {
        const QJsonObject fault = faults.at(i).toObject();
        if (fault.value("action").toString() != "end" || !matches(fault, method, portPath))
            continue;
        // When both after_events and after_ms are given, both must be reached; with neither, the
        // stream ends at the first check.
        if (fault.contains("after_events") && eventsSent < fault.value("after_events").toInt())
            continue;
        if (fault.contains("after_ms") && openForMs < fault.value("after_ms").toInt())
            continue;
        const std::string key = keyOf(fault, i);
        const int times = fault.value("times").toInt(-1);
        // Unlike onCall, this counts only ends that are handed out: with times 1 the first stream
        // finds 0 and ends, the next finds 1 and goes on. Check and increment share one lock, so
        // two streams cannot both take the last use.
        if (times >= 0 && _counts[key] >= times)
            continue;
        ++_counts[key];
        return decisionFromJson(fault, key);
    }
    return std::nullopt;
}

} // namespace sim
