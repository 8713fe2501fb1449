#pragma once

#include <QString>

namespace platform::windows {

// Whether the BIOS serial number or version names a hypervisor. Matched
// case-sensitively, so the output's column header "Version" is no marker.
bool containsVirtualMachineMarker(const QString& wmicOutput);

// Runs "<cmdPath> /c wmic bios get serialnumber, version" in `systemDirectory`,
// so that neither cmd nor wmic can come from the program's or the user's
// current directory.
bool queryVirtualMachine(const QString& cmdPath, const QString& systemDirectory, int timeoutMs);

// The system's own command interpreter and its directory (Windows only).
QString systemDirectory();
QString systemCommandInterpreter();

} // namespace platform::windows
