#include "NCLoader.h"

#include "MC_DXF.h"
#include "MC_GrblReport.h"

#include "TempFolder.h"
#include "XF_Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

using Lines = std::vector<std::string>;

Lines ToVector(const NCLines &lines)
{
    Lines out;
    for (size_t i = 0; i < lines.size(); ++i)
        out.emplace_back(lines[i]);
    return out;
}

Lines Normalize(const std::string &text) { return ToVector(NCLines::FromText(NC_NormalizeText(NCLines::FromText(text)))); }

const Lines kHeader = {"G92 x0 y0 z0", "G90", "G21"};

Lines WithHeader(Lines body)
{
    Lines out = kHeader;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace

TEST(NCLines, SplitsAtCrLfAndCrLfWithoutKeepingTerminators)
{
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"", {}},
        {"\n", {""}},
        {"\r", {""}},
        {"a\r\r\nb\n\n", {"a", "", "b", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ToVector(NCLines::FromText(c.text)), c.lines) << testing::PrintToString(c.text);
}

// A big text is split in pieces side by side, cut just after an LF: every kind of terminator, and one
// standing where a piece ends, must give the lines a split from start to end gives.
TEST(NCLines, BigTextSplitInPiecesGivesEveryLine)
{
    const char *ends[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\n", "\n\r"};
    std::mt19937 rng(27);
    std::string text;
    while (text.size() < (size_t(9) << 20)) {
        text.append(rng() % 40, 'G');
        text += ends[rng() % 6];
    }
    text += "last";
    const NCLines lines = NCLines::FromText(text);
    // The same rule written plainly: CR, LF and CR LF end a line; text after the last one is a line.
    size_t count = 0, from = 0, bad = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        if (i == text.size() && from == i)
            break;
        bad += count >= lines.size() || lines[count] != std::string_view(text).substr(from, i - from);
        ++count;
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n')
            ++i;
        from = i + 1;
    }
    EXPECT_EQ(lines.size(), count);
    EXPECT_EQ(bad, 0u);
}

TEST(NCNormalize, LineRules)
{
    struct Case {
        const char *name;
        std::string input;
        Lines output;
    } cases[] = {
        {"Z down with a move", "G1 X5 Y5 Z-0.5 F300", WithHeader({"M3", "G1 X5 Y5 F300", "G0 X0 Y0"})},
        {"Z up alone", "G0 Z5", WithHeader({"M5", "G0 X0 Y0"})},
        {"lower case Z at the end", "g1 x1 z-1", WithHeader({"M3", "G1 X1 ", "G0 X0 Y0"})},
        {"Z words apart", "G1 Z1 X5 Z-2", WithHeader({"M3", "G1 X5 ", "G0 X0 Y0"})},
        {"Z words together", "G1 X1 Z-1 Z2 F9", WithHeader({"M3", "G1 X1 F9", "G0 X0 Y0"})},
        {"M lines stay, also indented or numbered", "M3 S1000\n M5\nm3\nN20 M5\nN30\nNM5",
         WithHeader({"M3 S1000", " M5", "m3", "N20 M5", "G0 X0 Y0"})},
        {"comments are not laser commands", "(Z-1)\n; Z-depth 2\n(X-AXIS)",
         WithHeader({"(Z-1)", "; Z-depth 2", "(X-AXIS)", "G0 X0 Y0"})},
        {"lines without motion words go", "%\n\nT1\n(note)\nG1 X1 Y1", WithHeader({"G1 X1 Y1", "G0 X0 Y0"})},
        {"comment sets no mark", "(G90 G92)\nG1 X1 Y1", WithHeader({"(G90 G92)", "G1 X1 Y1", "G0 X0 Y0"})},
        {"G91 still gets the header", "G91\nG1 X1 Y1", WithHeader({"G91", "G1 X1 Y1", "G0 X0 Y0"})},
        {"only G90 missing", "G92 X0 Y0\nG1 X1 Y1", {"G90", "G21", "G92 X0 Y0", "G1 X1 Y1", "G0 X0 Y0"}},
        {"only G92 missing", "G90\nG1 X1 Y1", {"G92 x0 y0 z0", "G90", "G1 X1 Y1", "G0 X0 Y0"}},
        {"CR LF input", "G90\r\nG92\r\nG1 X1 Y1\r\n", {"G90", "G92", "G1 X1 Y1", "G0 X0 Y0"}},
        {"LF input", "G90\nG92\nG1 X1 Y1\n", {"G90", "G92", "G1 X1 Y1", "G0 X0 Y0"}},
        {"CR input", "G90\rG92\rG1 X1 Y1\r", {"G90", "G92", "G1 X1 Y1", "G0 X0 Y0"}},
        {"closing move kept once", "G90\r\nG92\r\nG1 X1 Y1\r\nG0 X0 Y0\r\n", {"G90", "G92", "G1 X1 Y1", "G0 X0 Y0"}},
        {"other closing forms get one appended", "G90\nG92\nG0 X0 Y0\nG00 X0 Y0\ng0 x0 y0",
         {"G90", "G92", "G0 X0 Y0", "G00 X0 Y0", "g0 x0 y0", "G0 X0 Y0"}},
        {"empty file", "", WithHeader({"G0 X0 Y0"})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Normalize(c.input), c.output) << c.name;
}

TEST(NCNormalize, FileIsWrittenWithCrLfAfterEveryLine)
{
    TempFolder dir;
    TempFolder::WriteBytes(dir.File("in.nc"), "G1 X1 Y1\rG0 Z2");
    MC_NCLoader loader(dir.File("TempLoadNC"));
    ASSERT_TRUE(loader.NormalizeNCFile(dir.File("in.nc"), dir.File("out")));
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("out")), "G92 x0 y0 z0\r\nG90\r\nG21\r\nG1 X1 Y1\r\nM5\r\nG0 X0 Y0\r\n");
    EXPECT_FALSE(loader.NormalizeNCFile(dir.File("missing.nc"), dir.File("out2")));
}

