#pragma once

#include <QObject>

namespace clients {
Q_NAMESPACE

// What the device controller looks for. The key text is what it receives,
// and the values match core::FlashingManager::DeviceType.
enum class ProductName {
    Unspecified = 0,
    DravikZ5 = 1,
    DravikZ5H3 = 2,
    VQT_ANT = 3,
    Tarn2_ANTB_Ublox = 4,
    Tarn2_ANTB = 5,
    Tarn2_STM32 = 6,
    Tarn2_DravikZ5H3 = 7,
    Tarn2_FunctionalTesting = 8,
    Tarn2_FinalReflash = 9,
    Tarn2_LoopFunctionalTesting = 10,
    Kvoplus_DravikZ5 = 11,
    KvoplusRevB_DravikZ5H3 = 12,
    Kvo2_DravikZ5H3 = 13,
    Kvo2_FunctionalTesting = 14,
    Tarnplus_DravikZ5 = 15,
    Module_Edison = 16,
    Tarn_Edison = 17,
};
Q_ENUM_NS(ProductName)

// Sent to the device controller as its key text in lower case.
enum class DeviceMode {
    Unspecified = 0,
    Flash = 1,
    Test = 2,
};
Q_ENUM_NS(DeviceMode)

// The key text as the device controller expects it; empty for a value
// without a key.
QString productNameKey(ProductName productName);
QString deviceModeKey(DeviceMode deviceMode);

} // namespace clients
