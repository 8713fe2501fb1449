/*
 * Decodes the hexadecimal location text of a USB device into a decimal port path. The text is cut
 * into bus and port digits, the pieces go through one shared converter, and an empty result from
 * it marks the whole path as unreadable.
 */
#include "macxutil/LocationId.h"

namespace macxutil {

QString convertHexQStringToDecQString(const QString& hex)
{
    // Text that is empty or too large for 64 bits also fails the conversion.
    bool ok = false;
    const qulonglong value = hex.toULongLong(&ok, 16);
    return ok ? QString::number(value) : QString();
}

QString extractBusNumberFromLocationId(const QString& location)
{
    return convertHexQStringToDecQString(location.left(2));
}

QStringList extractUsbPortsFromLocationId(const QString& location)
{
    QStringList ports;
    QString digits = location.mid(2);
    // Zeros are padding, not ports: "a31000" shrinks to "a31", which gives 10, 3 and 1.
    digits.remove(QLatin1Char('0'));
    for (const QChar digit : digits)
        ports << convertHexQStringToDecQString(QString(digit));
    return ports;
}

QString portPathFromLocationId(const QString& location)
{
    // A single digit would otherwise convert and pass for a bus number.
    if (location.size() < 2)
        return QString();
    const QString bus = extractBusNumberFromLocationId(location);
    const QStringList ports = extractUsbPortsFromLocationId(location);
    // A digit that is not hexadecimal left an empty entry in the list, and one such entry rejects
    // the whole location.
    if (bus.isEmpty() || ports.contains(QString()))
        return QString();
    return bus + QLatin1Char('-') + ports.join(QLatin1Char('.'));
}

} // namespace macxutil
