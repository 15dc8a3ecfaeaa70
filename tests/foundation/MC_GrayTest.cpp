#include "MC_Gray.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

namespace {

// rows[0] is the bottom row; each entry is a grey level.
Picture Greys(const std::vector<std::vector<int>>& rows)
{
    Picture p(int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x) {
            const int g = rows[std::size_t(y)][std::size_t(x)];
            p.SetColour(x, y, qRgb(g, g, g));
        }
    return p;
}

Picture Uniform(int w, int h, int grey) { return Picture(w, h, qRgb(grey, grey, grey)); }

// "W"/"B" per pixel; element 0 is the bottom row.
std::vector<std::string> Dots(const Picture& p)
{
    std::vector<std::string> rows;
    for (int y = 0; y < p.Height(); ++y) {
        std::string row;
        for (int x = 0; x < p.Width(); ++x) {
            const QRgb c = p.Colour(x, y);
            EXPECT_TRUE(c == qRgb(0, 0, 0) || c == qRgb(255, 255, 255)) << "pixel " << x << "," << y;
            row += c == qRgb(255, 255, 255) ? 'W' : 'B';
        }
        rows.push_back(row);
    }
    return rows;
}

int CountBlack(const Picture& p)
{
    int n = 0;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            n += p.Grey(x, y) == 0;
    return n;
}

} // namespace

TEST(MC_Gray, DiffusionFixturesComputedByHand)
{
    struct Case {
        const char* what;
        int style;
        std::vector<std::vector<int>> greys;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // 200+30 = 230 is white, e = -25; the next 230 becomes trunc(220.625) = 220, white, e = -35;
        // 112+30 = 142 becomes trunc(128.875) = 128: black. Adding trunc(e*w) instead gives 221 and 130.
        {"style 1 row", 1, {{200, 200, 112}}, {"WWB"}},
        // 250 leaves e = -5; 130 - 1.875 = 128.125 -> 128: black (130 + trunc(-1.875) would be 129, white).
        {"style 2 row", 2, {{250, 130}}, {"WB"}},
        // Top row first, left to right, error right, below and below-right. Flipping the rows or the
        // direction gives WBW/BWB or WWW/WBB instead.
        {"style 2 asymmetric", 2, {{200, 128, 110}, {140, 90, 90}}, {"WBW", "WBB"}},
        // Bottom row first, even rows left to right, odd rows right to left.
        {"style 5 serpentine", 5, {{170, 128, 140}, {200, 140, 128}, {128, 170, 200}}, {"WBW", "WWB", "BWW"}},
        {"style 1 brightened", 1, {{100, 140, 60}, {170, 90, 200}}, {"BWB", "WBW"}},
        {"style 4 brightened", 4, {{100, 140, 60}, {170, 90, 200}}, {"WBW", "WBW"}},
        // The thresholds: 128 is black for styles 1-2 (v <= 128), white for 4-5 (v >= 127).
        {"128 in style 2", 2, {{128}}, {"B"}},
        {"129 in style 2", 2, {{129}}, {"W"}},
        {"128 in style 5", 5, {{128}}, {"W"}},
        {"127 in style 5", 5, {{127}}, {"W"}},
        {"126 in style 5", 5, {{126}}, {"B"}},
    };
    for (const Case& c : cases) {
        Picture out;
        ASSERT_TRUE(g_Gray.ApplyStyle(c.style, Greys(c.greys), out));
        EXPECT_EQ(Dots(out), c.expected) << c.what;
    }
}

