#pragma once

#include "devlib/native/native.h"

#include <QString>

#include <utility>
#include <vector>

namespace macxutil {

// A volume belongs to a disk or partition node when it is on that node or on
// one of its slices: for /dev/disk2, /dev/disk2 and /dev/disk2s1 do,
// /dev/disk21s1 does not.
bool volumeBelongsTo(const QString& volumeDevice, const QString& node);

// The volumes (root directory, device node) that belong to the node, in order.
std::vector<devlib::native::MountpointEntry> volumesOfNode(const std::vector<std::pair<QString, QString>>& volumes,
                                                           const QString& node);

// The raw node of a disk node: /dev/disk2 -> /dev/rdisk2; empty for anything
// that is not a /dev/disk node.
QString rawDiskNode(const QString& node);

} // namespace macxutil
