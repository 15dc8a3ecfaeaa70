/*
 * Reads and edits profile files as text. SplitLines turns the whole file into lines that each keep
 * their own line end. Find then locates the first header with the section's name and, inside that
 * section, the first line holding the key. The getter returns the value Find cleaned up, and the
 * writer changes the line list and writes the whole file back through g_File.
 */
#include "XF_Ini.h"

#include "XC_File.h"

#include <strings.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

struct Line {
    std::string text;
    // Keeping each line's own end lets a write give back every untouched line byte for byte.
    std::string end;  // "\r\n", "\n", "\r" or "" for a last line without one
};

// A line ends at CR LF, LF or CR, so files saved by any editor read alike.
std::vector<Line> SplitLines(const std::string& content)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t stop = content.find_first_of("\r\n", start);
        if (stop == std::string::npos) {
            lines.push_back({content.substr(start), ""});
            break;
        }
        // A CR counts as part of CR LF only when an LF follows it; a lone CR ends a line by
        // itself, and so does an LF.
        const bool crlf = content[stop] == '\r' && stop + 1 < content.size() && content[stop + 1] == '\n';
        const std::size_t width = crlf ? 2 : 1;
        lines.push_back({content.substr(start, stop - start), content.substr(stop, width)});
        start = stop + width;
    }
    return lines;
}

// New lines take the line end the file already uses (its first), CR LF for a new file.
std::string LineEndOf(const std::vector<Line>& lines)
{
    for (const Line& line : lines)
        if (!line.end.empty())
            return line.end;
    // Also the line end of a file that has text but no line end at all.
    return "\r\n";
}

bool Blank(char c)
{
    // Only space and tab count as blanks; other whitespace stays part of names and values.
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && Blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Equal lengths are checked first, so strncasecmp compares whole texts without regard to ASCII
    // case.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The section name of a header line.
std::optional<std::string_view> SectionOf(std::string_view line)
{
    line = Trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    // A header without "]" takes the rest of the line as its name, and text after "]" is ignored.
    // Any line starting with "[" ends the section before it.
    return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

// The raw value when the line holds the key: the key, blanks, then "=".
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key)
{
    line = Trim(line);
    // A line that is only the key, or shorter, cannot hold "key=" and is skipped. The rest must be
    // blanks and then "=", so a key "a" does not match the line "ab=1".
    if (line.size() <= key.size() || !SameText(line.substr(0, key.size()), key))
        return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && Blank(line.front()))
        line.remove_prefix(1);
    if (line.empty() || line.front() != '=')
        return std::nullopt;
    line.remove_prefix(1);
    return line;
}

struct Found {
    std::optional<std::size_t> section;  // header line
    // New keys go here, before the section's trailing blank lines: for a header at 3, keys at 4
    // and 5 and a blank line at 6, the value is 6.
    std::size_t sectionEnd = 0;          // one behind the section's last non-blank line
    std::optional<std::size_t> key;      // the key's line
    std::string value;
};

Found Find(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Found found;
    for (std::size_t i = 0; i < lines.size() && !found.section; ++i) {
        const auto name = SectionOf(lines[i].text);
        if (name && SameText(*name, section))
            found.section = i;
    }
    if (!found.section)
        return found;
    found.sectionEnd = *found.section + 1;
    // The scan goes on after the key is found, only to move sectionEnd.
    for (std::size_t i = *found.section + 1; i < lines.size() && !SectionOf(lines[i].text); ++i) {
        if (!Trim(lines[i].text).empty())
            found.sectionEnd = i + 1;
        if (found.key)
            continue;
        if (const auto value = ValueOf(lines[i].text, key)) {
            found.key = i;
            std::string_view v = Trim(*value);
            // Only a matching pair of the same quote is removed: "x" and 'x' give x, while "x' is
            // kept as it is.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            // The value is cut to IniValueLimit characters after quote removal.
            found.value = std::string(v.substr(0, IniValueLimit));
        }
    }
    return found;
}

}  // namespace

std::string XF_IniGetString(const std::string& file, const std::string& section, const std::string& key,
                            const std::string& def)
{
    // Keys are trimmed for lookup, and the writer stores them trimmed as well.
    const std::string_view k = Trim(key);
    if (section.empty() || k.empty())
        return def;
    const Found found = Find(SplitLines(g_File.ReadText(file)), Trim(section), k);
    return found.key ? found.value : def;
}

bool XF_IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& value)
{
    const std::string_view k = Trim(key);
    const std::string_view s = Trim(section);
    if (s.empty() || k.empty())
        return false;
    std::vector<Line> lines = SplitLines(g_File.ReadText(file));
    const Found found = Find(lines, s, k);
    // The value is written as given, without quotes, so a value with outer quotes reads back
    // without them.
    const std::string entry = std::string(k) + "=" + value;
    const std::string eol = LineEndOf(lines);
    if (found.key) {
        // The old line's own line end is kept.
        lines[*found.key].text = entry;
    } else if (found.section) {
        // The section's last line may be the file's last line without a line end; it gets one so
        // the new entry starts on its own line.
        if (lines[found.sectionEnd - 1].end.empty())
            lines[found.sectionEnd - 1].end = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(found.sectionEnd), Line{entry, eol});
    } else {
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = eol;
        lines.push_back({"[" + std::string(s) + "]", eol});
        lines.push_back({entry, eol});
    }
    std::string content;
    for (const Line& line : lines)
        content += line.text + line.end;
    return g_File.Write(file, content.data(), content.size());
}

std::string XF_IniReadString(const std::string& file, const std::string& section, const std::string& key,
                             const std::string& def)
{
    // An empty value counts as missing, so "key=" is overwritten with def. A failed write still
    // returns def.
    const std::string value = XF_IniGetString(file, section, key, "");
    if (!value.empty())
        return value;
    XF_IniWriteString(file, section, key, def);
    return def;
}
