// The device controller's plug events: the message off the wire, its location
// and device-type text read as the client and the manager read them, and the
// port numbering that a new port path gets, stored and loaded again.
// Rejecting: the message does not parse, or it names no known device type or
// no port path.
#include "clients/UsbDeviceLocationMessage.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/common/UsbDeviceLocation.h"
#include "core/shell/PortMapping.h"
#include "tests/fuzz/FuzzSupport.h"

#include "device_controller.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::silenceQtMessages();
        return true;
    }();
    (void)ready;

    devicecontroller::DetectedDevice device;
    const bool parsed = device.ParseFromArray(data, int(size));
    fuzz::checkAccepted(parsed, "the message does not parse");
    if (!parsed)
        return 0;
    const clients::UsbDeviceLocation location = clients::fromDeviceLocationInfo(device.device_location_info());
    const QString specifiedDevType = QString::fromStdString(device.specified_device_type());
    (void)location.toString();

    // A text that is no key names no device; a key names exactly one.
    const auto type = core::deviceTypeFromKey(specifiedDevType);
    fuzz::checkAccepted(type != core::FlashingManager::DeviceType::NoDevice && !location.portPath.isEmpty(),
                        "no known device type or no port path",
                        specifiedDevType + QLatin1Char(' ') + location.portPath);
    if (type != core::FlashingManager::DeviceType::NoDevice)
        fuzz::check(core::deviceTypeFromKey(core::deviceTypeToKey(type)) == type,
                    "a device key that does not round-trip", specifiedDevType);

    // The location goes back to the controllers unchanged but for what UTF-8
    // cannot carry.
    const clients::UsbDeviceLocation back = clients::fromDeviceLocationInfo(clients::toDeviceLocationInfo(location));
    fuzz::check(back == location && back.busNumber == location.busNumber && back.devAddress == location.devAddress,
                "a location that does not survive the wire", location.toString());

    // A new port path gets the next number; stored and loaded, the mapping
    // is the same.
    core::PortMapping mapping;
    clients::UsbDeviceLocation other;
    other.portPath = QStringLiteral("1-1");
    other.busNumber = 1;
    other.devAddress = 2;
    mapping.insert(other, 1);
    if (!mapping.contains(location)) {
        const quint32 number = core::nextPortNumber(mapping);
        fuzz::check(number == 2, "the next port number", QString::number(number));
        mapping.insert(location, number);
    }
    // A port path holding ";" has no stored form: such an entry is skipped
    // when loaded, and the port just gets a new number.
    if (location.portPath.contains(QLatin1Char(';')))
        mapping.remove(location);
    const core::PortMapping loaded = core::portMappingFromVariantMap(core::portMappingToVariantMap(mapping));
    fuzz::check(loaded == mapping, "a mapping that does not survive its stored form", location.toString());
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        fuzz::check(it.key().busNumber == mapping.constFind(it.key()).key().busNumber
                        && it.key().devAddress == mapping.constFind(it.key()).key().devAddress,
                    "a stored location lost its bus or address", it.key().toString());
    return 0;
}
