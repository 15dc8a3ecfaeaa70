#include "NCLoader.h"

#include "XC_File.h"
#include "XF_Text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// The letter of the word after a line number ("N20 M5" gives 'M'), or 0.
char FirstWordAfterNumber(std::string_view upper, size_t first)
{
    if (first == std::string_view::npos || upper[first] != 'N')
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

std::string NC_NormalizeText(const NCLines &lines)
{
    std::string body;
    body.reserve(lines.Bytes() + 2 * lines.size() + 16);
    size_t lastStart = 0, lastLength = std::string::npos;
    auto emit = [&](std::string_view line) {
        lastStart = body.size();
        lastLength = line.size();
        body.append(line);
        body.append("\r\n");
    };

    bool hasG90 = false, hasG92 = false;
    std::string upper;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        NC_ToUpper(line, upper);
        const size_t first = upper.find_first_not_of(" \t");
        const char lead = first == std::string::npos ? '\0' : upper[first];
        if (lead == 'M' || FirstWordAfterNumber(upper, first) == 'M') {
            emit(line);
            continue;
        }
        if (!HasAnyOf(upper, "GXYZFS"))
            continue;
        if (lead == '(' || lead == ';') {
            emit(line);
            continue;
        }
        if (Contains(upper, "G92"))
            hasG92 = true;
        if (Contains(upper, "G90"))
            hasG90 = true;
        if (upper.find('Z') == std::string::npos) {
            emit(line);
            continue;
        }
        emit(Contains(upper, "Z-") ? "M3" : "M5");
        if (HasAnyOf(upper, "XY"))
            emit(WithoutZWords(upper));
    }

    std::string header;
    if (!hasG92)
        header += "G92 x0 y0 z0\r\n";
    if (!hasG90)
        header += "G90\r\nG21\r\n";
    std::string_view last;
    if (lastLength != std::string::npos)
        last = std::string_view(body).substr(lastStart, lastLength);
    else if (!header.empty())
        last = "G21"; // only a header: its last line is never the closing move
    const bool closed = last == "G0 X0 Y0";

    std::string text;
    text.reserve(header.size() + body.size() + 12);
    text += header;
    text += body;
    if (!closed)
        text += "G0 X0 Y0\r\n";
    return text;
}

NCScan NC_ScanLines(const NCLines &lines)
{
    NCScan scan;
    NCExtents &e = scan.extents;
    // The first word of a letter sets both ends; later ones widen them.
    auto extend = [](std::string_view line, char letter, bool &has, double &min, double &max) {
        const size_t at = line.find(letter);
        if (at == std::string_view::npos)
            return;
        const double v = NC_WordValue(line, at);
        min = has ? std::min(min, v) : v;
        max = has ? std::max(max, v) : v;
        has = true;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t f = line.find('F');
        if (f != std::string_view::npos) {
            size_t n = 0;
            while (n < 20 && f + 1 + n < line.size() && line[f + 1 + n] >= '0' && line[f + 1 + n] <= '9')
                ++n;
            if (n >= 1 && n <= 9)
                scan.feedText.assign(line.substr(f + 1, n));
        }
        extend(line, 'X', scan.hasX, e.minX, e.maxX);
        extend(line, 'Y', scan.hasY, e.minY, e.maxY);
    }
    return scan;
}

int NC_SpeedPosFromFeed(const std::string &feedText)
{
    if (feedText.empty())
        return 0;
    const long feed = std::strtol(feedText.c_str(), nullptr, 10); // at most 9 digits
    return static_cast<int>(std::clamp(feed / 15, 1L, 200L));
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
    const std::string text = NC_NormalizeText(lines);
    return g_File.Write(target, text.data(), text.size());
}

MC_NCLoader::Result MC_NCLoader::LoadNCFile(const std::string &name, bool speedFromFile)
{
    if (IsLocked())
        return Result::Busy;
    if (XF_WildcardMatch(name, "*.lnc"))
        return LoadLncFile(name);
    if (name != m_WorkingFile) {
        if (!NormalizeNCFile(name, m_WorkingFile))
            return Fail("Cannot read " + name);
        return LoadNCFile(m_WorkingFile, speedFromFile);
    }

    auto lines = std::make_shared<NCLines>();
    if (!NC_ReadLines(m_WorkingFile, *lines))
        return Fail("Cannot read " + m_WorkingFile);
    const NCScan scan = NC_ScanLines(*lines);
    if (!scan.Loadable())
        return Result::Empty;
    m_SpeedPos = speedFromFile ? NC_SpeedPosFromFeed(scan.feedText) : 0;
    m_Extents = scan.extents;
    m_Lines = std::move(lines);
    return Result::Loaded;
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