TEST(NCScan, FeedAndExtents)
{
    struct Case {
        std::string text;
        bool loadable;
        int speedPos; // slider position for a user's file
        double maxX, minX;
    } cases[] = {
        {"G1 X10 Y10 F1500.5", true, 75, 10, 10},
        {"G1 X10 Y10 F1009", true, 50, 10, 10},
        {"G1 X10 Y10 F1010", true, 51, 10, 10},
        {"G1 X10 Y10 F10", true, 1, 10, 10},
        {"G1 X10 Y10 F4000", true, 200, 10, 10},
        {"G1 X10 Y10 F1234567890", true, 0, 10, 10},
        {"G1 X10 Y10 F.", true, 0, 10, 10},
        {"G1 F600\nG1 X10 Y10 F5000\nG1 X-2 Y1", true, 200, 10, -2},
        {"G1 X10Y5", true, 0, 10, 10},
        {"g1 x 10 y10 f600 (X99)", true, 30, 10, 10}, // read as GRBL reads it, the comment aside
        {"G1 X-5 Y5\nG1 X-1 Y6", false, 0, -1, -5},
        {"G1 X5 Y0", true, 0, 5, 5}, // along an axis
        {"G1 X0 Y-5\nG1 X20 Y0", false, 0, 20, 0},
        {"G1 X-5 Y-5\nG1 X0 Y0", false, 0, 0, -5},
    };
    for (const Case &c : cases) {
        const NCScan scan = NC_ScanLines(NCLines::FromText(c.text));
        EXPECT_EQ(scan.Loadable(), c.loadable) << c.text;
        EXPECT_EQ(NC_SpeedPosFromFeed(scan.feedText), c.speedPos) << c.text;
        EXPECT_DOUBLE_EQ(scan.extents.maxX, c.maxX) << c.text;
        EXPECT_DOUBLE_EQ(scan.extents.minX, c.minX) << c.text;
    }
}

namespace {

// Everything a walk gives, to compare a walk in parts with the one walk.
struct Walked {
    NCLineFault fault;
    Lines lines;
    bool changed = false;
    std::vector<std::string> removed;
    NCScan scan;
};

Walked Walk(const std::string &text, bool normalise, size_t partLines, unsigned threads)
{
    Walked w;
    NCLines lines = NCLines::FromText(text);
    w.fault = NC_PrepareLinesInParts(lines, normalise, w.scan, partLines, threads, &w.changed, &w.removed);
    if (w.fault.kind == NCLineFault::None)
        w.lines = ToVector(lines);
    return w;
}

void ExpectSame(const Walked &got, const Walked &want, const std::string &name)
{
    EXPECT_EQ(got.fault.kind, want.fault.kind) << name;
    EXPECT_EQ(got.fault.line, want.fault.line) << name;
    EXPECT_EQ(got.fault.word, want.fault.word) << name;
    EXPECT_EQ(got.fault.other, want.fault.other) << name;
    if (want.fault.kind != NCLineFault::None)
        return;
    EXPECT_EQ(got.lines, want.lines) << name;
    EXPECT_EQ(got.changed, want.changed) << name;
    EXPECT_EQ(got.removed, want.removed) << name;
    EXPECT_EQ(got.scan.hasX, want.scan.hasX) << name;
    EXPECT_EQ(got.scan.hasY, want.scan.hasY) << name;
    EXPECT_EQ(got.scan.feedText, want.scan.feedText) << name;
    EXPECT_EQ(got.scan.extents.minX, want.scan.extents.minX) << name;
    EXPECT_EQ(got.scan.extents.maxX, want.scan.extents.maxX) << name;
    EXPECT_EQ(got.scan.extents.minY, want.scan.extents.minY) << name;
    EXPECT_EQ(got.scan.extents.maxY, want.scan.extents.maxY) << name;
}

std::string Repeat(const std::string &line, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += line + "\n";
    return out;
}

} // namespace

