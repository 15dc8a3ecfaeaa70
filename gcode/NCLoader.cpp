#include "NCLoader.h"

#include "XC_File.h"
#include "XF_Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// The letter of the word after a line number ("N20 M5" gives 'M'), or 0.
char FirstWordAfterNumber(std::string_view upper, size_t first)
{
    if (first == std::string_view::npos || (upper[first] != 'N' && upper[first] != 'n'))
        return 0;
    size_t p = upper.find_first_not_of("0123456789", first + 1);
    if (p == first + 1 || p == std::string_view::npos)
        return 0;
    p = upper.find_first_not_of(" \t", p);
    return p == std::string_view::npos ? 0 : upper[p];
}

bool HasAnyOf(std::string_view upper, std::string_view letters)
{
    return upper.find_first_of(letters) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What the normaliser asks of a line, found in one walk with letters compared case-blind (a set
// search per character would cost more than the rest of the load).
struct LineFacts {
    size_t first = std::string_view::npos; // first non-blank
    bool word = false;                       // a G, X, Y, Z, F or S anywhere
    bool z = false;
    bool g92 = false, g90 = false;
};

LineFacts FactsOf(std::string_view line)
{
    LineFacts f;
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = line[i];
        if (f.first == std::string_view::npos && !IsBlank(c))
            f.first = i;
        switch (c | 0x20) { // lower case for letters
        case 'z': f.z = f.word = true; break;
        case 'x': case 'y': case 'f': case 's': f.word = true; break;
        case 'g':
            f.word = true;
            if (i + 2 < n && line[i + 1] == '9') {
                f.g92 = f.g92 || line[i + 2] == '2';
                f.g90 = f.g90 || line[i + 2] == '0';
            }
            break;
        default: break;
        }
    }
    return f;
}

bool Contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Removes every Z word: from a "Z" up to the next letter B..Y (so a run of Z words goes at once),
// at most 20 characters, every occurrence of the exact text.
std::string WithoutZWords(std::string upper)
{
    for (size_t z = upper.find('Z'); z != std::string::npos; z = upper.find('Z')) {
        size_t end = z + 1;
        while (end < upper.size() && end - z < 20 && !(upper[end] >= 'B' && upper[end] <= 'Y'))
            ++end;
        upper = XF_ReplaceAll(upper, std::string_view(upper).substr(z, end - z), "");
    }
    return upper;
}

} // namespace

void NC_NormalizeLines(NCLines &lines)
{
    NCLines::Rebuilder out(lines);
    bool hasG90 = false, hasG92 = false;
    std::string upper;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < out.OldSize(); ++i) {
        const std::string_view line = out.Old(i);
        // Most lines are kept as they are: decided on the line itself, letters compared case-blind;
        // only a line with a Z word is upper-cased.
        const LineFacts facts = FactsOf(line);
        const size_t first = facts.first;
        const char lead = first == std::string::npos ? '\0' : up(line[first]);
        if (lead == 'M' || (lead == 'N' && up(FirstWordAfterNumber(line, first)) == 'M')) {
            out.Keep(i);
            continue;
        }
        if (!facts.word)
            continue;
        if (lead == '(' || lead == ';') {
            out.Keep(i);
            continue;
        }
        hasG92 = hasG92 || facts.g92;
        hasG90 = hasG90 || facts.g90;
        if (!facts.z) {
            out.Keep(i);
            continue;
        }
        NC_ToUpper(line, upper);
        out.Add(Contains(upper, "Z-") ? "M3" : "M5");
        if (HasAnyOf(upper, "XY"))
            out.Add(WithoutZWords(upper));
    }

    std::vector<std::string_view> header;
    if (!hasG92)
        header.push_back("G92 x0 y0 z0");
    if (!hasG90) {
        header.push_back("G90");
        header.push_back("G21");
    }
    std::string_view last;
    if (out.NewSize() > 0)
        last = out.New(out.NewSize() - 1);
    else if (!header.empty())
        last = "G21"; // only a header: its last line is never the closing move
    const bool closed = last == "G0 X0 Y0";
    out.AddFront(header);
    if (!closed)
        out.Add("G0 X0 Y0");
    out.Finish();
}

std::string NC_NormalizeText(const NCLines &lines)
{
    NCLines copy = lines;
    NC_NormalizeLines(copy);
    return copy.ToText();
}

