#include "core/shell/AppSettings.h"
#include "core/shell/PortMapping.h"

#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Qt's answer to an allocation that cannot be made is std::bad_alloc; under
// AddressSanitizer that needs the allocator to return null as libc's does.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using core::AppSettings;
using core::FlashingManager;
using core::PortMapping;
using Location = clients::UsbDeviceLocation;

// Every test gets its own settings storage; the user's own is never touched.
class AppSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        ASSERT_TRUE(QSettings().fileName().startsWith(dir.path())) << QSettings().fileName().toStdString();
    }

    static void store(const QString& key, const QVariant& value) { QSettings().setValue(key, value); }
    static QVariant stored(const QString& key) { return QSettings().value(key); }

    QTemporaryDir dir;
};

TEST_F(AppSettingsTest, FirstRunShowsTheDefaults)
{
    AppSettings settings;
    EXPECT_EQ(settings.lastFirmwareImagePath(), "");
    EXPECT_EQ(settings.defaultActionType(), FlashingManager::ActionType::Unspecified);
    EXPECT_EQ(settings.lastDeviceType(), FlashingManager::DeviceType::NoDevice);
    EXPECT_EQ(settings.lastDeviceGroup(), FlashingManager::DeviceGroup::NoGroup);
    EXPECT_FALSE(settings.portMappingCacheEnabled());
    EXPECT_TRUE(settings.autoCheckForUpdatesEnabled());
    EXPECT_TRUE(settings.isPortsMapEmpty());
    EXPECT_EQ(settings.currentMachineFlasherId, "");
    EXPECT_EQ(settings.fileServerHost(), "files.orvix.example");
    EXPECT_EQ(settings.supportEmail(), "support@orvix.example");
    EXPECT_EQ(settings.documentationUrl(), "https://docs.orvix.example/");
}

TEST_F(AppSettingsTest, WritersSaveTheirGroupAndEmitEvenForTheSameValue)
{
    {
        AppSettings settings;
        QSignalSpy typeChanged(&settings, &AppSettings::lastDeviceTypeChanged);
        settings.setLastDeviceType(FlashingManager::DeviceType::NoDevice);
        EXPECT_EQ(typeChanged.count(), 1);
        EXPECT_EQ(stored("StartMenu/deviceType").toUInt(), 0u) << "saved at once";

        settings.setLastFirmwareImagePath("/fw/image.img");
        settings.setDefaultActionType(FlashingManager::ActionType::Testing);
        settings.setLastDeviceType(FlashingManager::DeviceType::OrvixKvo2);
        settings.setLastDeviceGroup(FlashingManager::DeviceGroup::Tarn2);
        settings.setPortMappingCacheEnabled(true);
        settings.setAutoCheckForUpdatesEnabled(false);
        EXPECT_EQ(stored("StartMenu/lastFirmwareImagePath").toString(), "/fw/image.img");
        EXPECT_EQ(stored("StartMenu/deviceGroup").toUInt(), 8u);
        EXPECT_EQ(stored("SettingsPanel/autoCheckForUpdatesEnabled").toBool(), false);
        settings.currentMachineFlasherId = "3f2a9c0e5b7d4e1f8a6c2b9d0e4f7a13";
    }
    AppSettings reloaded;
    EXPECT_EQ(reloaded.lastFirmwareImagePath(), "/fw/image.img");
    EXPECT_EQ(reloaded.defaultActionType(), FlashingManager::ActionType::Testing);
    EXPECT_EQ(reloaded.lastDeviceType(), FlashingManager::DeviceType::Kvo2_DravikZ5H3);
    EXPECT_EQ(reloaded.lastDeviceGroup(), FlashingManager::DeviceGroup::Tarn2);
    EXPECT_TRUE(reloaded.portMappingCacheEnabled());
    EXPECT_FALSE(reloaded.autoCheckForUpdatesEnabled());
    EXPECT_EQ(reloaded.currentMachineFlasherId, "3f2a9c0e5b7d4e1f8a6c2b9d0e4f7a13") << "saved by the destructor";
}

TEST_F(AppSettingsTest, StoredValuesAreConvertedWithoutRangeCheck)
{
    store("StartMenu/deviceType", 99);
    store("StartMenu/actionType", "not a number");
    store("SettingsPanel/autoCheckForUpdatesEnabled", "maybe");
    store("SettingsPanel/portMappingCacheEnabled", "true");
    AppSettings settings;
    EXPECT_EQ(static_cast<int>(settings.lastDeviceType()), 99);
    EXPECT_EQ(settings.defaultActionType(), FlashingManager::ActionType::Unspecified);
    EXPECT_FALSE(settings.autoCheckForUpdatesEnabled()) << "an unreadable bool is false";
    EXPECT_TRUE(settings.portMappingCacheEnabled());
}