// The load's one walk must give what the check, the normaliser and the first pass give one after
// the other: the same lines, extents, feed, removed words, and the same first fault. Files are drawn
// from pieces that exercise every rule: case, blanks, comments, Z, exponents, inches, increments,
// structure words, control bytes, the header's and the closing move's own lines, and refusals.
TEST(NCPrepare, OneWalkEqualsTheStepsOneAfterTheOther)
{
    const std::vector<std::string> pieces = {
        "G1 X12.5 Y3 F1500", "g1 x 4 y 5 f600", "G0 X1 Y2 Z-0.5", "G0 Z2", "G1 Z-1 F300", "M3 S500", "  M5",
        "N10 M3", "(a note)", "(x5 y5)", "; G1 X9", "G1 X1 Y1 (X99)", "G90", "G91", "G1 X2 Y-1", "G20", "G21",
        "G92 X0 Y0", "G0 X0 Y0", "G1 X1.5E1 Y2", "%", "O100", "M6", "/G1 X3 Y3", "G1 X3 Y4 F", "T1", "N20",
        "G1 X1\x01 Y1\x7f", "\x18G1 X7 Y7", "G1 X1 Y1 X2", "$H", "G1 X1e9 Y1", "G1 Q5", "G38.2 X1",
        "G2 X5 Y5 I1 J1", "G1 X0 Y0", "", "   ", "G4 P1", "G64 P1 Q2 G1 X5 Y6",
    };
    std::mt19937 rng(2712);
    for (int file = 0; file < 600; ++file) {
        std::string text;
        const int count = 1 + int(rng() % 12);
        for (int i = 0; i < count; ++i) {
            // Refusals are rarer, so most files load.
            std::string piece = pieces[rng() % pieces.size()];
            if ((piece == "$H" || piece == "G1 X1e9 Y1" || piece == "G1 X1 Y1 X2" || piece == "G1 Q5" ||
                 piece == "G38.2 X1") && rng() % 4 != 0)
                piece = "G1 X8 Y8";
            text += piece + (rng() % 2 ? "\r\n" : "\n");
        }
        for (bool normalise : {false, true}) {
            NCLines steps = NCLines::FromText(text), walk = steps;
            bool stepsChanged = false, walkChanged = false;
            std::vector<std::string> stepsRemoved, walkRemoved;
            const NCLineFault expected = NC_CleanAndCheck(steps, &stepsChanged, &stepsRemoved);
            NCScan scan;
            const NCLineFault got = NC_PrepareLines(walk, normalise, scan, &walkChanged, &walkRemoved);
            const std::string name = (normalise ? "normalised: " : "as it is: ") + text;
            EXPECT_EQ(got.kind, expected.kind) << name;
            EXPECT_EQ(got.line, expected.line) << name;
            EXPECT_EQ(got.word, expected.word) << name;
            if (expected.kind != NCLineFault::None)
                continue;
            if (normalise)
                NC_NormalizeLines(steps);
            const NCScan want = NC_ScanLines(steps);
            EXPECT_EQ(ToVector(walk), ToVector(steps)) << name;
            EXPECT_EQ(walkChanged, stepsChanged || normalise) << name;
            EXPECT_EQ(walkRemoved, stepsRemoved) << name;
            EXPECT_EQ(scan.hasX, want.hasX) << name;
            EXPECT_EQ(scan.hasY, want.hasY) << name;
            EXPECT_EQ(scan.feedText, want.feedText) << name;
            EXPECT_EQ(scan.extents.minX, want.extents.minX) << name;
            EXPECT_EQ(scan.extents.maxX, want.extents.maxX) << name;
            EXPECT_EQ(scan.extents.minY, want.extents.minY) << name;
            EXPECT_EQ(scan.extents.maxY, want.extents.maxY) << name;
        }
        // Cut into parts walked side by side, the walk gives the same, the first fault included.
        for (bool normalise : {false, true}) {
            const Walked one = Walk(text, normalise, text.size() + 1, 1);
            for (size_t partLines : {1, 3})
                ExpectSame(Walk(text, normalise, partLines, 3), one, "in parts: " + text);
        }
    }
}

// Parts walked side by side each start as a file starts; what the lines before carry (inches,
// increments and the position increments add to) must still reach every part, and the first fault
// must be the earliest in the file even when a later part is walked first.
TEST(NCPrepare, PartsWalkedSideBySideGiveTheOneWalk)
{
    const std::string cases[] = {
        // Increments carried over part ends, the position before them included.
        "G1 X5 Y5\nG91\n" + Repeat("G1 X1 Y2", 9) + "G90\nG1 X3 Y3\n" + Repeat("G1 Z-1 X2", 3),
        // Increments starting from a position given several parts before.
        "G1 X7 Y9 Z1\n" + Repeat("M3 S100", 7) + "G91\nG1 X1\nG1 Y1\nG1 Z-2 X1\n",
        // Inches carried, then millimetres again.
        "G20\n" + Repeat("G1 X1 Y0.5 F10", 6) + "G21\n" + Repeat("G1 X1 Y1", 4),
        "G91 G20\n" + Repeat("G1 X0.1 Y0.1", 8) + "G92 X0 Y0\nG1 X1 Y1\nG90 G21\nG1 X2 Y2\n",
        // A refusal only the carried increments make (beyond 1000000 mm) on line 4.
        "G91\n" + Repeat("G1 X400000 Y1", 12),
        // Refusals early and late: the earliest is reported, whichever part finishes first.
        "G1 X1 Y1\n$H\n" + Repeat("G1 X2 Y2", 10) + "G1 Q5\n" + Repeat("G1 X2 Y2", 5),
        Repeat("G1 X2 Y2", 11) + "G1 X1 Y1 X2\n" + Repeat("G1 X2 Y2", 3) + "G38.2 X1\n",
        // Arcs whose start a part before gives: one off its circle on line 7, one on it, one by increments.
        "G1 X5 Y5\n" + Repeat("M3 S100", 5) + "G2 X10 Y0 I5 J5\n" + Repeat("G1 X1 Y1", 3),
        "G1 X10 Y0\n" + Repeat("M5", 4) + "G2 X0 Y0 I-5\n" + Repeat("G1 X2 Y2", 3),
        "G91\nG1 X5 Y5\n" + Repeat("M5", 3) + "G2 X5 Y-5 I5\n" + Repeat("G1 X1 Y1", 2),
        // Structure words and control bytes in several parts.
        "%\nO100\n" + Repeat("G1 X3 Y4 F", 4) + "M6\nG1 X1\x01 Y1\n" + Repeat("/G1 X3 Y3", 3) + "%\n",
    };
    for (const std::string &text : cases)
        for (bool normalise : {false, true}) {
            const Walked one = Walk(text, normalise, text.size() + 1, 1);
            for (size_t partLines : {1, 2, 3, 5})
                ExpectSame(Walk(text, normalise, partLines, 3), one,
                           (normalise ? "normalised, parts of " : "as it is, parts of ") +
                               std::to_string(partLines) + ": " + text);
        }

    // A file big enough for the load to cut it by itself: a refusal late in it, and one early.
    std::string big = Repeat("G1 X10.5 Y20.25 F1200", 150000);
    std::string late = big, early = big;
    late.replace(late.size() - 5 * 22, 21, "G1 X10.5 Y20.25 F120E");
    early.replace(22 * 3, 21, "G1 X10.5 Y20.25 X1200");
    for (const std::string *text : {&big, &late, &early}) {
        NCLines lines = NCLines::FromText(*text);
        Walked auto_;
        auto_.fault = NC_PrepareLines(lines, true, auto_.scan, &auto_.changed, &auto_.removed);
        if (auto_.fault.kind == NCLineFault::None)
            auto_.lines = ToVector(lines);
        ExpectSame(auto_, Walk(*text, true, text->size() + 1, 1), "a big file");
    }
    EXPECT_EQ(Walk(late, true, 40000, 4).fault.line, 149996u);
    EXPECT_EQ(Walk(early, true, 40000, 4).fault.line, 4u);
}

