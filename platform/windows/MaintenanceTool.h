#pragma once

#include <QString>

namespace platform::windows {

// The installer's maintenance tool, in the program's directory.
inline constexpr const char* maintenanceToolFileName = "Maintenance Tool.exe";

// "--checkupdates": exit code 0 means a newer version is published.
bool checkForUpdatesWithTool(const QString& toolPath, int timeoutMs);

// "--updater", detached; true once the tool has been started.
bool startUpdateWithTool(const QString& toolPath);

} // namespace platform::windows
