/*
 * Turns the controller's text into values: status reports into MC_GrblReport, "$$" dumps into
 * settings, "$I" answers into option letters, and raw lines into the form a job sends. The
 * grbl_lines helpers here (number reading, three-decimal text, position comparison, origin-change
 * detection) are shared with the link's other units. No function keeps state between calls; each
 * reads only its arguments. ReadNumbers underlies the status parser and the origin checks, and
 * ChangesOrigin relies on EachWord to split a line into words.
 */
#include "MC_GrblReport.h"

#include "MC_GrblLines.h"
#include "XF_Text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

using namespace grbl_lines;

namespace {

// Descriptions for GRBL 1.x, whose dump carries none; any number not listed here comes back as
// "Unknow:" followed by the number.
std::string SettingDescription(int number)
{
    switch (number) {
    case 0: return "step pulse, usec";
    case 1: return "step idle delay, msec";
    case 2: return "step port invert mask";
    case 3: return "dir port invert mask";
    case 4: return "step enable invert";
    case 5: return "limit pins invert";
    case 6: return "probe pin invert";
    case 10: return "status report mask";
    case 11: return "junction deviation, mm";
    case 12: return "arc tolerance, mm";
    case 13: return "report inches, bool";
    case 20: return "soft limits, bool";
    case 21: return "hard limits, bool";
    case 22: return "homing cycle, bool";
    case 23: return "homing dir invert mask";
    case 24: return "homing feed, mm/min";
    case 25: return "homing seek, mm/min";
    case 26: return "homing debounce, msec";
    case 27: return "homing pull-off, mm";
    case 30: return "rpm max";
    case 31: return "rpm min";
    case 32: return "Laser";
    case 80: return "halvex data1,int";
    case 81: return "halvex data2,int";
    case 82: return "halvex data3,int";
    case 83: return "halvex data4,int";
    case 100: return "x, step/mm";
    case 101: return "y, step/mm";
    case 102: return "z, step/mm";
    case 110: return "x max rate, mm/min";
    case 111: return "y max rate, mm/min";
    case 112: return "z max rate, mm/min";
    case 120: return "x accel, mm/sec^2";
    case 121: return "y accel, mm/sec^2";
    case 122: return "z accel, mm/sec^2";
    case 130: return "x max travel, mm";
    case 131: return "y max travel, mm";
    case 132: return "z max travel, mm";
    default: return "Unknow:" + std::to_string(number);
    }
}

}  // namespace

namespace grbl_lines {

// The numbers after `key` ("MPos:"), separated by commas, at most n.
int ReadNumbers(const std::string& text, const char* key, double* out, int n)
{
    // Only the first occurrence of key is read; for example, "Idle|MPos:1.5,2,3|FS:0,0" with n=3
    // yields 1.5, 2 and 3 and returns 3.
    size_t at = text.find(key);
    if (at == std::string::npos)
        return 0;
    const char* p = text.data() + at + std::char_traits<char>::length(key);
    const char* end = text.data() + text.size();
    int got = 0;
    while (got < n && p < end) {
        double v = 0;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc())
            break;
        out[got++] = v;
        p = r.ptr;
        // Reading goes on only past a comma, so "MPos:1,2|FS" stops after 2 and returns 2; callers
        // compare the count with n to learn whether every axis came.
        if (p < end && *p == ',')
            ++p;
        else
            break;
    }
    return got;
}

std::string Fixed3(double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    std::string text(buf, r.ptr);
    // A small negative value such as -0.0004 rounds to "-0.000", which is written as "0.000" so
    // that a G92 line never carries a negative zero.
    return text == "-0.000" ? "0.000" : text;
}

static bool SamePosition(const double (&a)[3], const double (&b)[3])
{
    // The tolerance is 0.0005 mm per axis, half of the last digit Fixed3 writes; for example,
    // 10.0004 and 10.0 count as the same place.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i] - b[i]) > 0.0005)
            return false;
    return true;
}

