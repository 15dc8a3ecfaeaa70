/*
 * Formats numbers and clock times for job lines, and checks that a line the program makes stays
 * within the controller's limits.
 */
#include "MC_JobText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

std::string MC_Fixed4(double value)
{
    // Room for the largest double: a huge value is written as it is, never as a harmless 0.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.0000");
}

std::string MC_ClockText(int64_t seconds)
{
    // Negative times show as 0:00; for example, 59 gives "0:59" and 3725 gives "1:02:05".
    const int64_t s = seconds < 0 ? 0 : seconds;
    char buf[64];
    if (s < 3600)
        std::snprintf(buf, sizeof buf, "%d:%02d", int(s / 60), int(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02d:%02d", static_cast<long long>(s / 3600), int(s / 60 % 60),
                      int(s % 60));
    return buf;
}

bool MC_LineFits(const std::string& line, std::initializer_list<double> values)
{
    // One value outside the range fails the line before its length is looked at.
    for (const double v : values)
        if (!std::isfinite(v) || std::fabs(v) > kMaxLineValue)
            return false;
    // Blanks don't count: "G1 X10 Y20" counts 8.
    size_t counted = 0;
    for (const char c : line)
        counted += c != ' ' && c != '\t';
    return counted <= kMaxLineCharacters;
}