namespace {

// A word's number read the way the preview and the frame test read it (up to a blank), so what
// they would take as 0 is caught here.
NCLineFault::Kind CheckNumber(std::string_view line, size_t letter)
{
    size_t from = letter + 1, end = from;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '(' && line[end] != ';')
        ++end;
    if (from < end && line[from] == '+')
        ++from;
    // Most words are plain decimals ("-12.5"): finite, and within range with six integer digits or
    // fewer, so they need no full parse.
    size_t p = from;
    if (p < end && line[p] == '-')
        ++p;
    while (p < end && line[p] == '0')
        ++p;
    size_t digits = 0;
    while (p < end && line[p] >= '0' && line[p] <= '9')
        ++p, ++digits;
    if (p < end && line[p] == '.')
        for (++p; p < end && line[p] >= '0' && line[p] <= '9';)
            ++p;
    const bool plain = p == end || !(line[p] == 'e' || line[p] == 'E' || line[p] == 'i' || line[p] == 'I' ||
                                     line[p] == 'n' || line[p] == 'N');
    if (plain && digits <= 6)
        return NCLineFault::None;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + from, line.data() + end, value);
    if (ec == std::errc::result_out_of_range)
        return NCLineFault::NotFinite;
    if (ec != std::errc())
        return NCLineFault::None;
    if (!std::isfinite(value))
        return NCLineFault::NotFinite;
    const char l = line[letter];
    if (l != 'N' && l != 'n' && std::fabs(value) > NCLineFault::kMaxValue)
        return NCLineFault::OutOfRange;
    return NCLineFault::None;
}

std::string_view WordAt(std::string_view line, size_t letter)
{
    size_t end = letter + 1;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '(' && line[end] != ';')
        ++end;
    return line.substr(letter, end - letter);
}

} // namespace

NCLineFault NC_CleanAndCheck(NCLines &lines, bool *changed)
{
    // C0 controls (TAB aside), DEL, and bytes 0x80 and up: GRBL takes 0x18 as a reset and many high
    // bytes as override commands, wherever they stand in a line.
    auto control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c >= 0x7F; };
    bool any = false;
    NCLineFault fault;
    for (size_t i = 0; i < lines.size() && fault.kind == NCLineFault::None; ++i) {
        std::string_view line = lines[i];
        bool dirty = false;
        for (const char c : line)
            dirty |= control(static_cast<unsigned char>(c));
        if (dirty) {
            lines.RemoveBytes(i, control);
            line = lines[i];
            any = true;
        }
        size_t first = 0, last = line.size();
        while (first < last && IsBlank(line[first]))
            ++first;
        while (last > first && IsBlank(line[last - 1]))
            --last;
        const size_t length = last - first;
        if (length > NCLineFault::kMaxLength) {
            fault = {NCLineFault::TooLong, i + 1, {}};
            break;
        }
        // One walk: what the controller counts (no blanks, no comments) and each word's number.
        size_t counted = 0;
        NCLineFault::Kind kind = NCLineFault::None;
        size_t wordAt = 0;
        NC_ForEachCodeChar(line, [&](size_t k) {
            const char c = line[k];
            if (IsBlank(c))
                return true;
            ++counted;
            if (kind == NCLineFault::None && NC_IsLetter(c) && !(k > 0 && NC_IsLetter(line[k - 1]))) {
                kind = CheckNumber(line, k);
                wordAt = k;
            }
            return true;
        });
        if (counted > NCLineFault::kMaxCounted)
            fault = {NCLineFault::TooLongForController, i + 1, {}};
        else if (kind != NCLineFault::None)
            fault = {kind, i + 1, std::string(WordAt(line, wordAt))};
    }
    if (changed)
        *changed = any;
    return fault;
}

NCScan NC_ScanLines(const NCLines &lines)
{
    NCScan scan;
    NCExtents &e = scan.extents;
    // The first word of a letter sets both ends; later ones widen them.
    auto extend = [](std::string_view line, size_t at, bool &has, double &min, double &max) {
        if (at == std::string_view::npos)
            return;
        const double v = NC_WordValue(line, at);
        min = has ? std::min(min, v) : v;
        max = has ? std::max(max, v) : v;
        has = true;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // One walk over the line's words finds its first X, Y and F word.
        size_t x = std::string_view::npos, y = x, f = x;
        NC_ForEachWordLetter(line, [&](size_t at) {
            const char c = line[at];
            if (c == 'X' && x == std::string_view::npos)
                x = at;
            else if (c == 'Y' && y == std::string_view::npos)
                y = at;
            else if (c == 'F' && f == std::string_view::npos && at + 1 < line.size() &&
                     ((line[at + 1] >= '0' && line[at + 1] <= '9') || line[at + 1] == '.' || line[at + 1] == '-' ||
                      line[at + 1] == '+'))
                f = at;
            return true;
        });
        if (f != std::string_view::npos) {
            size_t n = 0;
            while (n < 20 && f + 1 + n < line.size() && line[f + 1 + n] >= '0' && line[f + 1 + n] <= '9')
                ++n;
            if (n >= 1 && n <= 9)
                scan.feedText.assign(line.substr(f + 1, n));
        }
        extend(line, x, scan.hasX, e.minX, e.maxX);
        extend(line, y, scan.hasY, e.minY, e.maxY);
    }
    return scan;
}

int NC_SpeedPosFromFeed(const std::string &feedText)
{
    if (feedText.empty())
        return 0;
    const long feed = std::strtol(feedText.c_str(), nullptr, 10); // at most 9 digits
    // The job speed is the position times 20, so the file's feed is the job's speed.
    return static_cast<int>(std::clamp((feed + 10) / 20, 1L, 200L));
}

