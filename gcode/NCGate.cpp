/*
 * Judges G-code lines before they go to a GRBL controller, and rewrites them into the form the
 * gate accepts. NCCode::Read strips comments and blanks into capital code text and keeps each
 * character's position in the line; NC_Words splits that text into letter words. NC_GateLine
 * writes out exponents and removes structure words, then refuses a line GRBL would reject for its
 * length, form or meaning, naming the word at fault. NC_CheckArc repeats GRBL's arc end and radius
 * checks on float numbers, both as the board reads them and as the PC build does. NCAbsolute
 * follows the tool from the state given to Start, rewrites inch and incremental lines into
 * absolute millimetres, and hands arcs to NC_CheckArc with their start as the earlier line wrote
 * it.
 */
#include "NCGate.h"

#include "NCLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// sent counts the kept characters plus the blanks between two of them, so it is the length of the
// line as sent without comments: "g1 x5 ; move" gives text "G1X5" and sent 5.
void NCCode::Read(std::string_view line)
{
    // NC_ForEachCodeChar written out, into room for the whole line that is cut back after.
    text.resize(line.size());
    pos.resize(line.size());
    char *t = text.data();
    uint32_t *at = pos.data();
    // blanks holds the blanks seen since the last kept character. It only grows once a character
    // has been kept (n > 0), so leading blanks never count, and it is added to sent only when
    // another character follows, so trailing blanks do not count either.
    size_t n = 0, blanks = 0;
    sent = 0;
    bool inComment = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inComment) {
            // A ')' ends the comment and is dropped with it; a '(' inside a comment does not nest.
            inComment = c != ')';
            continue;
        }
        if (c == '(') {
            inComment = true;
            continue;
        }
        // A semicolon outside parentheses ends the code; inside them it is part of the comment,
        // because the comment test runs first.
        if (c == ';')
            break;
        if (c == ' ' || c == '\t') {
            blanks += n > 0;
            continue;
        }
        sent += blanks + 1;
        blanks = 0;
        t[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        at[n++] = static_cast<uint32_t>(i);
    }
    text.resize(n);
    pos.resize(n);
}

