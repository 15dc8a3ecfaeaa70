#pragma once
// TrueType text into G-code without widgets, over FreeType: glyph outlines become laser-on
// polygons, or grey glyph bitmaps are filled by the pixel path generator. Metrics follow the
// rules of the program's first home: a point size at a fixed 96 DPI, the cell height from the
// OS/2 table's Windows ascent and descent, the typographic descender, hinted advances.

#include <map>
#include <memory>
#include <string>
#include <vector>

class Picture;

// One face of a font file at one point size.
class MC_TrueTypeFace {
public:
    MC_TrueTypeFace();
    ~MC_TrueTypeFace();
    MC_TrueTypeFace(const MC_TrueTypeFace &) = delete;
    MC_TrueTypeFace &operator=(const MC_TrueTypeFace &) = delete;

    // The regular face of a family (fontconfig, including the fonts registered for this process).
    bool OpenFamily(const std::string &family);
    bool OpenFile(const std::string &path, int index = 0);
    bool IsOpen() const;

    // Point size at 96 DPI; false when the face cannot be scaled to it.
    bool SetPointSize(int points);

    // Cell height (Windows ascent + descent), ascent and the typographic descent (negative),
    // in pixels at the current size.
    int Height() const { return m_Ascent + m_Descent; }
    int Ascent() const { return m_Ascent; }
    int TypoDescent() const { return m_TypoDescent; }
    // Hinted advance of a character in pixels; 0 when the face has no glyph for it.
    int Advance(char32_t c);
    // Whether the face maps the character to a glyph of its own.
    bool HasChar(char32_t c) const;
    // The bottom and top of a character's ink in pixels above the baseline at the current size;
    // false when the face has no outline for it or it has no ink.
    bool InkRange(char32_t c, int &bottom, int &top);

    struct Point {
        int x, y; // whole pixels, y up
    };
    // The contours of a character's hinted outline: lines as their end points, curves as their
    // control and end points (quadratic curves raised to cubic). Each contour starts with its start
    // point; the closing line back to it is left out. False when the face has no outline for it.
    bool Outline(char32_t c, std::vector<std::vector<Point>> &contours);

    struct Bitmap {
        int width = 0, height = 0; // black box
        int left = 0, top = 0;     // origin of the box: left edge and top edge above the baseline
        int advance = 0;           // cell advance
        std::vector<unsigned char> grey; // 0..255, rows top-down, width bytes a row
    };
    // A character's grey bitmap; false when the face cannot render it (a blank renders empty).
    bool GreyBitmap(char32_t c, Bitmap &bitmap);

    // The largest point size from max(100, target) down whose cell height is at most target pixels,
    // remembered per target.
    int PointSizeForHeight(int target);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
    int m_Points = 0;
    int m_Ascent = 0, m_Descent = 0, m_TypoDescent = 0;
    std::map<int, int> m_SizeForHeight;
};

// The file and face index of a family's regular face; false when fontconfig knows no such family.
bool NC_FindFontFile(const std::string &family, std::string &file, int &index);
// Makes a font file known to this process only.
bool NC_RegisterFontFile(const std::string &path);
struct NC_FontFamily {
    std::string name;
    bool coversLanguage = false; // fontconfig counts the language among those the font covers
    // The name that does not change with the interface language (the English one, else the first): the
    // one to keep, as the shown name differs between languages.
    std::string neutral{};
    // The font names itself in the language: it was made for that script, unlike a wide fallback face
    // that covers it too but keeps a Latin name.
    bool namedInLanguage = false;
};
// The scalable outline families known to fontconfig, each named in the language (a fontconfig
// language such as "zh-cn") where the font has such a name, else in English. A family may repeat.
std::vector<NC_FontFamily> NC_FontFamilies(const std::string &language);
// The language-neutral name of the family known under any of its names (as NC_FontFamily::neutral);
// the name itself when no installed font has it.
std::string NC_NeutralFamilyName(const std::string &name);
// The font list's order: the families covering the language first, those named in it leading them,
// then the others, each part alphabetical (case-blind).
void NC_SortFontFamilies(std::vector<NC_FontFamily> &families);

// A scalable outline face that has every one of the characters: its file, face index and family
// (named as NC_FontFamilies names it in the language). False when no installed face has them all.
bool NC_FindFaceFor(const std::u32string &chars, const std::string &language, std::string &file, int &index,
                    std::string &family);
// The characters for a message: each as itself and its code point, "激 (U+6FC0)", the invisible
// ones by code point only, "U+E000"; after eight, "...".
std::string NC_NameCharacters(const std::u32string &chars);
// The characters of the text (each once, in order) that the face lacks; line ends and other
// control characters are not looked for.
std::u32string NC_MissingCharacters(const MC_TrueTypeFace &face, const std::u32string &text);

// Where the font list takes a family: -1 when it is not listed (Marlett and Webdings, a name
// already listed), else the end.
int NC_FontListPosition(const std::vector<std::string> &listed, const std::string &family);
// Whether the family is scalable and renders "A" with some ink.
bool NC_FontRendersA(const std::string &family);

// The code points of a UTF-8 text; a malformed byte stands for itself as U+FFFD.
std::u32string NC_Utf32(const std::string &text);

// The text in outline G-code: h the character height and g the extra line gap in mm. Line k from
// the bottom (the last line is 0) sits at Y k*(h+g) + baseY; each glyph's contours go
// "G0 X Y", "M03", a "G1" for every point, a "G1" back to the start, "M05".
std::string TextToOutlineGCode(MC_TrueTypeFace &face, const std::string &text, double h, double g,
                               double penX = 0, double baseY = 0);
std::string GlyphOutlineToGCode(MC_TrueTypeFace &face, char32_t c, double h, double &penX, double lineY);
// One glyph's outline G-code as above, a point (x, y) of the current size written at
// X = x * scale + originX, Y = y * scale + originY.
std::string GlyphOutlineAt(MC_TrueTypeFace &face, char32_t c, double scale, double originX, double originY);

// The text filled by the pixel path generator: each glyph's grey bitmap at 0.09 mm a pixel, the cell
// at least 16 pixels high, in Line mode or else Full mode. Lines sit as in the outline text.
std::string TextToRasterGCode(MC_TrueTypeFace &face, const std::string &text, double h, double g, bool lineMode,
                              double penX = 0, double baseY = 0);
std::string GlyphToRasterGCode(MC_TrueTypeFace &face, char32_t c, double h, double &penX, double lineY,
                               bool lineMode);
constexpr double kTextPixelSize = 0.09;

// Paints a character's grey bitmap black into a white picture (rows bottom-up) with its cell at
// column x, and moves x by its cell advance.
void GlyphToBitmap(MC_TrueTypeFace &face, Picture &picture, char32_t c, int &x);