TEST(MC_Gray, MatrixDitherUsesColumnThenRowFromTheBottom)
{
    Picture out;
    g_Gray.MatrixDither(Uniform(16, 8, 128), out);
    for (int by = 0; by < 8; by += 8)
        for (int bx = 0; bx < 16; bx += 8) {
            int white = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                    white += out.Grey(x, y) == 255;
            EXPECT_EQ(white, 32);
        }

    // One column of nine rows at grey 100: M[0][j] is 52, 44, 36, then 124 and up; row 8 wraps to j = 0.
    g_Gray.MatrixDither(Uniform(1, 9, 100), out);
    std::string column;
    for (const std::string& row : Dots(out))
        column += row;
    EXPECT_EQ(column, "WWWBBBBBW");

    // One row of nine columns: M[i][0] is 52, 60, 68, 76, 132, 220, 212, 204 (the transpose would differ at x = 3).
    g_Gray.MatrixDither(Uniform(9, 1, 100), out);
    EXPECT_EQ(Dots(out), std::vector<std::string>{"WWWWBBBBW"});
}

TEST(MC_Gray, AutoThresholdTable)
{
    struct Case {
        const char* what;
        std::vector<std::vector<int>> greys;
        int detail;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Upper class empty (200 is the highest grey, excluded): P = 0, threshold raised to the lowest grey 50.
        {"50/200", {{50, 200, 50, 200}}, 0, {"BWBW"}},
        {"50/200 detail -50", {{50, 200, 50, 200}}, -50, {"BWBW"}},
        {"50/200 detail 49", {{50, 200, 50, 200}}, 49, {"BWBW"}},
        // T = 127: means 75 and 195 give 135; then the same means again, so P = 135.
        {"two passes", {{0, 100, 100, 100, 140, 250, 255}}, 0, {"BBBBWWW"}},
        {"two passes detail 40", {{0, 100, 100, 100, 140, 250, 255}}, 40, {"BWWWWWW"}},
        {"two passes detail -10", {{0, 100, 100, 100, 140, 250, 255}}, -10, {"BBBBBWW"}},
        {"all black", {{0, 0}, {0, 0}}, 0, {"BB", "BB"}},
        {"uniform grey", {{128, 128}}, 0, {"BB"}},
        // Pure white never burns: a blank picture stays blank even with the largest detail.
        {"all white", {{255, 255}, {255, 255}}, 0, {"WW", "WW"}},
        {"white with detail -50", {{200, 255, 230}}, -50, {"BWB"}},
    };
    for (const Case& c : cases) {
        Picture out;
        g_Gray.AutoThreshold(Greys(c.greys), out, c.detail);
        EXPECT_EQ(Dots(out), c.expected) << c.what;
    }

    // A ramp of every grey once: the means 63 and 191 settle at T = 127.
    std::vector<std::vector<int>> ramp(16, std::vector<int>(16));
    for (int i = 0; i < 256; ++i)
        ramp[std::size_t(i / 16)][std::size_t(i % 16)] = i;
    for (auto [detail, black] : std::vector<std::pair<int, int>>{{0, 128}, {20, 108}, {-50, 178}}) {
        Picture out;
        g_Gray.AutoThreshold(Greys(ramp), out, detail);
        EXPECT_EQ(CountBlack(out), black) << "detail " << detail;
    }
}

