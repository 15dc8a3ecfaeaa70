#include "NCGate.h"
#include "NCGateCases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using V = NCVerdict;

} // namespace

// Each line with GRBL's reading of it: what GRBL runs passes (as is, or written plainly), what only
// structures a program goes, and what GRBL refuses is refused with the word at fault. Where 0.9j
// reads a line otherwise, the gate follows it only when told the controller is a 0.9.
TEST(NCGate, LinesAreJudgedAsGrblReadsThem)
{
    for (const NCFirmware firmware : {NCFirmware::Grbl11, NCFirmware::Grbl09}) {
        for (const NCGateCase &c : NCGateCasesFor(firmware)) {
            SCOPED_TRACE(c.line + (firmware == NCFirmware::Grbl09 ? " (0.9)" : " (1.1)"));
            std::string line;
            NCLineFault fault;
            EXPECT_EQ(NCGateJudge(c, firmware, line, fault), c.verdict);
            EXPECT_EQ(fault.kind, c.kind);
            EXPECT_EQ(fault.word, c.word);
            EXPECT_EQ(fault.other, c.other);
            if (c.verdict != V::Refused) {
                EXPECT_EQ(line, c.result);
            }
        }
    }
}

// An arc starts where the lines before left the tool, in inches and increments too; after a move to
// machine or home coordinates the gate does not know where that is and leaves the arc to GRBL.
TEST(NCGate, ArcsAreJudgedFromWhereTheLinesBeforeLeftTheTool)
{
    const struct {
        std::vector<std::string> lines;
        NCLineFault::Kind last;
    } cases[] = {
        {{"G0 X5 Y5", "G2 X10 Y0 I5 J5"}, NCLineFault::ArcEnd},
        {{"G0 X5 Y5", "M3 S100", "G4 P1", "G2 X10 Y0 I5 J5"}, NCLineFault::ArcEnd},
        {{"G20", "G0 X0.2 Y0.2", "G2 X0.4 Y0 I0.2 J0.2"}, NCLineFault::ArcEnd},
        {{"G91", "G0 X5 Y5", "G2 X5 Y-5 I5 J5"}, NCLineFault::ArcEnd},
        {{"G91", "G0 X5 Y5", "G2 X5 Y-5 I5"}, NCLineFault::None},
        {{"G0 X5 Y5", "G28", "G2 X10 Y0 I5 J5"}, NCLineFault::None},
        {{"G0 X5 Y5", "G53 G0 X0", "G2 X10 Y0 I5 J5"}, NCLineFault::None},
        {{"G0 X5 Y5", "G53 G0 X0", "G0 X5", "G2 X10 Y0 I5 J5"}, NCLineFault::ArcEnd},
        {{"G0 X5 Y5", "G92 X0 Y0", "G2 X10 Y0 I5"}, NCLineFault::None},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &l : c.lines)
            trace += l + "; ";
        SCOPED_TRACE(trace);
        NCAbsolute absolute;
        NCLineFault fault;
        for (size_t k = 0; k < c.lines.size(); ++k) {
            std::string line = c.lines[k];
            bool changed = false, dropped = false;
            ASSERT_NE(NC_GateLine(line, fault), NCVerdict::Refused);
            const bool ok = absolute.Convert(line, changed, dropped, fault);
            if (k + 1 < c.lines.size()) {
                ASSERT_TRUE(ok);
            }
        }
        EXPECT_EQ(fault.kind, c.last);
    }
}

// Only a 0.9 banner makes the gate judge as 0.9 does; 0.8c, the wall machine and no controller
// at all keep 1.1h's reading.
TEST(NCGate, TheFirmwareComesFromTheBannersVersion)
{
    const std::pair<const char *, NCFirmware> versions[] = {
        {"Grbl 0.9j", NCFirmware::Grbl09}, {"Grbl 0.9i", NCFirmware::Grbl09}, {"Grbl 1.1h", NCFirmware::Grbl11},
        {"Grbl 0.8c", NCFirmware::Grbl11}, {"Wall Drawer", NCFirmware::Grbl11}, {"", NCFirmware::Grbl11},
    };
    for (const auto &[version, firmware] : versions)
        EXPECT_EQ(NC_FirmwareOf(version), firmware) << version;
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
    for (const char *own : {kNCStartModes, "G90 G21", "G1 F1200", "G0 F1200", "M5", "S370", "M4 S370", "M3", "G1F1000", "G0F1000",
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
        if (c.kind != NCLineFault::None) {
            EXPECT_EQ(fault.word.substr(0, 1), c.word) << c.text;
        }
    }
}
