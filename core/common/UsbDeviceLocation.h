#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

#include <limits>

namespace clients {

// Where a USB device sits. Identity is the port path alone: a device that
// re-enumerates on the same port is the same location.
struct UsbDeviceLocation {
    QString portPath;
    quint32 busNumber = std::numeric_limits<quint32>::max();
    quint32 devAddress = std::numeric_limits<quint32>::max();

    QString toString() const;
};

inline bool operator==(const UsbDeviceLocation& left, const UsbDeviceLocation& right)
{
    return left.portPath == right.portPath;
}

inline bool operator!=(const UsbDeviceLocation& left, const UsbDeviceLocation& right)
{
    return !(left == right);
}

inline uint qHash(const UsbDeviceLocation& location, uint seed = 0)
{
    return qHash(location.portPath, seed);
}

// For queued signals; safe to call more than once.
void registerUsbDeviceLocationMetaType();

} // namespace clients

Q_DECLARE_METATYPE(clients::UsbDeviceLocation)
