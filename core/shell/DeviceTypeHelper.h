#pragma once

#include "core/common/FlashingManager.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

namespace core {

// Readable names of device types and the membership of groups, for the model
// selection screen. Main thread only.
class DeviceTypeHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<int> supportedDevices READ supportedDevices CONSTANT)
    Q_PROPERTY(QList<int> testingOnlyDevices READ testingOnlyDevices CONSTANT)
    Q_PROPERTY(QList<int> deviceGroups READ deviceGroups CONSTANT)

public:
    using DeviceType = FlashingManager::DeviceType;
    using DeviceGroup = FlashingManager::DeviceGroup;

    static constexpr const char* kReadableNamesPath = ":/rc/orvix/readable_device_names.json";

    // Reads the readable-name table.
    explicit DeviceTypeHelper(QObject* parent = nullptr);
    // Reads the given table instead; for other brands and tests.
    DeviceTypeHelper(const QString& readableNamesPath, QObject* parent);

    QList<int> supportedDevices() const;
    QList<int> testingOnlyDevices() const;
    QList<int> deviceGroups() const;

    Q_INVOKABLE QString devTypeToReadableName(core::FlashingManager::DeviceType devType) const;
    Q_INVOKABLE core::FlashingManager::DeviceType
    readableNameToDevType(const QString& devName, core::FlashingManager::DeviceGroup devGroup) const;
    Q_INVOKABLE core::FlashingManager::DeviceType readableNameToDevType(const QString& devName) const;
    Q_INVOKABLE QString devGroupToReadableName(core::FlashingManager::DeviceGroup devGroup) const;
    Q_INVOKABLE core::FlashingManager::DeviceGroup readableNameToDevGroup(const QString& groupName) const;
    Q_INVOKABLE QList<int> getDevicesOfGroup(core::FlashingManager::DeviceGroup devGroup) const;
    Q_INVOKABLE core::FlashingManager::DeviceGroup getGroupOfDevice(core::FlashingManager::DeviceType devType) const;

private:
    void _loadTypeNames(const QString& path);

    QMap<DeviceType, QString> _typeNames;
    QMap<DeviceGroup, QString> _groupNames; // nothing fills it yet
};

// Makes the readable-name tables, compiled into the core library, known to
// the resource system. Safe to call more than once.
void registerReadableNameResources();

} // namespace core
