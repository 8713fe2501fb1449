#pragma once

#include <string>

// Programs a test starts write their sanitizer reports to files of their own
// (one per process, with exit status 0, so that a leak at exit does not change
// the status a test checks); the test then fails when one of these reports
// shows a sanitizer error or a leak with a frame of ours.
//
// Call once in main(), after InitGoogleTest and before anything is started.
void checkChildSanitizerReports();

namespace sanitizer_reports {

// The blocks of a report that fail a test: every error, and every leak that
// shows one of our frames. Empty when the report is clean.
std::string faultsIn(const std::string& report);

// The ASAN_OPTIONS of a started program: the inherited ones (which win over
// our defaults), whole stacks for leaks, and its reports written below
// `directory`, one file per process.
std::string childOptions(const std::string& inherited, const std::string& directory);

} // namespace sanitizer_reports
