#include "core/common/UtcTimestamp.h"

#include <date/date.h>

namespace core {

QString formatUtcTimestamp(std::chrono::system_clock::time_point time)
{
    // floor, not a cast: a time before the epoch must not round up.
    const auto milliseconds = date::floor<std::chrono::milliseconds>(time);
    return QString::fromStdString(date::format("%FT%TZ", milliseconds));
}

QString currentUtcTimestamp()
{
    return formatUtcTimestamp(std::chrono::system_clock::now());
}

} // namespace core
