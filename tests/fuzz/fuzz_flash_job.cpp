// A flash job from Start to Shutdown, through the real flash-controller
// client on a loopback channel and the monitor that reports the device's
// result. The input is the controller: its answer to Start, its GetStatus
// sequence (task, progress, stage, job state, or a failed call), the end of
// the job, its GetResultInfo (task, result string, error description, or a
// failed call) and its answer to Shutdown. One monitor sees one or two jobs,
// as the monitor of a port does.
// Properties: every job releases its client with exactly one result; a job
// that the controller reported FAILED never gives a success; one result
// string (with the job's work mode and end) always gives one type.
// Rejecting: a job's result did not come from its ended status and the
// controller's result (the client failed on the way there).
#include "clients/impl/FlashControllerClientImpl.h"
#include "core/common/FlashingResult.h"
#include "core/common/TestResult.h"
#include "core/sessions/impl/FlasherMonitorImpl.h"
#include "core/sessions/impl/FlashingResultValidator.h"
#include "core/sessions/impl/TestsResultFilterDummy.h"
#include "tests/fuzz/FuzzSupport.h"

#include "flash_controller.grpc.pb.h"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <google/protobuf/stubs/logging.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Client = clients::FlashControllerClient;
using ControllerStatus = flashcontroller::FlashControllerStatus;
using ResType = core::FlashingResultType::ResType;

struct StatusStep {
    grpc::Status status;
    ControllerStatus reply;
};

// What the controller answers in one job.
struct JobScript {
    grpc::Status start;
    // In order; the last one repeats.
    std::deque<StatusStep> statuses;
    grpc::Status resultStatus;
    flashcontroller::ResultInfo result;
    grpc::Status shutdown;
};

// What it answered.
struct Served {
    std::optional<ControllerStatus::JobState> endedState;
    bool resultAnswered = false;
};

bool isEnd(int state)
{
    return state == ControllerStatus::SUCCEED || state == ControllerStatus::FAILED;
}

class ScriptedController final : public flashcontroller::FlashController::Service
{
public:
    void load(JobScript script)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _script = std::move(script);
        _served = Served();
    }
    Served served() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _served;
    }

    grpc::Status Start(grpc::ServerContext*, const flashcontroller::InitialData*, google::protobuf::Empty*) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _script.start;
    }
    grpc::Status GetStatus(grpc::ServerContext*, const google::protobuf::Empty*, ControllerStatus* response) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const StatusStep step = _script.statuses.front();
        if (_script.statuses.size() > 1)
            _script.statuses.pop_front();
        if (!step.status.ok())
            return step.status;
        *response = step.reply;
        if (isEnd(step.reply.job_state()))
            _served.endedState = step.reply.job_state();
        return grpc::Status::OK;
    }
    grpc::Status GetResultInfo(grpc::ServerContext*, const google::protobuf::Empty*,
                               flashcontroller::ResultInfo* response) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_script.resultStatus.ok())
            return _script.resultStatus;
        *response = _script.result;
        _served.resultAnswered = true;
        return grpc::Status::OK;
    }
    grpc::Status Shutdown(grpc::ServerContext*, const google::protobuf::Empty*, google::protobuf::Empty*) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _script.shutdown;
    }

private:
    mutable std::mutex _mutex;
    JobScript _script;
    Served _served;
};

struct Loopback {
    ScriptedController controller;
    std::unique_ptr<grpc::Server> server;
    QString address;
    // Held connected, so that each client's new channel finds the connection
    // made instead of making one.
    std::shared_ptr<grpc::Channel> keeper;
};

