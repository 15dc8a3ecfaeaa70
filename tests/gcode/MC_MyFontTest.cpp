#include "MC_MyFont.h"

#include "BuiltInFont.h"
#include "MC_JobText.h"

#include "TempFolder.h"
#include "XC_Res.h"
#include "XF_Text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// "!" as the worked example draws it, a space, two letters and a second "A" that must never win.
const char *const kFont = "!<34,8>.3.6.3.8.-.3.12.3.27.-..\r\n"
                          " <34,8>.\r\n"
                          "A<34,10>.0.0.10.0.\r\n"
                          "B<34,34>.0.0.0.34.-..\r\n"
                          "A<34,10>.5.5.5.5.-..\r\n";

MC_MyFont Font(const std::string &text)
{
    MC_MyFont font;
    font.SetText(text);
    return font;
}

std::string Lines(std::initializer_list<const char *> lines)
{
    std::string out;
    for (const char *line : lines)
        out += std::string(line) + "\r\n";
    return out;
}

struct Move {
    double x, y;
};

// Every G0/G1 point of a G-code text.
std::vector<Move> Points(const std::string &gcode)
{
    std::vector<Move> points;
    for (size_t at = gcode.find(" X"); at != std::string::npos; at = gcode.find(" X", at + 1)) {
        const size_t y = gcode.find(" Y", at);
        points.push_back({XF_ToFloat(gcode.substr(at + 2), -1e9), XF_ToFloat(gcode.substr(y + 2), -1e9)});
    }
    return points;
}

} // namespace