std::vector<std::string> NC_PixelSizeList(double x)
{
    if (x == 40)
        return {"0.05", "0.075", "0.1", "0.125", "0.15", "0.175", "0.2"};
    if (x == 80)
        return {"0.05", "0.0625", "0.075", "0.0875", "0.1", "0.1125", "0.125", "0.15", "0.175", "0.2"};
    if (x == 100)
        return {"0.06", "0.07", "0.08", "0.09", "0.1", "0.11", "0.12",
                "0.14", "0.15", "0.16", "0.17", "0.18", "0.19", "0.2"};
    if (x > 50 && x < 55)
        return {"0.075", "0.09375", "0.1125", "0.13125", "0.15", "0.2"};
    return {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16", "0.18", "0.2"};
}

MC_NCLoader::MC_NCLoader(std::string workingFile)
    : m_WorkingFile(std::move(workingFile)), m_Lines(std::make_shared<const NCLines>())
{
}

MC_NCLoader::Result MC_NCLoader::Fail(std::string text)
{
    m_Error = std::move(text);
    return Result::Failed;
}

bool MC_NCLoader::NormalizeNCFile(const std::string &source, const std::string &target)
{
    NCLines lines;
    if (!NC_ReadLines(source, lines))
        return false;
    NC_NormalizeLines(lines);
    return NC_WriteLines(target, lines);
}

std::string NC_FaultText(const NCLineFault &fault)
{
    std::string why;
    switch (fault.kind) {
    case NCLineFault::None: return {};
    case NCLineFault::NotFinite: why = "the number of " + fault.word + " cannot be read"; break;
    case NCLineFault::OutOfRange: why = fault.word + " lies beyond 1000000 mm"; break;
    case NCLineFault::TooLong: why = "it is longer than 126 characters"; break;
    case NCLineFault::TooLongForController:
        why = "it holds more than 79 characters without its blanks and comments";
        break;
    }
    return "Line " + std::to_string(fault.line) + " cannot be sent: " + why;
}

MC_NCLoader::Result MC_NCLoader::Load(const std::string &name, bool normalise, bool speedFromFile)
{
    m_Fault = {};
    // One read and one split; the normaliser works on those lines in place, and the working file
    // is written from them.
    auto lines = std::make_shared<NCLines>();
    if (!NC_ReadLines(name, *lines))
        return Fail("Cannot read " + name);
    bool cleaned = false;
    const NCLineFault fault = NC_CleanAndCheck(*lines, &cleaned);
    if (fault.kind != NCLineFault::None) {
        m_Fault = fault;
        return Fail(NC_FaultText(fault));
    }
    if (normalise)
        NC_NormalizeLines(*lines);
    const NCScan scan = NC_ScanLines(*lines);
    if (!scan.Loadable())
        return Result::Empty;
    if ((normalise || cleaned || name != m_WorkingFile) && !NC_WriteLines(m_WorkingFile, *lines))
        return Fail("Cannot write " + m_WorkingFile);
    m_SpeedPos = speedFromFile ? NC_SpeedPosFromFeed(scan.feedText) : 0;
    m_Extents = scan.extents;
    m_Lines = std::move(lines);
    return Result::Loaded;
}

MC_NCLoader::Result MC_NCLoader::LoadNCFile(const std::string &name, bool speedFromFile)
{
    if (IsLocked())
        return Result::Busy;
    if (XF_WildcardMatch(name, "*.lnc"))
        return LoadLncFile(name);
    return Load(name, name != m_WorkingFile, speedFromFile);
}

MC_NCLoader::Result MC_NCLoader::LoadLncFile(const std::string &name)
{
    if (IsLocked())
        return Result::Busy;
    std::string gcode;
    if (!ReadLnc || !ReadLnc(name, gcode))
        return Fail("Cannot read " + name);
    if (!g_File.Write(m_WorkingFile, gcode.data(), gcode.size()))
        return Fail("Cannot write " + m_WorkingFile);
    const Result r = LoadNCFile(m_WorkingFile);
    if (r == Result::Loaded)
        std::remove(m_WorkingFile.c_str());
    return r;
}

MC_NCLoader::Result MC_NCLoader::OpenNCFile(const std::string &name)
{
    if (IsLocked())
        return Result::Busy;
    std::string path = name;
    if (XF_WildcardMatch(name, "*.dxf")) {
        NCLines gcode;
        std::string error;
        if (!DxfToGCode || !DxfToGCode(name, gcode, error))
            return Fail(error.empty() ? "Cannot read the drawing " + name : error);
        path = (std::filesystem::path(m_WorkingFile).parent_path() / "lijdjkskkst.txt").string();
        if (!NC_WriteLines(path, gcode))
            return Fail("Cannot write " + path);
    }
    return LoadNCFile(path, true);
}

MC_NCLoader::Result MC_NCLoader::LoadGCodeText(const std::string &text)
{
    if (IsLocked())
        return Result::Busy;
    if (!g_File.Write(m_WorkingFile, text.data(), text.size()))
        return Fail("Cannot write " + m_WorkingFile);
    return LoadNCFile(m_WorkingFile);
}