// The firmware the gate follows reaches every line, in the steps one after the other, the one walk
// and parts walked side by side: a line number only 0.9 refuses stops a 0.9's walk alone.
TEST(NCPrepare, TheFirmwareReachesEveryPart)
{
    const std::string text = Repeat("G1 X2 Y2", 9) + "N10000000 G1 X3 Y3\n" + Repeat("G1 X2 Y2", 4);
    for (const NCFirmware firmware : {NCFirmware::Grbl11, NCFirmware::Grbl09}) {
        const bool v09 = firmware == NCFirmware::Grbl09;
        SCOPED_TRACE(v09 ? "0.9" : "1.1");
        std::vector<NCLineFault> faults;
        NCLines steps = NCLines::FromText(text);
        faults.push_back(NC_CleanAndCheck(steps, nullptr, nullptr, firmware));
        for (size_t partLines : {text.size() + 1, size_t(1), size_t(4)}) {
            NCLines lines = NCLines::FromText(text);
            NCScan scan;
            faults.push_back(NC_PrepareLinesInParts(lines, true, scan, partLines, 3, nullptr, nullptr, nullptr, firmware));
        }
        for (const NCLineFault &fault : faults) {
            EXPECT_EQ(fault.kind, v09 ? NCLineFault::LineNumber : NCLineFault::None);
            EXPECT_EQ(fault.line, v09 ? 10u : 0u);
            EXPECT_EQ(fault.other, v09 ? "9999999" : "");
        }
    }
}

// The controller's "$I" says what its firmware was built with: mist coolant (M7) only with "M" among
// the options. Without an options line (0.9, no controller) the factory build counts, which has none.
TEST(NCPrepare, WordsTheControllersBuildLeavesOutAreRefused)
{
    const struct {
        const char *answer;
        bool known;
        bool mist;
    } cases[] = {
        {"[VER:1.1h.20190830:]\r\n[OPT:V,15,128]\r\nok\r\n", true, false},
        {"[VER:1.1h.20190830:]\r\n[OPT:VM,15,128]\r\nok\r\n", true, true},
        {"[OPT:M]\r\nok\r\n", true, true},
        {"[0.9j.20160726:]\r\nok\r\n", false, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        std::string options;
        EXPECT_EQ(MC_ParseBuildOptions(c.answer, options), c.known);
        const NCBuild build = NC_BuildOf(c.known, options);
        EXPECT_EQ(build.mist, c.mist);
        for (const bool normalise : {false, true}) {
            NCLines lines = NCLines::FromText("G1 X1 Y1\nM8\nM7\nM9\n");
            NCScan scan;
            const NCLineFault fault = NC_PrepareLines(lines, normalise, scan, nullptr, nullptr, nullptr,
                                                      NCFirmware::Grbl11, build);
            EXPECT_EQ(fault.kind, c.mist ? NCLineFault::None : NCLineFault::Unsupported);
            EXPECT_EQ(fault.line, c.mist ? 0u : 3u);
            EXPECT_EQ(fault.word, c.mist ? "" : "M7");
        }
    }
}

TEST(NCPixelSizeList, FollowsTheStepsPerMm)
{
    EXPECT_EQ(NC_PixelSizeList(40).size(), 7u);
    EXPECT_EQ(NC_PixelSizeList(80)[1], "0.0625");
    EXPECT_EQ(NC_PixelSizeList(100).size(), 14u);
    EXPECT_EQ(NC_PixelSizeList(53.3).front(), "0.075");
    EXPECT_EQ(NC_PixelSizeList(55).front(), "0.06");
    EXPECT_EQ(NC_PixelSizeList(50), NC_PixelSizeList(0));
}

class NCLoaderRoutes : public testing::Test {
protected:
    TempFolder dir;
    MC_NCLoader loader{dir.File("TempLoadNC")};

    std::string Write(const std::string &name, const std::string &text)
    {
        TempFolder::WriteBytes(dir.File(name), text);
        return dir.File(name);
    }
    std::string Working() { return TempFolder::ReadBytes(loader.WorkingFile()); }
};

TEST_F(NCLoaderRoutes, UserFileIsNormalisedAndGivesTheSpeed)
{
    ASSERT_EQ(loader.OpenNCFile(Write("a.NC", "G1 X20 Y10 Z-1 F1500\n")), MC_NCLoader::Result::Loaded);
    EXPECT_EQ(loader.SpeedPos(), 75);
    EXPECT_EQ(Working(), "G92 x0 y0 z0\r\nG90\r\nG21\r\nM3\r\nG1 X20 Y10 F1500\r\nG0 X0 Y0\r\n");
    EXPECT_EQ(loader.Lines()->size(), 6u);
    EXPECT_DOUBLE_EQ(loader.Extents().maxX, 20);
    EXPECT_DOUBLE_EQ(loader.Extents().maxY, 10);
    EXPECT_DOUBLE_EQ(loader.Extents().minX, 0);
}

TEST_F(NCLoaderRoutes, LibraryFileIsNormalisedWithoutSpeed)
{
    ASSERT_EQ(loader.LoadNCFile(Write("b.nc", "G1 X20 Y10 F1500\n")), MC_NCLoader::Result::Loaded);
    EXPECT_EQ(loader.SpeedPos(), 0);
    EXPECT_EQ(loader.Lines()->size(), 5u);
}

TEST_F(NCLoaderRoutes, GeneratedTextAndLncAreLoadedAsWritten)
{
    ASSERT_EQ(loader.LoadGCodeText("G1 X3 Y4 F1500\n"), MC_NCLoader::Result::Loaded);
    EXPECT_EQ(Working(), "G1 X3 Y4 F1500\n");
    EXPECT_EQ(loader.SpeedPos(), 0);

    EXPECT_EQ(loader.LoadNCFile(Write("c.LNC", "x")), MC_NCLoader::Result::Failed) << "no reader yet";
    loader.ReadLnc = [](const std::string &, std::string &gcode) {
        gcode = "M3\nG1 X7 Y8 F600";
        return true;
    };
    ASSERT_EQ(loader.LoadNCFile(dir.File("c.LNC")), MC_NCLoader::Result::Loaded);
    EXPECT_EQ(loader.Lines()->size(), 2u);
    EXPECT_EQ(loader.SpeedPos(), 0);
    EXPECT_FALSE(std::filesystem::exists(loader.WorkingFile()));
}

TEST_F(NCLoaderRoutes, DxfGoesThroughItsOwnFileAndIsNormalised)
{
    EXPECT_EQ(loader.OpenNCFile(Write("d.dxf", "0\nEOF\n")), MC_NCLoader::Result::Failed);
    loader.DxfToGCode = [](const std::string &, NCLines &gcode, std::string &, const std::atomic<bool> *) {
        gcode.Append("M5");
        gcode.Append("G0 X1 Y1");
        gcode.Append("M3");
        gcode.Append("G1 X30 Y15 F1500");
        return true;
    };
    ASSERT_EQ(loader.OpenNCFile(dir.File("d.dxf")), MC_NCLoader::Result::Loaded);
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("lijdjkskkst.txt")), "M5\r\nG0 X1 Y1\r\nM3\r\nG1 X30 Y15 F1500\r\n");
    EXPECT_EQ(loader.Lines()->size(), 8u);
    EXPECT_EQ(loader.SpeedPos(), 75);
}

