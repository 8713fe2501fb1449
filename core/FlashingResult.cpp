#include "core/FlashingResult.h"

#include <QMetaEnum>
#include <QStringList>

namespace core {

namespace FlashingResultType {

QString resTypeToKey(ResType type)
{
    const char* key = QMetaEnum::fromType<ResType>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString();
}

} // namespace FlashingResultType

namespace {

// Same text as clients::UsbDeviceLocation::toString, which lives in the
// clients layer that core does not link.
QString locationText(const clients::UsbDeviceLocation& location)
{
    return QStringLiteral("UsbDeviceLocation { busNumber: %1; devAddress: %2; portPath: %3; }")
        .arg(location.busNumber)
        .arg(location.devAddress)
        .arg(location.portPath);
}

} // namespace

QString FlashingResult::toString() const
{
    QStringList attributes;
    for (auto it = deviceAttributes.cbegin(); it != deviceAttributes.cend(); ++it)
        attributes << it.key() + QStringLiteral(": ") + it.value();
    return QStringLiteral("core::FlashingResult{ type: %1; portNumber: %2; errorMessage: %3; "
                          "usbDeviceLocation: %4; deviceAttributes: { %5 }}")
        .arg(static_cast<int>(type))
        .arg(portNumber)
        .arg(errorMessage, locationText(usbDeviceLocation), attributes.join(QStringLiteral("; ")));
}

} // namespace core