TEST(MC_Gray, RandomDotsFollowCellDarknessWhateverTheDraws)
{
    // 8 x 7: two whole cells a row, two cell rows; the right two columns and the top row stay white.
    std::vector<std::vector<int>> greys(7, std::vector<int>(8));
    unsigned s = 7;
    for (auto& row : greys)
        for (int& g : row) {
            s = s * 1103515245u + 12345u;
            g = int((s >> 16) % 256);
        }
    const Picture src = Greys(greys);
    for (std::uint32_t seed : {1u, 2u, 99u, 123456u}) {
        Picture out;
        g_Gray.RandomDots(src, out, seed);
        for (int cy = 0; cy + 2 < 7; cy += 3)
            for (int cx = 0; cx + 2 < 8; cx += 3) {
                int sum = 0, dots = 0;
                for (int k = 0; k < 9; ++k) {
                    const QRgb c = src.Colour(cx + k % 3, cy + k / 3);
                    sum += 255 - (qRed(c) + qGreen(c) + qBlue(c)) / 3;
                    dots += out.Grey(cx + k % 3, cy + k / 3) == 0;
                }
                EXPECT_EQ(dots, sum / 234) << "cell " << cx << "," << cy << " seed " << seed;
            }
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 8; ++x) {
                if (x >= 6 || y >= 6) {
                    EXPECT_EQ(out.Grey(x, y), 255) << "stripe pixel " << x << "," << y;
                }
            }
    }

    Picture out;
    g_Gray.RandomDots(Uniform(7, 4, 0), out);
    EXPECT_EQ(Dots(out), (std::vector<std::string>{"BBBBBBW", "BBBBBBW", "BBBBBBW", "WWWWWWW"}));
    g_Gray.RandomDots(Uniform(2, 9, 0), out);
    EXPECT_EQ(CountBlack(out), 0);

    // One black pixel in a white cell gets the cell's one dot; cells start at the bottom row.
    Picture one = Uniform(3, 4, 255);
    one.SetColour(1, 0, qRgb(0, 0, 0));
    g_Gray.RandomDots(one, out);
    EXPECT_EQ(Dots(out), (std::vector<std::string>{"WBW", "WWW", "WWW", "WWW"}));
    one = Uniform(3, 4, 255);
    one.SetColour(1, 3, qRgb(0, 0, 0)); // in the uncovered top row
    g_Gray.RandomDots(one, out);
    EXPECT_EQ(CountBlack(out), 0);
}

namespace {

// The plain walk over the cells, one after the other, drawing as it goes: the threaded style must
// give the very same dots.
Picture RandomDotsOneByOne(const Picture& src, std::uint32_t seed)
{
    Picture dst(src.Width(), src.Height(), qRgb(255, 255, 255));
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) & 0x7fff);
    };
    int p[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int cy = 0; cy + 2 < src.Height(); cy += 3)
        for (int cx = 0; cx + 2 < src.Width(); cx += 3) {
            int dark[9], sum = 0;
            for (int k = 0; k < 9; ++k) {
                const QRgb c = src.Colour(cx + k % 3, cy + k / 3);
                dark[k] = 255 - (qRed(c) + qGreen(c) + qBlue(c)) / 3;
                sum += dark[k];
            }
            for (int k = 0; k < 9; ++k)
                std::swap(p[0], p[next() % 8 + 1]);
            for (int t = 0; t < sum / 234; ++t) {
                int best = t;
                for (int s = t + 1; s < 9; ++s)
                    if (dark[p[best]] + next() % 26 < dark[p[s]])
                        best = s;
                std::swap(p[best], p[t]);
                dst.SetColour(cx + p[t] % 3, cy + p[t] / 3, qRgb(0, 0, 0));
            }
        }
    return dst;
}

} // namespace

TEST(MC_Gray, RandomDotsGivesTheDotsOfTheCellByCellWalk)
{
    // Large enough for the work to be split into several stretches and bands, with a part band
    // and a column and rows left over; light, dark and noisy areas.
    const int w = 1201, h = 1003;
    Picture src(w, h);
    std::uint32_t s = 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const int g = std::clamp(x * 255 / w + int(s >> 27) * 8 - 64 + (y < h / 2 ? 0 : -90), 0, 255);
            src.SetColour(x, y, qRgb(g, std::min(255, g + int(s >> 29)), g));
        }
    for (std::uint32_t seed : {1u, 0xdeadbeefu}) {
        Picture out;
        g_Gray.RandomDots(src, out, seed);
        EXPECT_TRUE(out.Image() == RandomDotsOneByOne(src, seed).Image()) << "seed " << seed;
    }
}

TEST(MC_Gray, WhiteAndBlackPicturesPerStyle)
{
    for (int style = 1; style <= 8; ++style) {
        Picture out;
        ASSERT_TRUE(g_Gray.ApplyStyle(style, Uniform(9, 9, 255), out));
        EXPECT_EQ(CountBlack(out), 0) << "white, style " << style;
        ASSERT_TRUE(g_Gray.ApplyStyle(style, Uniform(9, 9, 0), out));
        const bool staysBlack = style != 1 && style != 4; // the added 30 diffuses until pixels pass
        if (staysBlack)
            EXPECT_EQ(CountBlack(out), 81) << "black, style " << style;
        else
            EXPECT_LT(CountBlack(out), 81) << "black, style " << style;
    }
    EXPECT_EQ(Dots([] { Picture o; g_Gray.FixedThreshold(Greys({{242, 243}}), o); return o; }()),
              std::vector<std::string>{"BW"});
}

