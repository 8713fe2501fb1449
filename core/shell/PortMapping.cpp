#include "core/shell/PortMapping.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace core {
namespace {

QString entryKey(const clients::UsbDeviceLocation& location)
{
    return QStringLiteral("%1;%2;").arg(location.busNumber).arg(location.devAddress) + location.portPath;
}

bool parseEntryKey(const QString& key, clients::UsbDeviceLocation& location)
{
    const QStringList parts = key.split(QLatin1Char(';'));
    if (parts.size() != 3)
        return false;
    bool busOk = false;
    bool addressOk = false;
    location.busNumber = parts.at(0).toUInt(&busOk);
    location.devAddress = parts.at(1).toUInt(&addressOk);
    location.portPath = parts.at(2);
    return busOk && addressOk;
}

// False when the value is no number at all; out-of-range numbers are reported
// through `inRange`.
bool parsePortNumber(const QVariant& value, quint32& number, bool& inRange)
{
    bool ok = false;
    const qlonglong signedValue = value.toLongLong(&ok);
    if (ok) {
        inRange = signedValue >= 1 && signedValue <= qlonglong(kMaxPortNumber);
        number = inRange ? quint32(signedValue) : 0;
        return true;
    }
    value.toULongLong(&ok); // a number beyond the signed range
    inRange = false;
    return ok;
}

} // namespace

quint32 nextPortNumber(const PortMapping& mapping)
{
    quint32 largest = 0;
    for (const quint32 number : mapping)
        largest = std::max(largest, number);
    return largest >= kMaxPortNumber ? 0 : largest + 1;
}

QVariantMap portMappingToVariantMap(const PortMapping& mapping)
{
    QVariantMap stored;
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        stored.insert(entryKey(it.key()), it.value());
    return stored;
}

PortMapping portMappingFromVariantMap(const QVariantMap& stored, const PortMapping& base)
{
    PortMapping mapping = base;
    QHash<quint32, QString> owners; // number -> key of the entry holding it
    for (auto it = base.cbegin(); it != base.cend(); ++it)
        owners.insert(it.value(), entryKey(it.key()));
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        clients::UsbDeviceLocation location;
        quint32 number = 0;
        bool inRange = false;
        if (!parseEntryKey(it.key(), location) || !parsePortNumber(it.value(), number, inRange))
            continue;
        if (!inRange) {
            qWarning() << "Dropping the stored port mapping" << it.key() << "->" << it.value().toString()
                       << ": the port number is out of range";
            continue;
        }
        // A later entry for the same port path replaces the earlier one and
        // frees its number; any other holder of the number keeps it.
        const auto previous = mapping.constFind(location);
        const bool heldBySamePort = previous != mapping.cend() && previous.value() == number;
        const auto owner = owners.constFind(number);
        if (owner != owners.cend() && !heldBySamePort) {
            qWarning() << "Dropping the stored port mapping" << it.key() << "->" << number
                       << ": the port number is already taken by" << owner.value();
            continue;
        }
        if (previous != mapping.cend())
            owners.remove(previous.value());
        mapping.remove(location);
        mapping.insert(location, number);
        owners.insert(number, it.key());
    }
    return mapping;
}

} // namespace core
