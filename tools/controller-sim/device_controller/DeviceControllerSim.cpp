/*
 * Serves the device controller's calls from a scenario in place of USB hardware. Watch polls: on
 * each tick it computes the whole bus for the current time, compares it with what the stream last
 * announced, and writes the differences. CheckDevicePresence computes the same state once, for a
 * single port. The calls share the time the first Watch opened, from which relative plug times
 * count, and the last scenario that could be read, both guarded by _mutex. Every handler goes
 * through enterCall first, so a fault can answer in its place.
 */
#include "DeviceControllerSim.h"

#include "VirtualBus.h"

#include <QJsonArray>

#include <cstdlib>

namespace sim {
namespace {

// Unset, zero, negative or non-numeric text falls back to 20 ms, since atoi gives 0 for text that
// does not begin with a number; "50ms" gives 50.
int tickMs()
{
    const char* text = std::getenv("VANTREL_SIM_TICK_MS");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : 20;
}

} // namespace

DeviceControllerSim::DeviceControllerSim(SimRuntime& runtime)
    : _runtime(runtime)
{
}

// Gives -1 until a Watch has opened. It locks _mutex, which is not recursive, so the caller must
// not hold it.
qint64 DeviceControllerSim::_watchStart()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _firstWatchMs;
}

QJsonObject DeviceControllerSim::_scenario()
{
    std::optional<QJsonObject> scenario = _runtime.readScenario();
    if (!scenario) {
        // The bus stays as last read: an unreadable file is no unplug.
        std::lock_guard<std::mutex> lock(_mutex);
        // Before the first successful read this is an empty object, which gives a bus without
        // ports.
        return _lastReadable;
    }
    const qint64 origin = _watchStart();
    // Without an origin there is nothing to resolve: the scenario goes back as read, and busAt
    // treats its relative times as still waiting.
    if (origin >= 0 && hasRelativeMoments(*scenario)) {
        const QStringList ports = _runtime.scenario().resolveRelativeMoments(origin);
        if (!ports.isEmpty()) {
            _runtime.journal().write(
                "resolved",
                QJsonObject{{"ports", QJsonArray::fromStringList(ports)}, {"origin", static_cast<double>(origin)}});
            // If this second read fails, the first copy stays in use. Its relative times still
            // come out the same, because busAt adds the same origin to them.
            if (std::optional<QJsonObject> resolved = _runtime.readScenario())
                scenario = std::move(resolved);
        }
    }
    // Locked only now, because _watchStart above takes the same mutex.
    std::lock_guard<std::mutex> lock(_mutex);
    _lastReadable = *scenario;
    return *scenario;
}

// Keeps nothing from the request: the bus comes from the scenario alone, so Watch does not depend
// on an earlier Start.
grpc::Status DeviceControllerSim::Start(grpc::ServerContext* context, const devicecontroller::Device* request,
                                        google::protobuf::Empty*)
{
    if (auto status = _runtime.enterCall(context, "Start", *request))
        return *status;
    _runtime.log().write("Start: product " + request->device_type() + ", mode " + request->device_mode());
    return grpc::Status::OK;
}

