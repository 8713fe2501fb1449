/*
 * Matches device nodes by their text alone, without touching the system.
 */
#include "macxutil/VolumeRule.h"

namespace macxutil {

bool volumeBelongsTo(const QString& volumeDevice, const QString& node)
{
    // The "s" after the node keeps /dev/disk21 apart from /dev/disk2. An empty node is refused
    // first, since it would equal an empty volume device.
    return !node.isEmpty() && (volumeDevice == node || volumeDevice.startsWith(node + QLatin1Char('s')));
}

std::vector<devlib::native::MountpointEntry> volumesOfNode(const std::vector<std::pair<QString, QString>>& volumes,
                                                           const QString& node)
{
    std::vector<devlib::native::MountpointEntry> entries;
    for (const auto& [root, device] : volumes) {
        if (volumeBelongsTo(device, node))
            entries.push_back({root, device});
    }
    return entries;
}

QString rawDiskNode(const QString& node)
{
    // A slice passes as well, /dev/disk2s1 giving /dev/rdisk2s1, but a node that is already raw
    // gives an empty string.
    if (!node.startsWith(QLatin1String("/dev/disk")))
        return QString();
    QString raw = node;
    raw.replace(QLatin1String("/dev/"), QLatin1String("/dev/r"));
    return raw;
}

} // namespace macxutil