namespace {

bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// A leading plus is dropped first. NC_PlainDecimal is tried, then std::from_chars; an overflowing
// number becomes an infinity of its sign, which CheckWords then refuses as not finite. When
// from_chars cannot read the text, v stays 0.
double ReadNumber(std::string_view number)
{
    if (!number.empty() && number[0] == '+')
        number.remove_prefix(1);
    double v = 0;
    if (NC_PlainDecimal(number, v))
        return v;
    const auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    if (ec == std::errc::result_out_of_range)
        return number[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return v;
}

} // namespace

int NCWord::TenthsOf(double value)
{
    const double t = value * 10;
    const double r = std::round(t);
    return std::fabs(t - r) < 1e-6 && r >= 0 && r < 1e6 ? int(r) : -1;
}

// Each word starts at one character of the code text and runs to the next capital letter. After a
// capital, an optional sign, digits and at most one point form the number. A character that is not
// a capital starts a word of its own, which runs to the next capital.
void NC_Words(std::string_view line, const NCCode &code, std::vector<NCWord> &words)
{
    words.clear();
    const std::string &t = code.text;
    const size_t n = t.size();
    size_t i = 0;
    while (i < n) {
        NCWord &w = words.emplace_back();
        w.letter = t[i];
        size_t j = i + 1;
        if (Upper(w.letter)) {
            if (j < n && (t[j] == '+' || t[j] == '-'))
                ++j;
            size_t digits = 0;
            bool point = false;
            for (; j < n && (Digit(t[j]) || (t[j] == '.' && !point)); ++j) {
                if (t[j] == '.')
                    point = true;
                else
                    ++digits;
            }
            w.number = std::string_view(t).substr(i + 1, j - i - 1);
            w.readable = digits > 0;
        }
        size_t k = j;
        while (k < n && !Upper(t[k]))
            ++k;
        // Anything between the number and the next capital makes the whole word unreadable, and it
        // stays in the word's name: "X5#" and "X1.2.3" are unreadable, the second point ending the
        // number.
        w.readable = w.readable && k == j;
        w.name = std::string_view(t).substr(i, k - i);
        if (w.readable)
            w.value = ReadNumber(w.number);
        if (w.letter == 'G' || w.letter == 'M')
            w.tenths = NCWord::TenthsOf(w.value);
        // at and end are positions in the original line. spread marks a word whose characters
        // there are not next to each other ("X 5", "X(c)5") or whose letter was written in lower
        // case; ConvertLine rewrites any line holding such a word.
        w.at = code.pos[i];
        w.end = code.pos[k - 1] + 1;
        w.spread = w.end - w.at != k - i || (line[w.at] >= 'a' && line[w.at] <= 'z');
        i = k;
    }
}

// The value is written fixed-point with the given decimals, then trailing zeros and a bare point
// are cut and a negative zero becomes "0": NC_Decimal(12.5, 4) gives "12.5" and
// NC_Decimal(-0.00001, 4) gives "0".
std::string NC_Decimal(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    if (s == "-0")
        s = "0";
    return s;
}

namespace {

// A number as GRBL reads it: at most eight digits kept in an integer, made float and scaled by
// tenths. On the board every step is in float (avr); the PC build of the firmware scales in double.
struct GrblNumber {
    float pc = 0, avr = 0;
    float Of(bool onBoard) const { return onBoard ? avr : pc; }
};
// Up to eight digits, leading zeros included, go into whole. Each digit kept after the point
// lowers exp by one; each extra digit before the point raises it, and extra digits after the point
// are lost. "1.25" gives whole 125 and exp -2, so one 0.01 step; "123456789" keeps 12345678 and is
// multiplied by 10.
GrblNumber GrblRead(std::string_view number)
{
    size_t i = 0;
    bool negative = false;
    // Only one sign, and only before the first digit. Reading stops at the first character that is
    // neither a digit nor the first point.
    if (i < number.size() && (number[i] == '-' || number[i] == '+'))
        negative = number[i++] == '-';
    uint32_t whole = 0;
    int exp = 0, digits = 0;
    bool decimal = false;
    for (; i < number.size(); ++i) {
        const char c = number[i];
        if (Digit(c)) {
            if (++digits <= 8) {
                exp -= decimal;
                whole = whole * 10 + uint32_t(c - '0');
            } else if (!decimal) {
                ++exp;
            }
        } else if (c == '.' && !decimal) {
            decimal = true;
        } else {
            break;
        }
    }
    GrblNumber n;
    n.pc = n.avr = float(whole);
    // A zero skips the scaling, so "0.000" stays exactly zero. pc is rounded back to float after
    // each double step, so the two readings can differ in the last bit.
    if (whole != 0) {
        for (; exp <= -2; exp += 2) {
            n.pc = float(double(n.pc) * 0.01);
            n.avr *= 0.01f;
        }
        if (exp < 0) {
            n.pc = float(double(n.pc) * 0.1);
            n.avr *= 0.1f;
        }
        for (; exp > 0; --exp) {
            n.pc = float(double(n.pc) * 10.0);
            n.avr *= 10.0f;
        }
    }
    if (negative) {
        n.pc = -n.pc;
        n.avr = -n.avr;
    }
    return n;
}

// Modal groups of GRBL 1.1 by number in tenths; -1 for a number it does not run.
int GGroup(int g)
{
    // The group number is also a bit index in CheckWords' taken mask, where 0 is the non-modal
    // group and 1 the motion group; CheckMeaning reads those two.
    switch (g) {
    case 0: case 10: case 20: case 30: case 382: case 383: case 384: case 385: case 800: return 1;
    case 40: case 100: case 280: case 281: case 300: case 301: case 530: case 920: case 921: return 0;
    case 170: case 180: case 190: return 2;
    case 900: case 910: return 3;
    case 911: return 4;
    case 930: case 940: return 5;
    case 200: case 210: return 6;
    case 400: return 7;
    case 431: case 490: return 8;
    case 540: case 550: case 560: case 570: case 580: case 590: return 12;
    case 610: return 13;
    default: return -1;
    }
}

int MGroup(int m)
{
    // The M groups are numbered from 20, so their bits never meet those of the G groups. M3, M4
    // and M5 share group 21, so "M3 M5" on one line is a ModalGroup fault.
    switch (m) {
    case 0: case 10: case 20: case 300: return 20;
    case 30: case 40: case 50: return 21;
    case 70: case 80: case 90: return 22;
    default: return -1; // M56 too: GRBL is built without parking override
    }
}

// Letters as bits, A the lowest; 0 for anything that is not a capital letter.
constexpr uint32_t Bit(char letter) { return letter >= 'A' && letter <= 'Z' ? 1u << (letter - 'A') : 0; }
// Evaluated at compile time for the letter sets below; a character that is not a capital adds
// nothing.
constexpr uint32_t Bits(std::string_view letters)
{
    uint32_t bits = 0;
    for (const char c : letters)
        bits |= Bit(c);
    return bits;
}
// The word letters the gate lets through; a word with any other letter is an UnknownLetter fault.
constexpr uint32_t kKnown = Bits("FGIJKLMNPRSTXYZ");
// Letters whose values are lengths and are scaled from inches in ConvertLine: the axes, the arc
// offsets and radius, and F, whose feed per minute scales the same way.
constexpr uint32_t kLengths = Bits("XYZIJKRF");

bool Known(char letter) { return Bit(letter) & kKnown; }

// Writes out the first exponent of a number ("X1.5E2" gives "X150"); false when there is none.
// Only an E directly after the digits is one: "X1 E5" is an E word.
bool RewriteExponent(std::string &line, NCCode &code, NCLineFault &fault)
{
    const std::string &t = code.text;
    if (t.find('E') == std::string::npos)
        return false; // most lines
    for (size_t e = 1; e + 1 < t.size(); ++e) {
        // An E counts as an exponent only when it follows a digit or a point. The E, its sign and
        // its digits must also sit side by side in the original line (pos values one apart), with
        // at least one exponent digit.
        if (t[e] != 'E' || !(Digit(t[e - 1]) || t[e - 1] == '.') || code.pos[e] != code.pos[e - 1] + 1)
            continue;
        size_t d = e + 1;
        if (d < t.size() && (t[d] == '+' || t[d] == '-') && code.pos[d] == code.pos[d - 1] + 1)
            ++d;
        size_t end = d;
        while (end < t.size() && Digit(t[end]) && code.pos[end] == code.pos[end - 1] + 1)
            ++end;
        if (end == d)
            continue;
        // The mantissa is walked back over digits and points, then over one sign. It must be
        // preceded by a capital, the word's letter; otherwise the E is left to the word checks.
        size_t start = e;
        while (start > 0 && (Digit(t[start - 1]) || t[start - 1] == '.'))
            --start;
        if (start > 0 && (t[start - 1] == '-' || t[start - 1] == '+'))
            --start;
        if (start == 0 || !Upper(t[start - 1]))
            continue;
        // word is the original text from the letter to the last exponent digit, kept for the fault
        // message.
        const std::string word = line.substr(code.pos[start - 1], code.pos[end - 1] + 1 - code.pos[start - 1]);
        std::string number = t.substr(start, end - start);
        if (number[0] == '+')
            number.erase(0, 1);
        const double v = std::strtod(number.c_str(), nullptr);
        if (!std::isfinite(v)) {
            fault = {NCLineFault::NotFinite, 0, word, {}};
            return false;
        }
        // N is exempt from the value limit here, as in CheckWords; CheckMeaning checks its own
        // limit.
        if (t[start - 1] != 'N' && std::fabs(v) > NCLineFault::kMaxValue) {
            fault = {NCLineFault::OutOfRange, 0, word, {}};
            return false;
        }
        // Only the number is replaced, from its first character to the last exponent digit, with
        // at most six decimals. The code is read again, so the next call sees the new positions;
        // NC_GateLine calls this until it returns false, so each exponent is written out in turn.
        line.replace(code.pos[start], code.pos[end - 1] + 1 - code.pos[start], NC_Decimal(v, 6));
        code.Read(line);
        return true;
    }
    return false;
}

// The line's length as the link sends it (comments are not sent) and as GRBL counts it.
NCLineFault::Kind CheckLength(const NCCode &code)
{
    // A line too long for the controller's count of code characters is reported first. Otherwise
    // sent, which keeps the inner blanks, is weighed against the link's limit.
    if (code.text.size() > NCLineFault::kMaxCounted)
        return NCLineFault::TooLongForController;
    return code.sent > NCLineFault::kMaxLength ? NCLineFault::TooLong : NCLineFault::None;
}

// What GRBL refuses for a word's meaning rather than its form, judged from the line alone: a line
// whose motion comes from an earlier line is left to the controller. nonModal and motion are the
// line's group 0 and motion words, or null.
NCLineFault CheckMeaning(const std::vector<NCWord> &words, const NCWord *nonModal, const NCWord *motion,
                         NCFirmware firmware)
{
    // Only words other than G and M go into byLetter. Repeated letters have already been refused
    // by CheckWords before this runs.
    const NCWord *byLetter[26] = {};
    for (const NCWord &w : words) {
        if (w.letter == 'G' || w.letter == 'M')
            continue;
        byLetter[w.letter - 'A'] = &w;
        if (std::strchr("FNPST", w.letter) && w.value < 0)
            return {NCLineFault::Negative, 0, std::string(w.name), {}};
        if (w.letter == 'N') {
            // 0.9 stops one short of 1.1's ten million.
            const bool grbl09 = firmware == NCFirmware::Grbl09;
            // The number is truncated before the comparison, so a fractional part never pushes it
            // over the limit. The fault's other text carries the limit shown in the message.
            if (std::trunc(w.value) > (grbl09 ? NCLineFault::kMaxLineNumber09 : NCLineFault::kMaxLineNumber))
                return {NCLineFault::LineNumber, 0, std::string(w.name), grbl09 ? "9999999" : "10000000"};
        }
    }
    // G18, G19, G93 and G55 to G59 are refused as a Mode fault even though GGroup gives them
    // groups; G17, G94 and G54 pass.
    for (const NCWord &w : words)
        if (w.letter == 'G' && (w.tenths == 180 || w.tenths == 190 || w.tenths == 930 || (w.tenths >= 550 && w.tenths <= 590)))
            return {NCLineFault::Mode, 0, std::string(w.name), {}};
    auto unused = [](const NCWord *w) { return NCLineFault{NCLineFault::UnusedWord, 0, std::string(w->name), {}}; };
    // g0 is -1 when the line has no group 0 word, so a P or L word on such a line is always
    // unused.
    const int g0 = nonModal ? nonModal->tenths : -1;
    const NCWord *p = byLetter['P' - 'A'], *l = byLetter['L' - 'A'], *r = byLetter['R' - 'A'];
    const NCWord *i = byLetter['I' - 'A'], *j = byLetter['J' - 'A'], *k = byLetter['K' - 'A'];
    if (p && g0 != 40 && g0 != 100)
        return unused(p); // only a dwell and G10 take P
    if (l && g0 != 100)
        return unused(l);
    // The first of R, I, J and K that is present names the fault. G10, G28, G28.1, G30, G30.1 and
    // G92 take the line's axis words, so with one of them and no motion word an arc word has no
    // use.
    const NCWord *arcWord = r ? r : i ? i : j ? j : k;
    const bool axisCommand = g0 == 100 || g0 == 280 || g0 == 281 || g0 == 300 || g0 == 301 || g0 == 920;
    const bool arc = motion && (motion->tenths == 20 || motion->tenths == 30);
    if (arcWord && ((motion && !arc) || (!motion && axisCommand)))
        return unused(arcWord);
    if (arc && !axisCommand) {
        // Every job runs in the XY plane: I and J are the offsets. With a radius, no offset is used.
        if (r && (i || j || k))
            return unused(i ? i : j ? j : k);
        if (!r && !i && !j)
            return {NCLineFault::ArcOffsets, 0, std::string(motion->name), {}};
    }
    return {};
}

// The numbers GRBL keeps in a table: a tool number in a byte (1.1 only; 0.9 drops T unread) and the
// coordinate system a G10 P sets (P0 the active one, P1 to P6 G54 to G59), both judged on GRBL's float.
NCLineFault CheckSlots(const std::vector<NCWord> &words, bool g10, NCFirmware firmware)
{
    // Both limits are judged on GrblRead's PC value, so a number that the float reading rounds
    // down to the limit passes: "T255.00000001" keeps eight digits, reads as 255 and is accepted.
    for (const NCWord &w : words) {
        if (w.letter == 'T' && firmware == NCFirmware::Grbl11 &&
            GrblRead(w.number).pc > float(NCLineFault::kMaxTool))
            return {NCLineFault::ToolNumber, 0, std::string(w.name), "255"};
        if (w.letter == 'P' && g10 && std::trunc(GrblRead(w.number).pc) > NCLineFault::kCoordinateSlots)
            return {NCLineFault::NoSlot, 0, std::string(w.name), "P6"};
    }
    return {};
}

NCLineFault CheckWords(const std::vector<NCWord> &words, NCFirmware firmware)
{
    // values holds a bit for each letter other than G and M seen so far; taken holds a bit for
    // each modal group used, and groups[g] is the word that took group g.
    uint32_t values = 0;
    // A group's word is read only once its bit is set: clearing the table cost more than the check.
    uint32_t taken = 0;
    const NCWord *groups[24];
    const NCWord *g10 = nullptr, *l = nullptr;
    for (const NCWord &w : words) {
        const std::string_view name = w.name;
        // The checks run in this order, so a word is reported for the first one it fails:
        // readability, letter, finiteness, then group or repetition, then range.
        if (!w.readable)
            return {NCLineFault::Unreadable, 0, std::string(name), {}};
        if (!Known(w.letter))
            return {NCLineFault::UnknownLetter, 0, std::string(name), {}};
        if (!std::isfinite(w.value))
            return {NCLineFault::NotFinite, 0, std::string(name), {}};
        if (w.letter == 'G' || w.letter == 'M') {
            const int tenths = w.Tenths();
            // A G or M number that is not a whole number of tenths, such as G1.05, has negative
            // tenths and is refused as Unsupported, like a number GRBL does not run.
            const int group = tenths < 0 ? -1 : (w.letter == 'G' ? GGroup(tenths) : MGroup(tenths));
            if (group < 0)
                return {NCLineFault::Unsupported, 0, std::string(name), {}};
            // Two words of one group on a line: the fault names the earlier word, and its other
            // text the later one, so "G0 G1" names G0 and G1.
            if ((taken >> group) & 1)
                return {NCLineFault::ModalGroup, 0, std::string(groups[group]->name), std::string(name)};
            taken |= 1u << group;
            groups[group] = &w;
            if (tenths == 100)
                g10 = &w;
            continue;
        }
        const uint32_t bit = 1u << (w.letter - 'A');
        if (values & bit)
            return {NCLineFault::Repeated, 0, std::string(name), {}};
        values |= bit;
        if (w.letter == 'L')
            l = &w;
        // N has no value limit here; CheckMeaning bounds it.
        if (w.letter != 'N' && std::fabs(w.value) > NCLineFault::kMaxValue)
            return {NCLineFault::OutOfRange, 0, std::string(name), {}};
    }
    // G10 is accepted only with L2 or L20. The fault names G10 joined to any L word it came with,
    // such as "G10L1".
    if (g10 && !(l && (l->value == 2 || l->value == 20)))
        return {NCLineFault::Unsupported, 0, std::string(g10->name) + (l ? std::string(l->name) : ""), {}};
    // Meaning faults come before slot faults, and each kind is checked only when every word has
    // passed the loop above.
    const NCLineFault meaning =
        CheckMeaning(words, (taken & 1) ? groups[0] : nullptr, (taken & 2) ? groups[1] : nullptr, firmware);
    return meaning.kind != NCLineFault::None ? meaning : CheckSlots(words, g10 != nullptr, firmware);
}

} // namespace

NCFirmware NC_FirmwareOf(std::string_view version)
{
    // Only a version text starting "Grbl 0.9" counts as 0.9; any other text, an empty one
    // included, is treated as 1.1.
    return version.rfind("Grbl 0.9", 0) == 0 ? NCFirmware::Grbl09 : NCFirmware::Grbl11;
}

NCVerdict NC_GateLine(std::string &line, NCLineFault &fault, std::vector<std::string> *removed, NCFirmware firmware)
{
    // Each thread keeps its own buffers, which keep their capacity between calls. The words left
    // behind point into this thread's code, so the next call on the thread replaces them.
    thread_local NCCode code;
    thread_local std::vector<NCWord> words;
    return NC_GateLine(line, fault, removed, code, words, firmware);
}

NCVerdict NC_GateLine(std::string &line, NCLineFault &fault, std::vector<std::string> *removed, NCCode &code,
                      std::vector<NCWord> &words, NCFirmware firmware)
{
    // The fault is reassigned only when it holds something, which spares string assignments on a
    // clean line. line is always reset to 0 here; NC_GateText sets it after a refusal.
    if (fault.kind != NCLineFault::None || !fault.word.empty() || !fault.other.empty())
        fault = {};
    fault.line = 0;
    code.Read(line);
    // A line of blanks or comments only passes unchanged and leaves no words.
    if (code.text.empty()) {
        words.clear();
        return NCVerdict::Passed;
    }
    // A line starting with '$' is a GRBL system command. It is refused whole, and the fault's word
    // is the line with its outer blanks trimmed.
    if (code.text[0] == '$') {
        const size_t first = line.find_first_not_of(" \t");
        const size_t last = line.find_last_not_of(" \t");
        fault = {NCLineFault::Setting, 0, line.substr(first, last - first + 1), {}};
        return NCVerdict::Refused;
    }
    bool rewritten = false;
    // Exponents are written out before the words are split, as "X1.5E2" would otherwise split into
    // an X word and an E word. A value that is not finite or out of range ends the loop with the
    // fault set.
    while (RewriteExponent(line, code, fault))
        rewritten = true;
    if (fault.kind != NCLineFault::None)
        return NCVerdict::Refused;

    // Structure words: what is left is written plainly, word by word.
    size_t from = 0;
    std::vector<std::string_view> gone;
    // Each leading '/' or '%' is removed as a structure word of one character. The rest of the
    // text and its positions are copied into rest, so NC_Words starts after them.
    while (from < code.text.size() && (code.text[from] == '/' || code.text[from] == '%'))
        gone.push_back(std::string_view(code.text).substr(from++, 1));
    NCCode rest;
    if (from > 0) {
        rest.text = code.text.substr(from);
        rest.pos.assign(code.pos.begin() + std::ptrdiff_t(from), code.pos.end());
    }
    // When from > 0 the words point into rest, which ends with this call. That only happens when
    // gone is not empty, and then the words are rebuilt from code below before returning.
    NC_Words(line, from > 0 ? rest : code, words);
    bool g64 = false;
    for (const NCWord &w : words)
        g64 = g64 || (w.letter == 'G' && w.readable && w.Tenths() == 640);
    // When G64 is on the line, it and every P and Q word are removed; O words, M6 and an F with no
    // number are removed on any line. The other words keep their order.
    for (auto it = words.begin(); it != words.end();) {
        const NCWord &w = *it;
        const bool structure = (w.letter == 'O' && w.readable) || (w.letter == 'M' && w.readable && w.Tenths() == 60) ||
                               (g64 && (w.letter == 'P' || w.letter == 'Q' || (w.letter == 'G' && w.Tenths() == 640))) ||
                               (w.letter == 'F' && w.name == "F");
        if (structure) {
            gone.push_back(w.name);
            it = words.erase(it);
            continue;
        }
        ++it;
    }
    NCVerdict verdict = rewritten ? NCVerdict::Rewritten : NCVerdict::Passed;
    if (!gone.empty()) {
        // The removed words are copied out before line and code are replaced, as gone's views
        // point into the old code text and into rest.
        if (removed)
            for (std::string_view g : gone)
                removed->emplace_back(g);
        // A line made only of structure words is emptied and reported as Dropped, with no length
        // or word checks.
        if (words.empty()) {
            line.clear();
            return NCVerdict::Dropped;
        }
        // The kept words are joined by single spaces, and the line is read again so that code,
        // sent and words describe the new line; Stripped replaces Rewritten. "/N10 G1 X5 F"
        // becomes "N10 G1 X5".
        std::string kept;
        for (const NCWord &w : words) {
            if (!kept.empty())
                kept += ' ';
            kept.append(w.name);
        }
        line = kept;
        code.Read(line);
        NC_Words(line, code, words);
        verdict = NCVerdict::Stripped;
    }
    // GRBL refuses an over-long line before it reads a word of it.
    fault.kind = CheckLength(code);
    // CheckWords runs only when the length passes, so a line carries at most one fault.
    if (fault.kind == NCLineFault::None)
        fault = CheckWords(words, firmware);
    return fault.kind == NCLineFault::None ? verdict : NCVerdict::Refused;
}

namespace {

// Fine passes. Radius: no circle of that radius joins start and end. Closed: an arc by R that ends
// where it starts. End: the end lies off the circle by more than the tolerance.
enum class ArcReading { Fine, Radius, Closed, End };

// GRBL's arc checks on float start and end points. avr: all in float, as on the board; else as the
// PC build computes them, where the literals are doubles.
ArcReading GrblArc(const float from[3], const float to[3], bool byRadius, float r, float i, float j, bool avr,
                   float &delta)
{
    float x = to[0] - from[0];
    float y = to[1] - from[1];
    if (byRadius) {
        // A radius arc whose start and end match, Z included, has no determined centre and is
        // refused.
        if (from[0] == to[0] && from[1] == to[1] && from[2] == to[2])
            return ArcReading::Closed;
        // When four times the squared radius is below the squared chord, no circle of radius r
        // passes through both points: R5 from (0,0) to X12 gives 100 - 144 < 0, so Radius.
        const float h = avr ? 4.0f * r * r - x * x - y * y
                            : float(4.0 * double(r) * double(r) - double(x * x) - double(y * y));
        return h < 0 ? ArcReading::Radius : ArcReading::Fine;
    }
    x -= i;
    y -= j;
    const float target = avr ? std::sqrt(x * x + y * y) : float(std::sqrt(double(x * x + y * y)));
    const float radius = avr ? std::sqrt(i * i + j * j) : float(std::sqrt(double(i * i + j * j)));
    // The end is off when delta exceeds 0.005 and also exceeds either 0.5 or a thousandth of the
    // radius. From (0,0) with I10 J0 to X20.1 Y0 the end lies 10.1 from the centre, the radius is
    // 10 and delta is 0.1, so End.
    delta = std::fabs(target - radius);
    const bool off = avr ? delta > 0.005f && (delta > 0.5f || delta > 0.001f * radius)
                         : delta > 0.005 && (delta > 0.5 || delta > 0.001 * double(radius));
    return off ? ArcReading::End : ArcReading::Fine;
}

// Whether a line may be an arc: a G2 or G3, or an R, I or J that only an arc in force would take.
bool MayBeArc(const std::vector<NCWord> &words)
{
    for (const NCWord &w : words)
        if ((w.letter == 'G' && (w.tenths == 20 || w.tenths == 30)) || w.letter == 'R' || w.letter == 'I' ||
            w.letter == 'J')
            return true;
    return false;
}

} // namespace

// from is the start in the same units as the words; fromText, when given, holds each start axis as
// the earlier line wrote it, so the controller's float reading of it can be repeated. No fault
// comes back for a line this check cannot judge.
NCLineFault NC_CheckArc(const std::vector<NCWord> &words, const double from[3], const std::string_view *fromText)
{
    const NCWord *axis[3] = {}, *r = nullptr, *i = nullptr, *j = nullptr;
    bool otherMotion = false;
    for (const NCWord &w : words) {
        if (w.letter == 'G') {
            const int g = w.tenths;
            // Any of G0, G1, G38.2 to G38.5, G80, G10, G28, G30, G92 or G53 means the axis words
            // serve something other than an arc.
            otherMotion = otherMotion || g == 0 || g == 10 || (g >= 382 && g <= 385) || g == 800 || g == 100 ||
                          g == 280 || g == 300 || g == 920 || g == 530;
        }
        if (w.letter >= 'X' && w.letter <= 'Z')
            axis[w.letter - 'X'] = &w;
        r = w.letter == 'R' ? &w : r;
        i = w.letter == 'I' ? &w : i;
        j = w.letter == 'J' ? &w : j;
    }
    // Without a G2 or G3 an R, I or J is an arc in force; an arc without them or without X and Y the
    // controller refuses itself.
    if (otherMotion || (!r && !i && !j) || (!axis[0] && !axis[1]))
        return {};
    const bool byRadius = r != nullptr;
    double end[3], centre[2] = {from[0] + (i ? i->value : 0), from[1] + (j ? j->value : 0)};
    for (int a = 0; a < 3; ++a)
        end[a] = axis[a] ? axis[a]->value : from[a];

    // Positions so far out that a float step is coarser than the tolerance: the outcome rests on
    // rounding, and on where the job's origin lies.
    const double ci = centre[0] - from[0], cj = centre[1] - from[1];
    const double radius = byRadius ? std::fabs(r->value) : std::sqrt(ci * ci + cj * cj);
    // The tolerance is 0.005 for an arc by R; for an arc by offsets it is a thousandth of the
    // radius, kept between 0.005 and 0.5.
    const double tolerance = byRadius ? 0.005 : std::max(0.005, std::min(0.5, 0.001 * radius));
    double farthest = 0;
    char letter = 'X';
    const double points[3][2] = {{from[0], from[1]}, {end[0], end[1]}, {centre[0], centre[1]}};
    // The centre counts only for an arc by offsets; for an arc by R none has been worked out here.
    for (int p = 0; p < (byRadius ? 2 : 3); ++p)
        for (int a = 0; a < 2; ++a)
            if (std::fabs(points[p][a]) > farthest) {
                farthest = std::fabs(points[p][a]);
                letter = char('X' + a);
            }
    // The gap between f and the next float up is the float step at that size. At 65536 it is
    // 1/128, about 0.0078, above 0.005, so an arc by R there is ArcFar; at 32768 the step is about
    // 0.0039 and passes.
    const float f = float(farthest);
    if (double(std::nextafter(f, HUGE_VALF) - f) > tolerance)
        return {NCLineFault::ArcFar, 0, letter + NC_Decimal(farthest, 4), {}};

    // The start as the line before wrote it (Z matters only to an arc by R ending where it starts).
    char written[3][32];
    std::string_view startText[3];
    for (int a = 0; a < (byRadius ? 3 : 2); ++a) {
        // An axis without text is written with six fixed decimals and its trailing zeros cut: 12.5
        // gives "12.5" and 3 gives "3.", which GrblRead reads back the same way.
        if (fromText && !fromText[a].empty()) {
            startText[a] = fromText[a];
            continue;
        }
        const auto [end, ec] = std::to_chars(written[a], written[a] + sizeof written[a], from[a],
                                             std::chars_format::fixed, 6);
        size_t n = ec == std::errc() ? size_t(end - written[a]) : 0;
        while (n > 0 && written[a][n - 1] == '0')
            --n;
        startText[a] = std::string_view(written[a], n);
    }
    GrblNumber start[3], to[3], radiusWord, iWord, jWord;
    // Z is read only for an arc by R, where GrblArc compares it for Closed. For offsets start[2]
    // and to[2] stay zero and are not used.
    for (int a = 0; a < (byRadius ? 3 : 2); ++a) {
        start[a] = GrblRead(startText[a]);
        to[a] = axis[a] ? GrblRead(axis[a]->number) : start[a];
    }
    if (byRadius)
        radiusWord = GrblRead(r->number);
    if (i)
        iWord = GrblRead(i->number);
    if (j)
        jWord = GrblRead(j->number);
    // The arc is judged first as the PC build reads it, then in float as on the board. The first
    // reading that fails gives the fault, so a line passes only when both readings are Fine.
    for (const bool avr : {false, true}) {
        const float from32[3] = {start[0].Of(avr), start[1].Of(avr), start[2].Of(avr)};
        const float to32[3] = {to[0].Of(avr), to[1].Of(avr), to[2].Of(avr)};
        float delta = 0;
        const ArcReading reading =
            GrblArc(from32, to32, byRadius, radiusWord.Of(avr), iWord.Of(avr), jWord.Of(avr), avr, delta);
        switch (reading) {
        case ArcReading::Fine: break;
        case ArcReading::Closed: return {NCLineFault::ArcClosed, 0, std::string(r->name), {}};
        case ArcReading::Radius:
            // For Radius the other text is the chord length, from the double start and end, to
            // three decimals.
            return {NCLineFault::ArcRadius, 0, std::string(r->name),
                    NC_Decimal(std::hypot(end[0] - from[0], end[1] - from[1]), 3)};
        case ArcReading::End: {
            // For End the fault names the line's X and Y words and gives delta to three decimals.
            std::string endWords;
            for (int a = 0; a < 2; ++a)
                if (axis[a])
                    endWords += (endWords.empty() ? "" : " ") + std::string(axis[a]->name);
            return {NCLineFault::ArcEnd, 0, endWords, NC_Decimal(delta, 3)};
        }
        }
    }
    return {};
}

// Takes the state before the first line: units, distance mode, each axis position with its written
// text, and the unknown bits. m_Set and m_ReadEntry start clear, so End and EntryFits can later
// tell which axes, and whether the entry position, this run used.
void NCAbsolute::Start(const State &state)
{
    m_Entry = state;
    m_Inches = state.inches;
    m_Relative = state.relative;
    std::copy(state.pos, state.pos + 3, m_Pos);
    std::memcpy(m_Text, state.text, sizeof m_Text);
    m_Unknown = state.unknown;
    m_Set = 0;
    m_ReadEntry = false;
}

// The text is cut to the buffer, keeping one byte for the NUL; an axis that has text is no longer
// unknown.
void NCAbsolute::SetText(int axis, std::string_view number)
{
    const size_t n = std::min(number.size(), sizeof m_Text[axis] - 1);
    std::memcpy(m_Text[axis], number.data(), n);
    m_Text[axis][n] = '\0';
    m_Unknown &= ~(1u << axis);
}

bool NCAbsolute::EntryFits(const State &entry) const
{
    // Units and mode change every later line; a position only matters once an increment used it.
    if (entry.inches != m_Entry.inches || entry.relative != m_Entry.relative)
        return false;
    // m_ReadEntry is set when an increment or an arc used an axis not yet set in this run; without
    // it, every entry position gives the same lines.
    return !m_ReadEntry || (std::memcmp(entry.pos, m_Entry.pos, sizeof entry.pos) == 0 &&
                            std::memcmp(entry.text, m_Entry.text, sizeof entry.text) == 0 &&
                            entry.unknown == m_Entry.unknown);
}

// Axes set in this run keep this run's position, text and unknown bit; every other axis carries
// the given entry's through.
NCAbsolute::State NCAbsolute::End(const State &entry) const
{
    State end;
    end.inches = m_Inches;
    end.relative = m_Relative;
    for (int a = 0; a < 3; ++a) {
        const bool set = (m_Set >> a) & 1;
        end.pos[a] = set ? m_Pos[a] : entry.pos[a];
        std::memcpy(end.text[a], set ? m_Text[a] : entry.text[a], sizeof end.text[a]);
        end.unknown |= (set ? m_Unknown : entry.unknown) & (1u << a);
    }
    return end;
}

// Reads the line into the object's own buffers; the overload taking words is for callers that
// already hold them.
bool NCAbsolute::Convert(std::string &line, bool &changed, bool &dropped, NCLineFault &fault)
{
    m_Code.Read(line);
    NC_Words(line, m_Code, m_Words);
    return Convert(line, m_Words, changed, dropped, fault);
}

bool NCAbsolute::Convert(std::string &line, const std::vector<NCWord> &words, bool &changed, bool &dropped,
                         NCLineFault &fault)
{
    // The start is saved before ConvertLine moves m_Pos to the end, as the arc check needs both.
    // set and unknown are likewise taken from before the line.
    const bool arc = MayBeArc(words);
    double from[3];
    char fromText[3][24];
    const unsigned set = m_Set, unknown = m_Unknown;
    if (arc) {
        std::copy(m_Pos, m_Pos + 3, from);
        std::memcpy(fromText, m_Text, sizeof fromText);
    }
    if (!ConvertLine(line, words, changed, dropped, fault))
        return false;
    // Moves to machine or home coordinates, probes and offsets leave the position unknown here.
    for (const NCWord &w : words) {
        if (w.letter != 'G')
            continue;
        const int g = w.tenths;
        // G28, G30 and G92.1 make all three axes unknown and set (7 is the X, Y and Z bits), so
        // End reports them unknown whatever the entry said.
        if (g == 280 || g == 300 || g == 921) {
            m_Unknown = m_Set = 7;
        } else if (g == 530 || g == 100 || (g >= 382 && g <= 385)) {
            // G53, G10 and G38.2 to G38.5 make only the axes they name unknown.
            for (const NCWord &a : words)
                if (a.letter >= 'X' && a.letter <= 'Z') {
                    m_Unknown |= 1u << (a.letter - 'X');
                    m_Set |= 1u << (a.letter - 'X');
                }
        }
    }
    if (dropped || !arc)
        return true;
    // The arc starts where the lines before left the tool: before Start, that is the entry's.
    m_ReadEntry = m_ReadEntry || (set & 7u) != 7u;
    // unknown is the mask from before this line: if any axis was unknown at its start, the arc's
    // start is not known here.
    if (unknown)
        return true; // the controller judges it
    const std::vector<NCWord> *now = &words;
    // A rewritten line is split again, so the arc is judged on its words in absolute millimetres.
    if (changed) {
        m_Code.Read(line);
        NC_Words(line, m_Code, m_Words);
        now = &m_Words;
    }
    // Each view runs to the NUL that ends its text.
    const std::string_view texts[3] = {fromText[0], fromText[1], fromText[2]};
    fault = NC_CheckArc(*now, from, texts);
    return fault.kind == NCLineFault::None;
}

bool NCAbsolute::ConvertLine(std::string &line, const std::vector<NCWord> &words, bool &changed, bool &dropped,
                             NCLineFault &fault)
{
    // false, with the fault set, only when a converted value is out of range or the rewritten line
    // is too long. changed tells whether line was rewritten, and dropped whether nothing is left
    // of it.
    changed = dropped = false;
    if (words.empty())
        return true; // no code
    bool spread = false, modeWords = false, fixed = false, axes = false, lengths = false;
    for (const NCWord &w : words) {
        spread = spread || w.spread;
        if (w.letter == 'G') {
            // Mode words take effect for the whole line wherever they stand, so in "X2 G91" X2
            // already counts as an increment. G20 and G91 are taken out of the line, so modeWords
            // forces a rewrite; G21 and G90 may stay, as the output is in those modes anyway.
            switch (w.Tenths()) {
            case 200: m_Inches = true; modeWords = true; break;
            case 210: m_Inches = false; break;
            case 910: m_Relative = true; modeWords = true; break;
            case 900: m_Relative = false; break;
            // Not increments: offsets, machine and home positions, the dwell.
            case 40: case 100: case 280: case 281: case 300: case 301: case 530: case 920: case 921: fixed = true; break;
            default: break;
            }
        }
        axes = axes || w.letter == 'X' || w.letter == 'Y' || w.letter == 'Z';
        lengths = lengths || (Bit(w.letter) & kLengths);
    }
    // An increment needs relative mode, an axis word and no word that takes axes as fixed values;
    // scale needs inches and any length word, F included.
    const bool increments = m_Relative && axes && !fixed;
    const bool scale = m_Inches && lengths;
    const bool g92 = std::any_of(words.begin(), words.end(),
                                 [](const NCWord &w) { return w.letter == 'G' && w.Tenths() == 920; });
    // Absolute millimetres written plainly need no rewrite, only the position is followed. When a
    // word takes the axes as fixed values, only G92's axis values become the position.
    if (!(spread || modeWords || increments || scale)) {
        // Already absolute millimetres: only the position is followed.
        if (axes && (!fixed || g92))
            for (const NCWord &w : words)
                if (w.letter >= 'X' && w.letter <= 'Z') {
                    m_Pos[w.letter - 'X'] = w.value;
                    m_Set |= 1u << (w.letter - 'X');
                    SetText(w.letter - 'X', w.number);
                }
        return true;
    }
    std::string out;
    for (const NCWord &w : words) {
        if (w.letter == 'G' && (w.Tenths() == 200 || w.Tenths() == 910))
            continue;
        const bool axis = w.letter >= 'X' && w.letter <= 'Z';
        const bool length = Bit(w.letter) & kLengths;
        std::string number(w.number);
        if (length) {
            // Inches become millimetres at 25.4 to the inch; an increment is then added to the
            // axis position, which is in millimetres.
            double v = m_Inches ? w.value * 25.4 : w.value;
            if (axis && increments) {
                v += m_Pos[w.letter - 'X'];
                m_ReadEntry = m_ReadEntry || !((m_Set >> (w.letter - 'X')) & 1);
            }
            if (axis && (!fixed || g92)) {
                m_Pos[w.letter - 'X'] = v;
                m_Set |= 1u << (w.letter - 'X');
            }
            // Only a scaled or accumulated value is written anew, to four decimals; the others
            // keep the number as written. In G91 with X at 10, "X2.5" becomes "X12.5"; "G20 X1"
            // becomes "X25.4".
            if (scale || (axis && increments)) {
                if (std::fabs(v) > NCLineFault::kMaxValue) {
                    // The fault shows the converted value, as the written one may lie within
                    // range.
                    fault = {NCLineFault::OutOfRange, 0, w.letter + NC_Decimal(v, 4), {}};
                    return false;
                }
                number = NC_Decimal(v, 4);
            }
            if (axis && (!fixed || g92))
                SetText(w.letter - 'X', number);
        }
        if (!out.empty())
            out += ' ';
        // Each word is rebuilt from its letter and number, so a spread word loses its inner blanks
        // and comments.
        out += w.letter;
        out += number;
    }
    changed = true;
    // A line of mode words only, such as "G91" or "G20", leaves nothing and is dropped.
    dropped = out.empty();
    line = out;
    m_Code.Read(line);
    // Rewriting can lengthen a line, four decimals standing in for fewer, so the controller's
    // count is checked again.
    if (m_Code.text.size() > NCLineFault::kMaxCounted) {
        fault = {NCLineFault::TooLongForController, 0, {}, {}};
        return false;
    }
    return true;
}

// Lines end at CR, LF or CR LF and are numbered from 1; blank ones are counted but not gated. The
// first refused line returns its fault with its number, and a text with no refused line gives an
// empty fault.
NCLineFault NC_GateText(std::string_view text, NCFirmware firmware)
{
    NCLineFault fault;
    std::string line;
    size_t number = 0, start = 0;
    // start may equal the text's size, so a last line without an end is gated too, and a text
    // ending in a line end yields one more empty line.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        ++number;
        line.assign(text.substr(start, end - start));
        if (!line.empty() && NC_GateLine(line, fault, nullptr, firmware) == NCVerdict::Refused) {
            fault.line = number;
            return fault;
        }
        fault = {};
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        // A CR followed directly by LF was skipped as one line end above, while LF then CR counts
        // as two.
        start = end + 1;
    }
    return {};
}