// One controller for the whole run; never destroyed, since libFuzzer ends
// the process through exit().
Loopback& loopback()
{
    static Loopback* const instance = [] {
        auto* made = new Loopback;
        int port = 0;
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&made->controller);
        made->server = builder.BuildAndStart();
        fuzz::check(made->server && port != 0, "no loopback controller");
        made->address = QStringLiteral("127.0.0.1:%1").arg(port);
        made->keeper = grpc::CreateChannel(made->address.toStdString(), grpc::InsecureChannelCredentials());
        fuzz::check(made->keeper->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5)),
                    "the loopback controller does not answer");
        return made;
    }();
    return *instance;
}

// Any status but OK: the codes a controller, or its transport, can give.
grpc::Status failure(fuzz::Input& input)
{
    const auto code = static_cast<grpc::StatusCode>(1 + input.byte() % 16);
    return grpc::Status(code, input.chunk(32).toStdString());
}

// A byte that says whether the call fails: one in eight does.
bool fails(fuzz::Input& input)
{
    return input.byte() % 8 == 7;
}

// Task, progress and stage; the job state is the caller's.
ControllerStatus statusFrom(fuzz::Input& input)
{
    ControllerStatus status;
    // Signed, so that values outside the enumeration come too.
    status.set_current_task(static_cast<flashcontroller::Task>(static_cast<int8_t>(input.byte())));
    status.set_task_progress(static_cast<int32_t>(input.number(UINT32_MAX)));
    status.set_task_stage(input.chunk(64).toStdString());
    return status;
}

JobScript scriptFrom(fuzz::Input& input)
{
    JobScript script;
    if (fails(input))
        script.start = failure(input);
    const int steps = input.byte() % 9;
    for (int index = 0; index < steps; ++index) {
        StatusStep step;
        if (fails(input)) {
            step.status = failure(input);
        } else {
            step.reply = statusFrom(input);
            // 5 and 6 lie outside the job states.
            step.reply.set_job_state(static_cast<ControllerStatus::JobState>(input.byte() % 7));
        }
        script.statuses.push_back(step);
    }
    // The job ends at the latest here.
    const auto end = input.byte() % 2 ? ControllerStatus::FAILED : ControllerStatus::SUCCEED;
    StatusStep last{grpc::Status::OK, statusFrom(input)};
    last.reply.set_job_state(end);
    script.statuses.push_back(last);
    if (fails(input)) {
        script.resultStatus = failure(input);
    } else {
        script.result.set_task(static_cast<flashcontroller::Task>(static_cast<int8_t>(input.byte())));
        script.result.set_result(input.chunk(512).toStdString());
        script.result.set_error_description(input.chunk(128).toStdString());
    }
    if (fails(input))
        script.shutdown = failure(input);
    return script;
}

