#include "SimRuntime.h"

#include <QJsonArray>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace sim {
namespace {

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

std::vector<std::string> argumentsOf(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

void appendTexts(std::vector<std::string>& list, const QJsonValue& value)
{
    if (value.isString())
        list.push_back(value.toString().toStdString());
    for (const QJsonValue& item : value.toArray())
        list.push_back(item.toString().toStdString());
}

int envInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// The calls whose handler runs or whose answer is still on its way: gRPC
// calls the second hook once the handler's answer has been sent.
class CallsInProgress final : public grpc::Server::GlobalCallbacks
{
public:
    void PreSynchronousRequest(grpc::ServerContext*) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_count;
    }
    void PostSynchronousRequest(grpc::ServerContext*) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        --_count;
        _changed.notify_all();
    }
    // False when calls were still in progress at the deadline.
    bool waitUntilNone(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_until(lock, deadline, [this] { return _count == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _count = 0;
};

// Never destroyed: gRPC's threads may still report a call while the process
// ends.
CallsInProgress& callsInProgress()
{
    static CallsInProgress* const calls = [] {
        auto* created = new CallsInProgress;
        grpc::Server::SetGlobalCallbacks(created);
        return created;
    }();
    return *calls;
}

QJsonArray toJsonArray(const std::vector<std::string>& list)
{
    QJsonArray array;
    for (const auto& item : list)
        array.append(QString::fromStdString(item));
    return array;
}

} // namespace

SimRuntime::SimRuntime(std::string service, int argc, char** argv)
    : _service(std::move(service))
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    const std::vector<std::string> arguments = argumentsOf(argc, argv);
    std::string scenarioPath = scenarioFromArguments(arguments);
    if (scenarioPath.empty() && std::getenv("VANTREL_SIM_SCENARIO"))
        scenarioPath = std::getenv("VANTREL_SIM_SCENARIO");
    _scenario = std::make_unique<Scenario>(scenarioPath);

    // The scenario may name the option texts of an unusual runtime.json.
    OptionTexts texts = optionTextsFromEnvironment();
    const ScenarioRead atLaunch = _scenario->read();
    const QJsonObject cli = atLaunch.data.value("cli").toObject();
    appendTexts(texts.channel, cli.value("channel"));
    appendTexts(texts.logFile, cli.value("logfile"));
    appendTexts(texts.parent, cli.value("parent"));
    _options = parseSimOptions(arguments, texts);
    _options.scenario = scenarioPath;

    _journal = std::make_unique<Journal>(_scenario->journalPath(), _service);
    _journal->setChannel(_options.channel);
    _log = std::make_unique<LogFile>(_options.logFile);
    _faults = std::make_unique<FaultInjector>(*_scenario, _service);
    _parentPid = std::atol(_options.parent.c_str());

    _journal->write("launch",
                    QJsonObject{
                        {"argv", toJsonArray(arguments)},
                        {"ignored", toJsonArray(_options.ignored)},
                        {"logfile", QString::fromStdString(_options.logFile)},
                        {"parent", QString::fromStdString(_options.parent)},
                        {"scenario", QString::fromStdString(_options.scenario)},
                        {"ppid", static_cast<qint64>(::getppid())},
                    });
    _log->write(_service + " simulator started, channel " + _options.channel + ", parent " + _options.parent);
    // Said only now that the journal and the log exist.
    _noteScenarioRead(atLaunch);
}

std::optional<QJsonObject> SimRuntime::readScenario()
{
    ScenarioRead read = _scenario->read();
    if (!_noteScenarioRead(read))
        return std::nullopt;
    return std::move(read.data);
}

bool SimRuntime::_noteScenarioRead(const ScenarioRead& read)
{
    std::lock_guard<std::mutex> lock(_scenarioMutex);
    if (read.readable()) {
        _scenarioProblem.clear();
        return true;
    }
    if (read.problem != _scenarioProblem) {
        _scenarioProblem = read.problem;
        const std::string text = "scenario unreadable: " + _scenario->file() + " " + read.problem;
        std::cerr << text << std::endl;
        _log->write(text);
        _journal->write("scenario-unreadable",
                        QJsonObject{{"path", QString::fromStdString(_scenario->file())},
                                    {"reason", QString::fromStdString(read.problem)}});
    }
    return false;
}

SimRuntime::~SimRuntime() = default;

bool SimRuntime::_parentAlive() const
{
    if (_parentPid <= 0)
        return true;
    // EPERM: the process exists but belongs to someone else (we run elevated
    // or it does); only a missing process counts as gone.
    return ::kill(static_cast<pid_t>(_parentPid), 0) == 0 || errno == EPERM;
}

void SimRuntime::_watchSignals()
{
    const sigset_t set = terminationSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        const std::lock_guard<std::mutex> handling(_signalMutex);
        if (_ended.load())
            return;
        const FaultDecision decision = _faults->onCall("@sigterm", {});
        const QString name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        _journal->write("signal", QJsonObject{{"signal", name}, {"fault", decision.actionName()}});
        if (decision.action == FaultDecision::Action::Ignore) {
            _log->write("ignoring " + name.toStdString());
            continue;
        }
        if (decision.action == FaultDecision::Action::Die) {
            // Die of the signal itself, as a program without a handler would.
            std::signal(signal, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            ::raise(signal);
            std::_Exit(128 + signal);
        }
        requestExit(name == "SIGTERM" ? "sigterm" : name.toLower().toStdString(), 0);
        return;
    }
}

void SimRuntime::requestExit(const std::string& reason, int code)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping.load())
            return;
        _exitReason = reason;
        _exitCode = code;
        _stopping.store(true);
    }
    _exitRequested.notify_all();
}

