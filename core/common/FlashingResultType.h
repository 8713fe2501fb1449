#pragma once

#include <QObject>

namespace core {

// A namespace of its own so that QML can reach the keys as
// FlashingResultType.AllTestsPassed without an object.
namespace FlashingResultType {
Q_NAMESPACE

enum ResType {
    Invalid = 0,
    AllTestsPassed = 1,
    TestsFailed = 2,
    FlashingCompleted = 3,
    ErrorOccurred = 4,
};
Q_ENUM_NS(ResType)

// The key text ("AllTestsPassed"), empty for a value without a key.
QString resTypeToKey(ResType type);

} // namespace FlashingResultType
} // namespace core
