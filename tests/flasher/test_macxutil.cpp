// The portable half of the macOS layer: location ids, diskutil's property
// list, the volume rule and the raw node name.

#include "LogCapture.h"
#include "macxutil/DiskutilPlist.h"
#include "macxutil/LocationId.h"
#include "macxutil/VolumeRule.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

// Shaped like `diskutil list -plist` with an internal disk and a USB stick
// of two partitions, one of them without a volume name.
const char kDiskutilList[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>AllDisks</key>
	<array>
		<string>disk0</string>
		<string>disk0s1</string>
		<string>disk2</string>
		<string>disk2s1</string>
		<string>disk2s2</string>
	</array>
	<key>AllDisksAndPartitions</key>
	<array>
		<dict>
			<key>Content</key>
			<string>GUID_partition_scheme</string>
			<key>DeviceIdentifier</key>
			<string>disk0</string>
			<key>Partitions</key>
			<array>
				<dict>
					<key>DeviceIdentifier</key>
					<string>disk0s1</string>
					<key>VolumeName</key>
					<string>EFI</string>
				</dict>
			</array>
		</dict>
		<dict>
			<key>Content</key>
			<string>FDisk_partition_scheme</string>
			<key>DeviceIdentifier</key>
			<string>disk2</string>
			<key>Partitions</key>
			<array>
				<dict>
					<key>Content</key>
					<string>DOS_FAT_32</string>
					<key>DeviceIdentifier</key>
					<string>disk2s1</string>
					<key>Size</key>
					<integer>1073741824</integer>
					<key>VolumeName</key>
					<string>ORVIX BOOT</string>
				</dict>
				<dict>
					<key>Content</key>
					<string>Linux</string>
					<key>DeviceIdentifier</key>
					<string>disk2s2</string>
				</dict>
			</array>
			<key>Size</key>
			<integer>15938355200</integer>
		</dict>
	</array>
	<key>WholeDisks</key>
	<array>
		<string>disk0</string>
		<string>disk2</string>
	</array>
</dict>
</plist>
)";

} // namespace

// The first two hex digits are the bus and become decimal; each digit after them is one port, up
// to the first 0. For 14a31000, 0x14 is 20 and a, 3, 1 are 10, 3, 1, which gives 20-10.3.1.
TEST(MacxLocationId, PortPathFromLocationText)
{
    // A location with a bus but no ports keeps the dash, as in "1-" and "20-". Fewer than two
    // digits, or a character that is not hex in either part, gives an empty path.
    const std::vector<std::pair<QString, QString>> cases = {
        {"14200000", "20-2"},
        {"14a31000", "20-10.3.1"},
        {"fa120000", "250-1.2"},
        {"01000000", "1-"},
        {"14", "20-"},
        {"", ""},
        {"1", ""},
        {"zz100000", ""},
        {"14x00000", ""},
    };
    for (const auto& [location, portPath] : cases) {
        SCOPED_TRACE(location.toStdString());
        EXPECT_EQ(macxutil::portPathFromLocationId(location), portPath);
    }
    // The steps on their own: the bus as decimal text, the ports as a list still without dots, and
    // the plain conversion from hex to decimal.
    EXPECT_EQ(macxutil::extractBusNumberFromLocationId("14a31000"), "20");
    EXPECT_EQ(macxutil::extractUsbPortsFromLocationId("14a31000"), QStringList({"10", "3", "1"}));
    EXPECT_EQ(macxutil::convertHexQStringToDecQString("ff"), "255");
}

TEST(MacxDiskutil, PartitionsOfTheDiskInOrderWithLabels)
{
    LogCapture log;
    // The name disk2 also stands in the AllDisks and WholeDisks arrays, so finding the text is not
    // enough: the partitions have to come from the dictionary that has it as its DeviceIdentifier.
    const auto partitions = macxutil::parseDiskutilPartitions(kDiskutilList, "disk2");
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_EQ(partitions[0].path, "/dev/disk2s1");
    EXPECT_EQ(partitions[0].label, "ORVIX BOOT");
    EXPECT_EQ(partitions[1].path, "/dev/disk2s2");
    // A partition without a VolumeName is kept with an empty label and does not take over the
    // label of the one before it.
    EXPECT_EQ(partitions[1].label, "");
    EXPECT_TRUE(log.contains("DEBUG - Found partition with  Name:  \"disk2s1\" Label:  \"ORVIX BOOT\""))
        << log.records().join('\n').toStdString();

    // The same text asked for the other disk gives that disk's single partition, so nothing leaks
    // from one disk's dictionary into another's.
    const auto internal = macxutil::parseDiskutilPartitions(kDiskutilList, "disk0");
    ASSERT_EQ(internal.size(), 1u);
    EXPECT_EQ(internal[0].path, "/dev/disk0s1");
}