TEST_F(AppSettingsTest, StoredPortMappingLoadsWhateverTheCacheFlag)
{
    store("SettingsPanel/mappedPorts",
          QVariantMap{{"1;4;1-2.3", 7u}, {"2;x;1-1", 3u}, {"1;4", 2u}, {"3;5;1-4", "seven"}, {"1;2;a;b", 4u}});
    AppSettings settings;
    EXPECT_FALSE(settings.portMappingCacheEnabled());
    EXPECT_EQ(settings.mappedPorts, (PortMapping{{Location{"1-2.3", 1, 4}, 7}}));
    EXPECT_FALSE(settings.isPortsMapEmpty());
}

TEST_F(AppSettingsTest, MappingIsStoredOnlyWhileTheCacheIsEnabled)
{
    const QVariantMap earlier{{"1;4;1-2.3", 7u}};
    store("SettingsPanel/mappedPorts", earlier);
    {
        AppSettings settings;
        settings.mappedPorts.insert(Location{"9-9", 2, 3}, 8);
        settings.setAutoCheckForUpdatesEnabled(false);
        EXPECT_EQ(stored("SettingsPanel/mappedPorts").toMap(), earlier) << "cache off: left as it was";

        settings.setPortMappingCacheEnabled(true);
        EXPECT_EQ(stored("SettingsPanel/mappedPorts").toMap(), (QVariantMap{{"1;4;1-2.3", 7u}, {"2;3;9-9", 8u}}));
    }
}

TEST_F(AppSettingsTest, ClearMappedPortsWritesAnEmptyMapAndEmitsOnlyItsSignal)
{
    store("SettingsPanel/mappedPorts", QVariantMap{{"1;4;1-2.3", 7u}});
    AppSettings settings;
    QSignalSpy emptyChanged(&settings, &AppSettings::isPortsMapEmptyChanged);
    QSignalSpy cacheChanged(&settings, &AppSettings::portMappingCacheEnabledChanged);
    settings.clearMappedPorts();
    EXPECT_TRUE(settings.isPortsMapEmpty());
    EXPECT_EQ(emptyChanged.count(), 1);
    EXPECT_EQ(cacheChanged.count(), 0);
    EXPECT_TRUE(QSettings().contains("SettingsPanel/mappedPorts"));
    EXPECT_TRUE(stored("SettingsPanel/mappedPorts").toMap().isEmpty());
}

TEST_F(AppSettingsTest, ConfigurationKeysAreReadButNeverWritten)
{
    {
        AppSettings settings;
        settings.saveSettings();
    }
    for (const char* key : {"Misc/fileServerHost", "Misc/supportEmail", "Misc/documentationUrl"})
        EXPECT_FALSE(QSettings().contains(key)) << key;

    store("Misc/fileServerHost", "mirror.example.net");
    store("Misc/supportEmail", "");
    {
        AppSettings settings;
        EXPECT_EQ(settings.fileServerHost(), "mirror.example.net");
        EXPECT_EQ(settings.supportEmail(), "support@orvix.example") << "an empty value keeps the default";
        settings.setLastDeviceType(FlashingManager::DeviceType::OrvixTarn);
    }
    EXPECT_EQ(stored("Misc/fileServerHost").toString(), "mirror.example.net");
    EXPECT_EQ(stored("Misc/supportEmail").toString(), "");
    EXPECT_FALSE(QSettings().contains("Misc/documentationUrl"));
}

