#pragma once

#include "core/common/FlashingManager.h"
#include "core/shell/PortMapping.h"

#include <QObject>
#include <QString>

namespace core {

// What the program remembers between runs, in Qt's settings storage of the
// organisation and application ("StartMenu", "SettingsPanel", "Misc").
// Main thread only.
class AppSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lastFirmwareImagePath READ lastFirmwareImagePath WRITE setLastFirmwareImagePath NOTIFY
                   lastFirmwareImagePathChanged)
    Q_PROPERTY(core::FlashingManager::ActionType defaultActionType READ defaultActionType WRITE setDefaultActionType
                   NOTIFY defaultActionTypeChanged)
    Q_PROPERTY(core::FlashingManager::DeviceType lastDeviceType READ lastDeviceType WRITE setLastDeviceType NOTIFY
                   lastDeviceTypeChanged)
    Q_PROPERTY(core::FlashingManager::DeviceGroup lastDeviceGroup READ lastDeviceGroup WRITE setLastDeviceGroup NOTIFY
                   lastDeviceGroupChanged)
    Q_PROPERTY(bool portMappingCacheEnabled READ portMappingCacheEnabled WRITE setPortMappingCacheEnabled NOTIFY
                   portMappingCacheEnabledChanged)
    Q_PROPERTY(bool isPortsMapEmpty READ isPortsMapEmpty NOTIFY isPortsMapEmptyChanged)
    Q_PROPERTY(bool autoCheckForUpdatesEnabled READ autoCheckForUpdatesEnabled WRITE setAutoCheckForUpdatesEnabled
                   NOTIFY autoCheckForUpdatesEnabledChanged)
    // Read-only configuration: read from "Misc", never written back.
    Q_PROPERTY(QString fileServerHost READ fileServerHost CONSTANT)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
    Q_PROPERTY(QString documentationUrl READ documentationUrl CONSTANT)

public:
    static constexpr const char* kDefaultFileServerHost = "files.orvix.example";
    static constexpr const char* kDefaultSupportEmail = "support@orvix.example";
    static constexpr const char* kDefaultDocumentationUrl = "https://docs.orvix.example/";

    // The process-wide object, made (and loaded) on first use. Whoever owns it
    // may delete it; the next call then makes a new one.
    static AppSettings* instance();

    // Loads the stored settings; the destructor saves all groups.
    explicit AppSettings(QObject* parent = nullptr);
    ~AppSettings() override;

    QString lastFirmwareImagePath() const { return _lastFirmwareImagePath; }
    FlashingManager::ActionType defaultActionType() const { return _defaultActionType; }
    FlashingManager::DeviceType lastDeviceType() const { return _lastDeviceType; }
    FlashingManager::DeviceGroup lastDeviceGroup() const { return _lastDeviceGroup; }
    bool portMappingCacheEnabled() const { return _portMappingCacheEnabled; }
    bool isPortsMapEmpty() const { return mappedPorts.isEmpty(); }
    bool autoCheckForUpdatesEnabled() const { return _autoCheckForUpdatesEnabled; }
    QString fileServerHost() const { return _fileServerHost; }
    QString supportEmail() const { return _supportEmail; }
    QString documentationUrl() const { return _documentationUrl; }

    // Each writer saves its group and emits, also for an unchanged value.
    void setLastFirmwareImagePath(const QString& path);
    void setDefaultActionType(FlashingManager::ActionType type);
    void setLastDeviceType(FlashingManager::DeviceType type);
    void setLastDeviceGroup(FlashingManager::DeviceGroup group);
    void setPortMappingCacheEnabled(bool enabled);
    void setAutoCheckForUpdatesEnabled(bool enabled);

    Q_INVOKABLE void clearMappedPorts();

    void loadSettings();
    void loadStartMenu();
    void loadSettingsPanel();
    void loadMisc();
    void saveSettings();
    void saveStartMenu();
    // "mappedPorts" is written only while the cache is enabled.
    void saveSettingsPanel();
    void saveMisc();

    // Read and replaced directly by the flashing manager and the start-up.
    PortMapping mappedPorts;
    QString currentMachineFlasherId;

signals:
    void lastFirmwareImagePathChanged();
    void defaultActionTypeChanged();
    void lastDeviceTypeChanged();
    void lastDeviceGroupChanged();
    void portMappingCacheEnabledChanged();
    void isPortsMapEmptyChanged();
    void autoCheckForUpdatesEnabledChanged();

private:
    // The store could be neither read nor moved aside: nothing is written to it.
    bool _storeUnreadable = false;
    QString _lastFirmwareImagePath;
    FlashingManager::ActionType _defaultActionType = FlashingManager::ActionType::Unspecified;
    FlashingManager::DeviceType _lastDeviceType = FlashingManager::DeviceType::NoDevice;
    FlashingManager::DeviceGroup _lastDeviceGroup = FlashingManager::DeviceGroup::NoGroup;
    bool _portMappingCacheEnabled = false;
    bool _autoCheckForUpdatesEnabled = true;
    QString _fileServerHost = QString::fromLatin1(kDefaultFileServerHost);
    QString _supportEmail = QString::fromLatin1(kDefaultSupportEmail);
    QString _documentationUrl = QString::fromLatin1(kDefaultDocumentationUrl);
};

} // namespace core
