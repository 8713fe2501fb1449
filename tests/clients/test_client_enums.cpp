// The device controller is told the product by key text, and the flashing
// manager finds the product of a device type by that text: the two enums
// have to agree key for key and value for value.
#include "clients/ClientEnums.h"
#include "core/common/FlashingManager.h"
#include "tests/support/QtPrinters.h"

#include <QMetaEnum>
#include <QStringList>

#include <gtest/gtest.h>

namespace planted {
Q_NAMESPACE

// One of each way the two lists can drift apart.
enum class Product {
    Unspecified = 0,
    DravikZ5 = 1,
    DravikZ5H3 = 3,
    OrvixTarn2 = 7,
    Tarn9 = 9,
};
Q_ENUM_NS(Product)

enum class Device {
    NoDevice = 0,
    DravikZ5 = 1,
    DravikZ5H3 = 2,
    Tarn2_DravikZ5H3 = 7,
    Tarn2_FinalReflash = 9,
    OrvixTarn2 = Tarn2_DravikZ5H3,
};
Q_ENUM_NS(Device)

} // namespace planted

namespace {

// Whatever keeps the product list from mirroring the device types; empty
// when it does. The product keys are `Unspecified` (the value of no device)
// and each device type's own key, never a consumer alias.
QStringList mismatches(const QMetaEnum& products, const QMetaEnum& devices)
{
    QStringList found;
    for (int index = 0; index < products.keyCount(); ++index) {
        const QByteArray key = products.key(index);
        const int value = products.value(index);
        if (key == "Unspecified") {
            if (value != static_cast<int>(core::FlashingManager::DeviceType::NoDevice))
                found << QStringLiteral("Unspecified is %1").arg(value);
            continue;
        }
        bool known = false;
        const int deviceValue = devices.keyToValue(key.constData(), &known);
        if (!known)
            found << QStringLiteral("product %1 is no device type").arg(QString::fromLatin1(key));
        else if (deviceValue != value)
            found << QStringLiteral("product %1 is %2, the device type %3")
                         .arg(QString::fromLatin1(key))
                         .arg(value)
                         .arg(deviceValue);
        else if (devices.valueToKey(value) != key)
            found << QStringLiteral("product %1 is a consumer alias").arg(QString::fromLatin1(key));
    }
    for (int index = 0; index < devices.keyCount(); ++index) {
        const QByteArray key = devices.key(index);
        const int value = devices.value(index);
        // No device has no product; an alias shares its type's product.
        if (value == static_cast<int>(core::FlashingManager::DeviceType::NoDevice) || devices.valueToKey(value) != key)
            continue;
        bool known = false;
        products.keyToValue(key.constData(), &known);
        if (!known)
            found << QStringLiteral("device type %1 has no product").arg(QString::fromLatin1(key));
    }
    return found;
}

TEST(ClientEnums, EveryDeviceTypeHasItsProductUnderTheSameKeyAndValue)
{
    const QMetaEnum products = QMetaEnum::fromType<clients::ProductName>();
    const QMetaEnum devices = QMetaEnum::fromType<core::FlashingManager::DeviceType>();
    ASSERT_TRUE(products.isValid());
    ASSERT_TRUE(devices.isValid());
    EXPECT_EQ(mismatches(products, devices), QStringList());
    // Both lists were read: 17 products besides Unspecified, and the seven
    // consumer aliases beyond the 18 device types.
    EXPECT_EQ(products.keyCount(), 18);
    EXPECT_EQ(devices.keyCount(), 25);
}

TEST(ClientEnums, APlantedMismatchIsFound)
{
    EXPECT_EQ(mismatches(QMetaEnum::fromType<planted::Product>(), QMetaEnum::fromType<planted::Device>()),
              QStringList({
                  "product DravikZ5H3 is 3, the device type 2",
                  "product OrvixTarn2 is a consumer alias",
                  "product Tarn9 is no device type",
                  "device type Tarn2_DravikZ5H3 has no product",
                  "device type Tarn2_FinalReflash has no product",
              }));
}

} // namespace

#include "test_client_enums.moc"
