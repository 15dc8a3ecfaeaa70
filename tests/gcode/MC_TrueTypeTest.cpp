#include "MC_TrueType.h"

#include "Picture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace {

const char *const DejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// DejaVu Sans in font units (2048 an em): cap height, advance of "L".
constexpr double kEm = 2048, kCapHeight = 1493, kAdvanceL = 1141;
// Pixels an em at 100 points and 96 DPI.
constexpr double kPpem = 133;

struct Move {
    std::string word;
    double x = 0, y = 0;
};

// The G-code lines, with the X and Y of the moves (a word left out keeps its last value).
std::vector<Move> Parse(const std::string &gcode)
{
    std::vector<Move> moves;
    double x = 0, y = 0;
    std::istringstream in(gcode);
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_FALSE(line.empty() || line.back() != '\r') << "every line ends in CR LF";
        line.pop_back();
        Move m;
        std::istringstream words(line);
        words >> m.word;
        std::string w;
        while (words >> w)
            (w[0] == 'X' ? x : y) = std::stod(w.substr(1));
        m.x = x;
        m.y = y;
        moves.push_back(m);
    }
    return moves;
}

struct Face {
    Face() { EXPECT_TRUE(face.OpenFile(DejaVu)) << "fonts-dejavu-core is missing"; }
    MC_TrueTypeFace face;
};

} // namespace

TEST(MC_TrueType, OutlineOfLIsOneClosedContourOfTheRightSize)
{
    Face f;
    const double h = 5, cy = f.face.Height();
    EXPECT_NEAR(cy, (1901 + 483) / kEm * kPpem, 1.5); // the OS/2 Windows ascent and descent
    double penX = 10;
    const std::vector<Move> moves = Parse(GlyphOutlineToGCode(f.face, U'L', h, penX, 20));

    // "G0", "M03", a "G1" for each of the other five corners, one "G1" back, "M05".
    ASSERT_EQ(moves.size(), 9u);
    EXPECT_EQ(moves[0].word, "G0");
    EXPECT_EQ(moves[1].word, "M03");
    EXPECT_EQ(moves[8].word, "M05");
    for (size_t i = 2; i < 8; ++i) {
        EXPECT_EQ(moves[i].word, "G1");
        const Move &before = moves[i - 1 == 1 ? 0 : i - 1];
        EXPECT_FALSE(moves[i].x == before.x && moves[i].y == before.y) << "duplicate point at " << i;
    }
    EXPECT_EQ(moves[7].x, moves[0].x);
    EXPECT_EQ(moves[7].y, moves[0].y);

    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Move &m : moves)
        if (m.word[0] == 'G') {
            minX = std::min(minX, m.x), maxX = std::max(maxX, m.x);
            minY = std::min(minY, m.y), maxY = std::max(maxY, m.y);
        }
    const double pixel = h / cy;
    EXPECT_NEAR(maxY - minY, kCapHeight / kEm * kPpem * pixel, 1.5 * pixel);
    EXPECT_GE(minX, 10);
    // The base line sits the typographic descent below the line's Y.
    EXPECT_NEAR(minY, 20 + f.face.TypoDescent() * pixel, pixel);
    EXPECT_LT(f.face.TypoDescent(), 0);
    EXPECT_NEAR(penX, 10 + kAdvanceL / kEm * kPpem * pixel, pixel);
}

