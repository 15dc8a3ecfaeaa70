/*
 * Wraps one FreeType face behind MC_TrueTypeFace and turns its glyphs into G-code, either as
 * outline contours or as rasterised pixels passed to MC_PixelCNC, and uses fontconfig to find font
 * files by family or by the characters they cover. OpenFile (or OpenFamily) must come first; it
 * ends at 100 points, and SetPointSize changes the pixel scale that Advance, Outline, InkRange and
 * GreyBitmap all read. Outline feeds FreeType's decomposition callbacks through a shared
 * Decomposer state into whole-pixel contours, which ContoursToGCode writes as laser-on/off blocks.
 * WalkText lays out multi-line text, with the first line on top, for both the outline and the
 * raster paths.
 */
#include "MC_TrueType.h"

#include "MC_PixelCNC.h"
#include "Picture.h"
#include "XC_DebugTrace.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <strings.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace {

// Pixels per em of a point size at 96 DPI, rounded as the system's MulDiv rounds.
int PixelsPerEm(int points) { return (points * 96 + 36) / 72; }

// Font units to whole pixels at `ppem`, rounded half away from zero; e.g. 1900 units at ppem 133
// with 2048 units per em gives 252700 / 2048 = 123.39, so 123.
int Scaled(long units, int ppem, int unitsPerEm)
{
    return static_cast<int>(std::lround(static_cast<double>(units) * ppem / unitsPerEm));
}

// 26.6 to whole pixels, toward minus infinity.
int Floor26(FT_Pos v) { return static_cast<int>(v >= 0 ? v / 64 : -((-v + 63) / 64)); }

// Writes "word X<x> Y<y>" and a CRLF, each number fixed with four decimals, into a stack buffer.
// to_chars may not use the last eight bytes, which keeps room for the words put after it; when it
// fails, the pointer stays where it was and no digits are written.
void AppendMove(std::string &out, const char *word, float x, float y)
{
    char buf[96];
    char *p = buf;
    auto put = [&](const char *text) {
        while (*text)
            *p++ = *text++;
    };
    auto number = [&](float v) {
        const auto r = std::to_chars(p, buf + sizeof buf - 8, v, std::chars_format::fixed, 4);
        p = r.ec == std::errc() ? r.ptr : p;
    };
    put(word);
    put(" X");
    number(x);
    put(" Y");
    number(y);
    put("\r\n");
    out.append(buf, p);
}

// State shared by the four decomposition callbacks: the contour list being filled, the pen point
// in 26.6 units (which ConicTo needs as its curve start), the contour's start, and whether the
// last segment was a straight line (which Outline's closing-line check needs).
struct Decomposer {
    std::vector<std::vector<MC_TrueTypeFace::Point>> *contours;
    FT_Vector current{};
    FT_Vector start{};
    bool lastIsLine = false;

    // FreeType points are 26.6 fixed point; each is floored to whole pixels, so -65 becomes -2 and
    // 65 becomes 1.
    void Add(const FT_Vector &v) { contours->back().push_back({Floor26(v.x), Floor26(v.y)}); }
    // The same floor for the fractional control points that ConicTo computes, so both paths round
    // alike.
    void Add(double x, double y)
    {
        contours->back().push_back({static_cast<int>(std::floor(x / 64)), static_cast<int>(std::floor(y / 64))});
    }
};

// Each move opens a new contour and records its start, so the closing line can be recognised
// later.
int MoveTo(const FT_Vector *to, void *user)
{
    auto *d = static_cast<Decomposer *>(user);
    d->contours->emplace_back();
    d->Add(*to);
    d->current = d->start = *to;
    d->lastIsLine = false;
    return 0;
}

int LineTo(const FT_Vector *to, void *user)
{
    auto *d = static_cast<Decomposer *>(user);
    d->Add(*to);
    d->current = *to;
    d->lastIsLine = true;
    return 0;
}

// The two cubic controls and the end point are stored as ordinary points of the contour. For
// example, p0 = 0, control = 96 and end = 192 on X give 64 and 128, which are pixels 1 and 2, then
// 3.
int ConicTo(const FT_Vector *control, const FT_Vector *to, void *user)
{
    auto *d = static_cast<Decomposer *>(user);
    // A quadratic curve is the cubic with these two control points.
    const FT_Vector &p0 = d->current;
    d->Add(p0.x + 2.0 / 3 * (control->x - p0.x), p0.y + 2.0 / 3 * (control->y - p0.y));
    d->Add(to->x + 2.0 / 3 * (control->x - to->x), to->y + 2.0 / 3 * (control->y - to->y));
    d->Add(*to);
    d->current = *to;
    d->lastIsLine = false;
    return 0;
}

