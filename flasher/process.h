#pragma once

namespace common::native::process {

// Whether a process with this id exists. A process we may not signal exists
// all the same: only "no such process" means it is gone.
bool isRunning(int pid);

} // namespace common::native::process
