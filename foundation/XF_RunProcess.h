#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Starts a program with an argument list; no shell ever sees the arguments.
//   - A program name without "/" is looked up in PATH.
//   - The child gets none of our descriptors beyond 0, 1 and 2 (the serial port included).
//   - show false: the child's stdout and stderr go to /dev/null.
//   - exitCode null: does not wait; the child is reaped in the background.
//   - exitCode given: waits, without limit for timeoutMs 0, else at most timeoutMs; a
//     child still running then is killed with its process group (a bounded child runs in a
//     group of its own) and reported as true with exit code 1. A child ended by a signal
//     reports 128 + the signal number.
// False when the program cannot be started (exitCode is then left untouched) or cannot
// be ended after the time-out.
// Pass the list as std::vector<std::string>{...}: a bare braced list is ambiguous.
bool XF_RunProcess(const std::vector<std::string> &args, bool show, uint32_t *exitCode = nullptr,
                   uint32_t timeoutMs = 0);

// The same, waiting: the child's stdout and stderr are written to outputPath (made 0600, an
// existing file replaced, never through a link), and timedOut tells a child killed at the bound.
bool XF_RunProcess(const std::vector<std::string> &args, const std::string &outputPath, uint32_t &exitCode,
                   uint32_t timeoutMs, bool &timedOut);

// The same for a command line given as one text, split by XF_SplitCommandLine.
bool XF_RunProcess(const std::string &commandLine, bool show, uint32_t *exitCode = nullptr,
                   uint32_t timeoutMs = 0);

// Splits a command line by the Windows rules: blanks and tabs separate arguments outside
// quotes; the first argument runs to the next quote when it starts with one (no escapes);
// in later arguments 2n backslashes before a quote give n backslashes and the quote opens
// or closes a quoted part, 2n+1 give n backslashes and a literal quote, "" inside a quoted
// part gives a literal quote, and other backslashes stay as they are.
std::vector<std::string> XF_SplitCommandLine(const std::string &commandLine);
