#include "core/shell/AppSettings.h"

#include "core/common/FileUtils.h"

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QSettings>

#include <new>

namespace core {
namespace {

const QString kStartMenu = QStringLiteral("StartMenu");
const QString kSettingsPanel = QStringLiteral("SettingsPanel");
const QString kMisc = QStringLiteral("Misc");
const QString kMappedPorts = QStringLiteral("mappedPorts");

// Every load and save opens its own settings object; dropping it writes back.
class Group
{
public:
    explicit Group(const QString& name) { _settings.beginGroup(name); }
    ~Group() { _settings.endGroup(); }
    QSettings* operator->() { return &_settings; }

    template <typename Enum>
    void readEnum(const QString& key, Enum& field)
    {
        if (_settings.contains(key))
            field = static_cast<Enum>(_settings.value(key).toUInt());
    }
    // Strict: QVariant would read any text but "false" and "0" as true.
    void readBool(const QString& key, bool& field)
    {
        if (!_settings.contains(key))
            return;
        const QVariant value = _settings.value(key);
        if (value.userType() == QMetaType::Bool) {
            field = value.toBool();
            return;
        }
        const QString text = value.toString().trimmed().toLower();
        field = text == QLatin1String("true") || text == QLatin1String("1");
    }
    void readString(const QString& key, QString& field)
    {
        if (_settings.contains(key))
            field = _settings.value(key).toString();
    }
    // Configuration the program never writes: an empty value keeps the default.
    void readConfiguration(const QString& key, QString& field)
    {
        const QString value = _settings.value(key).toString();
        if (!value.isEmpty())
            field = value;
    }

private:
    QSettings _settings;
};

template <typename Enum>
uint storedEnum(Enum value)
{
    return static_cast<uint>(value);
}

} // namespace

AppSettings* AppSettings::instance()
{
    static QPointer<AppSettings> settings;
    if (!settings)
        settings = new AppSettings();
    return settings;
}

AppSettings::AppSettings(QObject* parent)
    : QObject(parent)
{
    loadSettings();
}

AppSettings::~AppSettings()
{
    saveSettings();
}

void AppSettings::setLastFirmwareImagePath(const QString& path)
{
    _lastFirmwareImagePath = path;
    saveStartMenu();
    emit lastFirmwareImagePathChanged();
}

void AppSettings::setDefaultActionType(FlashingManager::ActionType type)
{
    _defaultActionType = type;
    saveStartMenu();
    emit defaultActionTypeChanged();
}

void AppSettings::setLastDeviceType(FlashingManager::DeviceType type)
{
    _lastDeviceType = type;
    saveStartMenu();
    emit lastDeviceTypeChanged();
}

void AppSettings::setLastDeviceGroup(FlashingManager::DeviceGroup group)
{
    _lastDeviceGroup = group;
    saveStartMenu();
    emit lastDeviceGroupChanged();
}

void AppSettings::setPortMappingCacheEnabled(bool enabled)
{
    _portMappingCacheEnabled = enabled;
    saveSettingsPanel();
    emit portMappingCacheEnabledChanged();
}

void AppSettings::setAutoCheckForUpdatesEnabled(bool enabled)
{
    _autoCheckForUpdatesEnabled = enabled;
    saveSettingsPanel();
    emit autoCheckForUpdatesEnabledChanged();
}

void AppSettings::clearMappedPorts()
{
    mappedPorts.clear();
    if (!_storeUnreadable) {
        Group group(kSettingsPanel);
        group->setValue(kMappedPorts, QVariantMap());
    }
    emit isPortsMapEmptyChanged();
}

void AppSettings::loadSettings()
{
    // Qt throws std::bad_alloc out of QSettings for a stored value whose
    // serialised list claims more elements than there can be. Such a file can
    // be neither read nor written back, and it would stop every start: it is
    // moved aside, and what was read before the fault is kept. Listing the
    // keys parses every group, so a fault in one the program never reads
    // shows here too and not in a save, where it cannot be caught.
    try {
        (void)QSettings().allKeys();
        loadStartMenu();
        loadSettingsPanel();
        loadMisc();
    } catch (const std::bad_alloc&) {
        const QString path = QSettings().fileName();
        const QString aside = makeUniqueFilePath(path + QStringLiteral(".unreadable"));
        if (!aside.isEmpty() && QFile::rename(path, aside)) {
            qWarning() << "The settings file" << path << "cannot be read; it was moved to" << aside;
        } else {
            _storeUnreadable = true;
            qWarning() << "The settings file" << path
                       << "cannot be read and could not be moved aside; settings are not saved";
        }
    }
}

void AppSettings::loadStartMenu()
{
    Group group(kStartMenu);
    group.readString(QStringLiteral("lastFirmwareImagePath"), _lastFirmwareImagePath);
    group.readEnum(QStringLiteral("actionType"), _defaultActionType);
    group.readEnum(QStringLiteral("deviceType"), _lastDeviceType);
    group.readEnum(QStringLiteral("deviceGroup"), _lastDeviceGroup);
}

void AppSettings::loadSettingsPanel()
{
    Group group(kSettingsPanel);
    group.readBool(QStringLiteral("portMappingCacheEnabled"), _portMappingCacheEnabled);
    group.readBool(QStringLiteral("autoCheckForUpdatesEnabled"), _autoCheckForUpdatesEnabled);
    if (group->contains(kMappedPorts)) {
        // A stored hash serves as well as a map; anything else reads as empty.
        mappedPorts = portMappingFromVariantMap(group->value(kMappedPorts).toMap(), mappedPorts);
    }
}

void AppSettings::loadMisc()
{
    Group group(kMisc);
    group.readString(QStringLiteral("currentMachineFlasherId"), currentMachineFlasherId);
    group.readConfiguration(QStringLiteral("fileServerHost"), _fileServerHost);
    group.readConfiguration(QStringLiteral("supportEmail"), _supportEmail);
    group.readConfiguration(QStringLiteral("documentationUrl"), _documentationUrl);
}

void AppSettings::saveSettings()
{
    saveStartMenu();
    saveSettingsPanel();
    saveMisc();
}

void AppSettings::saveStartMenu()
{
    if (_storeUnreadable)
        return;
    Group group(kStartMenu);
    group->setValue(QStringLiteral("lastFirmwareImagePath"), _lastFirmwareImagePath);
    group->setValue(QStringLiteral("actionType"), storedEnum(_defaultActionType));
    group->setValue(QStringLiteral("deviceType"), storedEnum(_lastDeviceType));
    group->setValue(QStringLiteral("deviceGroup"), storedEnum(_lastDeviceGroup));
}

void AppSettings::saveSettingsPanel()
{
    if (_storeUnreadable)
        return;
    Group group(kSettingsPanel);
    group->setValue(QStringLiteral("portMappingCacheEnabled"), _portMappingCacheEnabled);
    group->setValue(QStringLiteral("autoCheckForUpdatesEnabled"), _autoCheckForUpdatesEnabled);
    if (_portMappingCacheEnabled)
        group->setValue(kMappedPorts, portMappingToVariantMap(mappedPorts));
}

void AppSettings::saveMisc()
{
    if (_storeUnreadable)
        return;
    Group group(kMisc);
    group->setValue(QStringLiteral("currentMachineFlasherId"), currentMachineFlasherId);
}

} // namespace core
