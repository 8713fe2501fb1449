#pragma once

#include <QObject>

namespace core {

// The interface through which the screens drive one flashing-session set.
// The enums below are the system's device vocabulary; their key texts cross
// files and processes, so keys and values never change.
class FlashingManager : public QObject
{
    Q_OBJECT
public:
    enum class ActionType {
        Unspecified = 0,
        Flashing = 1,
        Testing = 2,
        FlashingAndTesting = 3,
    };
    Q_ENUM(ActionType)

    // The aliases come last: converting a value to a key must give the
    // technical key, never the consumer name.
    enum class DeviceType {
        NoDevice = 0,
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
        OrvixTarn2 = Tarn2_DravikZ5H3,
        OrvixKvoplus = Kvoplus_DravikZ5,
        OrvixKvoplusRevB = KvoplusRevB_DravikZ5H3,
        OrvixKvo2 = Kvo2_DravikZ5H3,
        OrvixTarnplus = Tarnplus_DravikZ5,
        OrvixModule = Module_Edison,
        OrvixTarn = Tarn_Edison,
    };
    Q_ENUM(DeviceType)

    enum class DeviceGroup {
        NoGroup = 0,
        DravikZ5 = 1,
        DravikZ5H3 = 2,
        VQT_ANT = 3,
        Kvoplus = 4,
        KvoplusRevB = 5,
        Kvo2 = 6,
        Tarnplus = 7,
        Tarn2 = 8,
    };
    Q_ENUM(DeviceGroup)

    explicit FlashingManager(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~FlashingManager() override = default;
};

} // namespace core
