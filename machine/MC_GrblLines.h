#pragma once
// Small readers of the controller's output, shared by the link's units.

#include <algorithm>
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

}  // namespace grbl_lines
