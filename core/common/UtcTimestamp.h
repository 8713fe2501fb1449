#pragma once

#include <QString>

#include <chrono>

namespace core {

// "2026-12-26T00:31:45.123Z": UTC, truncated to whole milliseconds.
QString currentUtcTimestamp();
QString formatUtcTimestamp(std::chrono::system_clock::time_point time);

} // namespace core
