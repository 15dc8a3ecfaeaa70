/*
 * Tests a pixel-font text drawer and an NC preview that turns G-code lines into pictures. The font
 * tests check text widths, how glyph pixels are picked from a font picture, and the built-in font.
 * The preview tests each build a preview of a given pixel size and call Load before reading
 * Drawing, Progress or DrawProgress. They cover the scale, the laser on and off rules, pass
 * colours, progress drawn in steps, the marker and axes, clipping, and DrawLine's exact pixels.
 */
#include "MC_DrawPixelFont.h"
#include "MC_NCPreview.h"

#include <gtest/gtest.h>

namespace {

// Opaque white with alpha 0xff. Untouched background pixels compare equal to it.
constexpr QRgb kWhite = 0xffffffffu;

NCLines Lines(const std::string &text) { return NCLines::FromText(text); }

// Only maxX and maxY are set; every other NCExtents field keeps its default.
NCExtents Extents(double maxX, double maxY)
{
    NCExtents e;
    e.maxX = maxX;
    e.maxY = maxY;
    return e;
}

} // namespace

TEST(MC_DrawPixelFont, TextWidths)
{
    struct Case {
        const char *text;
        int width;
    } cases[] = {{"25.00mm", 46}, {"1", 4}, {"7", 5}, {"0", 6}, {".", 4}, {"m", 9}, {"-x", 2}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(MC_DrawPixelFont::TextWidth(c.text), c.width) << c.text;
}

TEST(MC_DrawPixelFont, GlyphSetsOnlyDarkPixelsBottomRowFirst)
{
    // In this 7-row font strip the "." glyph spans columns 57..60. Pixels count as glyph pixels by
    // darkness, so the grey (100) pixel is drawn but the light (200) one is not.
    Picture font(100, 7, qRgb(255, 255, 255));
    font.SetColour(57, 0, qRgb(0, 0, 0));       // bottom-left of "."
    font.SetColour(60, 6, qRgb(100, 100, 100)); // top of the column "." and "m" share
    font.SetColour(58, 3, qRgb(200, 200, 200)); // light: not a glyph pixel
    font.SetColour(56, 0, qRgb(0, 0, 0));       // belongs to "9"
    MC_DrawPixelFont f;
    f.SetFont(font);

    Picture pic(20, 20, qRgb(255, 255, 255));
    // The pen starts at 2 and x 3 is added to it, so font column 57 lands at picture column 5. The
    // pen then moves by 4, the width TextWidth gives for ".".
    int pen = 2;
    f.DrawChar(pic, 3, 4, pen, '.');
    EXPECT_EQ(pen, 6);
    int black = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            black += pic.Colour(x, y) != kWhite;
    // Only the two dark "." pixels are drawn, both in black whatever their font grey. The "9"
    // pixel and the light pixel add nothing.
    EXPECT_EQ(black, 2);
    EXPECT_EQ(pic.Colour(5, 4), 0xff000000u);
    EXPECT_EQ(pic.Colour(8, 10), 0xff000000u);
    // Picture y counts up from the bottom, so Colour(x, y) is image row height - 1 - y: y 4 in a
    // 20-row picture is row 15.
    EXPECT_EQ(pic.Image().pixel(5, 20 - 1 - 4), 0xff000000u) << "row 0 of the glyph is the picture's lower row";

    // Clipped at every edge.
    f.DrawText(pic, -3, 17, "...m");
    f.DrawText(pic, 1000, -1000, "m");
}

TEST(MC_DrawPixelFont, BuiltInFontLoads)
{
    MC_DrawPixelFont f;
    ASSERT_TRUE(f.LoadFont());
    Picture pic(60, 10, qRgb(255, 255, 255));
    f.DrawText(pic, 0, 0, "25.00mm");
    int right = -1;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 60; ++x)
            if (pic.Colour(x, y) != kWhite)
                right = std::max(right, x);
    // TextWidth gives 46 for this text, so its last dark column is expected just short of 46.
    EXPECT_GT(right, 40);
    EXPECT_LT(right, 46);
}

TEST(MC_NCPreview, ScaleLeavesRoomForAxesAndLabels)
{
    MC_NCPreview preview(813, 640);
    preview.Load(Lines("M3\nG1 X100 Y50"), Extents(100, 50));
    // Scale 8 maps X 100 to 800 pixels. The drawing's origin is 10 pixels in, so it ends at 810,
    // inside the 813-pixel width. A 10 x 30 preview is expected to give scale 0.
    EXPECT_DOUBLE_EQ(preview.Scale(), 8);

    MC_NCPreview tiny(10, 30);
    tiny.Load(Lines("M3\nG1 X100 Y50"), Extents(100, 50));
    EXPECT_DOUBLE_EQ(tiny.Scale(), 0);
}

