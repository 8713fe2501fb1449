#pragma once

namespace core {

// SIGTERM, SIGINT and SIGHUP make the application quit normally (so that
// aboutToQuit clean-up runs) instead of ending the process on the spot.
void quitOnTerminationSignals();

} // namespace core
