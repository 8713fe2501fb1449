#include "core/common/FlashingManager.h"

#include <QMetaEnum>

#include <gtest/gtest.h>

namespace {

using core::FlashingManager;

template <typename Enum>
std::vector<std::pair<QString, int>> keysAndValues()
{
    const QMetaEnum meta = QMetaEnum::fromType<Enum>();
    std::vector<std::pair<QString, int>> result;
    for (int i = 0; i < meta.keyCount(); ++i)
        result.emplace_back(QString::fromLatin1(meta.key(i)), meta.value(i));
    return result;
}

// The key texts are what other files and processes read.
TEST(FlashingManagerEnums, KeysAndValues)
{
    using List = std::vector<std::pair<QString, int>>;
    EXPECT_EQ(keysAndValues<FlashingManager::ActionType>(),
              (List{{"Unspecified", 0}, {"Flashing", 1}, {"Testing", 2}, {"FlashingAndTesting", 3}}));
    EXPECT_EQ(keysAndValues<FlashingManager::DeviceType>(),
              (List{{"NoDevice", 0},
                    {"DravikZ5", 1},
                    {"DravikZ5H3", 2},
                    {"VQT_ANT", 3},
                    {"Tarn2_ANTB_Ublox", 4},
                    {"Tarn2_ANTB", 5},
                    {"Tarn2_STM32", 6},
                    {"Tarn2_DravikZ5H3", 7},
                    {"Tarn2_FunctionalTesting", 8},
                    {"Tarn2_FinalReflash", 9},
                    {"Tarn2_LoopFunctionalTesting", 10},
                    {"Kvoplus_DravikZ5", 11},
                    {"KvoplusRevB_DravikZ5H3", 12},
                    {"Kvo2_DravikZ5H3", 13},
                    {"Kvo2_FunctionalTesting", 14},
                    {"Tarnplus_DravikZ5", 15},
                    {"Module_Edison", 16},
                    {"Tarn_Edison", 17},
                    {"OrvixTarn2", 7},
                    {"OrvixKvoplus", 11},
                    {"OrvixKvoplusRevB", 12},
                    {"OrvixKvo2", 13},
                    {"OrvixTarnplus", 15},
                    {"OrvixModule", 16},
                    {"OrvixTarn", 17}}));
    EXPECT_EQ(keysAndValues<FlashingManager::DeviceGroup>(),
              (List{{"NoGroup", 0},
                    {"DravikZ5", 1},
                    {"DravikZ5H3", 2},
                    {"VQT_ANT", 3},
                    {"Kvoplus", 4},
                    {"KvoplusRevB", 5},
                    {"Kvo2", 6},
                    {"Tarnplus", 7},
                    {"Tarn2", 8}}));
}

TEST(FlashingManagerEnums, AliasesReadBackAsTheTechnicalKey)
{
    const QMetaEnum types = QMetaEnum::fromType<FlashingManager::DeviceType>();
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"OrvixTarn2", "Tarn2_DravikZ5H3"},
        {"OrvixKvoplus", "Kvoplus_DravikZ5"},
        {"OrvixKvoplusRevB", "KvoplusRevB_DravikZ5H3"},
        {"OrvixKvo2", "Kvo2_DravikZ5H3"},
        {"OrvixTarnplus", "Tarnplus_DravikZ5"},
        {"OrvixModule", "Module_Edison"},
        {"OrvixTarn", "Tarn_Edison"},
    };
    for (const auto& [alias, key] : cases) {
        bool ok = false;
        const int value = types.keyToValue(alias, &ok);
        ASSERT_TRUE(ok) << alias;
        EXPECT_STREQ(types.valueToKey(value), key);
    }
    EXPECT_EQ(types.keyToValue("Tarn2"), -1); // a group, not a type
}

} // namespace
