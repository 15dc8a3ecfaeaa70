#include "MC_PictureNC.h"
#include "MC_PixelCNC.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace MC_PictureNC;

TEST(MC_PictureNC, SizeArithmetic)
{
    // 0.1 as a float is a little above 0.1: the box is 299, not 300.
    const struct {
        double p;
        int side;
    } boxes[] = {{0.1, 299}, {0.2, 149}, {0.08, 375}, {1e-9, kMaxSide}, {100, 1}, {0, 0}, {-1, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0}};
    for (const auto &b : boxes)
        EXPECT_EQ(DefaultBoxSide(b.p), b.side) << b.p;

    // The built-in picture is enlarged into its box as well as shrunk.
    EXPECT_EQ(FitSize({120, 120}, {299, 299}), (Size{299, 299}));
    EXPECT_EQ(FitSize({200, 100}, {299, 299}), (Size{299, 149}));
    EXPECT_EQ(FitSize({1000, 10}, {299, 299}), (Size{299, 2}));
    EXPECT_EQ(FitSize({5000, 1}, {299, 299}), (Size{299, 1}));

    // "OK" with twice the current width doubles the pixels; the height follows the loaded aspect.
    EXPECT_EQ(RebuildSize(299, 59.8, 29.9, {120, 60}), (Size{598, 299}));
    EXPECT_EQ(RebuildSize(299, 0, 29.9, {120, 60}), (Size{}));  // "Reset": no resize
    EXPECT_EQ(RebuildSize(299, 10, 0, {120, 60}), (Size{}));     // nothing built yet
    EXPECT_EQ(RebuildSize(299, 1e-6, 29.9, {120, 60}), (Size{})); // below one pixel
    EXPECT_EQ(RebuildSize(299, 1e12, 29.9, {120, 60}), (Size{kMaxSide, kMaxSide / 2}));
    EXPECT_EQ(RebuildSize(10, 1, 1, {400000, 3}), (Size{10, 1})); // never 0 rows
}

TEST(MC_PictureNC, EditTexts)
{
    // The NC page's mirror edits for a 200 x 100 picture, width to height and back.
    const struct {
        const char *typed;
        int from, to;
        std::optional<std::string> other;
    } mirrors[] = {
        {"3", 200, 100, "1"},    {"3.0", 200, 100, "1.5"}, {"12.", 200, 100, "6"}, {"2.50", 200, 100, "1.25"},
        {"0", 200, 100, ""},     {"abc", 200, 100, ""},    {"", 200, 100, std::nullopt},
        {"3", 100, 200, "6"},    {"3", 0, 100, std::nullopt},
    };
    for (const auto &m : mirrors)
        EXPECT_EQ(MirrorText(m.typed, m.from, m.to), m.other) << m.typed;

    // The wizard's edits ignore what is not a size above 0.
    for (const char *ignored : {"", ".5", "5.", "0", "abc", "-3"})
        EXPECT_EQ(WizardSize(ignored), std::nullopt) << ignored;
    EXPECT_EQ(WizardSize("50"), 50);
    EXPECT_EQ(MmText(20), "20.0000");
    EXPECT_EQ(PixelsText(499.9, "Pixels"), "499 Pixels");
    EXPECT_EQ(PixelsText(1e300, "Pixels"), "2147483647 Pixels");

    // "Next": sizes are truncated, at least 1 pixel and capped; no size leaves the picture alone.
    EXPECT_EQ(WizardTarget("49.99", "20", 0.1), (Size{499, 200}));
    EXPECT_EQ(WizardTarget("0.05", "1e9", 0.1), (Size{1, kMaxSide}));
    EXPECT_EQ(WizardTarget("0", "20", 0.1), std::nullopt);
    EXPECT_EQ(WizardTarget("abc", "20", 0.1), std::nullopt);
    EXPECT_EQ(WizardTarget("10", "20", 0), std::nullopt);

    // The display copy only ever shrinks, to the panel less 20 pixels.
    EXPECT_EQ(FitDisplay({300, 200}, {520, 420}), std::nullopt);
    EXPECT_EQ(FitDisplay({1000, 500}, {520, 420}), (Size{500, 250}));
    EXPECT_EQ(FitDisplay({500, 1000}, {520, 420}), (Size{200, 400}));

    EXPECT_EQ(DetailFromPosition(1), 49);
    EXPECT_EQ(DetailFromPosition(50), 0);
    EXPECT_EQ(DetailFromPosition(100), -50);
}

TEST(MC_PictureNC, BuildFollowsTheDetailAndTheSize)
{
    // A grey picture with one isolated dark dot: the fixed threshold keeps it, the automatic
    // threshold with dot removal drops it.
    Picture p(30, 20, qRgb(250, 250, 250));
    p.SetColour(10, 5, qRgb(0, 0, 0));
    const Texts fixed = Build(p, {}, -50, 1);
    EXPECT_EQ(fixed.line, "M5\r\nG0 X10.0000 Y5.0000\r\nM3\r\nM5\r\n\r\n\r\n");
    EXPECT_EQ(fixed.full, fixed.line);
    EXPECT_EQ(fixed.cut, fixed.line);
    EXPECT_EQ(Build(p, {}, 0, 1).line, "M5\r\n\r\n");

    // Resized by nearest pixel before the conversion: twice the size, the dot at twice the place.
    const Texts doubled = Build(p, {60, 40}, -50, 1);
    EXPECT_EQ(QSize(doubled.working.Width(), doubled.working.Height()), QSize(60, 40));
    EXPECT_EQ(doubled.line, "M5\r\nG0 X20.0000 Y10.0000\r\nM3\r\nG1 X21.0000\r\nM5\r\n\r\n"
                            "G0 X21.0000 Y11.0000\r\nM3\r\nG1 X20.0000\r\nM5\r\n\r\n\r\n");
    EXPECT_TRUE(doubled.error.empty());

    // The one grid gives each mode what a grid of its own gives.
    Picture blots(40, 30, qRgb(255, 255, 255));
    unsigned seed = 5;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) % 3 == 0 || (x > 5 && x < 15 && y > 3 && y < 12))
                blots.SetColour(x, y, qRgb(0, 0, 0));
        }
    const Texts all = Build(blots, {}, -50, 0.5);
    std::string alone[3];
    for (int mode = 0; mode < 3; ++mode) {
        MC_PixelCNC cnc;
        cnc.m_CellSize = 0.5;
        ASSERT_TRUE(cnc.LoadImage(blots));
        alone[mode] = mode == 0 ? cnc.BuildFullMode() : mode == 1 ? cnc.BuildLineMode() : cnc.BuildCutMode();
    }
    EXPECT_EQ(all.full, alone[0]);
    EXPECT_EQ(all.line, alone[1]);
    EXPECT_EQ(all.cut, alone[2]);
    EXPECT_NE(all.full, all.cut);

    // Above the generator's cap, whether asked for or as loaded: refused before any resize.
    const Texts huge = Build(p, {20000, 10000}, -50, 1);
    EXPECT_TRUE(huge.tooLarge);
    EXPECT_FALSE(huge.working.IsValid());
    EXPECT_TRUE(huge.line.empty());
    EXPECT_FALSE(doubled.tooLarge);
}
