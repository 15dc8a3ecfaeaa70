#pragma once
// The stroke font: one glyph record per line, "C<H,W>.x.y.x.y.-.x.y.-.." where C is one byte below
// 0x80 or a two-byte GBK character, H the cell height, W the advance, and the dot-separated tokens
// are integer points (y upwards) with "-" lifting the pen. An empty token ends the record.
//
// Texts are 8-bit GBK: a byte of 0x80 or above takes the next byte along as one character.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class MC_MyFont {
public:
    // Remembers the path; false when the file cannot be read (the records stay as they were).
    // Otherwise the records are the file's lines; true when there is at least one.
    bool LoadFile(const std::string &path);
    // The records are the text's lines (CR LF, LF or CR); true when there is at least one.
    bool SetText(std::string_view text);
    // The first record that starts with the character's bytes, or -1.
    int FindGlyph(std::string_view character) const;
    // The G-code of one character with its cell's bottom at size * lineNo and its left edge at
    // penX; penX moves on by the advance. Empty, and penX unchanged, when the character has no
    // usable record.
    std::string GlyphToGCode(std::string_view character, double size, int lineNo, double &penX) const;
    // "M5", then the characters line after line; the last line stands at Y 0, each one before it
    // one size higher. Every line of G-code ends with CR LF.
    std::string TextToGCode(std::string_view text, double size) const;

    // The character (its bytes) of the first record that draws more than one cell height outside
    // its cell, or advances by more than two cell heights; empty when every record stays near its
    // cell. Such a record turns a tag into coordinates far off the work, so its font is not used.
    std::string FirstRecordOutsideCell() const;

    const std::string &FileName() const { return m_FileName; }
    const std::vector<std::string> &Records() const { return m_Lines; }

private:
    std::string m_FileName;
    std::vector<std::string> m_Lines;
    // The first record of each one- or two-byte character, so a long text on a big font is not a
    // search over every record for every character.
    std::unordered_map<std::string, int> m_Index;
};

extern MC_MyFont g_MyFont;
