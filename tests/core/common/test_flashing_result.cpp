#include "core/common/FlashingResult.h"
#include "core/common/FlashingSessionResult.h"

#include <QMetaProperty>
#include <QMetaType>

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using core::FlashingResult;

TEST(FlashingResult, DefaultIsInvalidWithItsTextForm)
{
    const FlashingResult result;
    EXPECT_FALSE(result.isValid());
    EXPECT_EQ(result.portNumber, 4294967295u);
    EXPECT_EQ(result.errorMessage, "Invalid result");
    EXPECT_TRUE(result.tests.isEmpty());
    EXPECT_TRUE(result.serial().isEmpty() && result.yearweek().isEmpty() && result.codeText().isEmpty()
                && result.imei().isEmpty());
    EXPECT_EQ(result.toString(),
              "core::FlashingResult{ type: 0; portNumber: 4294967295; errorMessage: Invalid result; "
              "usbDeviceLocation: UsbDeviceLocation { busNumber: 4294967295; devAddress: 4294967295; "
              "portPath: ; }; deviceAttributes: {  }}");
}

TEST(FlashingResult, AttributesFeedTheirPropertiesByExactName)
{
    FlashingResult result;
    result.type = core::FlashingResultType::ErrorOccurred;
    result.portNumber = 3;
    result.errorMessage = "50% done %1";
    result.usbDeviceLocation = {"1-2.3", 1, 4};
    result.deviceAttributes = {{"imei", "1"}, {"serial-number", "A"}, {"Year-Week", "2251"}};

    EXPECT_TRUE(result.isValid()) << "only Invalid is not valid";
    EXPECT_EQ(result.imei(), "1");
    EXPECT_EQ(result.serial(), "A");
    EXPECT_EQ(result.yearweek(), "") << "keys are matched exactly";
    EXPECT_EQ(result.codeText(), "");
    // Placeholders inside the texts are not filled twice.
    EXPECT_EQ(result.toString(),
              "core::FlashingResult{ type: 4; portNumber: 3; errorMessage: 50% done %1; "
              "usbDeviceLocation: UsbDeviceLocation { busNumber: 1; devAddress: 4; portPath: 1-2.3; }; "
              "deviceAttributes: { Year-Week: 2251; imei: 1; serial-number: A }}");
}

TEST(FlashingResult, GadgetPropertiesAndMetaTypeNames)
{
    core::registerResultMetaTypes();
    EXPECT_EQ(QMetaType::type("core::TestResult"), qMetaTypeId<core::TestResult>());
    EXPECT_EQ(QMetaType::type("core::FlashingResult"), qMetaTypeId<core::FlashingResult>());
    EXPECT_EQ(QMetaType::type("core::FlashingSessionResult"), qMetaTypeId<core::FlashingSessionResult>());

    FlashingResult result;
    result.type = core::FlashingResultType::AllTestsPassed;
    result.deviceAttributes = {{"qr-code-text", "QR"}};
    const QMetaObject& meta = FlashingResult::staticMetaObject;
    auto read = [&](const char* name) { return meta.property(meta.indexOfProperty(name)).readOnGadget(&result); };
    EXPECT_EQ(read("type").toInt(), 1);
    EXPECT_EQ(read("valid").toBool(), true);
    EXPECT_EQ(read("codeText").toString(), "QR");
    EXPECT_EQ(core::FlashingResultType::resTypeToKey(core::FlashingResultType::AllTestsPassed), "AllTestsPassed");
    EXPECT_EQ(core::FlashingResultType::resTypeToKey(static_cast<core::FlashingResultType::ResType>(9)), "");
}

TEST(SessionAttributes, ProgramEntriesWinAndClashingDeviceAttributesAreKept)
{
    const QMap<QString, QString> device = {{"serial-number", "R1"},
                                           {"port-path", "spoofed"},
                                           {"device_port_path", "already here"},
                                           {"image", "device image"},
                                           {"serial_number", "R2"}};
    const QVariantMap own = {{"port_path", "1-2"}, {"image", "/fw.img"}, {"result_type", "AllTestsPassed"}};

    const QVariantMap expected = {
        {"port_path", "1-2"},
        {"image", "/fw.img"},
        {"result_type", "AllTestsPassed"},
        {"serial_number", "R1"},
        {"device_port_path", "already here"},
        {"device_device_port_path", "spoofed"},
        {"device_image", "device image"},
        {"device_serial_number", "R2"},
    };
    EXPECT_EQ(core::makeSessionAttributes(device, own), expected);
}

TEST(SessionAttributes, ProgramNamesAreReservedEvenWhenThisRecordLacksThem)
{
    // A passing flash-and-test record: no "error_msg", "error_task" or "image" of its own.
    const QVariantMap own = {{"port_path", "1-2"}, {"result_type", "AllTestsPassed"}, {"work_mode", "ModeTest"}};
    const QMap<QString, QString> device
        = {{"error_msg", "none"}, {"error-task", "TaskTest"}, {"image", "fw.bin"},      {"time_stamp", "yesterday"},
           {"_id", "0"},          {"device-type", "spoofed"}, {"flasher_version", "9"}, {"work_mode", "ModeFlash"},
           {"imei", "35"}};
    QVariantMap expected = own;
    expected.insert({{"device_error_msg", "none"},
                     {"device_error_task", "TaskTest"},
                     {"device_image", "fw.bin"},
                     {"device_time_stamp", "yesterday"},
                     {"device__id", "0"},
                     {"device_device_type", "spoofed"},
                     {"device_flasher_version", "9"},
                     {"device_work_mode", "ModeFlash"},
                     {"imei", "35"}});
    EXPECT_EQ(core::makeSessionAttributes(device, own), expected);
}

} // namespace
