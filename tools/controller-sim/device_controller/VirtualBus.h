#pragma once

#include "device_controller.pb.h"

#include <QJsonObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One port of the simulated USB bus as it is at a given moment.
struct PortState {
    enum class Device { None, Valid, Invalid };
    std::string portPath;
    quint32 busNumber = 0;
    quint32 deviceAddress = 0;
    Device device = Device::None;
    bool testbed = false;
    std::string deviceType;

    bool operator==(const PortState& other) const;
};

using BusState = std::map<std::string, PortState>;

// The bus described by the scenario's "bus" section at `now` (ms since the
// epoch). Ports with relative plug times count from `watchStartMs`, the
// moment the first Watch stream of this process opened (-1: not yet).
BusState busAt(const QJsonObject& scenario, qint64 now, qint64 watchStartMs);

// Whether a device is at the port at `now`, as a process that never opened a
// Watch sees it: no value for a port the bus does not list, or whose plug
// times still count from a device controller's first Watch.
std::optional<bool> deviceAt(const QJsonObject& scenario, const std::string& portPath, qint64 now);

// The events a device controller announces for the change from one bus state
// to the next: unplugs before plugs, testbeds before devices.
std::vector<devicecontroller::DetectedDevice> busEvents(const BusState& before, const BusState& after);

} // namespace sim
