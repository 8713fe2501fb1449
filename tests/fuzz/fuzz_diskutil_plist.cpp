// The property list of `diskutil list -plist`, read for one disk's partitions.
// Rejecting: no partition is read for the disk.
#include "macxutil/DiskutilPlist.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::prepareProcess();

    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const QString diskName = choice & 1 ? QString::fromUtf8(input.chunk(16)) : QStringLiteral("disk2");
    const QByteArray plist = input.rest();
    const std::vector<devlib::native::PartitionEntry> partitions = macxutil::parseDiskutilPartitions(plist, diskName);
    fuzz::checkAccepted(!partitions.empty(), "no partition read", diskName);
    for (const devlib::native::PartitionEntry& partition : partitions) {
        // Partitions are unmounted and mounted by this path: one node in /dev.
        const QString name = partition.path.mid(5);
        fuzz::check(partition.path.startsWith(QLatin1String("/dev/")) && !name.isEmpty()
                        && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
                        && name != QLatin1String(".."),
                    "a partition that is no node of /dev", partition.path);
    }
    return 0;
}
