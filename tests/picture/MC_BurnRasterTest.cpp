#include "MC_BurnRaster.h"
#include "MC_JobText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

using namespace MC_BurnRaster;

namespace {

std::string Walk(MC_SerpentineWalk walk, int maxSteps = 100)
{
    std::string out;
    int x = 0, y = 0;
    for (int i = 0; i < maxSteps; ++i) {
        switch (walk.Next(x, y)) {
        case MC_SerpentineWalk::Pixel: out += "(" + std::to_string(x) + "," + std::to_string(y) + ")"; break;
        case MC_SerpentineWalk::Turn: out += " turn "; break;
        case MC_SerpentineWalk::End: return out + "end";
        }
    }
    return out + "...";
}

std::string Walk(int w, int h, int maxSteps = 100) { return Walk(MC_SerpentineWalk(w, h), maxSteps); }

} // namespace

TEST(MC_BurnRaster, SerpentineWalk)
{
    EXPECT_EQ(Walk(3, 2), "(1,1)(2,1)(3,1) turn (3,2)(2,2)(1,2) turn end");
    EXPECT_EQ(Walk(1, 1), "(1,1) turn end");
    EXPECT_EQ(Walk(0, 5), "end");
    EXPECT_EQ(Walk(4, 0), "end");
    EXPECT_EQ(Walk(-1, -1), "end");

    // 10 mm at 0.125: 80 columns; the first turn comes after (80, 1), then (80, 2).
    MC_SerpentineWalk walk(80, 80);
    int x = 0, y = 0, pixels = 0;
    for (int i = 0; i < 80; ++i)
        pixels += walk.Next(x, y) == MC_SerpentineWalk::Pixel;
    EXPECT_EQ(pixels, 80);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(80, 1));
    EXPECT_EQ(walk.Next(x, y), MC_SerpentineWalk::Turn);
    ASSERT_EQ(walk.Next(x, y), MC_SerpentineWalk::Pixel);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(80, 2));
}

// A window of the walk: the whole walk's pixels inside it, in the same order and direction.
TEST(MC_BurnRaster, SerpentineWalkOfAWindow)
{
    EXPECT_EQ(Walk(MC_SerpentineWalk(9, 9, 2, 2, 3, 3)), "(3,2)(2,2) turn (2,3)(3,3) turn end");
    const struct {
        int x0, y0, x1, y1;
    } windows[] = {
        {1, 1, 6, 5},     // the whole raster
        {2, 2, 4, 4},     // starts on a row walked right to left
        {3, 3, 5, 3},     // one row
        {4, 1, 4, 5},     // one column
        {-3, -2, 2, 2},   // reaches beyond the top left
        {5, 4, 99, 99},   // reaches beyond the bottom right
        {-5, -5, 0, 9},   // only column 0, never visited
        {4, 2, 3, 5},     // empty
        {1, 6, 6, 9},     // below the raster
    };
    const int w = 6, h = 5;
    for (const auto& wd : windows) {
        std::string expected;
        MC_SerpentineWalk whole(w, h);
        int x = 0, y = 0, lastRow = 0;
        for (MC_SerpentineWalk::Step step; (step = whole.Next(x, y)) != MC_SerpentineWalk::End;) {
            if (step == MC_SerpentineWalk::Turn || x < wd.x0 || x > wd.x1 || y < wd.y0 || y > wd.y1)
                continue;
            if (lastRow != 0 && y != lastRow)
                expected += " turn ";
            lastRow = y;
            expected += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
        expected += lastRow != 0 ? " turn end" : "end";
        EXPECT_EQ(Walk(MC_SerpentineWalk(w, h, wd.x0, wd.y0, wd.x1, wd.y1)), expected)
            << wd.x0 << "," << wd.y0 << " to " << wd.x1 << "," << wd.y1;
    }
    // A window of the largest raster a burn takes ends as soon as the window does.
    EXPECT_EQ(Walk(MC_SerpentineWalk(20000000, 20000000, -1, -1, 2, 2)), "(1,1)(2,1) turn (2,2)(1,2) turn end");
}

TEST(MC_BurnRaster, NumberTextsIgnoreTheLocale)
{
    const std::vector<std::pair<double, std::string>> numbers = {
        {12.5, "12.5"}, {3, "3"}, {0, "0"}, {10, "10"}, {7 * 0.1, "0.7"}, {0.125, "0.125"},
        {11 * 0.09375, "1.0312"}, // an exact tie rounds to even, as the C library prints it
        {99.99999, "100"},
    };
    const char* had = std::setlocale(LC_ALL, nullptr);
    const std::string before = had ? had : "C";
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale))
            ADD_FAILURE() << "locale " << locale << " is not installed";
        for (const auto& [value, text] : numbers)
            EXPECT_EQ(FormatNumber(value), text) << value << " under " << locale;
        EXPECT_EQ(MC_Fixed4(0.3), "0.3000");
        EXPECT_EQ(MC_Fixed4(1), "1.0000");
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(MC_BurnRaster, DwellClockAndMillimetreTables)
{
    const std::vector<std::pair<int, std::string>> dwell = {
        {0, "P0.002"}, {3, "P0.005"}, {5, "P0.01"}, {10, "P0.030"}, {19, "P0.16"}, {20, ""}, {-1, ""}};
    for (const auto& [index, text] : dwell)
        EXPECT_EQ(DwellText(index), text) << index;

    const std::vector<std::pair<int, std::string>> clock = {
        {0, "0:00"}, {45, "0:45"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}};
    for (const auto& [seconds, text] : clock)
        EXPECT_EQ(ClockText(seconds), text) << seconds;

    struct Mm {
        double mm, ps;
        int pixels;
    };
    // In double: 100 / 0.1 is exactly 1000 (extended precision would give 999).
    const std::vector<Mm> mm = {{100, 0.1, 1000}, {10, 0.125, 80}, {1, 0.125, 8},  {100, 0.05, 2000},
                                {300, 0.05, 6000}, {999, 0.2, 4995}, {0.09, 0.1, 0}, {100, 0, 0}};
    for (const Mm& c : mm)
        EXPECT_EQ(MmToPixels(c.mm, c.ps), c.pixels) << c.mm << " / " << c.ps;
    EXPECT_DOUBLE_EQ(PixelsToMm(8, 0.125), 1.0);
}