TEST(MC_NCPreview, LaserOnMoveDrawsItsPixels)
{
    MC_NCPreview preview(813, 640);
    preview.Load(Lines("M3\nG1 X10 Y0"), Extents(100, 50));
    const QImage &top = preview.Drawing().Image();
    // The move runs from the origin to X 10 at Y 0. That is pixels x 10..90 at y 10 (value * 8 +
    // 10), and y 10 is image row 640 - 1 - 10.
    const int row = 640 - 11;
    for (int x = 10; x <= 90; ++x)
        ASSERT_EQ(top.pixel(x, row), MC_NCPreview::kDrawingColour) << x;
    EXPECT_EQ(top.pixel(9, row), kWhite);
    EXPECT_EQ(top.pixel(91, row), kWhite);
    EXPECT_EQ(top.pixel(50, row - 1), kWhite);
    // Progress already shows the drawing right after Load, before any DrawProgress call.
    EXPECT_EQ(preview.Progress().Colour(50, 10), MC_NCPreview::kDrawingColour);
}

TEST(MC_NCPreview, LoadDrawingLineRules)
{
    MC_NCPreview preview(813, 640); // scale 8
    // Nothing burns before the first M3; "M30" ends a program and switches nothing on; a laser
    // word on a line with Y moves with the laser on; Y alone keeps x; after M05 nothing burns.
    preview.Load(Lines("G0 X5 Y5\nG1 X10 Y5\nM30\nG1 X10 Y10\nM3 Y15\nG1 X5\nM05\nG1 X20 Y20"), Extents(100, 50));
    // Pixels are value * 8 + 10. The unburned G1 X10 Y5 would cover (60, 50), and G1 X10 Y10 after
    // M30 would cover (90, 70). M3 Y15 burns x 90 from y 90 to 130, and G1 X5 burns y 130 back to
    // x 50. The move after M05 would pass (110, 150).
    const Picture &d = preview.Drawing();
    EXPECT_EQ(d.Colour(60, 50), kWhite);
    EXPECT_EQ(d.Colour(90, 70), kWhite);
    for (int y = 90; y <= 130; ++y)
        ASSERT_EQ(d.Colour(90, y), MC_NCPreview::kDrawingColour) << y;
    EXPECT_EQ(d.Colour(70, 130), MC_NCPreview::kDrawingColour);
    EXPECT_EQ(d.Colour(110, 150), kWhite);
}

TEST(MC_NCPreview, ProgressUsesPassColourAndCommentsDrawNothing)
{
    MC_NCPreview preview(813, 640);
    preview.Load(Lines("M3\nG1 X10 Y5\n(X-AXIS)\nG1 X10 Y0"), Extents(100, 50));
    // (50, 50) lies on neither burned move, (10, 10)-(90, 50) or (90, 50)-(90, 10). A dark pixel
    // there could only come from the comment line.
    EXPECT_EQ(preview.Drawing().Colour(50, 50), kWhite);
    EXPECT_EQ(preview.Drawing().Colour(90, 30), MC_NCPreview::kDrawingColour);

    preview.ResetProgress();
    // Pass 6 is expected in kPassColours[1], the same entry that pass 1 gets in the ticks test.
    preview.DrawProgress(6, 4, 0, 0);
    const Picture &p = preview.Progress();
    EXPECT_EQ(p.Colour(10, 10), MC_NCPreview::kPassColours[1]);
    EXPECT_EQ(p.Colour(90, 30), MC_NCPreview::kPassColours[1]);
}

TEST(MC_NCPreview, TicksDrawTheSameAsOneDrawing)
{
    std::string text = "M3\n";
    for (int i = 0; i < 200; ++i)
        text += "G1 X" + std::to_string(i % 37) + " Y" + std::to_string((i * 7) % 23) + (i % 11 == 0 ? "\nM5\n" : "\nM3\n");
    MC_NCPreview once(400, 300), ticks(400, 300);
    once.Load(Lines(text), Extents(37, 23));
    ticks.Load(Lines(text), Extents(37, 23));
    const int64_t n = int64_t(Lines(text).size());
    once.DrawProgress(0, n, 0, 0);
    // Drawing in 17-line steps must give exactly the pixels of one call. Each call has to carry on
    // where the last one stopped.
    for (int64_t done = 0; done <= n; done += 17)
        ticks.DrawProgress(0, done, 0, 0);
    // The 17-line stride need not land on n, so the last lines are drawn here.
    ticks.DrawProgress(0, n, 0, 0);
    EXPECT_TRUE(once.Progress().Image() == ticks.Progress().Image());

    // The next pass draws over it in its own colour.
    ticks.DrawProgress(1, 2, 0, 0);
    EXPECT_EQ(ticks.Progress().Colour(10, 10), MC_NCPreview::kPassColours[1]);
}

