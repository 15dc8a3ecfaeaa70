#pragma once
// The tiny digit font of the NC preview: a 100 x 7 picture with the glyphs side by side; a font
// pixel belongs to a glyph when its grey value is below 128. Row 0 is the glyphs' bottom row.

#include "Picture.h"

#include <cstddef>
#include <mutex>
#include <string_view>

class MC_DrawPixelFont {
public:
    // The built-in font "PIXFNT" (type "MYDATA"); false when it is missing or not a picture.
    bool LoadFont();
    void SetFont(const Picture &font) { m_Font = font; }
    bool IsLoaded() const { return m_Font.IsValid(); }

    // Draws the characters one after the other, pen starting at x, glyph bottoms at y. Pixels
    // outside the picture are left out. Loads the built-in font on first use.
    void DrawText(Picture &picture, int x, int y, std::string_view text);
    static int TextWidth(std::string_view text);
    // First and last font column of a character, both included.
    static void GlyphColumns(char c, int &first, int &last);
    void DrawChar(Picture &picture, int x, int y, int &pen, char c);
    // Sets to black each picture pixel (x + pen + c - first, y + r) whose font pixel (c, r) is dark;
    // touches nothing else. pen moves on by the glyph's width.
    void DrawGlyph(Picture &picture, int x, int y, int &pen, int first, int last);

private:
    std::once_flag m_Once;
    Picture m_Font;
};

extern MC_DrawPixelFont g_PixelFont;
