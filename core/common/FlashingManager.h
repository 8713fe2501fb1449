#pragma once

#include "core/common/BarcodeFilter.h"
#include "core/common/FlashingResult.h"
#include "core/common/FlashingSessionResult.h"

#include <QList>
#include <QObject>
#include <QString>

namespace core {

// The interface through which the screens drive one flashing-session set:
// one device type and action, the device controller started for them, one
// session per plugged device, the per-port monitors and the finished results.
// The enums below are the system's device vocabulary; their key texts cross
// files and processes, so keys and values never change.
class FlashingManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> monitors READ monitors NOTIFY monitorsUpdated)
    Q_PROPERTY(core::FlashingResult currentFlashingResult READ currentFlashingResult NOTIFY flashingResultChanged)
    Q_PROPERTY(core::BarcodeFilter* barcodeFilter READ barcodeFilter NOTIFY barcodeFilterCreated)
    Q_PROPERTY(QString deviceControllerError READ deviceControllerError NOTIFY deviceControllerErrorOccurred)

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

    // The core::FlasherMonitor objects, by ascending port number.
    virtual QList<QObject*> monitors() const = 0;
    virtual core::FlashingResult currentFlashingResult() const = 0;
    virtual core::BarcodeFilter* barcodeFilter() const = 0;
    virtual QString deviceControllerError() const = 0;

    Q_INVOKABLE virtual bool start() = 0;
    Q_INVOKABLE virtual void shutdown() = 0;
    Q_INVOKABLE virtual void switchCurrentResult(unsigned portNumber) = 0;
    Q_INVOKABLE virtual QString getCurrentLogFile() const = 0;
    Q_INVOKABLE virtual void setFirmwareImagePath(const QString& path) = 0;

signals:
    void monitorsUpdated();
    void flashingResultChanged();
    void barcodeFilterCreated();
    void deviceControllerErrorOccurred();
    void deviceControllerIsRunning();
    void invalidPlugOccurred();
    void deviceDisconnected();
    void newActiveSession();
    void allSessionsFinished();
    void sessionFinished(core::FlashingSessionResult sessionResult);
    // Emitted by the screen to start a session for the device last reported ready.
    void startFlashing();
    void sessionReadyToStart(core::FlashingManager::DeviceType specifiedDeviceType);
};

} // namespace core
