#pragma once

#include <QString>

namespace devlib::native::roots {

// Where the Linux layer looks for devices. A released build has the system's
// own fixed places; only a test build (DISKPOUR_TEST_ROOTS) reads them from
// the environment, so no option of a shipped program can aim it elsewhere.
QString sysfs();
QString dev();
QString mountinfo();

// A test build may use a regular file as the "disk".
bool allowsRegularFileDisks();

} // namespace devlib::native::roots