bool IsZero(const double (&a)[3])
{
    return std::fabs(a[0]) < 0.0005 && std::fabs(a[1]) < 0.0005 && std::fabs(a[2]) < 0.0005;
}

// Two reports show the machine at the same place: by the position both carry, or neither carries one.
bool SamePlace(const MC_GrblReport& a, const MC_GrblReport& b)
{
    // Work positions are compared first; machine positions are compared only when the two reports
    // do not both carry a work position.
    if (a.hasWPos && b.hasWPos)
        return SamePosition(a.wpos, b.wpos);
    if (a.hasMPos && b.hasMPos)
        return SamePosition(a.mpos, b.mpos);
    // One report with only a work position and another with only a machine position never match,
    // while two reports without any position do.
    return !a.hasMPos && !a.hasWPos && !b.hasMPos && !b.hasWPos;
}

// The line may move the origin: G92, G92.1, G10, G43.1, G49, other work coordinates than those in
// force (system, in tenths, follows the line), or clearing the stored offsets. Every job names G54,
// which moves nothing while G54 is in force.
bool ChangesOrigin(const std::string& line, int& system)
{
    // A leading 0x18 is the soft reset: it brings back G54 (540 in tenths) and counts as moving
    // the origin.
    if (!line.empty() && line[0] == '\x18') {
        system = 540;
        return true;  // a reset clears G92
    }
    // Among "$" lines only $RST, in upper or lower case, counts; "$X" or "$$" leave both the
    // origin and the system alone.
    if (!line.empty() && line[0] == '$')
        return StartsWith(line, "$RST") || StartsWith(line, "$rst");
    bool changes = false;
    EachWord(line, [&](char letter, double value) {
        // Codes are kept in tenths, so G92.1 becomes 921 and G43.1 becomes 431; rounding keeps
        // 92.1*10 from landing just below 921.
        const long code = std::lround(value * 10);
        // G54 to G59 switch the system, but only a switch away from the system in force counts:
        // with system 540, "G54" changes nothing, while "G55" sets 550 and returns true.
        if (letter == 'G' && code >= 540 && code <= 590 && code % 10 == 0) {
            changes = changes || code != system;
            system = int(code);
        }
        changes = changes || (letter == 'G' && (code == 920 || code == 921 || code == 100 || code == 431 || code == 490));
    });
    return changes;
}

}  // namespace grbl_lines

bool MC_ParseStatus(const std::string& line, MC_GrblReport& report)
{
    const size_t open = line.find('<');
    if (open == std::string::npos || line.find('>', open) == std::string::npos)
        return false;
    const std::string body = line.substr(open + 1, line.find('>', open) - open - 1);
    report = {};
    // The state runs to the first '|' (1.1) or ',' (0.9), so "Hold:0" keeps its substate.
    report.state = body.substr(0, body.find_first_of("|,"));
    // Each position counts only when all three axes were read.
    report.hasMPos = ReadNumbers(body, "MPos:", report.mpos, 3) == 3;
    report.hasWPos = ReadNumbers(body, "WPos:", report.wpos, 3) == 3;
    report.hasWco = ReadNumbers(body, "WCO:", report.wco, 3) == 3;
    double fs[2] {};
    if (ReadNumbers(body, "FS:", fs, 2) == 2)
        report.spindle = static_cast<int>(fs[1]);
    // When a report has WPos and WCO but no MPos, the machine position is derived as their sum;
    // for example, WPos 5 and WCO 10 give MPos 15.
    if (!report.hasMPos && report.hasWPos && report.hasWco) {
        for (int i = 0; i < 3; ++i)
            report.mpos[i] = report.wpos[i] + report.wco[i];
        report.hasMPos = true;
    }
    // The report is filled even when false is returned, which happens when the body starts with
    // '|' or ','.
    return !report.state.empty();
}

