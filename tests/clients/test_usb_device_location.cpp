#include "clients/UsbDeviceLocationMessage.h"
#include "core/common/UsbDeviceLocation.h"

#include "servicemessages.pb.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using clients::UsbDeviceLocation;

TEST(UsbDeviceLocation, IdentityIsThePortPath)
{
    const UsbDeviceLocation first{"1-1.2", 1, 5};
    const UsbDeviceLocation reenumerated{"1-1.2", 3, 9};
    const UsbDeviceLocation other{"1-1.3", 1, 5};
    EXPECT_EQ(first, reenumerated);
    EXPECT_NE(first, other);
    EXPECT_EQ(qHash(first, 17), qHash(reenumerated, 17));
    const QSet<UsbDeviceLocation> set{first, reenumerated, other};
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(UsbDeviceLocation{"1-1.3", 0, 0}));
}

TEST(UsbDeviceLocation, TextForm)
{
    EXPECT_EQ(UsbDeviceLocation{}.toString(),
              "UsbDeviceLocation { busNumber: 4294967295; devAddress: 4294967295; portPath: ; }");
    EXPECT_EQ((UsbDeviceLocation{"2-1", 2, 14}.toString()),
              "UsbDeviceLocation { busNumber: 2; devAddress: 14; portPath: 2-1; }");
}

TEST(UsbDeviceLocation, CrossesTheWireUnchanged)
{
    const std::vector<UsbDeviceLocation> cases = {
        {"1-1.2", 1, 5},
        {QString::fromUtf8("порт-1.2 ü"), 0, 4294967295u},
        {},
    };
    for (const UsbDeviceLocation& location : cases) {
        SCOPED_TRACE(location.toString().toStdString());
        const servicemessages::DeviceLocationInfo info = clients::toDeviceLocationInfo(location);
        EXPECT_EQ(info.port_path(), location.portPath.toUtf8().toStdString());
        EXPECT_EQ(info.bus_number(), location.busNumber);
        EXPECT_EQ(info.device_address(), location.devAddress);

        servicemessages::DeviceLocationInfo received;
        ASSERT_TRUE(received.ParseFromString(info.SerializeAsString()));
        const UsbDeviceLocation back = clients::fromDeviceLocationInfo(received);
        EXPECT_EQ(back.portPath, location.portPath);
        EXPECT_EQ(back.busNumber, location.busNumber);
        EXPECT_EQ(back.devAddress, location.devAddress);
    }
}

} // namespace