TEST_F(NCLoaderRoutes, RefusalKeepsThePreviousFile)
{
    ASSERT_EQ(loader.OpenNCFile(Write("good.nc", "G1 X20 Y10 F1500\n")), MC_NCLoader::Result::Loaded);
    const auto before = loader.Lines();
    EXPECT_EQ(loader.OpenNCFile(Write("neg.nc", "G1 X-5 Y5 F3000\n")), MC_NCLoader::Result::Outside);
    EXPECT_EQ(loader.OpenNCFile(Write("none.nc", "m3 (x5 y5)\n")), MC_NCLoader::Result::Empty);
    EXPECT_EQ(loader.OpenNCFile(dir.File("missing.nc")), MC_NCLoader::Result::Failed);
    EXPECT_EQ(loader.Lines(), before);
    EXPECT_DOUBLE_EQ(loader.Extents().maxX, 20);
    EXPECT_EQ(loader.SpeedPos(), 75);
}

TEST_F(NCLoaderRoutes, EveryRouteIsRefusedWhileLocked)
{
    const std::string file = Write("e.nc", "G1 X20 Y10\n");
    loader.ReadLnc = [](const std::string &, std::string &gcode) {
        gcode = "G1 X1 Y1";
        return true;
    };
    loader.SetLocked(true);
    EXPECT_EQ(loader.OpenNCFile(file), MC_NCLoader::Result::Busy);
    EXPECT_EQ(loader.LoadNCFile(file), MC_NCLoader::Result::Busy);
    EXPECT_EQ(loader.LoadLncFile(Write("f.lnc", "")), MC_NCLoader::Result::Busy);
    EXPECT_EQ(loader.LoadGCodeText("G1 X1 Y1"), MC_NCLoader::Result::Busy);
    EXPECT_FALSE(std::filesystem::exists(loader.WorkingFile()));
    loader.SetLocked(false);
    EXPECT_EQ(loader.OpenNCFile(file), MC_NCLoader::Result::Loaded);
}