TEST(MC_Gray, DestinationIsMadeAnewAndMayNotAliasTheSource)
{
    Picture dst(50, 50, qRgb(10, 20, 30));
    Picture src = Greys({{0, 255, 0}, {255, 0, 255}});
    for (int style = 1; style <= 8; ++style) {
        ASSERT_TRUE(g_Gray.ApplyStyle(style, src, dst));
        EXPECT_EQ(dst.Width(), 3);
        EXPECT_EQ(dst.Height(), 2);
    }
    EXPECT_FALSE(g_Gray.ApplyStyle(0, src, dst));
    EXPECT_FALSE(g_Gray.ApplyStyle(9, src, dst));

    Picture same = Greys({{250, 130}});
    g_Gray.Diffuse(same, same);
    EXPECT_EQ(Dots(same), std::vector<std::string>{"WB"});

    Picture empty;
    g_Gray.FloydSteinberg(Picture(), empty);
    EXPECT_FALSE(empty.IsValid());
}

namespace {

// Straightforward out-of-place reference for the isolated-dot clean-up.
Picture ReferenceClean(const Picture& in)
{
    Picture out = in;
    for (int y = 0; y < in.Height(); ++y)
        for (int x = 0; x < in.Width(); ++x) {
            if (in.Grey(x, y) >= 255)
                continue;
            int n = 0;
            for (int j = std::max(0, y - 2); j <= std::min(in.Height() - 1, y + 2); ++j)
                for (int i = std::max(0, x - 2); i <= std::min(in.Width() - 1, x + 2); ++i)
                    n += (i != x || j != y) && in.Grey(i, j) < 255;
            if (n == 0)
                out.SetColour(x, y, qRgb(255, 255, 255));
        }
    return out;
}

} // namespace

TEST(MC_Gray, RemoveIsolatedDots)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> dark;
        std::vector<std::pair<int, int>> kept;
    };
    const std::vector<Case> cases = {
        {"corner neighbour keeps it", {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
        {"alone is removed", {{5, 5}}, {}},
        {"a pair stays", {{4, 4}, {5, 4}}, {{4, 4}, {5, 4}}},
        {"two away still counts", {{3, 3}, {5, 5}}, {{3, 3}, {5, 5}}},
        {"three away does not", {{2, 5}, {5, 5}}, {}},
        {"three away diagonally", {{2, 2}, {5, 5}, {9, 9}, {9, 7}}, {{9, 9}, {9, 7}}},
    };
    for (const Case& c : cases) {
        Picture p = Uniform(10, 10, 255);
        for (auto [x, y] : c.dark)
            p.SetColour(x, y, qRgb(0, 0, 0));
        g_Gray.RemoveIsolatedDots(p);
        Picture expected = Uniform(10, 10, 255);
        for (auto [x, y] : c.kept)
            expected.SetColour(x, y, qRgb(0, 0, 0));
        EXPECT_EQ(Dots(p), Dots(expected)) << c.what;
    }

    // Sparse random pictures of several shapes, grey levels included, against the reference.
    unsigned s = 42;
    auto next = [&s] { return s = s * 1664525u + 1013904223u, s >> 8; };
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 9}, {9, 1}, {3, 4}, {37, 23}, {64, 64}}) {
        Picture p = Uniform(w, h, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (next() % 13 == 0)
                    p.SetColour(x, y, next() % 2 ? qRgb(0, 0, 0) : qRgb(254, 254, 254));
        const Picture expected = ReferenceClean(p);
        g_Gray.RemoveIsolatedDots(p);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(p.Colour(x, y), expected.Colour(x, y)) << w << "x" << h << " at " << x << "," << y;
    }
}