TEST(MC_NCPreview, MarkerAxesAndLabels)
{
    MC_NCPreview preview(813, 640);
    // A solid 6 x 6 marker with one white pixel at (2, 2). At position 0, 0 it covers pixels
    // 9..14, so (11, 11) is its white pixel and (15, 15) lies outside it.
    Picture marker(6, 6, qRgb(20, 90, 230));
    marker.SetColour(2, 2, qRgb(255, 255, 255));
    preview.SetMarker(marker);
    // Scale 32 puts the X end at 25 * 32 + 10 = 810 and the Y end at 12.5 * 32 + 10 = 410.
    preview.Load(Lines("G0 X25 Y12.5"), Extents(25, 12.5)); // scale 32
    const Picture &d = preview.DrawProgress(0, 0, 0, 0);
    EXPECT_EQ(d.Colour(10, 10), qRgb(20, 90, 230) | 0xff000000u) << "marker's lower-left corner at (9, 9)";
    EXPECT_EQ(d.Colour(14, 14), qRgb(20, 90, 230) | 0xff000000u);
    EXPECT_EQ(d.Colour(11, 11), kWhite) << "white marker pixels are left out";
    EXPECT_EQ(d.Colour(15, 15), kWhite);
    // Both axes run two pixels before the origin, at y 8 and x 8, in the axis colour. The end
    // ticks use the slightly different (200, 8, 8).
    EXPECT_EQ(d.Colour(500, 8), qRgb(200, 10, 10) | 0xff000000u);
    EXPECT_EQ(d.Colour(8, 600), qRgb(200, 10, 10) | 0xff000000u);
    EXPECT_EQ(d.Colour(810, 20), qRgb(200, 8, 8) | 0xff000000u) << "X end tick at 25 * 32 + 10";
    EXPECT_EQ(d.Colour(20, 410), qRgb(200, 8, 8) | 0xff000000u) << "Y end tick at 12.5 * 32 + 10";
    // "25.00mm" ends 5 pixels before the X tick.
    int right = -1;
    for (int x = 700; x < 810; ++x)
        for (int y = 0; y < 7; ++y)
            if (d.Colour(x, y) == 0xff000000u)
                right = std::max(right, x);
    EXPECT_GT(right, 810 - 5 - 8);
    // The label's last dark column must fall in 798..805.
    EXPECT_LE(right, 810 - 5 - 1);
}

