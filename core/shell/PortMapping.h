#pragma once

#include "core/common/UsbDeviceLocation.h"

#include <QHash>
#include <QVariantMap>

namespace core {

// USB location (by port path) to the small number that names its port.
using PortMapping = QHash<clients::UsbDeviceLocation, quint32>;

// Port numbers also serve as service ids, which are signed.
inline constexpr quint32 kMaxPortNumber = 2147483647;

// One more than the largest number in use (1 for an empty mapping), so a new
// port never takes a number loaded from the settings. 0 when no number is left.
quint32 nextPortNumber(const PortMapping& mapping);

// Stored form: "<bus>;<address>;<port path>" -> port number.
QVariantMap portMappingToVariantMap(const PortMapping& mapping);

// Entries of the wrong form are skipped silently. Entries whose number is 0,
// above kMaxPortNumber or already taken by an earlier entry (in key order)
// are dropped with a warning, so two ports never share a number. The entries
// are laid over `base` (an entry for a port path in `base` replaces it).
PortMapping portMappingFromVariantMap(const QVariantMap& stored, const PortMapping& base = {});

} // namespace core