std::vector<MC_GrblSetting> MC_ParseSettings(const std::string& dump, bool grbl1x)
{
    std::vector<MC_GrblSetting> settings;
    if (grbl1x) {
        // Every '$' in the dump is tried; a '$' not followed by "number=" is skipped, and the
        // value is the run of non-blank characters, at most 123.
        for (size_t pos = dump.find('$'); pos != std::string::npos; pos = dump.find('$', pos + 1)) {
            int number = 0;
            char value[124] = {};
            if (std::sscanf(dump.c_str() + pos, "$%d=%123s", &number, value) == 2)
                settings.push_back({std::to_string(number), SettingDescription(number), value});
        }
        return settings;
    }
    // Only numbers 0 to 199 are looked up, each at its first "$n=", so the result follows number
    // order rather than dump order.
    for (int n = 0; n < 200; ++n) {
        const std::string key = "$" + std::to_string(n) + "=";
        size_t pos = dump.find(key);
        if (pos == std::string::npos)
            continue;
        size_t start = pos + key.size();
        size_t lineEnd = dump.find_first_of("\r\n", start);
        if (lineEnd == std::string::npos)
            lineEnd = dump.size();
        size_t blank = dump.find_first_of(" \t", start);
        // The value ends at the first blank or at the end of the line, whichever comes first.
        size_t valueEnd = std::min(blank == std::string::npos ? dump.size() : blank, lineEnd);
        std::string value = dump.substr(start, valueEnd - start);
        if (value.empty())
            continue;
        // The comment belongs to the same line only.
        std::string description;
        size_t open = dump.find('(', valueEnd);
        if (open != std::string::npos && open < lineEnd) {
            size_t close = dump.find(')', open);
            if (close != std::string::npos && close < lineEnd)
                description = dump.substr(open + 1, close - open - 1);
        }
        settings.push_back({std::to_string(n), description, value});
    }
    return settings;
}

bool MC_HasOkLine(const std::string& text)
{
    // "ok" must be a whole line ended by '\n'; an "ok" still lacking its newline does not count.
    return AnyLine(text, [](const std::string& l) { return l == "ok"; });
}

bool MC_NeedsIdle(const std::string& command)
{
    // True for a setting write ("$" and a digit) and for "$$", "$#", "$N", "$I" and "$RST"; lines
    // such as "$X" or "$H" return false.
    if (command.size() < 2 || command[0] != '$')
        return false;
    const char c = command[1];
    return (c >= '0' && c <= '9') || c == '$' || c == '#' || StartsWith(command, "$RST") || c == 'N' || c == 'I';
}

std::string MC_NormalizeLine(const std::string& line)
{
    std::string text = line;
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // Bytes up to the space and DEL are trimmed from both ends only.
    auto blankOrControl = [](unsigned char c) { return c <= ' ' || c == 0x7F; };
    size_t b = 0;
    while (b < text.size() && blankOrControl(static_cast<unsigned char>(text[b])))
        ++b;
    size_t e = text.size();
    while (e > b && blankOrControl(static_cast<unsigned char>(text[e - 1])))
        --e;
    text = text.substr(b, e - b);
    // The replacements act on substrings across the whole line, so "M03 S1000" becomes "M3 S1000",
    // and "M2" or "M02" is removed while the blanks around it stay.
    for (const auto& [from, to] : {std::pair {"M03", "M3"}, {"M05", "M5"}, {"M04", "M4"}, {"M02", ""}, {"M2", ""}})
        text = XF_ReplaceAll(text, from, to);
    return text;
}

bool MC_ParseBuildOptions(const std::string& answer, std::string& options)
{
    const size_t at = answer.find("[OPT:");
    if (at == std::string::npos)
        return false;
    const size_t from = at + 5;
    // The options run from "[OPT:" to the first comma, ']' or line end, so "[OPT:VM,15,128]" gives
    // "VM"; with none of these, the rest of the text is taken.
    const size_t end = answer.find_first_of(",]\r\n", from);
    options = answer.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return true;
}