// Runs the event loop until `done` holds; false when the bound passed.
template <typename Done>
bool pumpUntil(Done done, int boundMs)
{
    QTimer wake;
    wake.start(20);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool isSuccess(ResType type)
{
    return type == core::FlashingResultType::AllTestsPassed || type == core::FlashingResultType::FlashingCompleted;
}

// The type each result string has given so far, by work mode and end.
QHash<QString, int>& typesSeen()
{
    static QHash<QString, int> seen;
    return seen;
}

struct Reported {
    core::FlashingResult result;
    // The client's view when the result was reported.
    Client::Status status;
    Client::ResultInfo resultInfo;
};

// Runs one job on the monitor; true when its result came from the job's end.
bool runJob(core::impl::FlasherMonitorImpl& monitor, Client::WorkMode mode, JobScript script)
{
    Loopback& peer = loopback();
    peer.controller.load(std::move(script));

    clients::FlashJobParams params;
    params.workMode = mode;
    params.deviceType = QStringLiteral("Tarn2_DravikZ5H3");
    params.imageFile = QStringLiteral("/images/firmware.img");
    params.location = monitor.usbDeviceLocation();
    params.pollInterval = 0;
    auto client = std::make_unique<clients::impl::FlashControllerClientImpl>(peer.address, params);
    client->setConnectTimeoutMs(5000);
    clients::CallTimings timings;
    timings.callDeadlineMs = 5000;
    timings.statusDeadlineMs = 5000;
    timings.connectSliceMs = 20;
    timings.statusRetryPauseMs = 0;
    client->setCallTimings(timings);

    std::vector<Reported> reports;
    const QMetaObject::Connection reporting
        = QObject::connect(&monitor, &core::FlasherMonitor::finished, [&](const core::FlashingResult& result) {
              // The monitor still holds the client while it reports.
              const Client* current = monitor.client();
              fuzz::check(current != nullptr, "a result reported without its client");
              reports.push_back({result, current->status(), current->resultInfo()});
          });
    Client* const raw = client.get();
    monitor.setClient(std::move(client));
    raw->start();
    const bool released = pumpUntil([&] { return monitor.client() == nullptr; }, 10000);
    fuzz::check(released, "the client was never released");
    // Anything the job still had queued.
    QCoreApplication::processEvents();
    QObject::disconnect(reporting);

    fuzz::check(reports.size() == 1, "a job gave no result or more than one",
                QString::number(static_cast<qulonglong>(reports.size())));
    const Reported& report = reports.front();
    const ResType type = report.result.type;
    const Served served = peer.controller.served();

    // A failed job is never a pass, whatever else it says.
    const bool failedJob = served.endedState == ControllerStatus::FAILED;
    fuzz::check(!(failedJob && isSuccess(type)), "a FAILED job gave a success",
                QString::number(static_cast<int>(type)));
    fuzz::check(isSuccess(type) == (monitor.state() == core::FlasherMonitor::SuccessfullyFinished),
                "the monitor's state disagrees with the result", QString::number(static_cast<int>(type)));
    if (type == core::FlashingResultType::AllTestsPassed) {
        bool allPassed = !report.result.tests.isEmpty();
        for (const QVariant& test : report.result.tests)
            allPassed = allPassed && test.value<core::TestResult>().success;
        fuzz::check(allPassed, "a pass with a failed test or none", report.resultInfo.result);
    }

    const bool fromEnd = isEnd(report.status.currentState);
    if (!fromEnd) {
        // The client failed first: the device failed.
        fuzz::check(type == core::FlashingResultType::ErrorOccurred, "a client failure that is no error",
                    QString::number(static_cast<int>(type)));
        return false;
    }
    fuzz::check(served.endedState.has_value() && served.resultAnswered, "a result the controller never gave");
    fuzz::check((report.status.currentState == Client::JobStateFailed) == failedJob,
                "the job's end changed on the way");

    QHash<QString, int>& seen = typesSeen();
    if (seen.size() > 20000)
        seen.clear();
    const QString key = QStringLiteral("%1 %2 ").arg(mode).arg(report.status.currentState) + report.resultInfo.result;
    const auto earlier = seen.constFind(key);
    if (earlier != seen.constEnd())
        fuzz::check(earlier.value() == static_cast<int>(type), "one result string gave two types", key);
    else
        seen.insert(key, static_cast<int>(type));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::prepareProcess();
        // A controller's text that is not UTF-8 is logged on every send.
        google::protobuf::SetLogHandler(nullptr);
        return true;
    }();
    (void)ready;

    fuzz::Input input(data, size);
    const auto mode = static_cast<Client::WorkMode>(input.byte() % 4);
    const int jobs = 1 + input.byte() % 2;

    clients::UsbDeviceLocation location;
    location.portPath = QStringLiteral("1-1.4");
    location.busNumber = 1;
    location.devAddress = 7;
    core::impl::FlasherMonitorImpl monitor(4, location, std::make_shared<core::impl::TestsResultFilterDummy>(),
                                           std::make_shared<core::impl::AllTestsPassedValidator>());
    bool accepted = true;
    for (int job = 0; job < jobs; ++job)
        accepted = runJob(monitor, mode, scriptFrom(input)) && accepted;
    fuzz::checkAccepted(accepted, "a job's result did not come from its end");
    return 0;
}
