#include "core/common/FlashingResult.h"

#include "core/common/EnumKey.h"

#include <QStringList>

namespace core {

namespace FlashingResultType {

QString resTypeToKey(ResType type)
{
    return enumKey(type);
}

} // namespace FlashingResultType

QString FlashingResult::toString() const
{
    QStringList attributes;
    for (auto it = deviceAttributes.cbegin(); it != deviceAttributes.cend(); ++it)
        attributes << it.key() + QStringLiteral(": ") + it.value();
    return QStringLiteral("core::FlashingResult{ type: %1; portNumber: %2; errorMessage: %3; "
                          "usbDeviceLocation: %4; deviceAttributes: { %5 }}")
        .arg(static_cast<int>(type))
        .arg(portNumber)
        .arg(errorMessage, usbDeviceLocation.toString(), attributes.join(QStringLiteral("; ")));
}

} // namespace core