TEST(MC_MyFont, TextToGCodeGivesExactOutput)
{
    const MC_MyFont font = Font(kFont);
    const std::string bang = Lines({"G0 X0.4412 Y0.8824", "M03", "G1 X0.4412 Y1.1765", "M05", "G0 X0.4412 Y1.7647",
                                    "M03", "G1 X0.4412 Y3.9706", "M05", "M05"});
    struct Case {
        const char *name;
        std::string text;
        double size;
        std::string gcode;
    } cases[] = {
        {"empty", "", 5, "M5\r\n"},
        {"worked example", "!", 5, "M5\r\n" + bang},
        {"space: one M05", " ", 5, Lines({"M5", "M05"})},
        // A record without a closing empty token ends at the end of its line.
        {"record ends at the line end", "A", 34, Lines({"M5", "G0 X0.0000 Y0.0000", "M03", "G1 X10.0000 Y0.0000", "M05"})},
        {"missing character: nothing, no move", "Z!", 5, "M5\r\n" + bang},
        {"a space moves the pen", " B", 34, Lines({"M5", "M05", "G0 X8.0000 Y0.0000", "M03", "G1 X8.0000 Y34.0000", "M05", "M05"})},
        {"two lines: the first one size up", "B\nB", 2,
         Lines({"M5", "G0 X0.0000 Y2.0000", "M03", "G1 X0.0000 Y4.0000", "M05", "M05", "G0 X0.0000 Y0.0000", "M03",
                "G1 X0.0000 Y2.0000", "M05", "M05"})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(font.TextToGCode(c.text, c.size), c.gcode) << c.name;

    EXPECT_EQ(font.TextToGCode("A\r\nB", 3), font.TextToGCode("A\nB", 3));
    EXPECT_EQ(font.TextToGCode("A\rB", 3), font.TextToGCode("AB", 3)) << "a lone CR is skipped";
    double pen = 0;
    font.GlyphToGCode("!", 5, 0, pen);
    EXPECT_EQ(MC_Fixed4(pen), "1.1765");
}

TEST(MC_MyFont, DelimiterGlyphsAndNegativeTokens)
{
    // The character itself may be "<", "," ">" or "."; "-1" is a coordinate, only "-" lifts the pen.
    const MC_MyFont font = Font("<<34,34>.1.-1.-.-..\r\n"
                                ",<34,34>.2.2.-..\r\n"
                                "><34,34>.3.3.-..\r\n"
                                ".<34,34>.4.4.-..\r\n");
    struct Case {
        const char *text;
        std::string gcode;
    } cases[] = {
        {"<", Lines({"M5", "G0 X1.0000 Y-1.0000", "M03", "M05", "M05", "M05"})},
        {",", Lines({"M5", "G0 X2.0000 Y2.0000", "M03", "M05", "M05"})},
        {">", Lines({"M5", "G0 X3.0000 Y3.0000", "M03", "M05", "M05"})},
        {".", Lines({"M5", "G0 X4.0000 Y4.0000", "M03", "M05", "M05"})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(font.TextToGCode(c.text, 34), c.gcode) << c.text;
    double pen = 0;
    font.GlyphToGCode(",", 34, 0, pen);
    EXPECT_EQ(pen, 34);
}

TEST(MC_MyFont, TwoByteCharactersAndLoneLeadBytes)
{
    const MC_MyFont font = Font("A<34,10>.0.0.-..\r\n\xB0\xA1<34,30>.1.1.2.2.-\r\n");
    const std::string a = Lines({"G0 X0.0000 Y0.0000", "M03", "M05", "M05"});
    const std::string gbk = Lines({"G0 X1.0000 Y1.0000", "M03", "G1 X2.0000 Y2.0000", "M05", "M05"});
    EXPECT_EQ(font.TextToGCode("\xB0\xA1", 34), "M5\r\n" + gbk);
    EXPECT_EQ(font.TextToGCode("\xB0\xA1" "A", 34),
              "M5\r\n" + gbk + Lines({"G0 X30.0000 Y0.0000", "M03", "M05", "M05"}))
        << "the pen moves on by the two-byte glyph's advance";
    // Exactly sized buffers, so the sanitizer sees any read past the end.
    const std::string lone = "A\xB0";
    EXPECT_EQ(font.TextToGCode(std::string_view(lone.data(), lone.size()), 34), "M5\r\n" + a);
    const std::string onlyLead = "\xB0";
    EXPECT_EQ(font.TextToGCode(onlyLead, 34), "M5\r\n");
    // A lead byte takes the LF after it along: one text line, the pair is no glyph.
    EXPECT_EQ(font.TextToGCode("\xB0\nA", 34), "M5\r\n" + a);
}

TEST(MC_MyFont, UnusableRecordsAreSkippedWithoutReadingPastTheirEnd)
{
    struct Case {
        const char *name;
        std::string record;
        std::string gcode; // after "M5"; then "B" follows at the pen
        double penAfter; // mm at size 3.4
    } cases[] = {
        {"height 0", "A<0,10>.1.1.-..", "", 0},
        {"height not a number", "A<x,10>.1.1.-..", "", 0},
        {"width not a number", "A<34,w>.1.1.-..", "", 0},
        {"no delimiters", "A", "", 0},
        {"no closing >", "A<34,10", "", 0},
        {"no stroke data: advances", "A<34,10>", "M05\r\n", 1},
        {"ends after one coordinate", "A<34,10>.3", "M05\r\n", 1},
        {"empty y", "A<34,10>.3..4.4", "M05\r\n", 1},
        {"coordinate no number reads 0", "A<34,10>.q.20.-..", "G0 X0.0000 Y2.0000\r\nM03\r\nM05\r\nM05\r\n", 1},
        {"overflowing coordinate", "A<1,10>.1e308.1.-..", "", 0},
    };
    for (const Case &c : cases) {
        const std::string record = c.record; // exact size for the sanitizer
        const MC_MyFont font = Font(record + "\r\nB<34,34>.0.0.-..\r\n");
        const std::string b = "G0 X" + MC_Fixed4(c.penAfter) + " Y0.0000\r\nM03\r\nM05\r\nM05\r\n";
        EXPECT_EQ(font.TextToGCode("AB", 3.4), "M5\r\n" + c.gcode + b) << c.name;
        EXPECT_EQ(font.TextToGCode("AB", 3.4).find_first_of("in"), std::string::npos) << c.name;
    }
}

// A record far outside its cell would put a tag far off the work; the font that holds it is refused.
TEST(MC_MyFont, RecordsFarOutsideTheirCellAreFound)
{
    struct Case {
        const char *records;
        const char *outside; // the character, or "" when the font is fine
    } cases[] = {
        {"A<34,10>.0.0.10.34.-..\r\nB<34,20>.-34.-34.54.68.-..", ""}, // one cell height out is the limit
        {"A<34,10>.0.0.-..\r\nB<34,20>.99999999999.0.-..", "B"},
        {"A<34,10>.0.69.-..", "A"},
        {"A<34,10>.0.-35.-..", "A"},
        {"A<34,10>.-35.0.-..", "A"},
        {"A<34,10>.45.0.-..", "A"},
        {"A<34,10>.0.1e400.-..", "A"},
        {"A<34,69>.0.0.-..", "A"},                                     // advances far past its cell
        {"A<34,10>.0.0.-..\r\nA<34,10>.0.9999.-..", ""},            // a second record is never drawn
        {"A<34,10>.0.0..0.9999", ""},                                   // past the empty token: not read
        {"\xD6\xD0<34,34>.0.0.0.999.-..", "\xD6\xD0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Font(c.records).FirstRecordOutsideCell(), c.outside) << c.records;
    EXPECT_EQ(BuiltInFont().FirstRecordOutsideCell(), "");
}

TEST(MC_MyFont, LoadsFilesAndTextsLineByLine)
{
    TempFolder folder;
    MC_MyFont font;
    ASSERT_TRUE(font.SetText("A<34,10>.0.0.-..\r\n"));

    EXPECT_FALSE(font.LoadFile(folder.File("missing.txt")));
    EXPECT_EQ(font.FileName(), folder.File("missing.txt"));
    EXPECT_EQ(font.Records().size(), 1u) << "a missing file leaves the records as they were";

    TempFolder::WriteBytes(folder.File("empty.txt"), "");
    EXPECT_FALSE(font.LoadFile(folder.File("empty.txt")));
    EXPECT_EQ(font.TextToGCode("A", 5), "M5\r\n") << "an empty font draws nothing";

    // The space record begins with a blank and must survive; CR LF, LF and CR all end a line.
    const std::vector<std::string> records = {" <34,16>..", "A<34,10>.0.0.-..", "B<34,10>.1.1.-.."};
    for (const char *eol : {"\r\n", "\n", "\r"}) {
        std::string text;
        for (const std::string &r : records)
            text += r + eol;
        TempFolder::WriteBytes(folder.File("font.txt"), text);
        ASSERT_TRUE(font.LoadFile(folder.File("font.txt")));
        EXPECT_EQ(font.Records(), records) << "line end " << int(eol[0]);
    }
    EXPECT_FALSE(font.SetText(""));
}

// The font built into the program, made from the Hershey data at build time.
TEST(MC_MyFont, BuiltInFontIsCompleteAndInsideItsCells)
{
    XC_Res res;
    ASSERT_TRUE(res.Load("MYFONT", "MYDATA"));
    const std::string text(reinterpret_cast<const char *>(res.GetData()), res.GetSize());
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "records end with CR LF";
    const MC_MyFont font = BuiltInFont();

    std::set<char> seen;
    for (const std::string &record : font.Records()) {
        ASSERT_GE(record.size(), 8u);
        const char c = record[0];
        EXPECT_TRUE(c >= ' ' && c <= '~') << record;
        EXPECT_TRUE(seen.insert(c).second) << "twice: " << record;
        ASSERT_EQ(record.substr(1, 4), "<34,") << record;
        const size_t close = record.find('>', 5);
        ASSERT_NE(close, std::string::npos) << record;
        const int width = int(XF_ToFloat(record.substr(5, close - 5), -1));
        EXPECT_TRUE(width >= 6 && width <= 34) << record;
        ASSERT_TRUE(record.ends_with("..")) << record;

        // Tokens: integer pairs inside the cell, "-" after every stroke.
        std::vector<std::string> tokens;
        ASSERT_GE(record.size(), close + 3) << record;
        const std::string body = record.substr(close + 1, record.size() - close - 3); // ".x.y.-" or ""
        for (size_t at = 1; at <= body.size() && !body.empty();) {
            const size_t dot = std::min(body.find('.', at), body.size());
            tokens.push_back(body.substr(at, dot - at));
            at = dot + 1;
        }
        int coordinate = 0;
        for (const std::string &t : tokens) {
            if (t == "-") {
                EXPECT_EQ(coordinate % 2, 0) << record;
                continue;
            }
            ASSERT_FALSE(t.empty()) << record;
            const int v = int(XF_ToFloat(t, -100));
            EXPECT_EQ(std::to_string(v), t) << record;
            EXPECT_TRUE(v >= 0 && v <= (coordinate % 2 ? 34 : width)) << record;
            ++coordinate;
        }
        EXPECT_TRUE(tokens.empty() || tokens.back() == "-") << record;
    }
    EXPECT_EQ(seen.size(), 95u);

    // What tags are made of stays inside its cell at any size.
    for (char c : std::string("0123456789-:/ ")) {
        double pen = 0;
        const std::string gcode = font.GlyphToGCode(std::string(1, c), 5, 0, pen);
        ASSERT_FALSE(gcode.empty()) << c;
        EXPECT_GT(pen, 0) << c;
        for (const Move &m : Points(gcode)) {
            EXPECT_TRUE(m.x >= 0 && m.x <= pen) << c;
            EXPECT_TRUE(m.y >= 0 && m.y <= 5) << c;
        }
    }
}