TEST(MC_TrueType, LinesStackFromTheBottomAndABlankOnlyAdvances)
{
    Face f;
    auto glyph = [&](char32_t c, double x, double y) { return GlyphOutlineToGCode(f.face, c, 5, x, y); };
    const struct {
        const char *text;
        double g;
        std::string gcode;
    } cases[] = {
        {"L\nL", 0, glyph(U'L', 0, 5) + glyph(U'L', 0, 0)},
        {"L\r\nL", 2, glyph(U'L', 0, 7) + glyph(U'L', 0, 0)},
        {"L\n", 0, glyph(U'L', 0, 5)},                                 // a trailing line feed raises the text
        {"L L", 0, glyph(U'L', 0, 0) + glyph(U'L', 5.0 * (f.face.Advance(U'L') + f.face.Advance(U' ')) /
                                                        f.face.Height(), 0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextToOutlineGCode(f.face, c.text, 5, c.g), c.gcode) << c.text;

    double penX = 0;
    EXPECT_EQ(GlyphOutlineToGCode(f.face, U' ', 5, penX, 0), "");
    EXPECT_GT(penX, 1);
}

TEST(MC_TrueType, TextIsWalkedByCodePoint)
{
    EXPECT_EQ(NC_Utf32("A\xF0\x9F\x98\x80\xC3\xA9"), std::u32string(U"A\U0001F600\u00E9"));
    // A stray byte, a cut sequence, an encoded surrogate: each malformed byte is one U+FFFD.
    EXPECT_EQ(NC_Utf32("\xFF" "a\xE4\xBD" "b\xED\xA0\x80"), std::u32string(U"\uFFFDa\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD"));

    // An emoji the font lacks and a control character neither crash nor split.
    Face f;
    const std::string gcode = TextToOutlineGCode(f.face, "L\xF0\x9F\x98\x80\x01L", 5, 0);
    EXPECT_FALSE(gcode.empty());
}

TEST(MC_TrueType, RasterSizeKeepsTheCellWithinTheTargetAndTheGlyphInThePicture)
{
    Face f;
    for (int target : {16, 55, 250}) {
        const int points = f.face.PointSizeForHeight(target);
        ASSERT_TRUE(f.face.SetPointSize(points + 1));
        EXPECT_GT(f.face.Height(), target) << target;
        ASSERT_TRUE(f.face.SetPointSize(points));
        EXPECT_LE(f.face.Height(), target) << target;
    }

    // h = 1 mm still gives a 16-pixel cell; "L" is painted black inside its cell.
    f.face.SetPointSize(f.face.PointSizeForHeight(16));
    const int advance = f.face.Advance(U'L');
    Picture picture(advance, f.face.Height(), qRgb(255, 255, 255));
    int x = 0;
    GlyphToBitmap(f.face, picture, U'L', x);
    EXPECT_EQ(x, advance);
    int black = 0, top = -1, bottom = 1 << 20;
    for (int py = 0; py < picture.Height(); ++py)
        for (int px = 0; px < picture.Width(); ++px)
            if (picture.Grey(px, py) == 0) {
                ++black;
                top = std::max(top, py);
                bottom = std::min(bottom, py);
            }
    EXPECT_GT(black, 10);
    EXPECT_LE(picture.Height(), 16);
    EXPECT_NEAR(top - bottom + 1, kCapHeight / kEm * (f.face.Height() / ((1901 + 483) / kEm)), 2.0);
}

TEST(MC_TrueType, FontListRules)
{
    const std::vector<std::string> listed = {"DejaVu Sans", "Nimbus Roman"};
    const struct {
        const char *family;
        int position;
    } cases[] = {
        {"Liberation Mono", 2},
        {"DejaVu Sans", -1},
        {"dejavu sans", 2}, // the duplicate test is exact
        {"marlett", -1},
        {"Webdings", -1},
        {"Webdings 2", 2},
        {"\xE5\xAE\x8B\xE4\xBD\x93", 2}, // a Chinese name alone does not put a family first
        {"", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NC_FontListPosition(listed, c.family), c.position) << c.family;

    // The families that cover the interface's language lead, those named in it first (a wide fallback
    // face keeps its Latin name), each part alphabetical.
    std::vector<NC_FontFamily> families = {
        {"Zed", false},
        {"noto sans cjk sc", true},
        {"alpha", false},
        {"Droid Sans Fallback", true, "Droid Sans Fallback", false},
        {"Beta", false},
        {"\u6587\u6CC9\u9A5B\u5FAE\u7C73\u9ED1", true, "WenQuanYi Micro Hei", true},
        {"WenQuanYi", true}};
    NC_SortFontFamilies(families);
    std::vector<std::string> order;
    for (const NC_FontFamily &f : families)
        order.push_back(f.name);
    EXPECT_EQ(order, (std::vector<std::string>{"\u6587\u6CC9\u9A5B\u5FAE\u7C73\u9ED1", "Droid Sans Fallback",
                                               "noto sans cjk sc", "WenQuanYi", "alpha", "Beta", "Zed"}));

    EXPECT_TRUE(NC_FontRendersA("DejaVu Sans"));
    EXPECT_FALSE(NC_FontRendersA("No Such Family 7"));
}

TEST(MC_TrueType, RasterTextIsFilledAtLeastSixteenPixelsHigh)
{
    Face f;
    for (const bool lineMode : {false, true}) {
        SCOPED_TRACE(lineMode ? "Line" : "Full");
        // h = 1 mm would be 11 pixels: raised to 16, so the cell is at most 16 * 0.09 mm high.
        const std::vector<Move> moves = Parse(TextToRasterGCode(f.face, "L", 1, 0, lineMode, 0, 2));
        double minY = 1e9, maxY = -1e9;
        int cuts = 0;
        for (const Move &m : moves)
            if (m.word == "G1" || m.word == "G0") {
                cuts += m.word == "G1";
                minY = std::min(minY, m.y), maxY = std::max(maxY, m.y);
            }
        EXPECT_GT(cuts, 2);
        EXPECT_GE(minY, 2);
        EXPECT_LE(maxY - minY, 16 * kTextPixelSize);
        EXPECT_GT(maxY - minY, 8 * kTextPixelSize);

        // A blank draws nothing and only moves the pen on; the next glyph starts there.
        double x = 0;
        const std::string first = GlyphToRasterGCode(f.face, U'L', 1, x, 0, lineMode);
        EXPECT_EQ(GlyphToRasterGCode(f.face, U' ', 1, x, 0, lineMode), "");
        const double second = x;
        EXPECT_EQ(TextToRasterGCode(f.face, "L L", 1, 0, lineMode),
                  first + GlyphToRasterGCode(f.face, U'L', 1, x, 0, lineMode));
        EXPECT_GT(second, 8 * kTextPixelSize);
    }

    // A combining accent has no advance: the pen stays.
    double x = 3;
    GlyphToRasterGCode(f.face, U'\u0301', 10, x, 0, false);
    EXPECT_EQ(x, 3);
}

// The face for characters a chosen font lacks is found by what it covers, not by its name.
TEST(MC_TrueType, FacesAreFoundByTheCharactersTheyHave)
{
    const std::u32string chinese = U"\u6FC0\u5149\u96D5\u523B"; // 激光雕刻
    std::string file, family;
    int index = -1;
    ASSERT_TRUE(NC_FindFaceFor(chinese, "zh-cn", file, index, family)) << "fonts-wqy-microhei is missing";
    MC_TrueTypeFace found;
    ASSERT_TRUE(found.OpenFile(file, index));
    EXPECT_TRUE(NC_MissingCharacters(found, chinese).empty()) << family;
    bool listed = false;
    for (const NC_FontFamily &f : NC_FontFamilies("zh-cn"))
        listed = listed || (f.name == family && f.coversLanguage);
    EXPECT_TRUE(listed) << family << " is named as the zh-cn list names it, and covers zh-cn";

    Face dejaVu;
    EXPECT_EQ(NC_MissingCharacters(dejaVu.face, U"A\u6FC0 \u6FC0\r\n\tB\u5149"), U"\u6FC0\u5149");
    EXPECT_FALSE(NC_FindFaceFor(U"\U0010FFFD", "", file, index, family)) << "a private-use code point";

    const struct {
        std::u32string chars;
        const char *named;
    } names[] = {
        {U"\u6FC0", "\xE6\xBF\x80 (U+6FC0)"},
        {U"\uE000\u00E9", "U+E000, \xC3\xA9 (U+00E9)"},
        {U"abcdefghi", "a (U+0061), b (U+0062), c (U+0063), d (U+0064), e (U+0065), f (U+0066), g (U+0067), "
                       "h (U+0068), ..."},
    };
    for (const auto &n : names)
        EXPECT_EQ(NC_NameCharacters(n.chars), n.named);
}
