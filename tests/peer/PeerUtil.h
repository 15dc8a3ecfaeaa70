#pragma once
// Shared by the end-to-end tests on real firmware: the link's waits for a real controller, and what
// the firmware itself says about the laser, the modes and the origin once the program let go of it.

#include "../machine/LinkTestUtil.h"
#include "GrblPeer.h"
#include "MC_MyGrbl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The fast waits of the link tests; the bounds only guard against a hang, since motion takes its
// real time.
inline MC_GrblTiming PeerTiming()
{
    MC_GrblTiming t = FastTiming();
    // The simulator prints its banner when it gets the time: a loaded machine can take seconds.
    // The program's own settle after opening lets a start-up banner come before the link's reset,
    // so it is not taken for the reset's and the reset's own banner for a reset mid-job.
    t.openSettleMs = MC_GrblTiming {}.openSettleMs;
    t.readMs = 5000;
    t.bannerMs = 5000;
    t.replyBoundMs = 60000;
    t.idleBoundMs = 60000;
    return t;
}

// A spiral of 300 short moves around (cx, cy), as a converted drawing streams them: far more lines
// than the controller's buffer and planner hold. `x` and `y` get its last point.
inline std::vector<std::string> SpiralMoves(double cx, double cy, double& x, double& y)
{
    std::vector<std::string> moves;
    char line[64];
    for (int i = 0; i < 300; ++i) {
        const double a = i * 0.02, radius = 3 + i * 0.01;
        x = cx + radius * std::cos(a);
        y = cy + radius * std::sin(a);
        std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f", x, y);
        moves.push_back(line);
    }
    return moves;
}

inline std::string JoinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += (text.empty() ? "" : " | ") + l;
    return text;
}

// The words of a "$G" answer: "[GC:G1 G54 ... M5 ... S0]" (1.1h) or "[G1 G54 ... M5 ... S0.]" (0.9j).
inline std::set<std::string> ModalWords(const std::vector<std::string>& answer)
{
    std::set<std::string> words;
    for (std::string line : answer) {
        if (line.rfind("[GC:", 0) == 0)
            line.erase(1, 3);
        std::replace_if(line.begin(), line.end(), [](char c) { return c == '[' || c == ']'; }, ' ');
        std::istringstream in(line);
        for (std::string w; in >> w;)
            words.insert(w);
    }
    return words;
}

// The numbers of one bracketed line of "$#", e.g. "G92" from "[G92:10.000,5.000,0.000]".
inline std::vector<double> HashField(const std::vector<std::string>& answer, const std::string& name)
{
    for (const auto& line : answer)
        if (line.rfind("[" + name + ":", 0) == 0)
            return GrblSerial::Field(line, name);
    return {};
}

// "" when the firmware says the laser is off: no spindle power in 1.1h's status and M5 in "$G" (0.9j's
// reports have no spindle field); with `noPower` also no power left set (S0, or no S word).
inline std::string LaserOnText(GrblSerial& direct, const std::string& status, bool noPower)
{
    std::string why;
    if (const auto fs = GrblSerial::Field(status, "FS"); fs.size() == 2 && fs[1] != 0)
        why += "status " + status + "; ";
    const std::vector<std::string> answer = direct.Ask("$G");
    const auto words = ModalWords(answer);
    const auto power = std::find_if(words.begin(), words.end(), [](const std::string& w) { return w[0] == 'S'; });
    double s = 0;
    if (power != words.end())
        std::from_chars(power->data() + 1, power->data() + power->size(), s);
    if (!words.count("M5") || (noPower && s != 0))
        why += "$G " + JoinedLines(answer);
    return why;
}

// The firmware's stored settings from its own "$$": number -> value ("110" -> "500.000").
inline std::map<std::string, std::string> FirmwareSettings(GrblSerial& direct)
{
    std::map<std::string, std::string> values;
    for (const auto& line : direct.Ask("$$")) {
        const size_t eq = line.find('=');
        if (line.rfind('$', 0) == 0 && eq != std::string::npos)
            values[line.substr(1, eq - 1)] = line.substr(eq + 1, line.find(' ', eq) - eq - 1);
    }
    return values;
}