// Each hostile line is either loaded clean or refused with its line number; the refusal keeps the
// loaded file.
TEST_F(NCLoaderRoutes, HostileLinesAreCleanedOrRefusedWithTheirLineNumber)
{
    const std::string good = "G1 X20 Y10 F1500\n";
    const std::string longComment = "(" + std::string(110, 's') + ")";
    const std::string tooLong = "G1 X1" + std::string(120, ' ') + "Y1";
    const std::string longNote = "G1 X1 Y1 (" + std::string(170, 'c') + ")";
    std::string packed = "G1";  // 114 bytes: the link takes it, the controller's line buffer does not
    for (int i = 0; i < 8; ++i)
        packed += "X1.2345Y1.2345";
    struct Case {
        const char *name;
        std::string line;  // the file's second line
        NCLineFault::Kind kind;
        std::string word;
        std::string loaded;  // the line as loaded when it is not refused
    } cases[] = {
        {"NUL and reset byte", std::string("G1 X5\0 Y6\x18", 11), NCLineFault::None, "", "G1 X5 Y6"},
        {"high bytes", "G1 X5 Y6 (\xE2\x80\x94 note)", NCLineFault::None, "", "G1 X5 Y6 ( note)"},
        {"exponent overflows", "G1 X1e999 Y2", NCLineFault::NotFinite, "X1e999", ""},
        {"nan", "G1 Xnan Y2", NCLineFault::Unreadable, "X", ""},
        {"inf", "G1 X5 Y-inf", NCLineFault::Unreadable, "Y-", ""},
        {"beyond the machine", "G0 X1000000.5 Y2", NCLineFault::OutOfRange, "X1000000.5", ""},
        {"a big line number is fine", "N2000000 G1 X5 Y6", NCLineFault::None, "", "N2000000 G1 X5 Y6"},
        {"over-long move", tooLong, NCLineFault::TooLong, "", ""},
        {"too much for the controller", packed, NCLineFault::TooLongForController, "", ""},
        {"long comment alone", longComment, NCLineFault::None, "", longComment},
        {"long comment after a move", longNote, NCLineFault::None, "", longNote},
        {"comment holding F and X", "(F99999 X99999)", NCLineFault::None, "", "(F99999 X99999)"},
        {"F word then a comment", "G1 X5 Y6 F300 (fast)", NCLineFault::None, "", "G1 X5 Y6 F300 (fast)"},
    };
    ASSERT_EQ(loader.OpenNCFile(Write("good.nc", good)), MC_NCLoader::Result::Loaded);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = loader.Lines();
        const MC_NCLoader::Result result = loader.OpenNCFile(Write("h.nc", "G21\n" + c.line + "\nG1 X20 Y10\n"));
        if (c.kind != NCLineFault::None) {
            EXPECT_EQ(result, MC_NCLoader::Result::Failed);
            EXPECT_EQ(loader.Fault().kind, c.kind);
            EXPECT_EQ(loader.Fault().line, 2u);
            EXPECT_EQ(loader.Fault().word, c.word);
            EXPECT_EQ(loader.ErrorText().rfind("Line 2 cannot be sent: ", 0), 0u) << loader.ErrorText();
            EXPECT_EQ(loader.Lines(), before);
            continue;
        }
        ASSERT_EQ(result, MC_NCLoader::Result::Loaded);
        EXPECT_EQ(loader.Fault().kind, NCLineFault::None);
        const Lines lines = ToVector(*loader.Lines());
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.loaded), lines.end()) << testing::PrintToString(lines);
        const std::string working = Working();
        EXPECT_EQ(std::count_if(working.begin(), working.end(),
                                [](char ch) { return (ch < 0x20 && ch != '\r' && ch != '\n' && ch != '\t') || ch & 0x80; }),
                  0);
        // The comment's numbers neither feed the speed nor stretch the drawing.
        EXPECT_DOUBLE_EQ(loader.Extents().maxX, 20);
        EXPECT_EQ(loader.SpeedPos(), c.line.find("F300") != std::string::npos ? 15 : 0);
    }
}

TEST(NCFeedWord, OnlyAnFOutsideCommentsFollowedByANumber)
{
    struct Case {
        const char *line;
        size_t at;
    } cases[] = {
        {"G1 X5 F300", 6},     {"G1F300X5", 2},          {"(F300) G1 X5", std::string::npos},
        {"G1 X5 ;F300", std::string::npos}, {"G1 X5 (Fast) F.5", 13}, {"G1 FX", std::string::npos},
        {"f 300", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NC_FindFeedWord(c.line), c.at) << c.line;
}

// The word reader's short cut for plain decimals gives the very value of a full parse.
TEST(NCLines, WordValueReadsLikeAFullParse)
{
    std::vector<std::string> texts = {"5", "-0", "-0.0", "12.", ".5", "-.25", "007.100", "10Y5", "1e3", "1E-2",
                                      "123456789012345", "1234567890123456", "0.1234567890123456", "-", ".",
                                      "", "+5", "x", "1.2.3", "nan", "99999999999999999999", "2.5(", "3;"};
    std::uint32_t seed = 11;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int whole = int(seed % 2000000) - 1000000;
        seed = seed * 1664525u + 1013904223u;
        char text[48];
        std::snprintf(text, sizeof text, "%d.%0*u", whole, int(1 + seed % 6), seed % 1000000);
        texts.emplace_back(text);
    }
    for (const std::string &t : texts) {
        const std::string line = "X" + t + " Y1";
        const double fast = NC_WordValue(line, 0);
        const double full = XF_ToFloat(t.substr(0, t.find(' ')), 0.0);
        ASSERT_EQ(std::memcmp(&fast, &full, sizeof fast), 0) << t << ": " << fast << " vs " << full;
    }
}

