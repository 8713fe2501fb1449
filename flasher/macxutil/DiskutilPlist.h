#pragma once

#include "devlib/native/native.h"

#include <QByteArray>
#include <QDomElement>
#include <QString>

#include <vector>

namespace macxutil {

// The "Partitions" array of the disk's own dictionary in the output of
// `diskutil list -plist`, or a null element.
QDomElement extractArrayWithPartitionsOfDevice(const QDomElement& root, const QString& diskName);

// The partitions of a disk from that output; warnings (category macx_native)
// and an empty list when the text is not a property list or lacks the disk.
std::vector<devlib::native::PartitionEntry> parseDiskutilPartitions(const QByteArray& plist, const QString& diskName);

} // namespace macxutil