TEST(MacxDiskutil, UnlistedDiskOrBrokenOutputGivesNoPartitions)
{
    // All four cases return an empty list, so the log is what tells a disk without partitions from
    // output that is not XML. Empty output counts as the latter.
    const std::vector<std::tuple<const char*, QByteArray, QString, QString>> cases = {
        {"disk not listed", kDiskutilList, "disk3", "WARNING - diskutil: Partitions list is empty"},
        // A partition's name is not a disk: its dictionary holds no array.
        {"partition name", kDiskutilList, "disk2s1", "WARNING - diskutil: Partitions list is empty"},
        {"not XML", "diskutil: command failed", "disk2",
         "WARNING - Can not create DOM document from diskutil output.  Detailed:  msg:"},
        {"no output", QByteArray(), "disk2", "WARNING - Can not create DOM document"},
    };
    for (const auto& [name, output, disk, warning] : cases) {
        SCOPED_TRACE(name);
        LogCapture log;
        EXPECT_TRUE(macxutil::parseDiskutilPartitions(output, disk).empty());
        EXPECT_TRUE(log.contains(warning)) << log.records().join('\n').toStdString();
    }
}

TEST(MacxDiskutil, PartitionsThatNameNoNodeOfDevAreSkipped)
{
    // The identifier becomes the last part of a path under /dev, so "../etc/x" would lead to
    // /etc/x. Names that are empty, are "..", or contain a slash or a line break are skipped with
    // a warning.
    for (const char* identifier : {"../etc/x", "", "..", "disk2s1/x", "disk2\ns1"}) {
        SCOPED_TRACE(identifier);
        // Each round changes its own copy of the text. The replacement hits every occurrence, in
        // AllDisks as well as in the partition's dictionary, and the closing tag in the pattern
        // keeps it to the exact name.
        QByteArray output(kDiskutilList);
        output.replace("<string>disk2s2</string>", QByteArray("<string>") + identifier + "</string>");
        LogCapture log;
        const auto partitions = macxutil::parseDiskutilPartitions(output, "disk2");
        // One bad partition costs just itself; its neighbour disk2s1 is still returned.
        ASSERT_EQ(partitions.size(), 1u);
        EXPECT_EQ(partitions[0].path, "/dev/disk2s1");
        EXPECT_TRUE(log.contains("WARNING - diskutil: skipping a partition with the identifier"))
            << log.records().join('\n').toStdString();
    }
}

TEST(MacxDiskutil, PartitionsArrayIsTheOneInTheDisksOwnDictionary)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QByteArray(kDiskutilList)));
    // The search starts at the root element and has to go down to the array inside disk2's
    // dictionary, not stop at the outer array of all disks.
    const QDomElement array = macxutil::extractArrayWithPartitionsOfDevice(document.documentElement(), "disk2");
    ASSERT_FALSE(array.isNull());
    EXPECT_EQ(array.parentNode().toElement().tagName(), "dict");
    // elementsByTagName counts at any depth. The right array holds the dictionaries of disk2s1 and
    // disk2s2, while the outer one would give five.
    EXPECT_EQ(array.elementsByTagName("dict").size(), 2);
    // An unlisted disk gives a null element, which callers can test for.
    EXPECT_TRUE(macxutil::extractArrayWithPartitionsOfDevice(document.documentElement(), "disk9").isNull());
}

TEST(MacxVolumeRule, VolumesOfADiskAreThoseOnItOrItsSlices)
{
    // A plain prefix test would take disk21s1 for a slice of disk2 and disk2s10 for part of
    // disk2s1. What follows the node's name has to be the end of the text or the start of a slice
    // such as s1. Two empty names are equal, yet they don't belong together.
    const std::vector<std::tuple<QString, QString, bool>> cases = {
        {"/dev/disk2", "/dev/disk2", true},
        {"/dev/disk2s1", "/dev/disk2", true},
        {"/dev/disk21s1", "/dev/disk2", false},
        {"/dev/disk2s1", "/dev/disk2s1", true},
        {"/dev/disk2s10", "/dev/disk2s1", false},
        {"/dev/disk3s1", "/dev/disk2", false},
        {"", "", false},
    };
    for (const auto& [volume, node, belongs] : cases) {
        SCOPED_TRACE((volume + " on " + node).toStdString());
        EXPECT_EQ(macxutil::volumeBelongsTo(volume, node), belongs);
    }
    // Pairs of mount path and device. Two of the four are on disk2, one on a slice and one on the
    // whole disk, and they keep the order of the input.
    const auto entries = macxutil::volumesOfNode({{"/", "/dev/disk1s1"},
                                                  {"/Volumes/ORVIX", "/dev/disk2s1"},
                                                  {"/Volumes/Other", "/dev/disk21s1"},
                                                  {"/Volumes/Raw", "/dev/disk2"}},
                                                 "/dev/disk2");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "/Volumes/ORVIX");
    EXPECT_EQ(entries[1].device, "/dev/disk2");
}

// The raw name is made by putting an r after "/dev/". The text must begin with "/dev/disk" in
// exactly this case; for anything else the result is an empty string, which stands for no raw
// node.
TEST(MacxVolumeRule, RawNodeOnlyForDiskNodes)
{
    EXPECT_EQ(macxutil::rawDiskNode("/dev/disk2"), "/dev/rdisk2");
    EXPECT_EQ(macxutil::rawDiskNode("/dev/disk2s1"), "/dev/rdisk2s1");
    EXPECT_EQ(macxutil::rawDiskNode("/dev/sda"), "");
    EXPECT_EQ(macxutil::rawDiskNode("/tmp/dev/disk2"), "");
    EXPECT_EQ(macxutil::rawDiskNode("/dev/Disk2"), "");
}