TEST(MC_BurnRaster, BoundingBoxOfTheDotsTheBurnWouldMake)
{
    Picture p(20, 12, qRgb(255, 255, 255));
    for (int y = 2; y <= 7; ++y)
        for (int x = 3; x <= 10; ++x)
            if (x == 3 || x == 10 || y == 2 || y == 7)
                p.SetColour(x, y, qRgb(0, 0, 0));
    p.SetColour(0, 0, qRgb(0, 0, 0)); // column 0 and row 0 are never walked

    Frame f = CalcBoundingBox(p, 100, 100, 0, 0, 0.1);
    EXPECT_FALSE(f.empty);
    EXPECT_DOUBLE_EQ(f.minX, 0.3);
    EXPECT_DOUBLE_EQ(f.maxX, 1.0);
    EXPECT_DOUBLE_EQ(f.minY, 0.2);
    EXPECT_DOUBLE_EQ(f.maxY, 0.7000000000000001);

    // The drag offset moves the picture under the raster; a raster smaller than the dots clips them.
    f = CalcBoundingBox(p, 100, 100, 2, 1, 0.1);
    EXPECT_DOUBLE_EQ(f.minX, 0.1);
    EXPECT_DOUBLE_EQ(f.minY, 0.1);
    f = CalcBoundingBox(p, 5, 5, 0, 0, 1.0);
    EXPECT_EQ(f.maxX, 5);
    EXPECT_EQ(f.maxY, 5);
    // On the largest raster a burn takes only the picture's part is looked at.
    f = CalcBoundingBox(p, 20000000, 20000000, -5, -5, 0.05);
    EXPECT_NEAR(f.minX, 0.25, 1e-9);
    EXPECT_NEAR(f.minY, 0.25, 1e-9);
    EXPECT_NEAR(f.maxX, 0.75, 1e-9);
    EXPECT_NEAR(f.maxY, 0.6, 1e-9);

    // Grey 200 counts as dark, 201 does not.
    Picture grey(5, 5, qRgb(201, 201, 201));
    EXPECT_TRUE(CalcBoundingBox(grey, 10, 10, 0, 0, 1).empty);
    grey.SetColour(2, 3, qRgb(200, 200, 200));
    f = CalcBoundingBox(grey, 10, 10, 0, 0, 1);
    EXPECT_EQ(f.minX, 2);
    EXPECT_EQ(f.maxY, 3);

    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}}) {
        f = CalcBoundingBox(p, w, h, 0, 0, 0.1);
        EXPECT_TRUE(f.empty);
        EXPECT_DOUBLE_EQ(f.minX, -0.1);
    }
    EXPECT_TRUE(CalcBoundingBox(Picture(), 10, 10, 0, 0, 0.1).empty);
}

TEST(MC_BurnRaster, PixelSizesFollowTheStepsPerMm)
{
    using L = std::vector<std::string>;
    const std::vector<std::pair<double, L>> cases = {
        {40, {"0.05", "0.075", "0.1", "0.125", "0.15", "0.175"}},
        {80, {"0.05", "0.075", "0.0875", "0.1", "0.125", "0.15"}},
        {100, {"0.06", "0.08", "0.1", "0.11", "0.12", "0.15"}},
        {53.3, {"0.075", "0.09375", "0.1125", "0.13125", "0.15", "0.2"}},
        {250, {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16"}},
        {50, {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16"}},  // the page's start, before a controller
    };
    for (const auto& [steps, sizes] : cases)
        EXPECT_EQ(PixelSizeList(steps), sizes) << steps;
}
