#pragma once
// The installer's window run under a guard: a failure that escapes it is told, never swallowed.

#include <functional>
#include <string>

namespace hollin {

extern const char *const kUnexpectedFailureText;     // "%s": what failed, in the library's words
extern const char *const kUnexpectedFailureBareText; // when nothing says what failed

// Runs `run` and returns its exit status. An exception that escapes it is written to stderr and
// the debug log, shown through `report` (in the user's language) and makes the status 1.
int RunReportingFailure(const std::function<int()> &run, const std::function<void(const std::string &)> &report);

}  // namespace hollin
