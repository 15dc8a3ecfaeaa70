#include "MC_DrawPixelFont.h"

#include "XC_Res.h"

MC_DrawPixelFont g_PixelFont;

bool MC_DrawPixelFont::LoadFont()
{
    XC_Res res;
    Picture font;
    // Decodes into a local picture first, so m_Font is replaced only when the resource loads and
    // decodes as a BMP.
    if (!res.Load("PIXFNT", "MYDATA") || !font.Decode(res.GetData(), res.GetSize(), Picture::Bmp))
        return false;
    m_Font = std::move(font);
    return true;
}

void MC_DrawPixelFont::GlyphColumns(char c, int &first, int &last)
{
    // Inclusive font column ranges per digit: '3' gives columns 16 to 21, a width of 6.
    static const int kFirst[10] = {0, 6, 10, 16, 22, 28, 34, 40, 45, 51};
    static const int kLast[10] = {5, 9, 15, 21, 27, 33, 39, 44, 50, 56};
    if (c >= '0' && c <= '9') {
        first = kFirst[c - '0'];
        last = kLast[c - '0'];
    } else if (c == '.') {
        first = 57;
        last = 60;
    } else if (c == 'm') {
        first = 60;
        last = 68;
    } else {
        first = 0;
        last = 0;
    }
}

int MC_DrawPixelFont::TextWidth(std::string_view text)
{
    int width = 0;
    for (char c : text) {
        int first, last;
        GlyphColumns(c, first, last);
        // Each character adds its inclusive column count; "3." gives 6 + 4 = 10.
        width += last - first + 1;
    }
    return width;
}

void MC_DrawPixelFont::DrawText(Picture &picture, int x, int y, std::string_view text)
{
    // call_once tries the load once at most, even across threads; a font set earlier by SetFont is
    // kept, and a failed load is not retried.
    std::call_once(m_Once, [this] {
        if (!IsLoaded())
            LoadFont();
    });
    // pen is the offset from x, shared across the DrawChar calls so that glyphs sit side by side.
    int pen = 0;
    for (char c : text)
        DrawChar(picture, x, y, pen, c);
}

void MC_DrawPixelFont::DrawChar(Picture &picture, int x, int y, int &pen, char c)
{
    int first, last;
    GlyphColumns(c, first, last);
    DrawGlyph(picture, x, y, pen, first, last);
}

void MC_DrawPixelFont::DrawGlyph(Picture &picture, int x, int y, int &pen, int first, int last)
{
    // At most 7 rows are drawn, fewer when the font picture is shorter.
    const int rows = std::min(m_Font.Height(), 7);
    for (int r = 0; r < rows; ++r) {
        // Columns past the font's width are skipped, but pen still moves on by the full glyph
        // width.
        for (int c = first; c <= last && c < m_Font.Width(); ++c) {
            const int px = x + pen + c - first, py = y + r;
            if (c >= 0 && m_Font.Grey(c, r) < 128 && picture.Contains(px, py))
                picture.SetColour(px, py, qRgb(0, 0, 0));
        }
    }
    pen += last - first + 1;
}
