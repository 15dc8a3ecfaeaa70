#pragma once
// Small readers of the controller's output, shared by the link's units.

#include "MC_GrblReport.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <string>

namespace grbl_lines {

using Clock = std::chrono::steady_clock;

inline bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Calls f for every complete line of the text (CRs dropped); stops when f returns true.
template <class F>
bool AnyLine(const std::string& text, F f)
{
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos)
            return false;
        std::string line = text.substr(start, lf - start);
        std::erase(line, '\r');
        if (f(line))
            return true;
        start = lf + 1;
    }
}

inline bool IsAck(const std::string& line)
{
    return line == "ok" || StartsWith(line, "error:");
}

inline bool IsBanner(const std::string& line)
{
    return line.find("Grbl") != std::string::npos || line.find("Norvask Wall ") != std::string::npos;
}

class Deadline {
public:
    explicit Deadline(int ms) : m_End(Clock::now() + std::chrono::milliseconds(ms)) {}
    bool Passed() const { return Clock::now() >= m_End; }
    int Left() const
    {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_End - Clock::now()).count();
        return static_cast<int>(std::max<long long>(ms, 0));
    }

private:
    Clock::time_point m_End;
};

// Calls f(letter, value) for each word of a G-code line ("G1X10 F600": G 1, X 10, F 600).
template <class F>
void EachWord(const std::string& line, F f)
{
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (c == ';')
            return;
        if (c == '(') {
            while (p < end && *p != ')')
                ++p;
            continue;
        }
        ++p;
        if (c < 'A' || c > 'Z')
            continue;
        while (p < end && *p == ' ')
            ++p;
        double value = 0;
        const auto r = std::from_chars(p, end, value);
        if (r.ec == std::errc()) {
            f(c, value);
            p = r.ptr;
        }
    }
}

// The numbers after `key` ("MPos:"), separated by commas, at most n.
int ReadNumbers(const std::string& text, const char* key, double* out, int n);
// Three decimals, never "-0.000".
std::string Fixed3(double value);
bool IsZero(const double (&a)[3]);
// Two reports show the machine at the same place: by the position both carry, or neither carries one.
bool SamePlace(const MC_GrblReport& a, const MC_GrblReport& b);
// The line may move the origin: G92, G92.1, G10, G43.1, G49, other work coordinates than those in
// force (system, in tenths, follows the line), or clearing the stored offsets. Every job names G54,
// which moves nothing while G54 is in force.
bool ChangesOrigin(const std::string& line, int& system);

}  // namespace grbl_lines
