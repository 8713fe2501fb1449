#include "core/shell/DeviceTypeHelper.h"

#include "core/common/DeviceTypeKeys.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>

// Q_INIT_RESOURCE must be used outside any namespace. The tables live in a
// static library, whose resource initialiser nothing else would pull in.
static void initReadableNameResources()
{
    Q_INIT_RESOURCE(readable_names);
}

namespace core {
namespace {

Q_LOGGING_CATEGORY(lcDeviceTypeHelper, "DeviceTypeHelper")

using DeviceType = FlashingManager::DeviceType;
using DeviceGroup = FlashingManager::DeviceGroup;

QList<int> toIntList(std::initializer_list<DeviceType> types)
{
    QList<int> list;
    for (const DeviceType type : types)
        list << static_cast<int>(type);
    return list;
}

// The main keys of the device types except NoDevice: the aliases are declared
// after the last distinct value, so they are not candidates.
QStringList groupMemberCandidates()
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<DeviceType>();
    QSet<int> distinct;
    for (int i = 0; i < metaEnum.keyCount(); ++i)
        distinct.insert(metaEnum.value(i));
    QStringList keys;
    for (int i = 1; i < distinct.size() && i < metaEnum.keyCount(); ++i)
        keys << QString::fromLatin1(metaEnum.key(i));
    return keys;
}

} // namespace

void registerReadableNameResources()
{
    initReadableNameResources();
}

DeviceTypeHelper::DeviceTypeHelper(QObject* parent)
    : DeviceTypeHelper(QString::fromLatin1(kReadableNamesPath), parent)
{
}

DeviceTypeHelper::DeviceTypeHelper(const QString& readableNamesPath, QObject* parent)
    : QObject(parent)
{
    registerReadableNameResources();
    _loadTypeNames(readableNamesPath);
}

void DeviceTypeHelper::_loadTypeNames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDeviceTypeHelper) << "Could not open" << path << "for reading";
        return;
    }
    const QJsonObject names = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        _typeNames.insert(deviceTypeFromKey(it.key()), it.value().toString());
}

QList<int> DeviceTypeHelper::supportedDevices() const
{
    static const QList<int> devices
        = toIntList({DeviceType::OrvixTarn2, DeviceType::OrvixKvo2, DeviceType::OrvixTarnplus, DeviceType::OrvixKvoplus,
                     DeviceType::OrvixTarn, DeviceType::OrvixModule});
    return devices;
}

QList<int> DeviceTypeHelper::testingOnlyDevices() const
{
    static const QList<int> devices = toIntList(
        {DeviceType::Tarn2_ANTB, DeviceType::VQT_ANT, DeviceType::Tarn2_FunctionalTesting,
         DeviceType::Tarn2_LoopFunctionalTesting, DeviceType::Kvo2_FunctionalTesting, DeviceType::Tarn2_ANTB_Ublox});
    return devices;
}

QList<int> DeviceTypeHelper::deviceGroups() const
{
    static const QList<int> groups = [] {
        const QMetaEnum metaEnum = QMetaEnum::fromType<DeviceGroup>();
        QList<int> list;
        for (int i = 1; i < metaEnum.keyCount(); ++i)
            list << static_cast<int>(deviceGroupFromKey(QString::fromLatin1(metaEnum.key(i))));
        return list;
    }();
    return groups;
}

QString DeviceTypeHelper::devTypeToReadableName(DeviceType devType) const
{
    const QString key = deviceTypeToKey(devType);
    const auto found = _typeNames.constFind(devType);
    if (found != _typeNames.cend())
        return found.value();
    qCWarning(lcDeviceTypeHelper) << "Could not find a readable name for" << key;
    return key;
}

DeviceType DeviceTypeHelper::readableNameToDevType(const QString& devName, DeviceGroup devGroup) const
{
    if (devGroup == DeviceGroup::NoGroup) {
        for (auto it = _typeNames.cbegin(); it != _typeNames.cend(); ++it) {
            if (it.value() == devName)
                return it.key();
        }
        return DeviceType::NoDevice;
    }
    for (const int type : getDevicesOfGroup(devGroup)) {
        if (devTypeToReadableName(static_cast<DeviceType>(type)) == devName)
            return static_cast<DeviceType>(type);
    }
    qCWarning(lcDeviceTypeHelper) << "Could not find a device type for" << devName << "in" << devGroup;
    return DeviceType::NoDevice;
}

DeviceType DeviceTypeHelper::readableNameToDevType(const QString& devName) const
{
    return readableNameToDevType(devName, DeviceGroup::NoGroup);
}

QString DeviceTypeHelper::devGroupToReadableName(DeviceGroup devGroup) const
{
    const QString key = deviceGroupToKey(devGroup);
    const auto found = _groupNames.constFind(devGroup);
    if (found != _groupNames.cend())
        return found.value();
    qCWarning(lcDeviceTypeHelper).noquote() << "Could not find a readable name for" << key;
    return key;
}

DeviceGroup DeviceTypeHelper::readableNameToDevGroup(const QString& groupName) const
{
    for (auto it = _groupNames.cbegin(); it != _groupNames.cend(); ++it) {
        if (it.value() == groupName) {
            if (it.key() != DeviceGroup::NoGroup)
                return it.key();
            break;
        }
    }
    qCWarning(lcDeviceTypeHelper) << "Could not find a device group for" << groupName;
    return DeviceGroup::NoGroup;
}

QList<int> DeviceTypeHelper::getDevicesOfGroup(DeviceGroup devGroup) const
{
    if (devGroup == DeviceGroup::NoGroup) {
        qCWarning(lcDeviceTypeHelper) << devGroup << "contains nothing";
        return {};
    }
    // One cache for the process: the enums never change while it runs.
    static QHash<int, QList<int>> cache;
    const auto cached = cache.constFind(static_cast<int>(devGroup));
    if (cached != cache.cend())
        return cached.value();

    const QString groupKey = deviceGroupToKey(devGroup);
    const QStringList candidates = groupMemberCandidates();
    QStringList members = candidates.filter(
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(groupKey) + QLatin1Char('$')));
    if (members.size() != 1)
        members
            = candidates.filter(QRegularExpression(QStringLiteral("^%1_").arg(QRegularExpression::escape(groupKey))));
    QList<int> devices;
    for (const QString& key : qAsConst(members))
        devices << static_cast<int>(deviceTypeFromKey(key));
    cache.insert(static_cast<int>(devGroup), devices);
    return devices;
}

DeviceGroup DeviceTypeHelper::getGroupOfDevice(DeviceType devType) const
{
    if (devType == DeviceType::NoDevice) {
        qCWarning(lcDeviceTypeHelper) << devType << "has no group";
        return DeviceGroup::NoGroup;
    }
    const QString key = deviceTypeToKey(devType);
    const DeviceGroup group = deviceGroupFromKey(key);
    if (group != DeviceGroup::NoGroup)
        return group;
    const int underscore = key.indexOf(QLatin1Char('_'));
    if (underscore < 0) {
        qCWarning(lcDeviceTypeHelper) << "Device group must be separated with an underscore";
        return DeviceGroup::NoGroup;
    }
    return deviceGroupFromKey(key.left(underscore));
}

} // namespace core