// The controls are appended as plain points, like ConicTo's, and so are the ends of segments.
int CubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user)
{
    auto *d = static_cast<Decomposer *>(user);
    d->Add(*c1);
    d->Add(*c2);
    d->Add(*to);
    d->current = *to;
    d->lastIsLine = false;
    return 0;
}

} // namespace

// Owns one FreeType library per face. The vertical metrics are kept in font units and rescaled by
// each SetPointSize.
struct MC_TrueTypeFace::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int winAscent = 0, winDescent = 0, typoDescender = 0, unitsPerEm = 0;

    // The face is released before the library it was created in.
    ~Impl()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

// Starts with an empty Impl, so IsOpen is false and every query fails without a null m_Impl.
MC_TrueTypeFace::MC_TrueTypeFace() : m_Impl(std::make_unique<Impl>()) {}

MC_TrueTypeFace::~MC_TrueTypeFace() = default;

bool MC_TrueTypeFace::IsOpen() const { return m_Impl->face != nullptr; }

// Succeeds only when fontconfig yields a file whose family matches the name, not one of its
// fall-backs.
bool MC_TrueTypeFace::OpenFamily(const std::string &family)
{
    std::string file;
    int index = 0;
    return NC_FindFontFile(family, file, index) && OpenFile(file, index);
}

// Replacing the Impl closes any earlier face first. Clearing the size cache and m_Points forces
// the next SetPointSize to rescale; on any failure the object is left closed.
bool MC_TrueTypeFace::OpenFile(const std::string &path, int index)
{
    m_Impl = std::make_unique<Impl>();
    m_SizeForHeight.clear();
    m_Points = 0;
    Impl &f = *m_Impl;
    if (FT_Init_FreeType(&f.library) != 0) {
        f.library = nullptr;
        return false;
    }
    if (FT_New_Face(f.library, path.c_str(), index, &f.face) != 0) {
        f.face = nullptr;
        return false;
    }
    // Only scalable faces are kept; Scaled divides by units_per_EM, so zero is refused.
    if (!FT_IS_SCALABLE(f.face) || f.face->units_per_EM == 0) {
        FT_Done_Face(f.face);
        f.face = nullptr;
        return false;
    }
    f.unitsPerEm = f.face->units_per_EM;
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
    // Prefers the OS/2 windows ascent and descent. Otherwise it uses the face's ascender and
    // descender, with the descent's sign flipped so that both are positive distances.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        f.winAscent = os2->usWinAscent;
        f.winDescent = os2->usWinDescent;
        f.typoDescender = os2->sTypoDescender;
    } else {
        f.winAscent = f.face->ascender;
        f.winDescent = -f.face->descender;
        f.typoDescender = f.face->descender;
    }
    // The open's result is whether the face took its 100-point size.
    return SetPointSize(100);
}

// Returns true without work for the current size. m_Points and the metrics change only after
// FreeType accepts the size, so a failed call keeps the old ones. For 100 points the ppem is (9600
// + 36) / 72 = 133.
bool MC_TrueTypeFace::SetPointSize(int points)
{
    Impl &f = *m_Impl;
    if (!f.face || points < 1)
        return false;
    if (points == m_Points)
        return true;
    const int ppem = PixelsPerEm(points);
    if (FT_Set_Pixel_Sizes(f.face, 0, ppem) != 0)
        return false;
    m_Points = points;
    m_Ascent = Scaled(f.winAscent, ppem, f.unitsPerEm);
    m_Descent = Scaled(f.winDescent, ppem, f.unitsPerEm);
    m_TypoDescent = Scaled(f.typoDescender, ppem, f.unitsPerEm);
    return true;
}

