#pragma once

#include "FlasherSettings.h"

#include <string>

// Serves flasher.Flasher on the address until Shutdown or until the parent
// process is gone. False when the server could not be started.
bool runServer(const std::string& address, int parentPid, const FlasherSettings& settings = FlasherSettings());
