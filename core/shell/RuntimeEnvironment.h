#pragma once

#include <QString>

namespace core {

// The multi-line "Runtime environment:" record written at every start.
QString runtimeEnvironmentReport(const QString& settingsFilePath);

// Whether the processor reports a hypervisor: "sh -c 'cat /proc/cpuinfo | grep hypervisor'"
// on Linux, the Windows check on Windows.
bool isVirtualMachine();

} // namespace core
