#include "MC_PixelCNC.h"

#include "XF_Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A picture from ASCII art written top-down as it is seen: '#' black, anything else white.
Picture Art(const std::vector<std::string> &topDown)
{
    const int h = int(topDown.size()), w = int(topDown[0].size());
    Picture p(w, h, qRgb(255, 255, 255));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            if (topDown[std::size_t(r)][std::size_t(x)] == '#')
                p.SetColour(x, h - 1 - r, qRgb(0, 0, 0));
    return p;
}

enum class Mode { Full, Cut, Line };

std::string Build(const Picture &picture, Mode mode, double cell = 1, double offX = 0, double offY = 0)
{
    MC_PixelCNC cnc;
    cnc.m_CellSize = cell;
    cnc.m_OffsetX = offX;
    cnc.m_OffsetY = offY;
    EXPECT_TRUE(cnc.LoadImage(picture));
    switch (mode) {
    case Mode::Full: return cnc.BuildFullMode();
    case Mode::Cut: return cnc.BuildCutMode();
    case Mode::Line: return cnc.BuildLineMode();
    }
    return {};
}

// The text's lines without their CR LF; a line without CR LF fails the test.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << text.substr(at);
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The rapid moves' targets in order, as "x,y" with cell 1.
std::vector<std::string> RapidTargets(const std::string &text)
{
    std::vector<std::string> out;
    for (const std::string &line : Lines(text)) {
        if (line.rfind("G0 X", 0) != 0)
            continue;
        const double x = XF_ToFloat(line.substr(4), -1);
        const double y = XF_ToFloat(line.substr(line.find(" Y") + 2), -1);
        out.push_back(std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
    return out;
}

// Plays the G-code back onto the grid (cell 1, no offsets): which cells the laser touched while on.
struct Playback {
    std::set<std::pair<int, int>> covered;
    std::vector<std::string> faults;
    bool leftRow = false; // some laser-on move changed the row
    std::vector<std::tuple<int, int, int>> horizontal; // y, x0, x1 of each horizontal cut

    explicit Playback(const std::string &text)
    {
        const std::vector<std::string> lines = Lines(text);
        if (lines.empty() || lines.front() != "M5")
            faults.push_back("does not start with M5");
        bool on = false;
        int x = 0, y = 0;
        for (const std::string &line : lines) {
            if (line == "M3") {
                on = true;
                covered.insert({x, y});
            } else if (line == "M5") {
                on = false;
            } else if (line.rfind("G0 ", 0) == 0 || line.rfind("G1 ", 0) == 0) {
                const bool rapid = line[1] == '0';
                if (rapid == on)
                    faults.push_back((rapid ? "rapid with the laser on: " : "cut with the laser off: ") + line);
                int nx = x, ny = y;
                if (std::size_t p = line.find(" X"); p != std::string::npos)
                    nx = int(XF_ToFloat(line.substr(p + 2), -1e9));
                if (std::size_t p = line.find(" Y"); p != std::string::npos)
                    ny = int(XF_ToFloat(line.substr(p + 2), -1e9));
                if (!rapid) {
                    if (ny == y) {
                        horizontal.emplace_back(y, std::min(x, nx), std::max(x, nx));
                        for (int c = std::min(x, nx); c <= std::max(x, nx); ++c)
                            covered.insert({c, y});
                    } else {
                        leftRow = true;
                        if (nx == x)
                            for (int r = std::min(y, ny); r <= std::max(y, ny); ++r)
                                covered.insert({x, r});
                        covered.insert({nx, ny});
                    }
                }
                x = nx;
                y = ny;
            } else if (!line.empty()) {
                faults.push_back("unexpected line: " + line);
            }
        }
        if (on)
            faults.push_back("laser left on");
        if (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0)
            faults.push_back("does not end with an empty line");
    }
};

} // namespace

TEST(MC_PixelCNC, ExactOutputs)
{
    const std::string empty = "M5\r\n\r\n";
    const std::string dot = "M5\r\nG0 X5.2000 Y2.1000\r\nM3\r\nM5\r\n\r\n\r\n";
    const Picture dotPicture = Art({"....", "..#.", "...."});
    Picture greys(2, 1);
    greys.SetColour(0, 0, qRgb(127, 127, 127));
    greys.SetColour(1, 0, qRgb(128, 128, 128));

    struct Case {
        const char *what;
        Picture picture;
        Mode mode;
        double cell, offX, offY;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no picture, Full", Picture(), Mode::Full, 1, 0, 0, empty},
        {"white, Full", Art({"...", "..."}), Mode::Full, 1, 0, 0, empty},
        {"white, Cutting", Art({"...", "..."}), Mode::Cut, 1, 0, 0, empty},
        {"white, Line", Art({"...", "..."}), Mode::Line, 1, 0, 0, empty},
        {"one dot, Full", dotPicture, Mode::Full, 0.1, 5, 2, dot},
        {"one dot, Cutting", dotPicture, Mode::Cut, 0.1, 5, 2, dot},
        {"one dot, Line", dotPicture, Mode::Line, 0.1, 5, 2, dot},
        // Any pixel size the box takes is written out in full, never cut short or padded with stray bytes.
        {"one dot, huge pixel size", dotPicture, Mode::Line, 1e60, 0, 0,
         "M5\r\nG0 X1999999999999999898774270594148037733927290022026820146167808.0000 "
         "Y999999999999999949387135297074018866963645011013410073083904.0000\r\nM3\r\nM5\r\n\r\n\r\n"},
        {"grey 127 burns, 128 does not", greys, Mode::Line, 1, 0, 0, "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nM5\r\n\r\n\r\n"},
        // A run of one cell has no cut; a run of four is one cut along the row.
        {"Line runs of one and four", Art({"#.####"}), Mode::Line, 1, 0, 0,
         "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nM5\r\n\r\nG0 X2.0000 Y0.0000\r\nM3\r\nG1 X5.0000\r\nM5\r\n\r\n\r\n"},
        // Row 1 is scanned right to left, so its run starts at its right end.
        {"Line serpentine", Art({"..##", "#..."}), Mode::Line, 1, 0, 0,
         "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nM5\r\n\r\nG0 X3.0000 Y1.0000\r\nM3\r\nG1 X2.0000\r\nM5\r\n\r\n\r\n"},
        // Up one row and over two columns is one cut...
        {"Full, step of two", Art({"######", "####.."}), Mode::Full, 1, 0, 0,
         "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nG1 X3.0000\r\nG1 X5.0000 Y1.0000\r\nG1 X0.0000\r\nM5\r\n\r\n\r\n"},
        // ...over three it is a jump with the laser off.
        {"Full, jump of three", Art({"#######", "####..."}), Mode::Full, 1, 0, 0,
         "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nG1 X3.0000\r\nM5\r\nG0 X6.0000 Y1.0000\r\nM3\r\nG1 X0.0000\r\nM5\r\n\r\n\r\n"},
        // At a fork the zig-zag climbs the branch nearest the run's far end; the other is found later.
        {"Full, fork", Art({"#..#", "####"}), Mode::Full, 1, 0, 0,
         "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nG1 X3.0000\r\nG1 Y1.0000\r\nM5\r\n\r\n"
         "G0 X0.0000 Y1.0000\r\nM3\r\nM5\r\n\r\n\r\n"},
        // The ring of a 3 x 3 block in the probe order: up the left side, then diagonally down to
        // (2, 1) before (2, 2); the bottom row's rest is a second path.
        {"Cutting, 3 x 3 block", Art({"###", "###", "###"}), Mode::Cut, 1, 0, 0,
         "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nG1 Y1.0000\r\nG1 Y2.0000\r\nG1 X1.0000\r\nG1 X2.0000 Y1.0000\r\n"
         "G1 Y2.0000\r\nM5\r\n\r\nG0 X1.0000 Y0.0000\r\nM3\r\nG1 X2.0000\r\nM5\r\n\r\n\r\n"},
    };
    const char *had = std::setlocale(LC_ALL, nullptr);
    const std::string before = had ? had : "C";
    for (const char *locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale))
            ADD_FAILURE() << "locale " << locale << " is not installed";
        for (const Case &c : cases)
            EXPECT_EQ(Build(c.picture, c.mode, c.cell, c.offX, c.offY), c.expected) << c.what << " under " << locale;
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(MC_PixelCNC, OrderingIsGreedyUpToAThousandPaths)
{
    // Dots at the even columns of rows 0 and 2. Greedy from (0, 0) runs out along row 0 and comes
    // back along row 2; above 1000 paths they stay in scan order, row 2 from the left.
    for (int dots : {1000, 1001}) {
        const int width = dots;
        Picture p(width, 3, qRgb(255, 255, 255));
        int placed = 0;
        for (int x = 0; x < width && placed < dots; x += 2, ++placed)
            p.SetColour(x, 0, qRgb(0, 0, 0));
        for (int x = 0; x < width && placed < dots; x += 2, ++placed)
            p.SetColour(x, 2, qRgb(0, 0, 0));
        ASSERT_EQ(placed, dots);
        const std::vector<std::string> targets = RapidTargets(Build(p, Mode::Full));
        ASSERT_EQ(targets.size(), std::size_t(dots)) << dots;
        const std::size_t firstOfRow2 = std::size_t((width + 1) / 2);
        EXPECT_EQ(targets[firstOfRow2 - 1], std::to_string((firstOfRow2 - 1) * 2) + ",0");
        // Greedy: (996, 2) and (998, 2) are both 2 away from (998, 0); the one listed first wins.
        EXPECT_EQ(targets[firstOfRow2], dots == 1000 ? "996,2" : "0,2") << dots;
        EXPECT_EQ(targets[firstOfRow2 + 1], dots == 1000 ? "994,2" : "2,2") << dots;
    }
}

TEST(MC_PixelCNC, OrderingReversesAPathAndBreaksTiesByListOrder)
{
    MC_PixelCNC cnc;
    cnc.m_CellSize = 1;
    const std::vector<MC_PixelCNC::Path> paths = {{{9, 9}, {7, 3}}, {{4, 0}, {1, 0}}, {{4, 3}, {8, 8}}};
    // From (0, 0): path 1 reversed (its last end is 1 away), to (4, 0). There path 0's last end and
    // path 2's first are both 3 away: path 0, listed earlier, wins, reversed. From (9, 9) path 2's
    // last end is nearer: reversed too.
    EXPECT_EQ(RapidTargets(cnc.PathsToGCode(paths, true)), (std::vector<std::string>{"1,0", "7,3", "8,8"}));
    const std::string text = cnc.PathsToGCode(paths, true);
    EXPECT_NE(text.find("G0 X1.0000 Y0.0000\r\nM3\r\nG1 X4.0000\r\nM5\r\n"), std::string::npos) << text;
    EXPECT_EQ(RapidTargets(cnc.PathsToGCode(paths, false)), (std::vector<std::string>{"9,9", "4,0", "4,3"}));
    EXPECT_EQ(cnc.PathsToGCode({}, true), "M5\r\n\r\n");
}

TEST(MC_PixelCNC, OrientationTransparencyAndReuse)
{
    // A black pixel at the top-left of the picture as seen is row 9 of a 10-row picture.
    QImage image(3, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    const Picture p = Picture::FromImage(image);
    EXPECT_EQ(Build(p, Mode::Full), "M5\r\nG0 X0.0000 Y9.0000\r\nM3\r\nM5\r\n\r\n\r\n");

    // A transparent pixel is white, whatever colour it hides.
    QImage clear(3, 10, QImage::Format_ARGB32);
    clear.fill(qRgba(0, 0, 0, 0));
    clear.setPixel(0, 0, qRgba(0, 0, 0, 255));
    EXPECT_EQ(Build(Picture::FromImage(clear), Mode::Line), "M5\r\nG0 X0.0000 Y9.0000\r\nM3\r\nM5\r\n\r\n\r\n");

    // Full and Cutting use up the grid; Line leaves it as it was.
    MC_PixelCNC cnc;
    ASSERT_TRUE(cnc.LoadImage(Art({"##", "##"})));
    const std::string line = cnc.BuildLineMode();
    EXPECT_EQ(cnc.BuildLineMode(), line);
    EXPECT_NE(cnc.BuildFullMode(), "M5\r\n\r\n");
    EXPECT_EQ(cnc.BuildFullMode(), "M5\r\n\r\n");
    EXPECT_EQ(cnc.BuildCutMode(), "M5\r\n\r\n");
    ASSERT_TRUE(cnc.LoadImage(Art({"##", "##"})));
    EXPECT_NE(cnc.BuildCutMode(), "M5\r\n\r\n");
}

TEST(MC_PixelCNC, GridSizeAndCells)
{
    MC_PixelCNC cnc;
    EXPECT_FALSE(cnc.Alloc(100'000, 100'000)); // 10^10 cells: no 32-bit wrap to a small grid
    EXPECT_FALSE(cnc.Alloc(65536, 65536));     // exactly 2^32: would wrap to 0
    EXPECT_FALSE(cnc.Alloc(10'001, 10'000));
    EXPECT_EQ(cnc.Width(), 0);
    EXPECT_FALSE(cnc.Alloc(-1, 5));
    ASSERT_TRUE(cnc.Alloc(3, 2));
    cnc.SetCell(2, 1, 7);
    cnc.SetCell(3, 1, 9); // outside: ignored
    cnc.SetCell(-1, 0, 9);
    EXPECT_EQ(cnc.GetCell(2, 1), 7);
    EXPECT_EQ(cnc.GetCell(3, 1), 0);
    EXPECT_EQ(cnc.GetCell(0, 2), 0);
    EXPECT_EQ(cnc.GetCell(0, -1), 0);
    EXPECT_EQ(MC_PixelCNC::Distance({1, 2}, {4, -5}), 7);

    // Edges: a 3 x 3 block keeps one filled centre; edges of a ring stay edges.
    ASSERT_TRUE(cnc.LoadImage(Art({"###.", "###.", "###."})));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(cnc.GetCell(x, y), x == 3 ? 0 : (x == 1 && y == 1 ? 2 : 1)) << x << "," << y;
}

TEST(MC_PixelCNC, RandomPicturesPlayBackOntoTheirCells)
{
    std::mt19937 rng(20261212);
    for (int round = 0; round < 200; ++round) {
        const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
        const unsigned density = 20 + rng() % 70; // percent dark: sparse dots to big areas with holes
        Picture p(w, h, qRgb(255, 255, 255));
        std::set<std::pair<int, int>> dark, edges;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (rng() % 100 < density) {
                    const int g = int(rng() % 128); // any dark grey
                    p.SetColour(x, y, qRgb(g, g, g));
                    dark.insert({x, y});
                } else if (rng() % 2) {
                    const int g = 128 + int(rng() % 128);
                    p.SetColour(x, y, qRgb(g, g, g));
                }
        auto isDark = [&](int x, int y) { return dark.count({x, y}) > 0; };
        for (const auto &[x, y] : dark)
            if (!isDark(x - 1, y) || !isDark(x + 1, y) || !isDark(x, y - 1) || !isDark(x, y + 1))
                edges.insert({x, y});
        const std::string what = "round " + std::to_string(round) + " " + std::to_string(w) + "x" + std::to_string(h);

        const Playback line(Build(p, Mode::Line));
        EXPECT_EQ(line.faults, std::vector<std::string>{}) << what;
        EXPECT_EQ(line.covered, dark) << what;
        EXPECT_FALSE(line.leftRow) << what;

        const Playback full(Build(p, Mode::Full));
        EXPECT_EQ(full.faults, std::vector<std::string>{}) << what;
        EXPECT_EQ(full.covered, dark) << what;
        for (const auto &[y, x0, x1] : full.horizontal)
            for (int x = x0; x <= x1; ++x)
                EXPECT_TRUE(isDark(x, y)) << what << " cut over a light cell " << x << "," << y;

        const Playback cut(Build(p, Mode::Cut));
        EXPECT_EQ(cut.faults, std::vector<std::string>{}) << what;
        EXPECT_EQ(cut.covered, edges) << what;
        if (HasFailure())
            return;
    }
}
