#pragma once

// Diagnostic texts for developers: written to stderr, one line per call, only when the
// environment variable CORVANE_DEBUG is set. The user never sees them.
class XC_DebugTrace
{
public:
    // printf rules; at most 2047 bytes (longer texts are cut); an empty result sends
    // "Debug Print Fail!!!" instead. Never pass outside text as the format: Print("%s", t).
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

extern XC_DebugTrace g_DebugTrace;
