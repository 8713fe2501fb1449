#pragma once

#include <QString>
#include <QStringList>

namespace macxutil {

// An IOKit location text such as "14a31000": two hexadecimal digits of bus,
// then one hexadecimal digit per hub port, zero-padded on the right.
QString extractBusNumberFromLocationId(const QString& location);
QStringList extractUsbPortsFromLocationId(const QString& location);

// "bus-port.port" ("20-10.3.1" for "14a31000"); empty for a text that is not
// a location, so a device with an unreadable location matches no request.
QString portPathFromLocationId(const QString& location);

// "ff" -> "255"; empty when the text is not hexadecimal.
QString convertHexQStringToDecQString(const QString& hex);

} // namespace macxutil
