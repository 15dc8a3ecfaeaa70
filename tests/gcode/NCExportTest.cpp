/*
 * Checks that NC_ExportText rewrites loaded G-code for the machine an MC_MyGrbl link describes,
 * and that NC_ExportFileName adds an extension only where a name lacks one. Each export goes
 * through the local Export helper, so every expected text is the fixed header followed by the
 * lines that survive the rewrite, each ending in CR LF.
 */
#include "NCExport.h"

#include "MC_MyGrbl.h"
#include "MC_MyGrblTestHook.h"

#include <gtest/gtest.h>

namespace {

// Every export starts with these five lines. S500 matches the power 50 and laser maximum 1000 that
// each test sets, and F1200 matches the feed passed in the helper.
const std::string Header = "G92 x0 y0\r\nG21\r\nG90\r\nS500\r\nG1 F1200\r\n";

// Reads the link's settings on each call, so a test can change the machine between exports and the
// next call sees the change.
std::string Export(const std::vector<std::string> &lines, const MC_MyGrbl &link)
{
    NCLines loaded;
    for (const std::string &line : lines)
        loaded.Append(line);
    return NC_ExportText(loaded, NC_ExportSettings(link, 1200));
}

} // namespace

TEST(NCExport, LinesTakeTheMachinesFormAndEveryLineEndsInCrLf)
{
    MC_MyGrbl link;
    link.Machine().SetLaserPower(50);
    MC_MyGrblTestHook::SetLaserMax(link, 1000);
    const struct Case {
        std::vector<std::string> lines;
        std::string body;
    } cases[] = {
        {{}, ""},                                                   // only the five header lines
        {{"; Feed 1000"}, "G1 F1200\r\n"},                          // its F makes it the feed line
        {{"; cut"}, ""},                                            // a comment line goes
        {{"(note)"}, "(NOTE)\r\n"},                                 // a bracket comment stays
        {{"g1 x1 f300"}, "G1 F1200\r\nG1 X1\r\n"},                  // the move after the feed stays
        {{"F300"}, "G1 F1200\r\n"},                                 // nothing left beside the feed
        {{"(set f)"}, "G1 F1200\r\n"},                              // a comment with an F
        {{"G92 x0 y0 z0", "G90", "G21", ""}, "G92 X0 Y0 Z0\r\nG90\r\nG21\r\n\r\n"}, // blank lines stay
        {{" ; indented", "M3", "G1 X5 Y5"}, " ; INDENTED\r\nM3\r\nG1 X5 Y5\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Export(c.lines, link), Header + c.body) << (c.lines.empty() ? "(none)" : c.lines.front());
}

TEST(NCExport, LaserModePenAndServoRewriting)
{
    MC_MyGrbl link;
    link.Machine().SetLaserPower(50);
    MC_MyGrblTestHook::SetLaserMax(link, 1000);
    MC_MyGrblTestHook::SetLaserMode(link, true);
    EXPECT_EQ(Export({"M3", "G1 X1 Y1", "M5"}, link), "G92 x0 y0\r\nG21\r\nG90\r\nS500\r\nG1 F1200\r\nM4\r\nG1 X1 Y1\r\nM5\r\n")
        << "the laser goes on where the file switches it, with dynamic power";

    MC_MyGrblTestHook::SetLaserMode(link, false);
    // With a pen depth set, M3 in either letter case becomes a plunge to minus that depth, written
    // with two decimals, and M5 becomes a lift to Z0.
    link.Machine().SetPenDownDepth(1.5);
    EXPECT_EQ(Export({"m3", "G1 X1 Y1", "M5"}, link), Header + "G1 Z-1.50\r\nG1 X1 Y1\r\nG1 Z0\r\n");

    link.Machine().SetPenDownDepth(0);
    // With depth zero and a servo, M3 stays, and M05 is written as M5 followed by a G4 P0.5 dwell.
    link.Machine().SetServo(true);
    EXPECT_EQ(Export({"M3", "M05"}, link), Header + "M3\r\nM5 G4 P0.5\r\n");
}

TEST(NCExport, NameWithoutExtensionGetsNc)
{
    // A dot in a directory name is not an extension, and any extension already present is kept,
    // even an unfamiliar one such as .final.
    const struct {
        const char *name, *file;
    } cases[] = {{"/d/job", "/d/job.nc"},         {"/d/job.tap", "/d/job.tap"}, {"/d.x/job", "/d.x/job.nc"},
                 {"/d/job.final", "/d/job.final"}, {"job", "job.nc"}};
    for (const auto &c : cases)
        EXPECT_EQ(NC_ExportFileName(c.name), c.file);
}
