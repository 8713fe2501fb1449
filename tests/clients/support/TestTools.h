#pragma once

#include "tests/support/LogCapture.h"

#include <QString>

#include <functional>

namespace testsupport {

// Processes events until `done` holds or the bound passes; true when it held.
bool waitUntil(const std::function<bool()>& done, int boundMs = 10000);
// Processes the events queued so far, and those they queue, for a moment.
void drainEvents(int forMs = 50);

// The shared capture of log records.
using LogCapture = ::LogCapture;

} // namespace testsupport
