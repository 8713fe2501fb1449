#pragma once

#include <QMetaEnum>
#include <QString>

namespace core {

// The key text of a value of a registered enum (Q_ENUM / Q_ENUM_NS): its first
// key in declaration order, empty for a value without a key.
template <typename E>
QString enumKey(E value)
{
    const char* key = QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value));
    return key ? QString::fromLatin1(key) : QString();
}

} // namespace core
