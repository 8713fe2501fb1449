#include "core/common/DeviceTypeKeys.h"
#include "core/shell/DeviceTypeHelper.h"

#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using core::DeviceTypeHelper;
using Type = core::FlashingManager::DeviceType;
using Group = core::FlashingManager::DeviceGroup;

const QString kCategory = "DeviceTypeHelper";

Type type(int value)
{
    return static_cast<Type>(value);
}

TEST(DeviceTypeKeys, ConversionsUseTheEnumKeysExactly)
{
    const std::vector<std::pair<int, QString>> toKey
        = {{0, "NoDevice"}, {7, "Tarn2_DravikZ5H3"}, {11, "Kvoplus_DravikZ5"}, {17, "Tarn_Edison"}, {99, ""}};
    for (const auto& [value, key] : toKey)
        EXPECT_EQ(core::deviceTypeToKey(type(value)), key) << value;

    const std::vector<std::pair<QString, int>> fromKey = {{"OrvixKvoplus", 11},
                                                          {"OrvixTarn2", 7},
                                                          {"Tarn2_DravikZ5H3", 7},
                                                          {"tarn2_dravikz5h3", 0},
                                                          {"DeviceType::DravikZ5", 0},
                                                          {"FlashingManager::DravikZ5", 0},
                                                          {QString::fromLatin1("DravikZ5\0x", 10), 0},
                                                          {" DravikZ5", 0},
                                                          {"", 0}};
    for (const auto& [key, value] : fromKey)
        EXPECT_EQ(static_cast<int>(core::deviceTypeFromKey(key)), value) << key.toStdString();

    EXPECT_EQ(core::deviceGroupToKey(Group::Tarn2), "Tarn2");
    EXPECT_EQ(core::deviceGroupToKey(static_cast<Group>(9)), "");
    EXPECT_EQ(core::deviceGroupFromKey("Tarnplus"), Group::Tarnplus);
    EXPECT_EQ(core::deviceGroupFromKey("Module"), Group::NoGroup);
}

TEST(DeviceTypeHelper, GroupOfEveryDevice)
{
    const std::vector<Group> expected
        = {Group::NoGroup,     Group::DravikZ5, Group::DravikZ5H3, Group::VQT_ANT,  Group::Tarn2,   Group::Tarn2,
           Group::Tarn2,       Group::Tarn2,    Group::Tarn2,      Group::Tarn2,    Group::Tarn2,   Group::Kvoplus,
           Group::KvoplusRevB, Group::Kvo2,     Group::Kvo2,       Group::Tarnplus, Group::NoGroup, Group::NoGroup};
    const DeviceTypeHelper helper;
    for (int value = 0; value < int(expected.size()); ++value) {
        LogCapture capture;
        EXPECT_EQ(helper.getGroupOfDevice(type(value)), expected[value]) << value;
        const QStringList warnings = capture.texts(QtWarningMsg, kCategory);
        if (value == 0)
            EXPECT_EQ(warnings, QStringList{"core::FlashingManager::DeviceType::NoDevice has no group"});
        else
            EXPECT_TRUE(warnings.isEmpty()) << value;
    }
    LogCapture capture;
    EXPECT_EQ(helper.getGroupOfDevice(type(99)), Group::NoGroup);
    EXPECT_EQ(capture.texts(QtWarningMsg, kCategory), QStringList{"Device group must be separated with an underscore"});
    EXPECT_EQ(helper.getGroupOfDevice(Type::OrvixTarn2), Group::Tarn2);
}

TEST(DeviceTypeHelper, DevicesOfEveryGroup)
{
    const std::vector<std::pair<Group, QList<int>>> cases = {
        {Group::DravikZ5, {1}},     {Group::DravikZ5H3, {2}},
        {Group::VQT_ANT, {3}},      {Group::Kvoplus, {11}},
        {Group::KvoplusRevB, {12}}, {Group::Kvo2, {13, 14}},
        {Group::Tarnplus, {15}},    {Group::Tarn2, {4, 5, 6, 7, 8, 9, 10}},
    };
    const DeviceTypeHelper helper;
    for (int round = 0; round < 2; ++round) { // the second round is served from the cache
        for (const auto& [group, devices] : cases)
            EXPECT_EQ(helper.getDevicesOfGroup(group), devices) << core::deviceGroupToKey(group).toStdString();
    }
    LogCapture capture;
    EXPECT_TRUE(helper.getDevicesOfGroup(Group::NoGroup).isEmpty());
    EXPECT_EQ(capture.texts(QtWarningMsg, kCategory),
              QStringList{"core::FlashingManager::DeviceGroup::NoGroup contains nothing"});
}

