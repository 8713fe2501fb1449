#include "core/common/DeviceTypeKeys.h"

#include "core/common/EnumKey.h"

#include <QMetaEnum>

namespace core {
namespace {

// Compared by hand: keyToValue would also accept scope-qualified texts.
template <typename Enum>
Enum valueOf(const QString& key, Enum fallback)
{
    const QByteArray text = key.toUtf8();
    const QMetaEnum metaEnum = QMetaEnum::fromType<Enum>();
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        if (text == QByteArray(metaEnum.key(i)))
            return static_cast<Enum>(metaEnum.value(i));
    }
    return fallback;
}

} // namespace

QString deviceTypeToKey(FlashingManager::DeviceType type)
{
    return enumKey(type);
}

FlashingManager::DeviceType deviceTypeFromKey(const QString& key)
{
    return valueOf(key, FlashingManager::DeviceType::NoDevice);
}

QString deviceGroupToKey(FlashingManager::DeviceGroup group)
{
    return enumKey(group);
}

FlashingManager::DeviceGroup deviceGroupFromKey(const QString& key)
{
    return valueOf(key, FlashingManager::DeviceGroup::NoGroup);
}

} // namespace core