void SimRuntime::_crash(const FaultDecision& decision)
{
    _log->write("crashing (" + decision.how + ")");
    if (decision.how == "sigkill")
        ::raise(SIGKILL);
    if (decision.how == "exit")
        std::_Exit(decision.exitCode);
    std::abort();
}

bool SimRuntime::sleepFor(grpc::ServerContext* context, int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping() || (context && context->IsCancelled()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
    }
    return true;
}

std::optional<grpc::Status> SimRuntime::enterCall(grpc::ServerContext* context, const std::string& method,
                                                  const google::protobuf::Message& request, const std::string& portPath)
{
    const FaultDecision decision = _faults->onCall(method, portPath);
    QJsonObject fields{{"method", QString::fromStdString(method)}, {"request", messageToJson(request)}};
    if (decision) {
        fields.insert("fault", decision.actionName());
        if (!decision.id.empty())
            fields.insert("fault_id", QString::fromStdString(decision.id));
    }
    if (!portPath.empty())
        fields.insert("port_path", QString::fromStdString(portPath));
    // What the caller left the call: one that arrives with nothing left was
    // given up on before it was sent.
    if (context && context->deadline() != std::chrono::system_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(context->deadline()
                                                                                - std::chrono::system_clock::now());
        fields.insert("deadline_ms", static_cast<qint64>(left.count()));
    }
    _journal->write("call", fields);

    using A = FaultDecision::Action;
    switch (decision.action) {
    case A::Fail:
        return grpc::Status(decision.code, decision.message);
    case A::Hang:
        // Held until the caller gives up or the process ends.
        while (sleepFor(context, 1000)) { }
        return grpc::Status(grpc::StatusCode::CANCELLED, "hung call released");
    case A::Delay:
        if (!sleepFor(context, decision.delayMs))
            return grpc::Status(grpc::StatusCode::CANCELLED, "delayed call released");
        return std::nullopt;
    case A::Crash:
        _crash(decision);
    default:
        return std::nullopt;
    }
}

int SimRuntime::run(grpc::Service& service)
{
    std::thread(&SimRuntime::_watchSignals, this).detach();
    // Before any server exists, as gRPC requires.
    CallsInProgress& calls = callsInProgress();

    const FaultDecision launchFault = _faults->onCall("@launch", {});
    if (launchFault.action == FaultDecision::Action::Crash) {
        _journal->write("exit", QJsonObject{{"reason", "crash"}, {"fault", "crash"}});
        _crash(launchFault);
    }
    if (launchFault.action == FaultDecision::Action::Delay) {
        _journal->write("bind-delay", QJsonObject{{"delay_ms", launchFault.delayMs}});
        sleepFor(nullptr, launchFault.delayMs);
    }

    std::string address = _options.channel.empty() ? std::string("127.0.0.1:0") : _options.channel;
    int port = 0;
    grpc::ServerBuilder builder;
    // Two simulators must never share a port: the second one has to fail.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0) {
        _journal->write("bind-failed", QJsonObject{{"address", QString::fromStdString(address)}});
        _log->write("cannot listen on " + address);
        std::cerr << "cannot listen on " << address << std::endl;
        return 2;
    }
    if (address.size() > 2 && address.compare(address.size() - 2, 2, ":0") == 0) {
        address = address.substr(0, address.size() - 1) + std::to_string(port);
        _journal->setChannel(address);
    }
    _journal->write("listening", QJsonObject{{"address", QString::fromStdString(address)}, {"port", port}});
    _log->write("listening on " + address + " (port " + std::to_string(port) + ")");
    std::cout << "listening on " << address << " port " << port << std::endl;

    const int checkMs = std::max(10, envInt("VANTREL_SIM_PARENT_CHECK_MS", 1000));
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopping.load()) {
            _exitRequested.wait_for(lock, std::chrono::milliseconds(checkMs));
            if (_stopping.load())
                break;
            if (!_parentAlive()) {
                lock.unlock();
                requestExit("parent-gone", 0);
                lock.lock();
            }
        }
    }

    std::string reason;
    int code = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reason = _exitReason;
        code = _exitCode;
    }
    _log->write("exiting: " + reason);
    // A handler stuck somewhere we do not control must not keep the process.
    std::thread([code] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::_Exit(code);
    }).detach();
    // The calls in progress end on the exit request (streams, held and
    // delayed calls) and get their answers out. Then nothing is left to
    // answer: the shutdown is immediate, since a graceful one would wait for
    // every client to close its idle connection, which a client that keeps
    // its channel never does.
    const int answerGraceMs = std::max(0, envInt("VANTREL_SIM_ANSWER_GRACE_MS", 500));
    if (!calls.waitUntilNone(std::chrono::steady_clock::now() + std::chrono::milliseconds(answerGraceMs)))
        _log->write("calls still in progress after " + std::to_string(answerGraceMs) + " ms are cut off");
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    // The signal watcher is detached and a SIGTERM can still wake it (the
    // launcher's stop after a Shutdown call): the process ends here, so that
    // this object outlives the watcher instead of being destroyed under it,
    // and only once no signal is being handled, so that exit's clean-up
    // never runs under the watcher's journal write.
    {
        const std::lock_guard<std::mutex> handling(_signalMutex);
        _journal->write("exit", QJsonObject{{"reason", QString::fromStdString(reason)}, {"code", code}});
        _ended.store(true);
    }
    std::exit(code);
}

} // namespace sim
