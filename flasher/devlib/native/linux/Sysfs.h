#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace devlib::native::sysfs {

struct UsbDevice {
    int vid = 0;
    int pid = 0;
    QString portPath; // empty when busnum or devpath is unreadable
};

// The first line of a sysfs attribute, trimmed; empty when unreadable.
QString attribute(const QString& directory, const QString& name);

// "8:16" as a dev_t; 0 when malformed.
quint64 parseDeviceNumber(const QString& text);

// A block device's "size" attribute, which counts 512-byte sectors whatever
// the device's own block size, in bytes; -1 when malformed.
qint64 sizeInBytes(const QString& sectors);

// "bus-port.port" from the busnum and devpath attributes; empty unless both
// are well formed.
QString portPath(const QString& busnum, const QString& devpath);

// The USB device above a block device's sysfs directory, if there is one.
std::optional<UsbDevice> usbAncestor(const QString& deviceDirectory, const QString& sysfsRoot);

// Partition names of a disk, in partition-number order.
std::vector<QString> partitionsOf(const QString& sysfsRoot, const QString& disk);

// The device numbers a node stands for: a disk with all its partitions, or a
// single partition. Empty when sysfs does not know the name.
std::vector<quint64> deviceNumbersOf(const QString& sysfsRoot, const QString& name);

} // namespace devlib::native::sysfs
