/*
 * Loads a stroke font as text records and turns 8-bit GBK text into pen G-code. LoadFile reads the
 * file's bytes and hands them to SetText, which splits them into records and rebuilds m_Index.
 * FindGlyph looks a character up in that index and falls back to a linear prefix scan. TextToGCode
 * walks the text one character at a time and calls GlyphToGCode, which parses the record's "<H,W>"
 * header and its point tokens and moves the shared penX along. FirstRecordOutsideCell checks each
 * character's first record against its cell.
 */
#include "MC_MyFont.h"

#include "MC_JobText.h"
#include "XC_File.h"
#include "XC_MemSpace.h"
#include "XF_Text.h"

#include <charconv>
#include <cmath>

MC_MyFont g_MyFont;

namespace {

// CR LF is one break: "a\r\nb" gives "a","b" and "a\n\nb" gives "a","","b". A trailing break adds
// no empty record, because the loop ends once start reaches the size.
std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        // Steps over the LF of a CR LF pair, which would otherwise yield an extra empty record.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// The whole field as a decimal integer.
bool ReadInt(std::string_view field, int &value)
{
    const char *end = field.data() + field.size();
    const auto r = std::from_chars(field.data(), end, value);
    // Requiring ptr == end rejects partial reads such as "12x". An empty field fails because
    // from_chars reports invalid_argument.
    return r.ec == std::errc() && r.ptr == end;
}

bool Lead(unsigned char byte) { return byte >= 0x80; }

} // namespace

bool MC_MyFont::LoadFile(const std::string &path)
{
    m_FileName = path;
    XC_MemSpace bytes;
    if (!g_File.Read(path, bytes))
        return false;
    return SetText(std::string_view(reinterpret_cast<const char *>(bytes.Data()), bytes.Size()));
}

bool MC_MyFont::SetText(std::string_view text)
{
    m_Lines = SplitLines(text);
    m_Index.clear();
    for (size_t i = 0; i < m_Lines.size(); ++i) {
        const std::string &record = m_Lines[i];
        // A record that starts with a lead byte but has only that byte is too short for its
        // two-byte key, so it is left out of the index.
        const size_t length = !record.empty() && Lead(record[0]) ? 2 : 1;
        if (record.size() >= length)
            m_Index.emplace(record.substr(0, length), int(i)); // the first record wins
    }
    return !m_Lines.empty();
}

int MC_MyFont::FindGlyph(std::string_view character) const
{
    if (character.empty())
        return -1;
    // A character as texts are walked (one byte below 0x80, or a lead byte and one more) is keyed.
    if (character.size() == (Lead(character[0]) ? 2u : 1u)) {
        const auto hit = m_Index.find(std::string(character));
        return hit == m_Index.end() ? -1 : hit->second;
    }
    // A longer string, or a lone lead byte of size 1, is not a keyed character: the first record
    // whose bytes start with it is taken.
    for (size_t i = 0; i < m_Lines.size(); ++i)
        if (std::string_view(m_Lines[i]).starts_with(character))
            return int(i);
    return -1;
}

std::string MC_MyFont::FirstRecordOutsideCell() const
{
    for (size_t i = 0; i < m_Lines.size(); ++i) {
        const std::string_view record = m_Lines[i];
        if (record.empty())
            continue;
        const size_t length = Lead(record[0]) ? 2 : 1;
        // Only the first record of a character is ever drawn.
        const auto first = m_Index.find(std::string(record.substr(0, std::min(length, record.size()))));
        if (first == m_Index.end() || first->second != int(i))
            continue;
        // For "A<10,6>.0.0.6.10." open is 1, comma is 4 and close is 6, so height is 10 and width
        // is 6. A comma before the '<' fails the comma < open test.
        const size_t open = record.find('<', 1);
        const size_t comma = open == std::string_view::npos ? open : record.find(',', 1);
        const size_t close = comma == std::string_view::npos ? comma : record.find('>', comma + 1);
        int height = 0, width = 0;
        if (close == std::string_view::npos || comma < open ||
            !ReadInt(record.substr(open + 1, comma - open - 1), height) ||
            !ReadInt(record.substr(comma + 1, close - comma - 1), width) || height <= 0)
            continue; // never drawn
        const double h = height;
        // With height 10, the width may be 0 to 20, x may be -10 to width + 10, and y may be -10
        // to 20.
        if (width < 0 || width > 2 * h)
            return std::string(record.substr(0, length));
        const size_t data = record.find(">.", length);
        if (data == std::string_view::npos)
            continue;
        // The tokens as GlyphToGCode reads them: pairs up to an empty token, "-" between strokes.
        const std::string_view tokens = record.substr(data + 2);
        size_t at = 0;
        bool isY = false;
        // Using <= reads a last token that has no trailing dot. "-" is skipped only where an x is
        // due; in the y place it goes to the parse and the XF_ToFloat fallback.
        while (at <= tokens.size()) {
            size_t dot = tokens.find('.', at);
            if (dot == std::string_view::npos)
                dot = tokens.size();
            const std::string_view token = tokens.substr(at, dot - at);
            at = dot + 1;
            if (token.empty())
                break;
            if (token == "-" && !isY)
                continue;
            double v = 0;
            const auto read = std::from_chars(token.data(), token.data() + token.size(), v);
            if (read.ec == std::errc::result_out_of_range)
                return std::string(record.substr(0, length));
            if (read.ec != std::errc())
                v = XF_ToFloat(token, 0.0);
            const bool inside = isY ? v >= -h && v <= 2 * h : v >= -h && v <= width + h;
            if (!std::isfinite(v) || !inside)
                return std::string(record.substr(0, length));
            isY = !isY;
        }
    }
    return {};
}

