#include "NCGate.h"

#include <gtest/gtest.h>

namespace {

using V = NCVerdict;
using K = NCLineFault::Kind;

struct Case {
    std::string line;
    V verdict;
    std::string result; // the line after the gate (Passed, Rewritten, Stripped)
    K kind = K::None;
    std::string word = {};
    std::string other = {};
};

} // namespace

// Each line with GRBL's reading of it: what GRBL runs passes (as is, or written plainly), what only
// structures a program goes, and what GRBL refuses is refused with the word at fault.
TEST(NCGate, LinesAreJudgedAsGrblReadsThem)
{
    const std::string comment178 = "(Created from file: /home/user/" + std::string(146, 'd') + ")";
    std::string packed = "G1";
    for (int i = 0; i < 6; ++i)
        packed += "X1.2345Y1.2345";
    const Case cases[] = {
        // GRBL reads these.
        {"G1 X+1.5 F100", V::Passed, "G1 X+1.5 F100"},
        {"G1 X-.5 F100", V::Passed, "G1 X-.5 F100"},
        {"G1 X1. F100", V::Passed, "G1 X1. F100"},
        {"G92 x0 y0 z0", V::Passed, "G92 x0 y0 z0"},
        {"G90 G21", V::Passed, "G90 G21"},
        {"M3 M8", V::Passed, "M3 M8"},
        {"G1 X   4.168 Y -70.000", V::Passed, "G1 X   4.168 Y -70.000"},
        {"G2 X5 Y5 I-130.890 J 328.285", V::Passed, "G2 X5 Y5 I-130.890 J 328.285"},
        {"g1 x10 y10 (note: G92 X99 Q5)", V::Passed, "g1 x10 y10 (note: G92 X99 Q5)"},
        {comment178, V::Passed, comment178},
        {"G10 L20 P1 X0 Y0", V::Passed, "G10 L20 P1 X0 Y0"},
        {"G38.2 Z-5 F10", V::Passed, "G38.2 Z-5 F10"},
        {"G53 G0 X0 Y0", V::Passed, "G53 G0 X0 Y0"},
        {"N2000000 G1 X5 Y6", V::Passed, "N2000000 G1 X5 Y6"},
        {"", V::Passed, ""},
        // Exponents are written out.
        {"G1 X1e3 F100", V::Rewritten, "G1 X1000 F100"},
        {"G1 X1e-05 F100", V::Rewritten, "G1 X0.00001 F100"},
        {"G1 X1.5E2 y-2.5e-1", V::Rewritten, "G1 X150 y-0.25"},
        // Words that only structure a program.
        {"%", V::Dropped, ""},
        {"O1000 (program number)", V::Dropped, ""},
        {"M6", V::Dropped, ""},
        {"T1 M6", V::Stripped, "T1"},
        {"G64 (Default cutting) G17 (XY plane) G40 (Cancel radius comp.) G49 (Cancel length comp.)", V::Stripped,
         "G17 G40 G49"},
        {"G64 P0.05 Q0.01", V::Dropped, ""},
        {"/G1 X10 Y10", V::Stripped, "G1 X10 Y10"},
        {"G1 X10 Y10 F", V::Stripped, "G1 X10 Y10"},
        {"G1 X2 F", V::Stripped, "G1 X2"},
        {"F", V::Dropped, ""},
        // Refused.
        {"G1 X1,5 F100", V::Refused, "", K::Unreadable, "X1,5"},
        {"G1 X.5.5 F100", V::Refused, "", K::Unreadable, "X.5.5"},
        {"G1 X--5 F100", V::Refused, "", K::Unreadable, "X--5"},
        {"G1 X F100", V::Refused, "", K::Unreadable, "X"},
        {"G1 X4,168 Y2", V::Refused, "", K::Unreadable, "X4,168"},
        {"S", V::Refused, "", K::Unreadable, "S"},
        {"X", V::Refused, "", K::Unreadable, "X"},
        {"Q", V::Refused, "", K::Unreadable, "Q"},
        {"G1 Xnan Y2", V::Refused, "", K::Unreadable, "X"},
        {"G1 X1 E5", V::Refused, "", K::UnknownLetter, "E5"},
        {"G1 X1 Q5", V::Refused, "", K::UnknownLetter, "Q5"},
        {"G1 X1 A5", V::Refused, "", K::UnknownLetter, "A5"},
        {"G5 X1", V::Refused, "", K::Unsupported, "G5"},
        {"G41 D1", V::Refused, "", K::Unsupported, "G41"},
        {"G1.5 X1", V::Refused, "", K::Unsupported, "G1.5"},
        {"G10 L1 P1", V::Refused, "", K::Unsupported, "G10L1"},
        {"M10", V::Refused, "", K::Unsupported, "M10"},
        {"G0 X0 X10", V::Refused, "", K::Repeated, "X10"},
        {"M3 M5", V::Refused, "", K::ModalGroup, "M3", "M5"},
        {"G0 G1 X1", V::Refused, "", K::ModalGroup, "G0", "G1"},
        {"G20 G21", V::Refused, "", K::ModalGroup, "G20", "G21"},
        {"G1 X1e999 Y2", V::Refused, "", K::NotFinite, "X1e999"},
        {"G0 X1000000.5 Y2", V::Refused, "", K::OutOfRange, "X1000000.5"},
        {"G0 X1.5e7", V::Refused, "", K::OutOfRange, "X1.5e7"},
        {"$H", V::Refused, "", K::Setting, "$H"},
        {"  $J=G91 X10 F100", V::Refused, "", K::Setting, "$J=G91 X10 F100"},
        {packed, V::Refused, "", K::TooLongForController},
        {"G1" + std::string(130, ' ') + "X1", V::Refused, "", K::TooLong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        NCLineFault fault;
        EXPECT_EQ(NC_GateLine(line, fault), c.verdict);
        EXPECT_EQ(fault.kind, c.kind);
        EXPECT_EQ(fault.word, c.word);
        EXPECT_EQ(fault.other, c.other);
        if (c.verdict != V::Refused) {
            EXPECT_EQ(line, c.result);
        }
    }
}

// Lines converted to absolute millimetres, in order: inches and increments, arcs' offsets only
// scaled, offsets and dwells never taken as increments.
TEST(NCGate, UnitsAndDistanceModeAreWrittenOut)
{
    const std::pair<const char *, const char *> lines[] = {
        {"G20 G91", nullptr},
        {"G1 X1 Y0.5 F10", "G1 X25.4 Y12.7 F254"},
        {"G2 X1 Y0 I0.5 J-0.25", "G2 X50.8 Y12.7 I12.7 J-6.35"},
        {"G4 P1.5", "G4 P1.5"},
        {"G92 X0 Y0", "G92 X0 Y0"},
        {"G1 X1", "G1 X25.4"},
        {"G21", "G21"},
        {"G1 X-5 Z-1", "G1 X20.4 Z-1"},
        {"G90 G1 X 3 y4", "G90 G1 X3 Y4"},
        {"G1 X5", "G1 X5"},
    };
    NCAbsolute absolute;
    for (const auto &[in, out] : lines) {
        SCOPED_TRACE(in);
        std::string line = in;
        bool changed = false, dropped = false;
        NCLineFault fault;
        ASSERT_TRUE(absolute.Convert(line, changed, dropped, fault));
        EXPECT_EQ(dropped, out == nullptr);
        if (out) {
            EXPECT_EQ(line, out);
        }
    }
    std::string far = "G1 X50000";
    NCAbsolute inches;
    std::string g20 = "G20";
    bool changed = false, dropped = false;
    NCLineFault fault;
    ASSERT_TRUE(inches.Convert(g20, changed, dropped, fault));
    EXPECT_FALSE(inches.Convert(far, changed, dropped, fault));
    EXPECT_EQ(fault.kind, NCLineFault::OutOfRange);
    EXPECT_EQ(fault.word, "X1270000");
}

// The lines the program writes itself (job set-up and finish, tag and picture burns, frame test, as
// the golden streams hold them) pass unchanged.
TEST(NCGate, TheProgramsOwnLinesPassUnchanged)
{
    for (const char *own : {"G90 G21", "G1 F1200", "G0 F1200", "M5", "S370", "M4 S370", "M3", "G1F1000", "G0F1000",
                            "G0 X1.0000 Y1.0000", "G1 X2.0000 Y2.0000", "M3G4P0.005", "G0X0.125Y0.125", "G1X0.125Y0.25",
                            "G92 x0 y0", "G92 x0 y0 z0", "G90", "G21", "G0 X0 Y0 F2000", "G0 x0 y0", "M8", "M9",
                            "M3S0", "M3 S100", "G1 X0 Y0 F1200", "S0"}) {
        std::string line = own;
        NCLineFault fault;
        EXPECT_EQ(NC_GateLine(line, fault), NCVerdict::Passed) << own;
        EXPECT_EQ(line, own);
    }
}

// Text the program made is checked whole: the first refused line is named, whatever the line ends.
TEST(NCGate, GeneratedTextIsCheckedLineByLine)
{
    const struct {
        const char *text;
        NCLineFault::Kind kind;
        size_t line;
        const char *word;
    } cases[] = {
        {"M05\r\nG0 X1.0000 Y2.0000\r\nM03\r\nG1 X3.0000 Y4.0000\r\nM05\r\n", NCLineFault::None, 0, ""},
        {"", NCLineFault::None, 0, ""},
        {"M05\r\nG0 X1.0000 Y2.0000\r\nM03\r\nG1 X999999999990.0000 Y4.0000\r\n", NCLineFault::OutOfRange, 4, "X"},
        {"M05\nG0 X1 Y2\nG1 X3 X4\n", NCLineFault::Repeated, 3, "X"},
        {"M05\r\n\r\nM3 M5", NCLineFault::ModalGroup, 3, "M"},
    };
    for (const auto &c : cases) {
        const NCLineFault fault = NC_GateText(c.text);
        EXPECT_EQ(fault.kind, c.kind) << c.text;
        EXPECT_EQ(fault.line, c.line) << c.text;
        if (c.kind != NCLineFault::None)
            EXPECT_EQ(fault.word.substr(0, 1), c.word) << c.text;
    }
}