TEST(DeviceTypeHelper, ReadableNamesOfTheTable)
{
    const DeviceTypeHelper helper;
    struct Case {
        const char* name;
        std::function<QVariant()> call;
        QVariant expected;
        QStringList warnings;
    };
    const std::vector<Case> cases = {
        {"name of 7", [&] { return helper.devTypeToReadableName(Type::OrvixTarn2); }, "Orvix Tarn2", {}},
        {"name of 5",
         [&] { return helper.devTypeToReadableName(Type::Tarn2_ANTB); },
         "Tarn2_ANTB",
         {"Could not find a readable name for \"Tarn2_ANTB\""}},
        {"name of 99",
         [&] { return helper.devTypeToReadableName(type(99)); },
         "",
         {"Could not find a readable name for \"\""}},
        {"Kvo+ without group", [&] { return int(helper.readableNameToDevType("Orvix Kvo+")); }, 11, {}},
        {"Kvo+ in KvoplusRevB",
         [&] { return int(helper.readableNameToDevType("Orvix Kvo+", Group::KvoplusRevB)); },
         12,
         {}},
        {"Kvo+ in Tarn2",
         [&] { return int(helper.readableNameToDevType("Orvix Kvo+", Group::Tarn2)); },
         0,
         {"Could not find a readable name for \"Tarn2_ANTB_Ublox\"",
          "Could not find a readable name for \"Tarn2_ANTB\"", "Could not find a readable name for \"Tarn2_STM32\"",
          "Could not find a readable name for \"Tarn2_FunctionalTesting\"",
          "Could not find a readable name for \"Tarn2_FinalReflash\"",
          "Could not find a readable name for \"Tarn2_LoopFunctionalTesting\"",
          "Could not find a device type for \"Orvix Kvo+\" in core::FlashingManager::DeviceGroup::Tarn2"}},
        {"Tarn2 in Tarn2",
         [&] { return int(helper.readableNameToDevType("Orvix Tarn2", Group::Tarn2)); },
         7,
         {"Could not find a readable name for \"Tarn2_ANTB_Ublox\"",
          "Could not find a readable name for \"Tarn2_ANTB\"", "Could not find a readable name for \"Tarn2_STM32\""}},
        {"unknown name", [&] { return int(helper.readableNameToDevType("orvix tarn2")); }, 0, {}},
        {"group name",
         [&] { return helper.devGroupToReadableName(Group::Tarn2); },
         "Tarn2",
         {"Could not find a readable name for Tarn2"}},
        {"group of a name",
         [&] { return int(helper.readableNameToDevGroup("Orvix Tarn2")); },
         0,
         {"Could not find a device group for \"Orvix Tarn2\""}},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(capture.texts(QtWarningMsg, kCategory), c.warnings) << c.name;
    }
}

TEST(DeviceTypeHelper, PropertyLists)
{
    const DeviceTypeHelper helper;
    EXPECT_EQ(helper.property("supportedDevices").value<QList<int>>(), (QList<int>{7, 13, 15, 11, 17, 16}));
    EXPECT_EQ(helper.property("testingOnlyDevices").value<QList<int>>(), (QList<int>{5, 3, 8, 10, 14, 4}));
    EXPECT_EQ(helper.property("deviceGroups").value<QList<int>>(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(DeviceTypeHelper, MissingTableLeavesEveryNameOnItsFallback)
{
    LogCapture capture;
    const DeviceTypeHelper helper(":/rc/nowhere/readable_device_names.json", nullptr);
    EXPECT_EQ(capture.texts(QtWarningMsg, kCategory),
              QStringList{"Could not open \":/rc/nowhere/readable_device_names.json\" for reading"});
    EXPECT_EQ(helper.devTypeToReadableName(Type::OrvixTarn2), "Tarn2_DravikZ5H3");
    EXPECT_EQ(helper.readableNameToDevType("Orvix Tarn2"), Type::NoDevice);
}

TEST(ReadableNameResources, TablesAreCompiledIn)
{
    core::registerReadableNameResources();
    core::registerReadableNameResources(); // a second registration is harmless
    auto table = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    };
    EXPECT_EQ(table(":/rc/orvix/readable_device_names.json"),
              (QVariantMap{{"OrvixTarn2", "Orvix Tarn2"},
                           {"OrvixKvoplus", "Orvix Kvo+"},
                           {"OrvixKvoplusRevB", "Orvix Kvo+"},
                           {"OrvixKvo2", "Orvix Kvo2"},
                           {"OrvixTarnplus", "Orvix Tarn+"},
                           {"OrvixModule", "Orvix Module"},
                           {"OrvixTarn", "Orvix Tarn"}}));
    EXPECT_EQ(table(":/rc/quabo/readable_device_names.json").size(), 15);
    EXPECT_EQ(table(":/rc/quabo/readable_group_names.json").value("KvoplusRevB"), "Orvix Kvo+ revB");
    EXPECT_EQ(table(":/rc/dravik/readable_device_names.json"), (QVariantMap{{"DravikZ5", "DravikZ5"}}));
}

} // namespace