// The horizontal advance at the current size, from 26.6 rounded to the nearest pixel: 1000 gives
// 1032 >> 6 = 16. It is 0 when there is no face or the glyph fails to load.
int MC_TrueTypeFace::Advance(char32_t c)
{
    FT_Face face = m_Impl->face;
    if (!face || FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
        return 0;
    return static_cast<int>((face->glyph->advance.x + 32) >> 6);
}

// Glyph index 0 is the missing glyph, so any other index means the character is mapped.
bool MC_TrueTypeFace::HasChar(char32_t c) const
{
    return m_Impl->face && FT_Get_Char_Index(m_Impl->face, c) != 0;
}

// The lowest and highest y of every outline point, control points included, in pixels at the
// current size. It is false for no points or a flat range, and bottom and top may already have
// been written then.
bool MC_TrueTypeFace::InkRange(char32_t c, int &bottom, int &top)
{
    std::vector<std::vector<Point>> contours;
    if (!Outline(c, contours))
        return false;
    bool any = false;
    for (const auto &contour : contours)
        for (const Point &p : contour) {
            bottom = any ? std::min(bottom, p.y) : p.y;
            top = any ? std::max(top, p.y) : p.y;
            any = true;
        }
    return any && top > bottom;
}

// Contours in whole pixels at the current size, y upward as FreeType gives it. Bitmap-only glyphs
// and load failures return false with no contours.
bool MC_TrueTypeFace::Outline(char32_t c, std::vector<std::vector<Point>> &contours)
{
    contours.clear();
    FT_Face face = m_Impl->face;
    if (!face || FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    FT_Outline_Funcs funcs{};
    funcs.move_to = MoveTo;
    funcs.line_to = LineTo;
    funcs.conic_to = ConicTo;
    funcs.cubic_to = CubicTo;
    Decomposer d{&contours};
    // Each contour is closed implicitly: its closing line back to the start is not a point of it.
    auto dropClosingLine = [&d] {
        // A curve that ends on the start keeps its end point; only a final straight segment back
        // to the start is dropped.
        if (d.contours->empty() || !d.lastIsLine)
            return;
        std::vector<Point> &c = d.contours->back();
        if (c.size() > 1 && d.current.x == d.start.x && d.current.y == d.start.y)
            c.pop_back();
    };
    // Decompose contour by contour so each one's end is seen.
    FT_Outline &outline = face->glyph->outline;
    short first = 0;
    // Each pass hands FreeType a one-contour view that shares the glyph's points and tags. `end`
    // re-bases the contour index, so for contours {3, 7} the second view has first = 4, four
    // points and end = 3; `end` lives only through this call.
    for (short n = 0; n < outline.n_contours; ++n) {
        const short last = outline.contours[n];
        FT_Outline one = outline;
        one.n_points = static_cast<short>(last - first + 1);
        one.points = outline.points + first;
        one.tags = outline.tags + first;
        one.n_contours = 1;
        short end = static_cast<short>(last - first);
        one.contours = &end;
        // A decomposition error abandons the glyph, leaving the contours built so far in place.
        if (FT_Outline_Decompose(&one, &funcs, &d) != 0)
            return false;
        dropClosingLine();
        first = static_cast<short>(last + 1);
    }
    return true;
}

// Renders at the current size. left and top place the box against the pen and the baseline, and
// the advance is rounded to pixels. The rows are copied through `pitch`, which may exceed the
// width; grey and mono are the only pixel modes accepted.
bool MC_TrueTypeFace::GreyBitmap(char32_t c, Bitmap &bitmap)
{
    bitmap = Bitmap();
    FT_Face face = m_Impl->face;
    if (!face || FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0)
        return false;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap &b = slot->bitmap;
    bitmap.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    bitmap.left = slot->bitmap_left;
    bitmap.top = slot->bitmap_top;
    bitmap.width = static_cast<int>(b.width);
    bitmap.height = static_cast<int>(b.rows);
    bitmap.grey.assign(static_cast<size_t>(bitmap.width) * bitmap.height, 0);
    for (int i = 0; i < bitmap.height; ++i) {
        // The source row starts at pitch bytes per row, not at width, because rows may be padded.
        const unsigned char *row = b.buffer + static_cast<ptrdiff_t>(i) * b.pitch;
        for (int j = 0; j < bitmap.width; ++j) {
            unsigned char v = 0;
            if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
                v = row[j];
            else if (b.pixel_mode == FT_PIXEL_MODE_MONO)
                v = (row[j / 8] & (0x80 >> (j % 8))) ? 255 : 0;
            else
                return false;
            bitmap.grey[static_cast<size_t>(i) * bitmap.width + j] = v;
        }
    }
    return true;
}

// Searches down from max(100, target) points for the largest size whose scaled ascent plus descent
// fits in `target` pixels, or 1 when none does. The result is cached per target, and the face's
// own size is left unchanged. For ascent 1900, descent 500, 2048 units per em and target 100, size
// 65 gives 81 + 21 = 102 and size 64 gives 79 + 21 = 100, so 64.
int MC_TrueTypeFace::PointSizeForHeight(int target)
{
    if (const auto found = m_SizeForHeight.find(target); found != m_SizeForHeight.end())
        return found->second;
    const Impl &f = *m_Impl;
    int points = std::max(100, target);
    for (; points > 1; --points) {
        const int ppem = PixelsPerEm(points);
        if (Scaled(f.winAscent, ppem, f.unitsPerEm) + Scaled(f.winDescent, ppem, f.unitsPerEm) <= target)
            break;
    }
    m_SizeForHeight[target] = points;
    return points;
}

// Decodes UTF-8. Each byte that cannot start a complete, well-formed sequence yields one U+FFFD
// and the scan moves on one byte, so "\xC0\x80" becomes two replacements.
std::u32string NC_Utf32(const std::string &text)
{
    std::u32string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // `i + extra < n` makes sure all the continuation bytes are inside the text before they
        // are read.
        bool ok = extra >= 0 && i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are malformed too.
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (c < least[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF))
            ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

namespace {

// The contours of a glyph: "G0" to each start, "M03", a "G1" for every point and back to the
// start, "M05". X and Y map a point's whole pixels to millimetres.
template <class MapX, class MapY>
std::string ContoursToGCode(const std::vector<std::vector<MC_TrueTypeFace::Point>> &contours, MapX X, MapY Y)
{
    std::string out;
    for (const auto &contour : contours) {
        if (contour.empty())
            continue;
        const MC_TrueTypeFace::Point start = contour.front();
        AppendMove(out, "G0", X(start.x), Y(start.y));
        out += "M03\r\n";
        for (size_t i = 1; i < contour.size(); ++i)
            AppendMove(out, "G1", X(contour[i].x), Y(contour[i].y));
        // The explicit return to the start closes the contour that Outline left open.
        AppendMove(out, "G1", X(start.x), Y(start.y));
        out += "M05\r\n";
    }
    return out;
}

} // namespace

// Scales the face's height in pixels to `h` mm, raises y by the face's TypoDescent before scaling,
// and places the result at lineY. penX advances by the scaled advance whenever the height is
// positive, even without an outline; e.g. h 10, height 155 and advance 80 add 5.16.
std::string GlyphOutlineToGCode(MC_TrueTypeFace &face, char32_t c, double h, double &penX, double lineY)
{
    const double cy = face.Height();
    const double d = face.TypoDescent();
    const double cx = face.Advance(c);
    std::string out;
    std::vector<std::vector<MC_TrueTypeFace::Point>> contours;
    if (cy > 0 && face.Outline(c, contours)) {
        // Single precision, as the coordinates always were.
        out = ContoursToGCode(
            contours, [&](int x) { return static_cast<float>(x * h / cy + penX); },
            [&](int y) { return static_cast<float>((y + d) * h / cy + lineY); });
    }
    if (cy > 0)
        penX += h * cx / cy;
    return out;
}

// Places the outline with the caller's own scale and origin and does not advance the pen. It
// returns empty when the glyph has no outline.
std::string GlyphOutlineAt(MC_TrueTypeFace &face, char32_t c, double scale, double originX, double originY)
{
    std::vector<std::vector<MC_TrueTypeFace::Point>> contours;
    if (!face.Outline(c, contours))
        return {};
    return ContoursToGCode(
        contours, [&](int x) { return static_cast<float>(x * scale + originX); },
        [&](int y) { return static_cast<float>(y * scale + originY); });
}

namespace {

// Walks the text line by line: line k from the bottom sits at k*(h+g) + baseY.
template <class Glyph>
std::string WalkText(const std::string &text, double h, double g, double penX, double baseY, Glyph glyph)
{
    // Lines are counted from every '\n' and the first line gets the highest k. '\r' is skipped, so
    // a CRLF ends one line. For "AB\nC" with h 10, g 2 and baseY 0, A and B sit at y 12 and C at y
    // 0, and each line restarts at the starting pen X.
    const std::u32string chars = NC_Utf32(text);
    int lines = 1;
    for (char32_t c : chars)
        lines += c == U'\n';
    int k = lines - 1;
    const double startX = penX;
    std::string out;
    for (char32_t c : chars) {
        if (c == U'\r')
            continue;
        if (c == U'\n') {
            penX = startX;
            --k;
            continue;
        }
        out += glyph(c, penX, k * (h + g) + baseY);
    }
    return out;
}

} // namespace

std::string TextToOutlineGCode(MC_TrueTypeFace &face, const std::string &text, double h, double g, double penX,
                               double baseY)
{
    // Fixes the pixel scale at 100 points, which GlyphOutlineToGCode then divides out through the
    // face's height.
    face.SetPointSize(100);
    return WalkText(text, h, g, penX, baseY, [&](char32_t c, double &x, double lineY) {
        return GlyphOutlineToGCode(face, c, h, x, lineY);
    });
}

namespace {

// Sets the box's pixels in the picture (rows bottom-up) with the cell at column x: black where the
// glyph has ink. Pixels outside the picture are left out.
void PaintGlyph(const MC_TrueTypeFace::Bitmap &b, int ascent, Picture &picture, int x)
{
    // Grey values of 2 and more paint black and the rest of the box paints white, so a box
    // overlapping an earlier glyph whitens that glyph's ink.
    const int P = picture.Height();
    for (int i = 0; i < b.height; ++i)
        for (int j = 0; j < b.width; ++j) {
            // One row higher than the cell: kept, as earlier text came out so.
            const int px = b.left + j + x, py = P - (ascent - b.top) - i;
            if (!picture.Contains(px, py))
                continue;
            const bool black = b.grey[static_cast<size_t>(i) * b.width + j] >= 2;
            picture.SetColour(px, py, black ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
}

} // namespace

// Uses the face's current size; x moves only when the glyph rendered.
void GlyphToBitmap(MC_TrueTypeFace &face, Picture &picture, char32_t c, int &x)
{
    MC_TrueTypeFace::Bitmap b;
    if (!face.GreyBitmap(c, b))
        return;
    PaintGlyph(b, face.Ascent(), picture, x);
    x += b.advance;
}

// The target line height in pixels is h over the cell size, at least 16. The face is resized so
// its ascent plus descent fits that, and the glyph's picture is handed to MC_PixelCNC at the pen
// position. penX grows by the advance in cells before the image loads, so a failed load still
// moves the pen.
std::string GlyphToRasterGCode(MC_TrueTypeFace &face, char32_t c, double h, double &penX, double lineY,
                               bool lineMode)
{
    const int target = std::max(16, static_cast<int>(h / kTextPixelSize));
    face.SetPointSize(face.PointSizeForHeight(target));
    MC_TrueTypeFace::Bitmap b;
    if (!face.GreyBitmap(c, b) || b.width == 0 || b.height == 0) {
        g_DebugTrace.Print("GetGlyphOutlineW");
        // A failed GreyBitmap leaves advance 0, so Advance is asked instead; a rendered but empty
        // glyph such as a space keeps its own advance.
        penX += (b.advance > 0 ? b.advance : face.Advance(c)) * kTextPixelSize;
        return {};
    }
    // A glyph without advance still gets a picture wide enough for its ink.
    const int width = std::max({b.advance, b.left + b.width, 1});
    Picture picture(width, std::max(face.Height(), 1), qRgb(255, 255, 255));
    PaintGlyph(b, face.Ascent(), picture, 0);

    MC_PixelCNC cnc;
    cnc.m_CellSize = kTextPixelSize;
    cnc.m_OffsetX = penX;
    cnc.m_OffsetY = lineY;
    penX += b.advance * kTextPixelSize;
    if (!cnc.LoadImage(picture))
        return {};
    return lineMode ? cnc.BuildLineMode() : cnc.BuildFullMode();
}

// Each glyph sets its own point size through GlyphToRasterGCode, so the face ends at the size of
// the last glyph.
std::string TextToRasterGCode(MC_TrueTypeFace &face, const std::string &text, double h, double g, bool lineMode,
                              double penX, double baseY)
{
    return WalkText(text, h, g, penX, baseY, [&](char32_t c, double &x, double lineY) {
        return GlyphToRasterGCode(face, c, h, x, lineY, lineMode);
    });
}

// Asks fontconfig for the best scalable match for the family but accepts it only when one of the
// match's family names equals the request, ignoring case. The index falls back to 0 when the match
// has none.
bool NC_FindFontFile(const std::string &family, std::string &file, int &index)
{
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    // A match of another family is fontconfig's fall-back, not the family asked for.
    bool same = false;
    FcChar8 *name = nullptr;
    for (int n = 0; !same && FcPatternGetString(match, FC_FAMILY, n, &name) == FcResultMatch; ++n)
        same = ::strcasecmp(reinterpret_cast<const char *>(name), family.c_str()) == 0;
    FcChar8 *path = nullptr;
    int i = 0;
    const bool found = same && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch;
    if (found) {
        file = reinterpret_cast<const char *>(path);
        index = FcPatternGetInteger(match, FC_INDEX, 0, &i) == FcResultMatch ? i : 0;
    }
    FcPatternDestroy(match);
    return found;
}

// Adds the file to the application fonts of the current fontconfig configuration, so later lookups
// can find it.
bool NC_RegisterFontFile(const std::string &path)
{
    return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8 *>(path.c_str())) == FcTrue;
}

namespace {

// The family name of a font in the language where it has one, else the English one, else the first;
// `neutral` takes the English one, else the first.
std::string FamilyName(FcPattern *font, const std::string &language, std::string *neutral = nullptr,
                       bool *named = nullptr)
{
    std::string chosen, english, first;
    FcChar8 *name = nullptr;
    // FC_FAMILY and FC_FAMILYLANG are read at the same index as parallel lists, and the first name
    // of each kind wins.
    for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        FcChar8 *lang = nullptr;
        const std::string l = FcPatternGetString(font, FC_FAMILYLANG, n, &lang) == FcResultMatch
                                  ? reinterpret_cast<const char *>(lang)
                                  : std::string();
        const std::string text = reinterpret_cast<const char *>(name);
        if (first.empty())
            first = text;
        if (english.empty() && l == "en")
            english = text;
        if (chosen.empty() && !language.empty() && ::strcasecmp(l.c_str(), language.c_str()) == 0)
            chosen = text;
    }
    if (neutral)
        *neutral = !english.empty() ? english : first;
    if (named)
        *named = !chosen.empty();
    return !chosen.empty() ? chosen : !english.empty() ? english : first;
}

// An empty language never covers. Only FcLangEqual counts, so a match that differs only in
// territory does not.
bool CoversLanguage(FcPattern *font, const std::string &language)
{
    FcLangSet *langs = nullptr;
    return !language.empty() && FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
           FcLangSetHasLang(langs, reinterpret_cast<const FcChar8 *>(language.c_str())) == FcLangEqual;
}

} // namespace

// Lists scalable outline fonts and keeps, for each listed pattern with a name, its display name,
// its coverage of `language`, its English-or-first name and whether it has a name in that
// language. An allocation failure gives an empty list.
std::vector<NC_FontFamily> NC_FontFamilies(const std::string &language)
{
    std::vector<NC_FontFamily> families;
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_LANG, nullptr);
    if (!pattern || !objects) {
        if (pattern)
            FcPatternDestroy(pattern);
        if (objects)
            FcObjectSetDestroy(objects);
        return families;
    }
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcFontSet *set = FcFontList(nullptr, pattern, objects);
    FcPatternDestroy(pattern);
    FcObjectSetDestroy(objects);
    if (!set)
        return families;
    for (int f = 0; f < set->nfont; ++f) {
        std::string neutral;
        bool named = false;
        std::string name = FamilyName(set->fonts[f], language, &neutral, &named);
        if (!name.empty())
            families.push_back({std::move(name), CoversLanguage(set->fonts[f], language), std::move(neutral), named});
    }
    FcFontSetDestroy(set);
    return families;
}

// The name comes back unchanged when it is empty or no font lists it; otherwise it is the first
// listed font's English name, or else its first name.
std::string NC_NeutralFamilyName(const std::string &name)
{
    std::string neutral = name;
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr);
    if (pattern && objects && !name.empty()) {
        // A listed pattern's family matches a font that has it among any of its names.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.c_str()));
        if (FcFontSet *set = FcFontList(nullptr, pattern, objects)) {
            if (set->nfont > 0)
                FamilyName(set->fonts[0], std::string(), &neutral);
            FcFontSetDestroy(set);
        }
    }
    if (pattern)
        FcPatternDestroy(pattern);
    if (objects)
        FcObjectSetDestroy(objects);
    return neutral;
}

// Families covering the language come first; among those, the ones named in it lead. Ties sort by
// name ignoring case, and the sort is stable, so equal entries keep their order.
void NC_SortFontFamilies(std::vector<NC_FontFamily> &families)
{
    std::stable_sort(families.begin(), families.end(), [](const NC_FontFamily &a, const NC_FontFamily &b) {
        if (a.coversLanguage != b.coversLanguage)
            return a.coversLanguage;
        if (a.coversLanguage && a.namedInLanguage != b.namedInLanguage)
            return a.namedInLanguage;
        return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
}

// Puts all the characters in one charset and takes the first sorted font whose charset contains
// every one of them, is scalable and outline, and has a file. With no characters, the first such
// font wins. The family comes in `language` when the font is named in it.
bool NC_FindFaceFor(const std::u32string &chars, const std::string &language, std::string &file, int &index,
                    std::string &family)
{
    FcCharSet *wanted = FcCharSetCreate();
    FcPattern *pattern = FcPatternCreate();
    bool found = false;
    if (wanted && pattern) {
        for (char32_t c : chars)
            FcCharSetAddChar(wanted, c);
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Sorted best first, coverage of the characters weighing most; the first that has them all.
        FcFontSet *set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
        for (int f = 0; set && !found && f < set->nfont; ++f) {
            FcPattern *font = set->fonts[f];
            FcCharSet *has = nullptr;
            FcBool outline = FcFalse, scalable = FcFalse;
            FcChar8 *path = nullptr;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
                FcCharSetSubtractCount(wanted, has) != 0 ||
                FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline ||
                FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable ||
                FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch)
                continue;
            int i = 0;
            file = reinterpret_cast<const char *>(path);
            index = FcPatternGetInteger(font, FC_INDEX, 0, &i) == FcResultMatch ? i : 0;
            family = FamilyName(font, language);
            found = true;
        }
        if (set)
            FcFontSetDestroy(set);
    }
    if (pattern)
        FcPatternDestroy(pattern);
    if (wanted)
        FcCharSetDestroy(wanted);
    return found;
}

namespace {

// Code points that NC_NameCharacters shows only by number: C0 and C1 controls, DEL, the private
// use areas from U+E000 and U+F0000 on, U+200B to U+200F and U+FEFF.
bool Invisible(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 ||
           (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

// Encodes without checking, so it relies on code points that are already valid.
void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string NC_NameCharacters(const std::u32string &chars)
{
    constexpr size_t kNamed = 8;
    std::string out;
    for (size_t i = 0; i < chars.size() && i < kNamed; ++i) {
        if (i > 0)
            out += ", ";
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(chars[i]));
        if (Invisible(chars[i])) {
            out += code;
            continue;
        }
        AppendUtf8(out, chars[i]);
        out += std::string(" (") + code + ")";
    }
    if (chars.size() > kNamed)
        out += ", ...";
    return out;
}

// Each character the face lacks is listed once, in first-seen order; controls below U+0020 and DEL
// are never reported.
std::u32string NC_MissingCharacters(const MC_TrueTypeFace &face, const std::u32string &text)
{
    std::u32string missing;
    for (char32_t c : text)
        if (c >= 0x20 && c != 0x7F && !face.HasChar(c) && missing.find(c) == std::u32string::npos)
            missing += c;
    return missing;
}

// The position a family would take at the end of `listed`, or -1 when it is empty, one of the two
// named families (ignoring case) or already listed by the exact, case-sensitive name.
int NC_FontListPosition(const std::vector<std::string> &listed, const std::string &family)
{
    if (family.empty() || ::strcasecmp(family.c_str(), "Marlett") == 0 || ::strcasecmp(family.c_str(), "Webdings") == 0)
        return -1;
    for (const std::string &name : listed)
        if (name == family)
            return -1;
    return static_cast<int>(listed.size());
}

// True when "A" renders with any nonzero grey at the 100 points that the open sets; the face
// closes when it goes out of scope.
bool NC_FontRendersA(const std::string &family)
{
    MC_TrueTypeFace face;
    MC_TrueTypeFace::Bitmap a;
    if (!face.OpenFamily(family) || !face.GreyBitmap(U'A', a))
        return false;
    for (unsigned char v : a.grey)
        if (v != 0)
            return true;
    return false;
}