// A file the way a CAD post-processor writes it: padded numbers, lower case, a long comment, a
// program number, "%" marks, a tool change and a path-blending header. It loads whole, drawn where
// GRBL would move, with the structure words gone.
TEST_F(NCLoaderRoutes, GeneratorOutputLoadsAsGrblReadsIt)
{
    const std::string text = "%\n"
                             "(Created from file: /home/user/drawings/" + std::string(133, 'p') + ".dxf)\n"
                             "O1000 (program number)\n"
                             "G64 (Default cutting) G17 (XY plane) G40 (Cancel radius comp.) G49 (Cancel length comp.)\n"
                             "G21 (Units in millimeters) G90 (Absolute programming)\n"
                             "M6\n"
                             "G0 X   4.168 Y  70.000\n"
                             "M3 S1000\n"
                             "/G1 X10 Y10\n"
                             "g1 x  20.5 y 5 f 400\n"
                             "G1 X2.5e1 Y1E-05\n"
                             "G2 X  35.000 Y   0.000 I   5.000 J   5.000\n"
                             "M5\n"
                             "%\n";
    ASSERT_EQ(std::string_view(text).substr(2, text.find('\n', 2) - 2).size(), 178u);
    ASSERT_EQ(loader.OpenNCFile(Write("cad.ngc", text)), MC_NCLoader::Result::Loaded) << loader.ErrorText();
    const Lines lines = ToVector(*loader.Lines());
    for (const char *expected : {"G17 G40 G49", "G0 X4.168 Y70.000", "G1 X10 Y10", "G1 X20.5 Y5 F400", "G1 X25 Y0.00001",
                                 "G2 X35.000 Y0.000 I5.000 J5.000", "M3 S1000"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    for (const char *gone : {"%", "O1000 (program number)", "M6"})
        EXPECT_EQ(std::find(lines.begin(), lines.end(), gone), lines.end()) << gone;
    EXPECT_NE(lines.front().find("G92"), std::string::npos);
    EXPECT_DOUBLE_EQ(loader.Extents().maxX, 35);
    EXPECT_DOUBLE_EQ(loader.Extents().maxY, 70);
    EXPECT_EQ(loader.SpeedPos(), 400 / 20);
    // The exponent is written out in the working file too: preview, stream and export read one value.
    EXPECT_NE(Working().find("G1 X25 Y0.00001\r\n"), std::string::npos);
    EXPECT_EQ(Working().find("e-05"), std::string::npos);
}

// Inches and increments load as the absolute millimetres of the same drawing, arcs included.
TEST_F(NCLoaderRoutes, RelativeAndInchFilesLoadLikeTheirAbsoluteMillimetreTwins)
{
    const std::string absolute = "G0 X12.7 Y12.7\nM3 S500\nG1 X38.1 Y12.7 F254\nG2 X50.8 Y25.4 I0 J12.7\n"
                                 "G3 X38.1 Y38.1 I-12.7 J0\nG1 X12.7 Y12.7 Z-1\nM5\n";
    const std::pair<const char *, std::string> twins[] = {
        {"relative", "G91 (Incremental programming)\nG0 X12.7 Y12.7\nM3 S500\nG1 X25.4 Y0 F254\n"
                     "G2 X12.7 Y12.7 I0 J12.7\nG3 X-12.7 Y12.7 I-12.7 J0\nG1 X-25.4 Y-25.4 Z-1\nM5\n"},
        {"inches", "G20\nG0 X0.5 Y0.5\nM3 S500\nG1 X1.5 Y0.5 F10\nG2 X2 Y1 I0 J0.5\nG3 X1.5 Y1.5 I-0.5 J0\n"
                   "G1 X0.5 Y0.5 Z-0.03937\nM5\n"},
        {"relative inches", "G20 G91\nG0 X0.5 Y0.5\nM3 S500\nG1 X1 Y0 F10\nG2 X0.5 Y0.5 I0 J0.5\n"
                            "G3 X-0.5 Y0.5 I-0.5 J0\nG1 X-1 Y-1 Z-0.03937\nM5\n"},
    };
    ASSERT_EQ(loader.LoadNCFile(Write("abs.nc", absolute)), MC_NCLoader::Result::Loaded);
    const Lines expected = ToVector(*loader.Lines());
    ASSERT_EQ(expected, WithHeader({"G0 X12.7 Y12.7", "M3 S500", "G1 X38.1 Y12.7 F254", "G2 X50.8 Y25.4 I0 J12.7",
                                    "G3 X38.1 Y38.1 I-12.7 J0", "M3", "G1 X12.7 Y12.7 ", "M5", "G0 X0 Y0"}));
    const std::string expectedFile = Working();
    for (const auto &[name, text] : twins) {
        SCOPED_TRACE(name);
        ASSERT_EQ(loader.LoadNCFile(Write("twin.nc", text)), MC_NCLoader::Result::Loaded) << loader.ErrorText();
        EXPECT_EQ(ToVector(*loader.Lines()), expected);
        EXPECT_EQ(Working(), expectedFile);
        EXPECT_DOUBLE_EQ(loader.Extents().maxX, 50.8);
    }
}

// Only a file with nothing to draw is "empty"; one drawn left of or below the origin is refused as
// lying outside, with its extents.
TEST_F(NCLoaderRoutes, ARefusalSaysWhy)
{
    EXPECT_EQ(loader.OpenNCFile(Write("none.nc", "M3\nM5\n(X10 Y10)\n")), MC_NCLoader::Result::Empty);
    EXPECT_EQ(loader.OpenNCFile(Write("left.nc", "G1 X-20 Y5\nG1 X-2 Y10\n")), MC_NCLoader::Result::Outside);
    EXPECT_DOUBLE_EQ(loader.RefusedExtents().minX, -20);
    EXPECT_DOUBLE_EQ(loader.RefusedExtents().maxX, -2) << "the drawing's own, not the closing move's origin";
    EXPECT_DOUBLE_EQ(loader.RefusedExtents().minY, 5);
    EXPECT_DOUBLE_EQ(loader.RefusedExtents().maxY, 10);
    EXPECT_EQ(loader.OpenNCFile(Write("bad.nc", "G1 X5 Y5\nM3 M5\n")), MC_NCLoader::Result::Failed);
    EXPECT_EQ(loader.ErrorText(), "Line 2 cannot be sent: M3 and M5 cannot stand on one line.");
    EXPECT_EQ(loader.OpenNCFile(Write("home.nc", "$H\nG1 X5 Y5\n")), MC_NCLoader::Result::Failed);
    EXPECT_EQ(loader.ErrorText(), "Line 1 cannot be sent: $H is a controller command, not G-code.");
}

// Lines GRBL would refuse for what their words mean, and modes no job runs in, are refused at load
// with the line and the reason; a number out of range is named with its unit.
TEST_F(NCLoaderRoutes, LinesRefusedForTheirMeaningOrModeAreNamed)
{
    const std::string x = "Line 2 cannot be sent: ";
    const std::pair<const char *, std::string> cases[] = {
        {"M3 S-5", x + "S-5 cannot be negative."},
        {"G1 X1 R5", x + "no command of the line uses R5."},
        {"G2 X5 Y5", x + "the arc G2 has neither a radius R nor an offset I or J."},
        {"N99999999", x + "the line number N99999999 lies beyond 10000000."},
        // Each mode names only itself.
        {"G18 G1 X2 Y2", x + "G18 would leave the XY plane every job runs in."},
        {"G19", x + "G19 would leave the XY plane every job runs in."},
        {"G55", x + "G55 would leave the work coordinates G54 every job runs in."},
        {"G59 G1 X2", x + "G59 would leave the work coordinates G54 every job runs in."},
        {"G93 G1 X2 F1", x + "G93 would leave the feed per minute every job runs in."},
        {"G1 X5 F1e9", x + "F1e9 lies beyond 1000000 mm/min."},
        {"G1 X1e7", x + "X1e7 lies beyond 1000000 mm."},
        {"S2e6", x + "S2e6 lies beyond 1000000."},
        {"T300", x + "the tool number T300 lies beyond 255."},
        {"G10 L2 P7 X0", x + "the controller has no coordinate system P7 for G10 (P0 to P6)."},
        // Arcs from where the line before left the tool, X5 Y5.
        {"G2 X15 Y5 R4", x + "the radius R4 is too small for the arc's chord of 10 mm."},
        {"G2 X5 Y5 R3", x + "an arc given by the radius R3 cannot end where it starts."},
        {"G2 X10 Y0 I5 J5", x + "the arc's end X10 Y0 lies 2.929 mm off the circle through its start."},
        {"G0 X900000.123 Y0\nG2 X900010.123 Y0 I5",
         "Line 3 cannot be sent: the arc lies too far from the origin (X900010.123) for the controller to check it."},
    };
    for (const auto &[line, text] : cases) {
        EXPECT_EQ(loader.OpenNCFile(Write("bad.nc", std::string("G1 X5 Y5\n") + line + "\n")), MC_NCLoader::Result::Failed)
            << line;
        EXPECT_EQ(loader.ErrorText(), text);
    }
}

// A user's file faster than the speed slider reaches is cut to its maximum, and the loader says by
// how much; a library file's feed moves nothing and is never reported.
TEST_F(NCLoaderRoutes, AFeedBeyondTheSliderIsReported)
{
    const struct {
        const char *feed;
        bool user;
        int speedPos;
        long cut;
    } cases[] = {
        {"F5000", true, 200, 5000},
        {"F4009", true, 200, 0},
        {"F4010", true, 200, 4010},
        {"F600", true, 30, 0},
        {"F5000", false, 0, 0},
    };
    for (const auto &c : cases) {
        const std::string file = Write("f.nc", std::string("G1 X10 Y10 ") + c.feed + "\n");
        ASSERT_EQ(c.user ? loader.OpenNCFile(file) : loader.LoadNCFile(file), MC_NCLoader::Result::Loaded);
        EXPECT_EQ(loader.SpeedPos(), c.speedPos) << c.feed;
        EXPECT_EQ(loader.CutFeed(), c.cut) << c.feed;
    }
}

// A load told to stop gives up before it writes anything: the loaded lines and the working file stay
// as they were. A stop flag that stays clear changes nothing in the outcome.
TEST_F(NCLoaderRoutes, AStoppedLoadLeavesTheLoadedFileAsItWas)
{
    std::string dxf = "0\nSECTION\n2\nENTITIES\n";
    std::string nc;
    for (int i = 0; i < 5000; ++i) {
        const std::string x = std::to_string(1 + i % 100), y = std::to_string(1 + i / 100);
        dxf += "0\nLINE\n8\n0\n10\n" + x + "\n20\n" + y + "\n11\n" + x + ".5\n21\n" + y + ".5\n";
        nc += "G1 X" + x + " Y" + y + "\n";
    }
    dxf += "0\nENDSEC\n0\nEOF\n";
    loader.DxfToGCode = NC_DxfToGCode;
    const struct {
        const char *route;
        std::function<MC_NCLoader::Result(MC_NCLoader &)> run;
    } cases[] = {
        {"drawing", [&](MC_NCLoader &l) { return l.OpenNCFile(Write("big.dxf", dxf)); }},
        {"file", [&](MC_NCLoader &l) { return l.OpenNCFile(Write("big.nc", nc)); }},
        {"text", [&](MC_NCLoader &l) { return l.LoadGCodeText(nc); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        ASSERT_EQ(loader.LoadGCodeText("G1 X5 Y5\n"), MC_NCLoader::Result::Loaded);
        const std::shared_ptr<const NCLines> before = loader.Lines();
        const std::string working = Working();

        std::atomic<bool> stop{true};
        loader.Stop = &stop;
        EXPECT_EQ(c.run(loader), MC_NCLoader::Result::Stopped);
        EXPECT_EQ(loader.Lines(), before);
        EXPECT_EQ(Working(), working);
        EXPECT_DOUBLE_EQ(loader.Extents().maxX, 5);

        stop = false;
        ASSERT_EQ(c.run(loader), MC_NCLoader::Result::Loaded);
        const std::string withFlag = loader.Lines()->ToText(), fileWithFlag = Working();
        loader.Stop = nullptr;
        ASSERT_EQ(c.run(loader), MC_NCLoader::Result::Loaded);
        EXPECT_EQ(loader.Lines()->ToText(), withFlag);
        EXPECT_EQ(Working(), fileWithFlag);
    }
}

// The converter stops within a few thousand entities of being told, without an error for the user.
TEST(NCDxfToGCode, StopsEarlyWhenTold)
{
    TempFolder dir;
    std::string dxf = "0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < 20000; ++i)
        dxf += "0\nLINE\n8\n0\n10\n" + std::to_string(i) + "\n20\n1\n11\n" + std::to_string(i) + ".5\n21\n2\n";
    dxf += "0\nENDSEC\n0\nEOF\n";
    TempFolder::WriteBytes(dir.File("big.dxf"), dxf);
    std::atomic<bool> stop{true};
    NCLines gcode;
    std::string error;
    EXPECT_FALSE(NC_DxfToGCode(dir.File("big.dxf"), gcode, error, &stop));
    EXPECT_EQ(error, "");
    EXPECT_EQ(gcode.size(), 0u);
}