// Stays in its loop until the client cancels, the process stops, a write fails or a fault ends the
// stream; each of these is journaled as a stream-end.
grpc::Status DeviceControllerSim::Watch(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                        grpc::ServerWriter<devicecontroller::DetectedDevice>* writer)
{
    if (auto status = _runtime.enterCall(context, "Watch", *request))
        return *status;
    const qint64 openedAt = nowMs();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Only the first stream sets the origin. With one Watch opened at 1000 and another at
        // 5000, a plug_after_ms of 300 means 1300 for both.
        if (_firstWatchMs < 0)
            _firstWatchMs = openedAt;
    }
    const int tick = tickMs();
    BusState announced;
    int eventsSent = 0;
    for (;;) {
        if (context->IsCancelled()) {
            _runtime.journal().write("stream-end", QJsonObject{{"method", "Watch"}, {"code", "CANCELLED"}});
            return grpc::Status(grpc::StatusCode::CANCELLED, "watch cancelled");
        }
        if (_runtime.stopping()) {
            _runtime.journal().write("stream-end", QJsonObject{{"method", "Watch"}, {"code", "UNAVAILABLE"}});
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "device controller is shutting down");
        }
        const BusState bus = busAt(_scenario(), nowMs(), _watchStart());
        for (const auto& detected : busEvents(announced, bus)) {
            // Write returns false once the stream is broken, so later events could not reach the
            // reader either.
            if (!writer->Write(detected)) {
                _runtime.journal().write("stream-end", QJsonObject{{"method", "Watch"}, {"code", "write-failed"}});
                return grpc::Status(grpc::StatusCode::CANCELLED, "watch reader gone");
            }
            ++eventsSent;
            _runtime.journal().write("sent", QJsonObject{{"method", "Watch"}, {"message", messageToJson(detected)}});
        }
        // The next tick compares with this state, so only what differs between two looks is
        // announced: a plug at 1005 undone at 1015 goes unseen by ticks at 1000 and 1020.
        announced = bus;
        // Asked once per tick, after the whole batch: three events at the first tick take the
        // count from 0 straight to 3. The elapsed time is that of this stream, not of the first
        // Watch.
        if (auto end = _runtime.faults().streamEnd("Watch", {}, eventsSent, nowMs() - openedAt)) {
            _runtime.journal().write("stream-end",
                                     QJsonObject{{"method", "Watch"},
                                                 {"code", statusCodeName(end->code)},
                                                 {"fault_id", QString::fromStdString(end->id)}});
            if (end->code == grpc::StatusCode::OK)
                return grpc::Status::OK;
            return grpc::Status(end->code, end->message);
        }
        // The result can be ignored, since the top of the loop checks for cancellation and
        // stopping again.
        _runtime.sleepFor(context, tick);
    }
}

// A port that is not on the bus is no error: both flags keep their default of false and the call
// answers OK. An invalid device counts as present.
grpc::Status DeviceControllerSim::CheckDevicePresence(grpc::ServerContext* context,
                                                      const servicemessages::DeviceLocationInfo* request,
                                                      devicecontroller::CheckDevicePresenceResponse* response)
{
    if (auto status = _runtime.enterCall(context, "CheckDevicePresence", *request, request->port_path()))
        return *status;
    const BusState bus = busAt(_scenario(), nowMs(), _watchStart());
    const auto port = bus.find(request->port_path());
    if (port != bus.end()) {
        response->set_device_is_present(port->second.device != PortState::Device::None);
        response->set_testbed_is_present(port->second.testbed);
    }
    _runtime.journal().write("reply",
                             QJsonObject{{"method", "CheckDevicePresence"},
                                         {"port_path", QString::fromStdString(request->port_path())},
                                         {"reply", messageToJson(*response)}});
    return grpc::Status::OK;
}

// Only logs the outcome; the device stays on the bus until the scenario removes it.
grpc::Status DeviceControllerSim::HandleFinishedDevice(grpc::ServerContext* context,
                                                       const devicecontroller::FinishedDeviceInfo* request,
                                                       google::protobuf::Empty*)
{
    const std::string portPath = request->device_location_info().port_path();
    if (auto status = _runtime.enterCall(context, "HandleFinishedDevice", *request, portPath))
        return *status;
    _runtime.log().write("finished device at " + portPath + (request->success() ? ": passed" : ": failed"));
    return grpc::Status::OK;
}

grpc::Status DeviceControllerSim::Shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                           google::protobuf::Empty*)
{
    if (auto status = _runtime.enterCall(context, "Shutdown", *request))
        return *status;
    // Asks run() to finish instead of ending the process here, so this call can still return its
    // answer.
    _runtime.requestExit("shutdown");
    return grpc::Status::OK;
}

} // namespace sim
