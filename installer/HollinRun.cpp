/*
 * Runs the installer's body and turns any exception that escapes it into a translated message. The
 * message goes to stderr, the debug trace and the report callback, and the status becomes 1. A
 * normal return passes run's own status through.
 */
#include "HollinRun.h"

#include "XC_DebugTrace.h"
#include "XC_Language.h"

#include <cstdio>
#include <exception>

namespace hollin {

const char *const kUnexpectedFailureText =
    "The installation stopped after an unexpected failure (%s). Start the installer again.";
const char *const kUnexpectedFailureBareText =
    "The installation stopped after an unexpected failure. Start the installer again.";

int RunReportingFailure(const std::function<int()> &run, const std::function<void(const std::string &)> &report)
{
    std::string message;
    try {
        return run();
    } catch (const std::exception &e) {
        message = g_Language.Translate(kUnexpectedFailureText);
        // Only the first "%s" of the translation takes the exception's text; a translation without
        // one is shown unchanged.
        if (const std::size_t at = message.find("%s"); at != std::string::npos)
            message.replace(at, 2, e.what());
    } catch (...) {
        message = g_Language.Translate(kUnexpectedFailureBareText);
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    g_DebugTrace.Print("%s", message.c_str());
    // The report shows a window: a failure there still leaves the status and the stderr line.
    try {
        report(message);
    } catch (...) {
    }
    return 1;
}

}  // namespace hollin
