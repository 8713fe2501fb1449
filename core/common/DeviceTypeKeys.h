#pragma once

#include "core/common/FlashingManager.h"

#include <QString>

namespace core {

// Conversions between the device vocabulary and its key texts, which cross
// files and processes. Pure; usable from any thread.

// The first key of the value: the technical key, never a consumer alias.
// Empty for a value without a key.
QString deviceTypeToKey(FlashingManager::DeviceType type);
// Exact and case-sensitive; aliases are accepted. NoDevice when unknown.
FlashingManager::DeviceType deviceTypeFromKey(const QString& key);
QString deviceGroupToKey(FlashingManager::DeviceGroup group);
// NoGroup when unknown.
FlashingManager::DeviceGroup deviceGroupFromKey(const QString& key);

} // namespace core