TEST_F(AppSettingsTest, StoreThatQtCannotReadIsMovedAsideAndTheProgramStarts)
{
    // A serialised string list claiming about 1.9e9 elements: Qt throws
    // std::bad_alloc out of QSettings on any read or write of the file.
    const QString path = QSettings().fileName();
    const QByteArray text = "[StartMenu]\ndeviceType=7\n\n[SettingsPanel]\nportMappingCacheEnabled=true\n"
                            "mappedPorts=\"@Variant(\\0\\0\\0\\verH0\\0\\x3)\"\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    LogCapture capture;
    {
        AppSettings settings;
        EXPECT_EQ(settings.lastDeviceType(), FlashingManager::DeviceType::NoDevice) << "nothing read from the file";
        EXPECT_TRUE(settings.isPortsMapEmpty());
        settings.setPortMappingCacheEnabled(true);
    }
    const QStringList warnings = capture.texts(QtWarningMsg, "default");
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith("The settings file \"" + path + "\" cannot be read; it was moved to"));
    QFile aside(path + ".unreadable");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), text) << "kept byte for byte";
    // The new store is written and read as usual.
    EXPECT_EQ(stored("SettingsPanel/portMappingCacheEnabled").toBool(), true);
    EXPECT_EQ(stored("StartMenu/deviceType").toInt(), 0);

    // The same value in a group the program never reads stops the saves alike.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::remove(path + ".unreadable"));
    QByteArray other = text;
    other.replace("[SettingsPanel]", "[Elsewhere]");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(other);
    }
    {
        AppSettings settings;
        settings.setLastDeviceType(FlashingManager::DeviceType::Tarn_Edison);
    }
    EXPECT_EQ(stored("StartMenu/deviceType").toInt(), 17);
    QFile otherAside(path + ".unreadable");
    ASSERT_TRUE(otherAside.open(QIODevice::ReadOnly));
    EXPECT_EQ(otherAside.readAll(), other);
}

TEST_F(AppSettingsTest, InstanceIsSharedAndRemadeAfterDeletion)
{
    store("StartMenu/deviceType", 13);
    AppSettings* first = AppSettings::instance();
    EXPECT_EQ(first, AppSettings::instance());
    EXPECT_EQ(first->lastDeviceType(), FlashingManager::DeviceType::OrvixKvo2);
    delete first; // as the QML engine does at the end of the run
    AppSettings* second = AppSettings::instance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->lastDeviceType(), FlashingManager::DeviceType::OrvixKvo2);
    delete second;
}

TEST(PortMapping, StoredEntriesNeverShareANumber)
{
    const QVariantMap stored{
        {"1;4;1-2.3", 7u},       {"5;5;zero", 0u},  {"6;6;big", 2147483648u}, {"6;7;huge", "18446744073709551615"},
        {"6;8;negative", -3},    {"7;7;dup", 7u},   // 7 is taken by 1-2.3
        {"8;8;ok", 2147483647u}, {"9;9;1-2.3", 7u}, // same port path again: replaces, keeps its number
        {"x;1;skipped", 5u},                        // wrong form: skipped silently
    };
    LogCapture capture;
    const PortMapping mapping = core::portMappingFromVariantMap(stored);

    EXPECT_EQ(mapping, (PortMapping{{Location{"1-2.3"}, 7}, {Location{"ok"}, 2147483647}}));
    EXPECT_EQ(mapping.constFind(Location{"1-2.3"}).key().busNumber, 9u) << "the later entry replaced it";

    QStringList warned;
    for (const QString& text : capture.texts(QtWarningMsg, "default"))
        warned << text.section('"', 1, 1);
    EXPECT_EQ(warned, (QStringList{"5;5;zero", "6;6;big", "6;7;huge", "6;8;negative", "7;7;dup"}));
    EXPECT_TRUE(capture.texts(QtWarningMsg, "default").last().endsWith("already taken by \"1;4;1-2.3\""));
}

TEST(PortMapping, FreedNumberMayBeTakenByALaterEntry)
{
    LogCapture capture;
    const PortMapping mapping = core::portMappingFromVariantMap({{"1;1;a", 3u}, {"2;2;a", 4u}, {"3;3;b", 3u}});
    EXPECT_EQ(mapping, (PortMapping{{Location{"a"}, 4}, {Location{"b"}, 3}}));
    EXPECT_TRUE(capture.records().empty());
}

TEST(PortMapping, NextNumberIsOneMoreThanTheLargest)
{
    struct Case {
        PortMapping mapping;
        quint32 next;
    };
    const std::vector<Case> cases = {
        {{}, 1},
        {{{Location{"a"}, 2}}, 3}, // a count-based choice would collide here
        {{{Location{"a"}, 7}, {Location{"b"}, 2}}, 8},
        {{{Location{"a"}, core::kMaxPortNumber}}, 0}, // none left
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::nextPortNumber(c.mapping), c.next);
}

TEST(PortMapping, StoredFormRoundTrips)
{
    const PortMapping mapping{{Location{"1-2.3", 1, 4}, 7}, {Location{"", 0, 0}, 1}};
    const QVariantMap stored = core::portMappingToVariantMap(mapping);
    EXPECT_EQ(stored, (QVariantMap{{"1;4;1-2.3", 7u}, {"0;0;", 1u}}));
    EXPECT_EQ(core::portMappingFromVariantMap(stored), mapping);
}

} // namespace
