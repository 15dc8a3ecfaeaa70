/*
 * Writes developer traces to stderr only while CORVANE_DEBUG is set; vsnprintf cuts long texts to
 * the buffer, and a missing final newline is added.
 */
#include "XC_DebugTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

XC_DebugTrace g_DebugTrace;

void XC_DebugTrace::Print(const char *format, ...)
{
    if (!std::getenv("CORVANE_DEBUG"))
        return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = format ? std::vsnprintf(buffer, sizeof buffer, format, args) : 0;
    va_end(args);
    std::string text = n > 0 ? std::string(buffer) : std::string("Debug Print Fail!!!");
    if (text.back() != '\n')
        text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}
