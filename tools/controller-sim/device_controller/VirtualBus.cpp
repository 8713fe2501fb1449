/*
 * Works out from the scenario's JSON what is plugged in at a given moment, and which events lead
 * from one such state to the next. Nothing is remembered between calls: the time and the origin of
 * relative times are passed in, so equal arguments give equal results. busAt builds the whole bus
 * and deviceAt answers for one port without an origin, both by way of presentAt. busEvents then
 * compares two states built by busAt.
 */
#include "VirtualBus.h"

#include <algorithm>
#include <optional>

namespace sim {
namespace {

using devicecontroller::DetectedDevice;

// Any text other than these three words means no device, which is how a port can hold a testbed
// alone.
PortState::Device deviceFromText(const QString& text)
{
    if (text == "valid" || text == "device")
        return PortState::Device::Valid;
    if (text == "invalid")
        return PortState::Device::Invalid;
    return PortState::Device::None;
}

// The absolute key wins when both are there. No value means either that neither key exists or that
// the time waits for a Watch; waitsForWatch tells the two apart. It is only ever set to true, so
// the caller has to start it at false. With a Watch opened at 1000, a relative 500 gives 1500.
std::optional<qint64> momentOf(const QJsonObject& port, const char* absoluteKey, const char* relativeKey,
                               qint64 watchStartMs, bool* waitsForWatch)
{
    // A value that is not a number reads as 0, a moment long past, and not as a missing key.
    if (port.contains(absoluteKey))
        return static_cast<qint64>(port.value(absoluteKey).toDouble());
    if (port.contains(relativeKey)) {
        if (watchStartMs < 0) {
            *waitsForWatch = true;
            return std::nullopt;
        }
        return watchStartMs + static_cast<qint64>(port.value(relativeKey).toDouble());
    }
    return std::nullopt;
}

// The latest change that is not after `now` decides. With a plug at 100 and an unplug at 200, the
// port is empty at 99, taken from 100 to 199 and empty again from 200.
bool presentAt(const QJsonObject& port, qint64 now, qint64 watchStartMs)
{
    bool plugWaits = false;
    bool unplugWaits = false;
    const auto plugAt = momentOf(port, "plug_at", "plug_after_ms", watchStartMs, &plugWaits);
    const auto unplugAt = momentOf(port, "unplug_at", "unplug_after_ms", watchStartMs, &unplugWaits);
    // A port with a plug time starts out empty, whatever "present" says.
    bool present = (plugAt || plugWaits) ? false : port.value("present").toBool(true);
    std::vector<std::pair<qint64, bool>> changes;
    if (plugAt)
        changes.emplace_back(*plugAt, true);
    // An unplug that still waits for a Watch adds no change, so it cannot empty the port yet.
    if (unplugAt)
        changes.emplace_back(*unplugAt, false);
    // Sorting lets the unplug come first: with an unplug at 100 and a plug at 200 the port ends up
    // taken. At equal times false sorts before true, so the plug is applied last and wins.
    std::sort(changes.begin(), changes.end());
    for (const auto& [moment, plugged] : changes)
        if (moment <= now)
            present = plugged;
    return present;
}

DetectedDevice event(DetectedDevice::ActionType action, const PortState& port)
{
    DetectedDevice detected;
    detected.set_action(action);
    auto* location = detected.mutable_device_location_info();
    location->set_bus_number(port.busNumber);
    location->set_device_address(port.deviceAddress);
    location->set_port_path(port.portPath);
    // Only the plug of a valid device carries a type; the other events leave the field unset.
    if (action == DetectedDevice::DEVICE_PLUG)
        detected.set_specified_device_type(port.deviceType);
    return detected;
}

} // namespace

// busEvents skips a port whose two states are equal, so a new field that should lead to an event
// has to be compared here too.
bool PortState::operator==(const PortState& other) const
{
    return portPath == other.portPath && busNumber == other.busNumber && deviceAddress == other.deviceAddress
        && device == other.device && testbed == other.testbed && deviceType == other.deviceType;
}

BusState busAt(const QJsonObject& scenario, qint64 now, qint64 watchStartMs)
{
    BusState bus;
    // A missing or mistyped section turns into an empty object, and so into an empty bus.
    const QJsonObject ports = scenario.value("bus").toObject().value("ports").toObject();
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        const QJsonObject port = it.value().toObject();
        if (!presentAt(port, now, watchStartMs))
            continue;
        PortState state;
        state.portPath = it.key().toStdString();
        state.busNumber = static_cast<quint32>(port.value("bus_number").toDouble(1));
        state.deviceAddress = static_cast<quint32>(port.value("device_address").toDouble(1));
        state.device = deviceFromText(port.value("device").toString("valid"));
        state.testbed = port.value("testbed").toBool(false);
        state.deviceType = port.value("device_type").toString().toStdString();
        // A port with neither device nor testbed is left out, which makes it the same as an
        // unplugged one to callers.
        if (state.device == PortState::Device::None && !state.testbed)
            continue;
        bus.emplace(state.portPath, state);
    }
    return bus;
}