// A drawing along an axis is drawn over the axis's ticks, a white pixel off the axis line, and its
// extent label keeps clear of the origin's "0".
TEST(MC_NCPreview, ADrawingOnAnAxisStaysInSightAndItsLabelsApart)
{
    const QRgb axis = qRgb(200, 10, 10) | 0xff000000u, drawn = MC_NCPreview::kDrawingColour;
    struct Case {
        const char *name, *lines;
        double maxX, maxY;
        int alongX, alongY, across;  // the drawing's pixels run along one axis at `across`
    } cases[] = {{"on the X axis", "M3\nG1 X20 Y0", 20, 0, 1, 0, 10}, {"on the Y axis", "M3\nG1 X0 Y15", 0, 15, 0, 1, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MC_NCPreview preview(400, 300);
        preview.Load(Lines(c.lines), Extents(c.maxX, c.maxY));
        const Picture &d = preview.DrawProgress(0, 0, 0, 0);
        for (int along : {12, 15, 100}) {  // also where the extent tick crosses it
            // For the X case a point is (along, 10). For the Y case it is (10, along).
            const int x = c.alongX ? along : c.across, y = c.alongX ? c.across : along;
            EXPECT_EQ(d.Colour(x, y), drawn) << along;
            // alongY and alongX make the offset cross the axis. In the X case this checks (along,
            // 9) for white and (along, 8) for the axis.
            EXPECT_EQ(d.Colour(x - c.alongY, y - c.alongX), kWhite) << "a gap at " << along;
            EXPECT_EQ(d.Colour(x - 2 * c.alongY, y - 2 * c.alongX), axis) << along;
        }
        // Only the Y-axis case has maxX 0, so only there is the X extent label near the origin.
        if (c.maxX != 0)
            continue;
        // Below the X axis: the origin's "0" (11..16), a clear gap, then the X extent "0.00mm".
        int gap = 0;
        // Counts the blank columns after the "0", scanning the seven label rows, up to the first
        // dark column.
        for (int x = 17; x < 60; ++x) {
            bool dark = false;
            for (int y = 0; y < 7; ++y)
                dark = dark || d.Colour(x, y) == 0xff000000u;
            if (dark)
                break;
            ++gap;
        }
        EXPECT_GE(gap, 6);
        EXPECT_LT(gap, 43) << "the extent label is there";
    }
}

TEST(MC_NCPreview, DegenerateSizesAndPositionsAreClipped)
{
    // The only expectation is the display width. The other calls must just complete with an
    // unloaded preview, pass -3, huge coordinates and the malformed "(" and "M3 X" lines.
    for (auto [w, h] : {std::pair{1, 1}, {12, 39}, {13, 40}, {50, 60}}) {
        MC_NCPreview preview(w, h);
        preview.SetMarker(Picture(6, 6, qRgb(0, 0, 0)));
        preview.DrawProgress(0, 5, 0, 0); // nothing loaded
        preview.Load(Lines("M3\nG1 X-1e9 Y1e9\nG1 X1e-300 Y-5\nG1 X1e300 Y1\n(\nM3 X"), Extents(1e-300, 1e-300));
        preview.ResetProgress();
        preview.DrawProgress(-3, 100, 1e12, -1e12);
        preview.DrawProgress(2, 3, -1e12, 1e12);
        EXPECT_EQ(preview.Display().Width(), w);
    }
    Picture p(100, 100, qRgb(255, 255, 255));
    // The ends are far outside the picture. The line is still the diagonal, so it covers both
    // corners but not (50, 51).
    MC_NCPreview::DrawLine(p, -100000000, -100000000, 100000000, 100000000, qRgb(0, 0, 0));
    EXPECT_EQ(p.Colour(0, 0), 0xff000000u);
    EXPECT_EQ(p.Colour(99, 99), 0xff000000u);
    EXPECT_EQ(p.Colour(50, 51), kWhite);
}

// The drawer walks only the visible steps and steps its minor coordinate by a remainder; it must set
// exactly the pixels of the plain rule (minor = k * minor / major rounded half up, both ends drawn).
TEST(MC_NCPreview, DrawLineSetsExactlyThePixelsOfThePlainRule)
{
    // Reference rule: the longer delta is the major axis, with ties going to X. q rounds k * minor
    // / steps half up. With steps 4 and minor 1, k 2 gives (4 + 4) / 8 = 1 and k 1 gives (2 + 4) /
    // 8 = 0.
    auto plain = [](Picture &p, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        const int64_t dx = x1 - x0, dy = y1 - y0, adx = std::llabs(dx), ady = std::llabs(dy);
        const bool xMajor = adx >= ady;
        const int64_t steps = xMajor ? adx : ady, minor = xMajor ? ady : adx;
        for (int64_t k = 0; k <= steps; ++k) {
            const int64_t q = steps == 0 ? 0 : (2 * k * minor + steps) / (2 * steps);
            const int64_t mx = xMajor ? x0 + (dx < 0 ? -k : k) : x0 + (dx < 0 ? -q : q);
            const int64_t my = xMajor ? y0 + (dy < 0 ? -q : q) : y0 + (dy < 0 ? -k : k);
            if (mx >= 0 && my >= 0 && mx < p.Width() && my < p.Height())
                p.SetColour(int(mx), int(my), qRgb(0, 0, 0));
        }
    };
    std::uint32_t seed = 7;
    // A linear congruential generator. next(span) returns a value in -span..span taken from bits
    // above the lowest eight.
    auto next = [&seed](int span) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % unsigned(2 * span + 1)) - span;
    };
    for (int i = 0; i < 3000; ++i) {
        // Span 40 keeps most ends near the 37 x 23 picture. Spans 200 and 5000 give lines that are
        // mostly clipped.
        const int span = i % 3 == 0 ? 40 : (i % 3 == 1 ? 200 : 5000);
        const int x0 = next(span), y0 = next(span), x1 = next(span), y1 = next(span);
        Picture fast(37, 23, qRgb(255, 255, 255)), slow(37, 23, qRgb(255, 255, 255));
        MC_NCPreview::DrawLine(fast, x0, y0, x1, y1, qRgb(0, 0, 0));
        plain(slow, x0, y0, x1, y1);
        ASSERT_TRUE(fast.Image() == slow.Image()) << x0 << "," << y0 << " -> " << x1 << "," << y1;
    }
}
