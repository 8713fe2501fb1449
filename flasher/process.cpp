/*
 * Probes a process with signal 0, which checks existence without delivering anything.
 */
#include "process.h"

#include <cerrno>
#include <csignal>

namespace common::native::process {

bool isRunning(int pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace common::native::process