std::string MC_MyFont::GlyphToGCode(std::string_view character, double size, int lineNo, double &penX) const
{
    const int index = FindGlyph(character);
    if (index < 0)
        return {};
    const std::string_view record = m_Lines[size_t(index)];

    // Searched from the second byte, so the glyphs "<", "," and ">" are not taken for delimiters.
    const size_t open = record.find('<', 1);
    const size_t comma = open == std::string_view::npos ? open : record.find(',', 1);
    const size_t close = comma == std::string_view::npos ? comma : record.find('>', comma + 1);
    if (close == std::string_view::npos || comma < open)
        return {};
    int height = 0, width = 0;
    if (!ReadInt(record.substr(open + 1, comma - open - 1), height) ||
        !ReadInt(record.substr(comma + 1, close - comma - 1), width) || height <= 0)
        return {};
    // For size 5 and height 10 the scale is 0.5. Point (6,10) at penX 2 on lineNo 1 becomes X5
    // Y10, since 6*0.5+2 = 5 and 10*0.5+5*1 = 10.
    const double scale = size / height;
    const double offsetY = size * lineNo;

    std::string out;
    bool finite = true;
    auto point = [&](const char *move, double x, double y) {
        finite = finite && std::isfinite(x) && std::isfinite(y);
        out += move;
        out += " X" + MC_Fixed4(x) + " Y" + MC_Fixed4(y) + "\r\n";
    };

    // A record without stroke data draws nothing but still advances.
    const size_t data = record.find(">.", character.size());
    if (data != std::string_view::npos) {
        // The appended dot ends the last token, so next() also finds a token that had no dot of
        // its own.
        const std::string tokens = std::string(record.substr(data + 2)) + ".";
        size_t at = 0;
        auto next = [&](std::string_view &token) {
            const size_t dot = tokens.find('.', at);
            if (dot == std::string::npos)
                return false;
            token = std::string_view(tokens).substr(at, dot - at);
            at = dot + 1;
            return true;
        };
        bool penDown = false;
        std::string_view token, y;
        // The first point of each stroke is a G0 move followed by M03. Later points are G1. A "-"
        // sends M05, so the next point is again a G0. An x without a usable y ends the record.
        while (next(token) && !token.empty()) {
            if (token == "-") {
                out += "M05\r\n";
                penDown = false;
                continue;
            }
            if (!next(y) || y.empty())
                break;
            const double px = XF_ToFloat(token, 0.0) * scale + penX;
            const double py = XF_ToFloat(y, 0.0) * scale + offsetY;
            if (penDown) {
                point("G1", px, py);
            } else {
                point("G0", px, py);
                out += "M03\r\n";
                penDown = true;
            }
        }
    }
    // The pen is lifted after every glyph, so the next glyph's first G0 moves without drawing.
    out += "M05\r\n";
    const double advance = width * scale;
    // An absurd size or coordinate must not put "inf" or "nan" on the wire.
    if (!finite || !std::isfinite(penX + advance))
        return {};
    penX += advance;
    return out;
}

std::string MC_MyFont::TextToGCode(std::string_view text, double size) const
{
    std::string out = "M5\r\n";
    // Counting skips the byte after each lead byte, so a trail byte is never taken for '\n'.
    // lineNo is lines - 1 - lineIndex: for "AB\nC", AB stands at Y = size and C at Y = 0.
    int lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (Lead(text[i]))
            ++i;
        else if (text[i] == '\n')
            ++lines;
    }
    double penX = 0;
    int lineIndex = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR is dropped, so CR LF is one break here. A lone CR does not start a new line,
        // although SplitLines treats it as a break.
        if (c == '\r')
            continue;
        if (c == '\n') {
            penX = 0;
            ++lineIndex;
            continue;
        }
        size_t length = 1;
        if (Lead(c)) {
            if (i + 1 >= text.size())
                break; // a lone lead byte at the end is no character
            length = 2;
        }
        // A character with no usable record adds nothing and leaves penX where it was, so the next
        // character takes its place.
        out += GlyphToGCode(text.substr(i, length), size, lines - 1 - lineIndex, penX);
        i += length - 1;
    }
    return out;
}