std::optional<bool> deviceAt(const QJsonObject& scenario, const std::string& portPath, qint64 now)
{
    const QJsonObject ports = scenario.value("bus").toObject().value("ports").toObject();
    const QString key = QString::fromStdString(portPath);
    if (!ports.contains(key))
        return std::nullopt;
    const QJsonObject port = ports.value(key).toObject();
    // With relative times ruled out, presentAt never needs an origin, so -1 can be passed below.
    if (port.contains("plug_after_ms") || port.contains("unplug_after_ms"))
        return std::nullopt;
    // A testbed alone gives false, not a missing value; an invalid device gives true.
    return presentAt(port, now, -1)
        && deviceFromText(port.value("device").toString("valid")) != PortState::Device::None;
}

std::vector<DetectedDevice> busEvents(const BusState& before, const BusState& after)
{
    // Stands in for a port missing on one side, so that appearing and vanishing go through the
    // same comparisons as a change in place.
    static const PortState empty;
    std::vector<DetectedDevice> unplugs;
    std::vector<DetectedDevice> plugs;
    std::vector<std::string> paths;
    for (const auto& [path, port] : before)
        paths.push_back(path);
    for (const auto& [path, port] : after)
        if (!before.count(path))
            paths.push_back(path);
    std::sort(paths.begin(), paths.end());

    for (const std::string& path : paths) {
        const auto was = before.find(path);
        const auto now = after.find(path);
        const PortState& old = was == before.end() ? empty : was->second;
        const PortState& cur = now == after.end() ? empty : now->second;
        if (old == cur)
            continue;
        // Events carry the location the device had when it was seen.
        if (old.testbed && !cur.testbed)
            unplugs.push_back(event(DetectedDevice::UNPLUG, old));
        // A port that loses its testbed and its device together gives two UNPLUG events with the
        // same location.
        if (old.device != PortState::Device::None && cur.device == PortState::Device::None)
            unplugs.push_back(event(DetectedDevice::UNPLUG, old));
        if (cur.testbed && !old.testbed)
            plugs.push_back(event(DetectedDevice::TESTBED_PLUG, cur));
        // A device present in both states is announced again when its type or location differs:
        // going from address 5 to 6 gives a plug with no unplug before it.
        const bool deviceChanged = cur.device != old.device || cur.deviceType != old.deviceType
            || cur.busNumber != old.busNumber || cur.deviceAddress != old.deviceAddress;
        if (cur.device != PortState::Device::None && deviceChanged) {
            plugs.push_back(event(cur.device == PortState::Device::Valid ? DetectedDevice::DEVICE_PLUG
                                                                         : DetectedDevice::INVALID_PLUG,
                                  cur));
        }
    }
    // Unplugs of all ports go first: a device moved from 1-2 to 1-1 leaves 1-2 before it appears
    // at 1-1, although 1-1 sorts first. Testbed before device holds within one port.
    unplugs.insert(unplugs.end(), plugs.begin(), plugs.end());
    return unplugs;
}

} // namespace sim
