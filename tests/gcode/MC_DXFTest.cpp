/*
 * GoogleTest checks of the DXF reader MC_DXF and of NC_DxfToGCode, which turns a drawing into
 * G-code lines. Each case builds a small drawing as text, writes it into a temporary folder and
 * reads it back, either into an MC_LineDraw store to compare raw paths or all the way to G-code.
 * Dxf, Items and WithBlocks put one group code or value on each line, and DxfRig owns the folder
 * and keeps the last error text. The cases cover entity geometry, polyline closing, blocks and
 * inserts, damaged, oversized and out-of-range drawings with their messages, and locale
 * independence. They also compare what is burned against exact geometry and against the reading
 * made by an external script run with python3.
 */
#include "MC_DXF.h"
#include "NCLoader.h"

#include "TempFolder.h"

#include "PolylinePaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

using Lines = std::vector<std::string>;

// A DXF text from blank-separated items, one item a line: "0 LINE 10 5 ..." inside an ENTITIES
// section, closed by "0 EOF".
std::string Dxf(const std::string &entities, const std::string &eol = "\n")
{
    // Splitting on whitespace means no item can hold a blank or be empty; fixtures that need those
    // use Items instead.
    std::istringstream in("0 SECTION 2 ENTITIES " + entities + " 0 ENDSEC 0 EOF");
    std::string item, text;
    // Each item gets the chosen line end, so the same drawing can be written with "\n", "\r\n" or
    // a bare "\r".
    while (in >> item)
        text += item + eol;
    return text;
}

// Items as they stand, one a line (for fixtures that are not whole files or hold empty lines).
std::string Items(const Lines &items)
{
    // Every item, an empty one too, becomes its own "\n"-ended line, so an empty value still takes
    // up a line.
    std::string text;
    for (const std::string &item : items)
        text += item + "\n";
    return text;
}

// Holds the temporary folder for a test and the error text of its last Load; the helpers write the
// drawing each time before reading it.
struct DxfRig {
    // The default name means each call overwrites the same file; callers that need a second file
    // pass their own name.
    std::string Write(const std::string &text, const std::string &name = "d.dxf")
    {
        TempFolder::WriteBytes(dir.File(name), text);
        return dir.File(name);
    }
    // Uses a fresh reader for each load and copies its error text, so the text outlives the
    // reader.
    bool Load(const std::string &text, MC_LineDraw &store)
    {
        MC_DXF dxf;
        const bool ok = dxf.Load(Write(text), store);
        error = dxf.ErrorText();
        return ok;
    }
    // Expects the load to succeed, reporting the reader's error if it does not, and returns the
    // store's paths as coordinate pairs.
    std::vector<Path> Raw(const std::string &text)
    {
        MC_LineDraw store;
        EXPECT_TRUE(Load(text, store)) << error;
        return Paths(store.Raw());
    }
    // Runs the whole conversion route and copies the NCLines into strings so they can be compared
    // with string tables.
    Lines GCode(const std::string &text)
    {
        NCLines gcode;
        std::string why;
        EXPECT_TRUE(NC_DxfToGCode(Write(text), gcode, why)) << why;
        Lines out;
        for (size_t i = 0; i < gcode.size(); ++i)
            out.emplace_back(gcode[i]);
        return out;
    }

    TempFolder dir;
    std::string error;
};

// rfind with position 0 only matches at the start, so this counts the lines that begin with
// prefix.
size_t Count(const Lines &lines, const std::string &prefix)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

} // namespace

// Output is moved so the drawing's smallest X and Y become 0: the LINE from (5, 5) to (15, 5)
// burns from X0 to X10. With no 11/21 pair the end stays at (0, 0). The LWPOLYLINE (1, 1), (4, 1),
// (4, 3) becomes (0, 0), (3, 0), (3, 2).
TEST(MC_DXF, EntitiesGiveTheirGCode)
{
    DxfRig rig;
    struct Case {
        const char *name;
        std::string entities;
        Lines gcode;
    } cases[] = {
        {"LINE", "0 LINE 8 0 10 5 20 5 11 15 21 5",
         {"M5", "G0 X0.0000 Y0.0000", "M3", "G1 X10.0000 Y0.0000", "M5"}},
        {"LINE without an end runs to (0, 0)", "0 LINE 10 5 20 5",
         {"M5", "G0 X0.0000 Y0.0000", "M3", "G1 X5.0000 Y5.0000", "M5"}},
        {"light-weight polyline", "0 LWPOLYLINE 90 3 70 0 10 1 20 1 10 4 20 1 10 4 20 3",
         {"M5", "G0 X0.0000 Y0.0000", "M3", "G1 X3.0000 Y0.0000", "G1 X3.0000 Y2.0000", "M5"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rig.GCode(Dxf(c.entities)), c.gcode) << c.name;

    // An ARC from 350 to 10 degrees crosses 0: 35 steps of 0.01 rad and its exact end.
    const Lines arc = rig.GCode(Dxf("0 ARC 10 20 20 20 40 10 50 350 51 10"));
    // 39 lines are M5, G0, M3, 35 G1 lines and the closing M5.
    ASSERT_EQ(arc.size(), 39u);
    EXPECT_EQ(arc[1], "G0 X0.0000 Y0.0000");
    EXPECT_EQ(Count(arc, "G1 "), 35u);
    // Centre (20, 20) and radius 10, so both ends have X 20 + 10 cos 10° and the Y values differ
    // by 2 * 10 * sin 10° = 3.4730. After the move to the origin, the end is (0, 3.4730).
    EXPECT_EQ(arc[37], "G1 X0.0000 Y3.4730");
    EXPECT_EQ(arc[38], "M5");
}

TEST(MC_DXF, CurvesReachTheStore)
{
    DxfRig rig;
    {
        // A circle is a full turn from angle 0, closed on its first point.
        const std::vector<Path> raw = rig.Raw(Dxf("0 CIRCLE 10 10 20 10 40 5"));
        ASSERT_EQ(raw.size(), 1u);
        // Centre (10, 10) and radius 5: the first point is at angle 0, which is (15, 10), and the
        // last point repeats it.
        EXPECT_EQ(raw[0].size(), 630u);
        EXPECT_EQ(raw[0].front(), std::make_pair(15.0, 10.0));
        EXPECT_EQ(raw[0].back(), raw[0].front());
    }
    {
        // An ELLIPSE without 41/42 runs from 0 to 2.0 radians; major axis along -Y.
        const std::vector<Path> raw = rig.Raw(Dxf("0 ELLIPSE 10 1 20 1 11 0 21 -10 40 0.5"));
        ASSERT_EQ(raw.size(), 1u);
        // At parameter 0 the point is the centre plus the major axis, (1, 1) + (0, -10). The minor
        // axis is the major turned a quarter counter-clockwise and scaled by 0.5, which is (5, 0);
        // this gives the expected end at parameter 2.0.
        EXPECT_EQ(raw[0].front(), std::make_pair(1.0, -9.0));
        EXPECT_NEAR(raw[0].back().first, 1 + 5 * std::sin(2.0), 1e-12);
        EXPECT_NEAR(raw[0].back().second, 1 - 10 * std::cos(2.0), 1e-12);
    }
    {
        // A SPLINE hands its degree, knots and control points on as they stand.
        MC_LineDraw direct;
        // The same spline added directly: the DXF one must equal it, so 70/71/72/73 give flags,
        // degree and counts, each 40 adds a knot, and the 30 values are dropped.
        direct.AddSpline(3, {0, 0, 0, 0, 1, 1, 1, 1}, {{0, 0}, {1, 2}, {3, 2}, {4, 0}});
        EXPECT_EQ(rig.Raw(Dxf("0 SPLINE 8 0 70 8 71 3 72 8 73 4 40 0 40 0 40 0 40 0 40 1 40 1 40 1 40 1 "
                              "10 0 20 0 30 0 10 1 20 2 30 0 10 3 20 2 30 0 10 4 20 0 30 0")),
                  Paths(direct.Raw()));
    }
}

// Closed polylines get their closing edge from the closed bit of their own flags, whatever their
// shape; a vertex at the origin is a vertex; a classic POLYLINE's own point is a placeholder.
TEST(MC_DXF, PolylineClosing)
{
    // The rectangle's vertices are (10, 10), (30, 10), (30, 20), (10, 20). A closed path repeats
    // its first point at its end.
    DxfRig rig;
    const std::string rect = "10 10 20 10 10 30 20 10 10 30 20 20 10 10 20 20";
    struct Case {
        const char *name;
        std::string entities;
        Path path;
    } cases[] = {
        {"rectangle, closed bit", "0 LWPOLYLINE 70 1 " + rect, {{10, 10}, {30, 10}, {30, 20}, {10, 20}, {10, 10}}},
        {"rectangle, flags 0", "0 LWPOLYLINE 70 0 " + rect, {{10, 10}, {30, 10}, {30, 20}, {10, 20}}},
        {"rectangle, no flags", "0 LWPOLYLINE " + rect, {{10, 10}, {30, 10}, {30, 20}, {10, 20}}},
        {"flag 128 is not closed", "0 LWPOLYLINE 70 128 " + rect, {{10, 10}, {30, 10}, {30, 20}, {10, 20}}},
        {"closed pentagon", "0 LWPOLYLINE 70 1 10 0 20 1 10 2 20 0 10 3 20 2 10 1 20 3 10 -1 20 2",
         {{0, 1}, {2, 0}, {3, 2}, {1, 3}, {-1, 2}, {0, 1}}},
        {"closed shape without a shared X or Y", "0 LWPOLYLINE 70 1 10 0 20 1 10 2 20 0 10 3 20 2 10 1 20 3",
         {{0, 1}, {2, 0}, {3, 2}, {1, 3}, {0, 1}}},
        {"corner at the origin", "0 LWPOLYLINE 70 1 10 0 20 0 10 20 20 0 10 20 20 10 10 0 20 10",
         {{0, 0}, {20, 0}, {20, 10}, {0, 10}, {0, 0}}},
        {"two vertices are not drawn back", "0 LWPOLYLINE 70 1 10 1 20 1 10 5 20 1", {{1, 1}, {5, 1}}},
        {"POLYLINE with VERTEX records",
         "0 POLYLINE 8 0 66 1 10 0 20 0 30 0 70 1 0 VERTEX 8 0 10 0 20 0 70 0 0 VERTEX 10 20 20 0 70 0 "
         "0 VERTEX 10 20 20 10 70 0 0 VERTEX 10 0 20 10 70 0 0 SEQEND 8 0",
         {{0, 0}, {20, 0}, {20, 10}, {0, 10}, {0, 0}}},
        {"POLYLINE, open", "0 POLYLINE 66 1 10 7 20 7 0 VERTEX 10 1 20 1 0 VERTEX 10 2 20 2 0 SEQEND",
         {{1, 1}, {2, 2}}},
    };
    // Each drawing holds one polyline and must come back as exactly one path.
    for (const Case &c : cases) {
        const std::vector<Path> raw = rig.Raw(Dxf(c.entities));
        ASSERT_EQ(raw.size(), 1u) << c.name;
        EXPECT_EQ(raw[0], c.path) << c.name;
    }
    // A closed polyline with one vertex yields no path at all.
    EXPECT_TRUE(rig.Raw(Dxf("0 LWPOLYLINE 70 1 10 4 20 4")).empty()) << "one vertex";
}

// Damaged files: each load must end (a hang fails the child, not the suite) and keep what it could.
TEST(MC_DXF, DamagedFilesEndAndKeepWhatTheyCan)
{
    // Appended after a damaged entity, this LINE shows whether reading goes on past it.
    const std::string line = " 0 LINE 10 1 20 1 11 5 21 5";
    const Path kLine = {{1, 1}, {5, 5}};
    struct Case {
        const char *name;
        std::string text;
        bool loads;
        std::vector<Path> raw; // unless maxPoints is set
        // When set, only the point count is bounded, for results whose exact points are not
        // pinned.
        size_t maxPoints = 0;
    } cases[] = {
        {"empty file", "", false, {}},
        {"no EOF", Items({"0", "SECTION", "2", "ENTITIES", "0", "LINE", "10", "1", "20", "1"}), false, {}},
        {"ends right after 0 / LINE", Items({"999", "EOF", "0", "SECTION", "0", "LINE", "10", "1", "20", "1", "11",
                                             "5", "21", "5", "0", "LINE"}),
         true, {kLine}},
        {"odd number of lines: the last code has no value",
         Items({"999", "EOF", "0", "SECTION", "0", "LINE", "10", "1", "20", "1", "11", "5", "21"}), true,
         {{{1, 1}, {5, 0}}}},
        {"code that is no number refuses the drawing", Dxf(line + " 0 LINE 10 2 1O 3 11 6 21 6" + line), false, {kLine}},
        {"radius nan refuses the drawing", Dxf("0 CIRCLE 10 1 20 1 40 nan" + line), false, {}},
        {"infinite coordinate refuses the drawing", Dxf("0 LINE 10 inf 20 1 11 2 21 2" + line), false, {}},
        {"end angle 1e300", Dxf("0 ARC 10 0 20 0 40 5 50 0 51 1e300" + line), true, {kLine}},
        {"end angle 1e9 is reduced", Dxf("0 ARC 10 0 20 0 40 5 50 0 51 1e9" + line), true, {}, 640},
        {"zero major axis", Dxf("0 ELLIPSE 10 1 20 1 11 0 21 0 40 0.5" + line), true, {kLine}},
        {"spline of degree 3 with 2 control points", Dxf("0 SPLINE 71 3 10 0 20 0 10 1 20 1" + line), true, {kLine}},
        {"spline with decreasing knots: the default ones",
         Dxf("0 SPLINE 71 1 40 1 40 1 40 0 40 0 10 0 20 0 10 0.5 20 0.5"), true,
         {{{0, 0}, {0.05, 0.05}, {0.1, 0.1}, {0.15, 0.15}, {0.2, 0.2}, {0.25, 0.25}, {0.3, 0.3}, {0.35, 0.35},
           {0.4, 0.4}, {0.45, 0.45}, {0.5, 0.5}}}},
        {"spline with surplus knots", Dxf("0 SPLINE 71 1 40 0 40 0 40 1 40 1 40 9 40 -9 10 0 20 0 10 0.5 20 0.5"),
         true, {}, 11},
    };
    // One rig for all cases, so "case.dxf" is overwritten each time.
    DxfRig rig;
    for (const Case &c : cases) {
        const std::string path = rig.Write(c.text, "case.dxf");
        // The load runs in a child process. alarm(60) ends a hung load with SIGALRM, and _Exit(0)
        // skips destructors, so the child exits 0 only if the load and OrderPaths both return.
        EXPECT_EXIT(
            {
                ::alarm(60);
                MC_LineDraw store;
                MC_DXF().Load(path, store);
                store.OrderPaths();
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "")
            << c.name;
        // The child cannot hand results back, so the same text is loaded again here to check what
        // was kept.
        MC_LineDraw store;
        EXPECT_EQ(rig.Load(c.text, store), c.loads) << c.name;
        if (c.maxPoints) {
            EXPECT_FALSE(store.Raw().empty()) << c.name;
            EXPECT_LE(store.PointCount(), c.maxPoints) << c.name;
            continue;
        }
        const std::vector<Path> raw = Paths(store.Raw());
        // Point lists of equal shape are compared within 1e-6; otherwise the exact comparison
        // prints both lists.
        if (c.raw.size() == 1 && raw.size() == 1 && c.raw[0].size() == raw[0].size()) {
            for (size_t i = 0; i < raw[0].size(); ++i) {
                EXPECT_NEAR(raw[0][i].first, c.raw[0][i].first, 1e-6) << c.name;
                EXPECT_NEAR(raw[0][i].second, c.raw[0][i].second, 1e-6) << c.name;
            }
        } else {
            EXPECT_EQ(raw, c.raw) << c.name;
        }
    }
}

TEST(MC_DXF, LineEndsPaddingAndEmptyValues)
{
    DxfRig rig;
    // Both a LINE and an ARC, so that line endings and padding must hold across several entities.
    const std::string entities = "0 LINE 10 5 20 5 11 15 21 5 0 ARC 10 0 20 0 40 3 50 0 51 90";
    const Lines expected = rig.GCode(Dxf(entities));
    ASSERT_GT(expected.size(), 8u);
    EXPECT_EQ(rig.GCode(Dxf(entities, "\r\n")), expected);
    EXPECT_EQ(rig.GCode(Dxf(entities, "\r")), expected);
    // Every line ends in a tab and a blank before CR LF, and the loop puts two blanks and a tab at
    // the start of the next line. at += 3 moves past the inserted padding.
    std::string padded = Dxf(entities, "\t \r\n");
    for (size_t at = 0; (at = padded.find("\n", at)) != std::string::npos; at += 3)
        padded.insert(at + 1, "  \t");
    EXPECT_EQ(rig.GCode(padded), expected);
    // Group codes written right-aligned, and a TAB inside a value.
    EXPECT_EQ(rig.GCode(Items({"  0", "SECTION", "  0", "LINE", " 10", "5", " 20", "5", " 11", "1\t5", " 21", "5",
                               "  0", "ARC", " 10", "0", " 20", "0", " 40", "3", " 50", "0", " 51", "90", "  0", "EOF"})),
              expected);

    // An empty value line is a line: the LINE after it keeps its pairing.
    EXPECT_EQ(rig.Raw(Items({"0", "SECTION", "0", "TEXT", "1", "", "0", "LINE", "10", "5", "20", "5", "11", "15",
                             "21", "5", "0", "EOF"})),
              (std::vector<Path>{{{5, 5}, {15, 5}}}));
}

// Each case's drawing must give exactly these paths; anything else drawn would show as an extra
// path.
TEST(MC_DXF, WhatIsReadAndWhatIsPassedOver)
{
    DxfRig rig;
    const Path kLine = {{1, 1}, {5, 5}};
    struct Case {
        const char *name;
        std::string text;
        std::vector<Path> raw;
    } cases[] = {
        {"a LINE after 0 / EOF is ignored",
         Dxf("0 LINE 10 1 20 1 11 5 21 5") + Items({"0", "LINE", "10", "7", "20", "7", "11", "9", "21", "9"}),
         {kLine}},
        {"a block that nothing inserts is not drawn",
         Items({"0", "SECTION", "2", "BLOCKS", "0", "BLOCK", "2", "B1", "0", "LINE", "10", "1", "20", "1", "11", "5",
                "21", "5", "0", "ENDBLK", "0", "ENDSEC", "0", "EOF"}),
         {}},
        {"TEXT, HATCH and an INSERT of no block are passed over",
         Dxf("0 TEXT 10 3 20 3 1 Hi 0 INSERT 2 B1 10 8 20 8 0 HATCH 10 0 20 0 0 LINE 10 1 20 1 11 5 21 5"), {kLine}},
        {"Z values are passed over", Dxf("0 LINE 10 1 20 1 30 9 11 5 21 5 31 -4"), {kLine}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rig.Raw(c.text), c.raw) << c.name;

    // Seen from below (extrusion Z -1) an ARC mirrors about the Y axis: 0..90 in its plane is 90..180
    // on the drawing; a CIRCLE stays whole; an ELLIPSE turns only its minor axis.
    const std::vector<Path> arc = rig.Raw(Dxf("0 ARC 10 10 20 0 40 5 50 0 51 90 210 0 220 0 230 -1"));
    ASSERT_EQ(arc.size(), 1u);
    EXPECT_NEAR(arc[0].front().first, -10, 1e-5);
    EXPECT_NEAR(arc[0].front().second, 5, 1e-5);
    EXPECT_NEAR(arc[0].back().first, -15, 1e-5);
    EXPECT_NEAR(arc[0].back().second, 0, 1e-5);
    const std::vector<Path> circle = rig.Raw(Dxf("0 CIRCLE 10 10 20 0 40 5 230 -1"));
    ASSERT_EQ(circle.size(), 1u);
    // A negated circle keeps its 630 points and still starts at angle 0: (-10 + 5, 0).
    EXPECT_EQ(circle[0].size(), 630u);
    EXPECT_EQ(circle[0].front(), std::make_pair(-5.0, 0.0));
    const std::vector<Path> ellipse = rig.Raw(Dxf("0 ELLIPSE 10 0 20 0 11 4 21 0 40 0.5 41 0 42 1.5707963 230 -1"));
    ASSERT_EQ(ellipse.size(), 1u);
    // At parameter pi/2 the point is the centre plus the minor axis. Unmirrored that would be (0,
    // 2); here it is (0, -2).
    EXPECT_NEAR(ellipse[0].back().first, 0, 1e-6);
    EXPECT_NEAR(ellipse[0].back().second, -2, 1e-6);
}

TEST(MC_DXF, NumbersIgnoreTheLocale)
{
    DxfRig rig;
    const std::string text = Dxf("0 ARC 10 1.5 20 2.25 40 10.5 50 350 51 10 0 LINE 10 0.5 20 0.25 11 1e1 21 2.5");
    // The name setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    const char *had = std::setlocale(LC_ALL, nullptr);
    const std::string before = had ? had : "C";
    std::setlocale(LC_ALL, "C");
    const Lines plain = rig.GCode(text);
    // A missing German locale is reported as a failure, but the comparison still runs under
    // whatever locale is current.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        ADD_FAILURE() << "locale de_DE.UTF-8 is not installed";
    const Lines comma = rig.GCode(text);
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(comma, plain);
    // 35 G1 lines come from the arc and one from the line.
    EXPECT_EQ(Count(plain, "G1 "), 36u);
    // The line runs from (0.5, 0.25) to (1e1, 2.5). The smallest X and Y come from its start, so
    // its end burns at (9.5, 2.25); this holds only if "1e1" reads as 10 and the points are not
    // taken as text.
    EXPECT_NE(std::find(plain.begin(), plain.end(), "G1 X9.5000 Y2.2500"), plain.end());
}

TEST(MC_DXF, RefusalsSayWhy)
{
    DxfRig rig;
    MC_LineDraw store;
    MC_DXF dxf;
    EXPECT_FALSE(dxf.Load(rig.dir.File("missing.dxf"), store));
    EXPECT_EQ(dxf.ErrorText(), "Cannot read the drawing.");
    EXPECT_FALSE(dxf.Load(rig.Write("G1 X1 Y1\nEOF\n"), store));
    EXPECT_EQ(dxf.ErrorText(), "This file is not a DXF drawing.");

    // Too large: refused before it is read (a sparse file costs nothing).
    const std::string big = rig.Write(Dxf("0 LINE 10 1 20 1 11 5 21 5"), "big.dxf");
    // resize_file pads with zero bytes, and the refusal must come from the size alone before any
    // reading.
    std::filesystem::resize_file(big, MC_DXF::kMaxFileBytes + 1);
    EXPECT_FALSE(dxf.Load(big, store));
    EXPECT_EQ(dxf.ErrorText(), "This drawing is larger than 200 MB.");

    // Too many points, from curves or from one long vertex list.
    std::string vertices;
    // Two circles of 630 points each, or two polylines of 600 vertices each, both pass the cap of
    // 1000 set below.
    for (int i = 0; i < 600; ++i)
        vertices += " 10 " + std::to_string(i) + " 20 1";
    for (const std::string &entities : {std::string("0 CIRCLE 10 0 20 0 40 5 0 CIRCLE 10 0 20 0 40 9"),
                                        "0 LWPOLYLINE" + vertices + " 0 LWPOLYLINE" + vertices}) {
        MC_LineDraw small;
        small.SetPointCap(1000);
        EXPECT_FALSE(dxf.Load(rig.Write(Dxf(entities)), small));
        // The message keeps its fixed wording whatever cap the store was given.
        EXPECT_EQ(dxf.ErrorText(), "This drawing has more than 50 million points.");
        // A refusal stops before the store passes its cap.
        EXPECT_LE(small.PointCount(), 1000u);
    }
    // Every earlier refused load left this store empty.
    EXPECT_TRUE(store.Raw().empty());
}

// A damaged drawing is refused with the line to look at, not loaded in part or blamed on G-code.
TEST(MC_DXF, DamageIsRefusedNamingItsLine)
{
    struct Case {
        const char *name;
        Lines items;
        const char *error;
    } cases[] = {
        {"group code no number",
         {"0", "SECTION", "2", "ENTITIES", "0", "LINE", "10", "1", "2O", "1", "0", "EOF"},
         "The drawing has a group code that is not a number on line 9: \"2O\"."},
        {"group code no number outside an entity",
         {"0", "SECTION", "x", "HEADER", "0", "EOF"},
         "The drawing has a group code that is not a number on line 3: \"x\"."},
        {"coordinate 1e9", {"0", "SECTION", "0", "LINE", "10", "1", "20", "1e9", "11", "5", "21", "5", "0", "EOF"},
         "The drawing has a coordinate beyond 1,000,000 mm in its LINE entity on line 8."},
        {"polyline vertex -1e9",
         {"0", "SECTION", "0", "LWPOLYLINE", "10", "-1e9", "20", "0", "10", "5", "20", "5", "0", "EOF"},
         "The drawing has a coordinate beyond 1,000,000 mm in its LWPOLYLINE entity on line 6."},
        {"circle radius 2e6", {"0", "SECTION", "0", "CIRCLE", "10", "0", "20", "0", "40", "2e6", "0", "EOF"},
         "The drawing has a coordinate beyond 1,000,000 mm in its CIRCLE entity on line 10."},
    };
    DxfRig rig;
    for (const Case &c : cases) {
        NCLines gcode;
        std::string why;
        EXPECT_FALSE(NC_DxfToGCode(rig.Write(Items(c.items)), gcode, why)) << c.name;
        EXPECT_EQ(why, c.error) << c.name;
    }
    // The limit itself is a drawing.
    EXPECT_EQ(rig.GCode(Dxf("0 LINE 10 -1000000 20 0 11 1000000 21 0")),
              (Lines{"M5", "G0 X0.0000 Y0.0000", "M3", "G1 X2000000.0000 Y0.0000", "M5"}));

    // The message reaches the user in the user's language, the values filled in after.
    NCLines gcode;
    std::string why;
    // The callback returns the message format in the user's language, and the line number and the
    // group code text are filled into its %s places in that order.
    EXPECT_FALSE(NC_DxfToGCodeTranslated(rig.Write(Items(cases[0].items)), gcode, why,
                                         [](const std::string &) { return std::string("Zeile %s (%s)"); }));
    EXPECT_EQ(why, "Zeile 9 (2O)");
}

// Closed paths end on their start and splines on their end, through the thinning, at any size.
TEST(MC_DXF, CurvesEndExactlyWhereTheyEnd)
{
    DxfRig rig;
    for (const char *radius : {"0.5", "5"}) {
        const Lines gcode = rig.GCode(Dxf(std::string("0 CIRCLE 10 20 20 20 40 ") + radius));
        ASSERT_GE(gcode.size(), 5u) << radius;
        // substr(3) drops "G0 " and "G1 ", so the circle's last burn point must equal its first
        // point exactly, at both radii.
        EXPECT_EQ(gcode[1].substr(3), gcode[gcode.size() - 2].substr(3)) << "radius " << radius;
    }
    // Clamped knots: the curve ends on its last control point, which it nears so slowly that the
    // samples before it lie within the thinning's 0.03.
    const Lines spline = rig.GCode(Dxf("0 SPLINE 71 3 40 0 40 0 40 0 40 0 40 1 40 1 40 1 40 1 "
                                       "10 0 20 0 10 10 20 0 10 10 20 0.001 10 10 20 0.002"));
    ASSERT_GE(spline.size(), 5u);
    EXPECT_EQ(spline[1], "G0 X0.0000 Y0.0000");
    // The last control point (10, 0.002) must be the last burned point.
    EXPECT_EQ(spline[spline.size() - 2], "G1 X10.0000 Y0.0020");
}

TEST(MC_DXF, LoadCadDxfRoute)
{
    TempFolder dir;
    MC_NCLoader loader(dir.File("TempLoadNC"));
    // The loader reaches DXF conversion through this member; the test plugs in the same converter
    // the other tests call.
    loader.DxfToGCode = NC_DxfToGCode;
    const std::string rect = dir.File("rect.dxf");
    TempFolder::WriteBytes(rect, Dxf("0 LWPOLYLINE 70 1 10 10 20 10 10 40 20 10 10 40 20 30 10 10 20 30"));

    loader.SetLocked(true);
    // A locked loader answers Busy and writes no output file.
    EXPECT_EQ(loader.OpenNCFile(rect), MC_NCLoader::Result::Busy);
    EXPECT_FALSE(std::filesystem::exists(dir.File("lijdjkskkst.txt")));
    loader.SetLocked(false);

    ASSERT_EQ(loader.OpenNCFile(rect), MC_NCLoader::Result::Loaded);
    // The rectangle from (10, 10) to (40, 30) burns from the origin to (30, 20) as CR LF lines,
    // closed on its first point.
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("lijdjkskkst.txt")),
              "M5\r\nG0 X0.0000 Y0.0000\r\nM3\r\nG1 X30.0000 Y0.0000\r\nG1 X30.0000 Y20.0000\r\n"
              "G1 X0.0000 Y20.0000\r\nG1 X0.0000 Y0.0000\r\nM5\r\n");
    EXPECT_EQ(loader.Extents().maxX, 30);
    EXPECT_EQ(loader.Extents().maxY, 20);
    EXPECT_EQ(loader.SpeedPos(), 0); // a drawing has no feed
    const auto drawn = loader.Lines();

    // A refused drawing says why and leaves the loaded one.
    const std::string bad = dir.File("bad.dxf");
    TempFolder::WriteBytes(bad, "not a drawing\n");
    // A refused file keeps the previously loaded lines unchanged.
    EXPECT_EQ(loader.OpenNCFile(bad), MC_NCLoader::Result::Failed);
    EXPECT_EQ(loader.ErrorText(), "This file is not a DXF drawing.");
    EXPECT_EQ(loader.Lines(), drawn);

    // One straight line lies along an axis once moved to the origin: it loads.
    const std::string line = dir.File("line.dxf");
    TempFolder::WriteBytes(line, Dxf("0 LINE 10 5 20 7 11 25 21 7"));
    ASSERT_EQ(loader.OpenNCFile(line), MC_NCLoader::Result::Loaded);
    // A horizontal line has a height of 0 and still loads.
    EXPECT_EQ(loader.Extents().maxX, 20);
    EXPECT_EQ(loader.Extents().maxY, 0);
}

// A whole drawing as drawing programs write it (header, right-aligned codes, Z values, CR LF): a house
// of a closed polyline, lines, a circle, an arc, a spline and an ellipse.
TEST(MC_DXF, HouseDrawingIsReadWhole)
{
    MC_LineDraw store;
    MC_DXF dxf;
    // CORVANE_SOURCE_DIR is a macro that the compile must define; the fixture is read from the
    // source tree.
    ASSERT_TRUE(dxf.Load(CORVANE_SOURCE_DIR "/tests/gcode/fixtures/house.dxf", store)) << dxf.ErrorText();
    EXPECT_EQ(store.Raw().size(), 9u);
    EXPECT_EQ(store.MinX(), 10);
    EXPECT_EQ(store.MinY(), 10);
    EXPECT_EQ(store.MaxX(), 93);
    EXPECT_NEAR(store.MaxY(), 92, 1e-12);
    // Orders the paths and drops close points before conversion, as the route to G-code does.
    store.OrderPaths();
    store.RemoveClosePoints();
    NCLines gcode;
    MC_GDraw::LineDrawToGCode(store, gcode);
    ASSERT_GT(gcode.size(), 100u);
    // No line may hold 'n', 'i' or '-', so no coordinate is nan, infinite or negative after the
    // move to the origin.
    for (size_t i = 0; i < gcode.size(); ++i)
        EXPECT_EQ(gcode[i].find_first_of("ni-"), std::string::npos) << gcode[i];
}

// A path that thins to a dot writes no laser-on line; the paths beside it stay as they were.
TEST(MC_DXF, NoLaserOnWithoutAMove)
{
    struct Case {
        const char *name;
        std::string entities;
    } cases[] = {
        {"a line 0.02 long", "0 LINE 10 5 20 5 11 5.02 21 5"},
        {"a line 0.02 long on the slant", "0 LINE 10 5 20 5 11 5.02 21 5.02"},
        {"a circle of radius 0.01", "0 CIRCLE 10 5 20 5 40 0.01"},
        {"a polyline that stays within 0.03", "0 LWPOLYLINE 10 5 20 5 10 5.025 20 5 10 5.025 20 5.025 10 5 20 5.025"},
        {"a bulge circle of 0.02", "0 LWPOLYLINE 70 1 10 5 20 5 42 1 10 5.02 20 5 42 1"},
    };
    DxfRig rig;
    for (const Case &c : cases) {
        const Lines gcode = rig.GCode(Dxf(c.entities));
        // Each shape lies within the 0.03 thinning and shrinks to a dot, so only the opening M5 is
        // written.
        EXPECT_EQ(gcode, (Lines{"M5"})) << c.name;
        // Beside a line it widens the drawing but burns nothing.
        const Lines both = rig.GCode(Dxf(std::string("0 LINE 10 5 20 0 11 15 21 0 ") + c.entities));
        // Beside a real line only one M3 appears, and every M3 must be followed by a G1 move.
        EXPECT_EQ(Count(both, "M3"), 1u) << c.name;
        for (size_t i = 0; i + 1 < both.size(); ++i) {
            if (both[i] == "M3") {
                EXPECT_EQ(both[i + 1].rfind("G1 ", 0), 0u) << c.name;
            }
        }
    }
}

namespace {

// Where the laser burns: the length of the moves with the laser on and the box of their points.
struct Burn {
    // The box starts inverted so that the first burned point sets all four edges.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300, length = 0;
};

// Follows the position through every X/Y line, G0 moves included. An M3 adds the current point to
// the box, and only G1 moves with the laser on add length.
Burn Measure(const Lines &gcode)
{
    Burn burn;
    double x = 0, y = 0;
    bool on = false;
    for (const std::string &line : gcode) {
        if (line == "M3" || line == "M5") {
            on = line == "M3";
            if (on) {
                burn.minX = std::min(burn.minX, x), burn.maxX = std::max(burn.maxX, x);
                burn.minY = std::min(burn.minY, y), burn.maxY = std::max(burn.maxY, y);
            }
            continue;
        }
        double nx = 0, ny = 0;
        // Holds the two-character word plus its NUL; %2s reads no more.
        char word[3] = {};
        // Lines without all three fields, such as M3 and M5, are skipped and leave the position as
        // it was.
        if (std::sscanf(line.c_str(), "%2s X%lf Y%lf", word, &nx, &ny) != 3)
            continue;
        if (on && std::string(word) == "G1") {
            burn.length += std::hypot(nx - x, ny - y);
            burn.minX = std::min(burn.minX, nx), burn.maxX = std::max(burn.maxX, nx);
            burn.minY = std::min(burn.minY, ny), burn.maxY = std::max(burn.maxY, ny);
        }
        x = nx;
        y = ny;
    }
    return burn;
}

} // namespace

// Drawings as CAD programs write them, written by a DXF library and read by it a second time: what
// we burn has the library's extents (shifted to 0) and its length.
TEST(MC_DXF, DrawingsBurnAsTheDxfLibraryReadsThem)
{
    TempFolder dir;
    const std::string out = dir.File("oracle.txt");
    // The script writes its drawings into the folder and prints one line per drawing: name, minX,
    // minY, maxX, maxY, length.
    const std::string command = "/usr/bin/python3 " CORVANE_SOURCE_DIR "/tests/gcode/dxf_oracle.py '" +
                                dir.File("") + "' > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "needs python3-ezdxf (packages.txt)";
    std::map<std::string, Burn> oracle;
    std::istringstream lines(TempFolder::ReadBytes(out));
    std::string name;
    Burn b;
    // Read the script's measurements into a map keyed by drawing name.
    while (lines >> name >> b.minX >> b.minY >> b.maxX >> b.maxY >> b.length)
        oracle[name] = b;

    // Our own expectation: width, height, length.
    const double kRounded = 80 + 10 * M_PI, kQuarter = 2.5 * M_PI;
    struct Case {
        const char *name;
        double width, height, length;
        double lengthTolerance = 0.005;
    } cases[] = {
        {"rounded-r12", 40, 20, kRounded},
        {"rounded-r2000", 40, 20, kRounded},
        {"rounded-r2018", 40, 20, kRounded},
        {"fillets", 30, 25, 10 + kQuarter + 10 + 5 + kQuarter + 10},
        {"bulge-circle", 10, 10, 10 * M_PI},
        {"blocks", 71.995, 60.655, 219.811},
        {"unused-block", 5, 1, std::hypot(5, 1)},
        {"paper-space", 10, 10, 20},
        {"hidden-layers", 10, 5, std::hypot(10, 5)},
        {"mirrored", 12.5, 25, 20 + 6.25 * 4 * std::atan(0.5) + 5 * M_PI + kQuarter},
        {"fit-spline", 42, 40, 96.085, 0.02},
        {"rational", 10, 10, 5 * M_PI},
        {"near-limit", 10, 1, 52 * std::atan(0.2)},
        // From above: the 5 x 4 ellipse of a circle of radius 5 (its perimeter to 1e-6), a 10 x 8
        // rectangle of a square of 10, a circle of radius 4 of an ellipse.
        {"tilted", 30.8, 35, 28.361668 + 36 + 8 * M_PI},
        {"spline-corner", 10, 10, 20},
    };
    // The script must have made exactly the drawings listed here.
    ASSERT_EQ(oracle.size(), std::size(cases));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(oracle.count(c.name), 1u);
        const Burn &o = oracle[c.name];
        EXPECT_NEAR(o.maxX - o.minX, c.width, 0.01);
        EXPECT_NEAR(o.maxY - o.minY, c.height, 0.01);
        // First the script's reading is checked against the expected sizes, then the route's burn
        // against the script.
        EXPECT_NEAR(o.length, c.length, c.length * c.lengthTolerance);

        NCLines gcode;
        std::string why;
        ASSERT_TRUE(NC_DxfToGCode(dir.File(std::string(c.name) + ".dxf"), gcode, why)) << why;
        Lines text;
        for (size_t i = 0; i < gcode.size(); ++i)
            text.emplace_back(gcode[i]);
        const Burn burn = Measure(text);
        // The burn is moved to the origin, so its box must start at 0 and have the script's width
        // and height.
        EXPECT_NEAR(burn.minX, 0, 0.05);
        EXPECT_NEAR(burn.minY, 0, 0.05);
        EXPECT_NEAR(burn.maxX, o.maxX - o.minX, 0.05);
        EXPECT_NEAR(burn.maxY, o.maxY - o.minY, 0.05);
        EXPECT_NEAR(burn.length, o.length, o.length * c.lengthTolerance);
    }
}

namespace {

// A BLOCKS section of the given blocks ("NAME" -> entities) and an ENTITIES section.
std::string WithBlocks(const std::vector<std::pair<std::string, std::string>> &blocks, const std::string &entities,
                       const std::string &tables = "")
{
    // Each block sits on layer 0 with base point (0, 0); tables go before the BLOCKS section so
    // that layer states are known.
    std::string text = tables + "0 SECTION 2 BLOCKS ";
    for (const auto &[name, inside] : blocks)
        text += "0 BLOCK 8 0 2 " + name + " 70 0 10 0 20 0 " + inside + " 0 ENDBLK ";
    text += "0 ENDSEC 0 SECTION 2 ENTITIES " + entities + " 0 ENDSEC 0 EOF";
    // Re-split into one item per line, as Dxf does.
    std::istringstream in(text);
    std::string item, out;
    while (in >> item)
        out += item + "\n";
    return out;
}

} // namespace

TEST(MC_DXF, BlocksArePlacedWhereTheyAreInserted)
{
    DxfRig rig;
    // In this LAYER table, "OFF" has a negative colour and "Gone" has flag bit 1 set.
    const std::string tables = "0 SECTION 2 TABLES 0 TABLE 2 LAYER 0 LAYER 2 OFF 70 0 62 -7 0 LAYER 2 Gone 70 1 "
                               "62 7 0 ENDTAB 0 ENDSEC ";
    const std::string line = "0 LINE 8 0 10 0 20 0 11 1 21 0";
    struct Case {
        const char *name;
        std::string text;
        std::vector<Path> raw;
    } cases[] = {
        {"a grid of 2 columns by 3 rows, turned a quarter",
         WithBlocks({{"B", line}}, "0 INSERT 2 B 10 100 20 0 50 90 70 2 71 3 44 10 45 20"),
         {{{100, 0}, {100, 1}}, {{80, 0}, {80, 1}}, {{60, 0}, {60, 1}},
          {{100, 10}, {100, 11}}, {{80, 10}, {80, 11}}, {{60, 10}, {60, 11}}}},
        {"a grid of spacing 0 is one copy", WithBlocks({{"B", line}}, "0 INSERT 2 B 10 5 20 5 70 4 71 4"),
         {{{5, 5}, {6, 5}}}},
        {"mirrored by its extrusion", WithBlocks({{"B", line}}, "0 INSERT 2 B 10 5 20 5 230 -1"),
         {{{-5, 5}, {-6, 5}}}},
        {"layer 0 takes the INSERT's layer, which is off; others keep theirs",
         WithBlocks({{"B", line + " 0 LINE 8 PEN 10 0 20 2 11 1 21 2"}}, "0 INSERT 8 OFF 2 B", tables),
         {{{0, 2}, {1, 2}}}},
        {"an INSERT on a frozen layer places nothing",
         WithBlocks({{"B", "0 LINE 8 PEN 10 0 20 2 11 1 21 2"}}, "0 INSERT 8 gone 2 B " + line, tables),
         {{{0, 0}, {1, 0}}}},
        {"an INSERT in paper space places nothing", WithBlocks({{"B", line}}, "0 INSERT 67 1 2 B"), {}},
        {"nested: the inner INSERT moves with the outer",
         WithBlocks({{"IN", line}, {"OUT", "0 INSERT 2 in 10 0 20 3"}}, "0 INSERT 2 OUT 10 10 20 0 41 2 42 2"),
         {{{10, 6}, {12, 6}}}},
        {"a block defined again while it is open: the later one is used",
         WithBlocks({{"A", line + " 0 BLOCK 2 A 10 0 20 0 0 LINE 10 0 20 7 11 3 21 7"}}, "0 INSERT 2 A"),
         {{{0, 7}, {3, 7}}}},
        {"a block defined after a placement counts for the next one",
         WithBlocks({{"A", "0 INSERT 2 B"}, {"X", "0 ENDBLK 0 INSERT 2 A 0 BLOCK 2 B " + line}}, "0 INSERT 2 A 10 5"),
         {{{5, 0}, {6, 0}}}},
    };
    // Paths must come in the listed order, point for point within 1e-9.
    for (const Case &c : cases) {
        const std::vector<Path> raw = rig.Raw(c.text);
        ASSERT_EQ(raw.size(), c.raw.size()) << c.name;
        for (size_t i = 0; i < raw.size(); ++i) {
            ASSERT_EQ(raw[i].size(), c.raw[i].size()) << c.name;
            for (size_t j = 0; j < raw[i].size(); ++j) {
                EXPECT_NEAR(raw[i][j].first, c.raw[i][j].first, 1e-9) << c.name << " path " << i;
                EXPECT_NEAR(raw[i][j].second, c.raw[i][j].second, 1e-9) << c.name << " path " << i;
            }
        }
    }
}

// Blocks that would make too much are refused before they are made, saying why.
TEST(MC_DXF, BlocksThatMakeTooMuchAreRefused)
{
    const std::string line = "0 LINE 10 0 20 0 11 1 21 0";
    // L0 holds the line and each level after it inserts the one before, so inserting L15 is 16
    // levels deep and L16 is 17.
    std::vector<std::pair<std::string, std::string>> deep{{"L0", line}};
    for (int i = 1; i <= 16; ++i)
        deep.push_back({"L" + std::to_string(i), "0 INSERT 2 L" + std::to_string(i - 1)});
    struct Case {
        const char *name;
        std::string text;
        const char *error; // none: it loads
    } cases[] = {
        {"MINSERTs of 1000 x 1000 inside each other: 2e12 points",
         WithBlocks({{"A", line}, {"B", "0 INSERT 2 A 70 1000 71 1000 44 1 45 1"},
                     {"C", "0 INSERT 2 B 70 1000 71 1000 44 1000 45 1000"}},
                    "0 INSERT 2 C"),
         "This drawing has more than 50 million points."},
        {"16 levels", WithBlocks(deep, "0 INSERT 2 L15"), nullptr},
        {"17 levels", WithBlocks(deep, "0 INSERT 2 L16"),
         "The drawing places its blocks more than 16 deep, at block \"L0\"."},
        {"a block that inserts itself", WithBlocks({{"Loop", line + " 0 INSERT 2 LOOP 10 1 20 1"}}, "0 INSERT 2 loop"),
         "The drawing places its blocks more than 16 deep, at block \"LOOP\"."},
        {"scaled beyond 1,000,000 mm", WithBlocks({{"A", line}}, "0 INSERT 2 A 41 2e6"),
         "The drawing places its block \"A\" beyond 1,000,000 mm."},
        // Once read a freed block: the second BLOCK A replaced the one still open.
        {"a block named again before its ENDBLK",
         "  0\nSECTION\n  2\nBLOCKS\n  0\nBLOCK\n  2\nA\n 10\n0\n 20\n0\n  0\nBLOCK\n  2\nA\n 10\n0\n 20\n0\n"
         "  0\nENDBLK\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n 10\n0\n 20\n0\n 11\n10\n 21\n10\n"
         "  0\nENDSEC\n  0\nEOF\n",
         nullptr},
        // A is placed between blocks while the B it names is still missing; B, defined after,
        // closes the loop.
        {"a loop closed after a placement",
         WithBlocks({{"A", line + " 0 INSERT 2 B"}, {"X", "0 ENDBLK 0 INSERT 2 A 0 BLOCK 2 B 0 INSERT 2 A"}},
                    "0 INSERT 2 A"),
         "The drawing places its blocks more than 16 deep, at block \"A\"."},
    };
    DxfRig rig;
    for (const Case &c : cases) {
        MC_LineDraw store;
        // A case loads exactly when it expects no error, and then the error text must be empty.
        EXPECT_EQ(rig.Load(c.text, store), c.error == nullptr) << c.name;
        EXPECT_EQ(rig.error, c.error ? c.error : "") << c.name;
        if (c.error) {
            // A refused drawing leaves at most the 2 points of one line, so the copies were never
            // made.
            EXPECT_LE(store.PointCount(), 2u) << c.name;
        }
    }
}

// Edge cases measured against exact geometry: what is burned is what the drawing shows from above,
// judged by the 1,000,000 mm limit on what is burned; what cannot be burned is refused saying why.
TEST(MC_DXF, EdgeCasesBurnWhatIsSeenOrSayWhy)
{
    // The 5 x 4 ellipse that a circle of radius 5 shows on the plane with normal (0.6, 0, 0.8), by
    // the series of its perimeter (the terms left out are below 1e-9 mm).
    const double h = 1.0 / 81, kEllipse = M_PI * 9 * (1 + h / 4 + h * h / 64 + h * h * h / 256);
    // A polyface mesh with 8 vertices and 6 faces: flag 192 marks corner vertices, and flag 128
    // marks face records whose 71 to 74 values name corners.
    std::string cube = "0 POLYLINE 66 1 70 64 71 8 72 6 10 0 20 0 30 0 ";
    for (int z : {0, 10})
        for (const char *xy : {"10 0 20 0", "10 10 20 0", "10 10 20 10", "10 0 20 10"})
            cube += std::string("0 VERTEX 70 192 ") + xy + " 30 " + std::to_string(z) + " ";
    for (const char *f : {"1 2 3 4", "5 6 7 8", "1 2 6 5", "2 3 7 6", "3 4 8 7", "4 1 5 8"}) {
        std::istringstream in(f);
        int a, b, c, d;
        in >> a >> b >> c >> d;
        cube += "0 VERTEX 70 128 10 0 20 0 30 0 71 " + std::to_string(a) + " 72 " + std::to_string(b) + " 73 " +
                std::to_string(c) + " 74 " + std::to_string(d) + " ";
    }
    cube += "0 SEQEND";
    // A 3 x 3 polygon mesh, a hill over (50, 50) to (60, 60): from above its grid of 6 lines.
    std::string hill = "0 POLYLINE 66 1 70 16 71 3 72 3 10 0 20 0 30 0 ";
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            hill += "0 VERTEX 70 64 10 " + std::to_string(50 + 5 * j) + " 20 " + std::to_string(50 + 5 * i) + " 30 " +
                    std::to_string(i == 1 && j == 1 ? 4 : 0) + " ";
    hill += "0 SEQEND";
    struct Case {
        const char *name;
        std::string text;
        // Width, height and length are measured on the burn; error is the refusal message expected
        // instead.
        double width, height, length; // when it loads
        const char *error = nullptr;   // else
    } cases[] = {
        {"a bulge arc inside the limit whose circle reaches past it",
         Dxf("0 LWPOLYLINE 10 999990 20 0 42 0.2 10 1000000 20 0"), 10, 1, 52 * std::atan(0.2)},
        {"an ARC inside the limit whose circle reaches past it",
         Dxf("0 ARC 10 999995 20 0 40 10 50 90 51 270"), 10, 20, 10 * M_PI},
        {"a bulge arc that itself reaches past the limit",
         Dxf("0 LWPOLYLINE 10 1000000 20 0 42 1 10 1000000 20 10"), 0, 0, 0,
         "The drawing reaches beyond 1,000,000 mm with its LWPOLYLINE entity on line 6."},
        {"a CIRCLE that reaches past the limit", Dxf("0 LINE 10 0 20 0 11 5 21 5 0 CIRCLE 10 999999 20 0 40 5"), 0, 0,
         0, "The drawing reaches beyond 1,000,000 mm with its CIRCLE entity on line 16."},
        {"an INSERT whose circle reaches past the limit",
         WithBlocks({{"C", "0 CIRCLE 10 0 20 0 40 5"}}, "0 INSERT 2 C 10 999999 20 0"), 0, 0, 0,
         "The drawing places its block \"C\" beyond 1,000,000 mm."},
        {"a nan coordinate", Dxf("0 LINE 10 nan 20 0 11 5 21 5"), 0, 0, 0,
         "The drawing has a number that cannot be read in its LINE entity on line 8."},
        {"a polyface mesh: two triangles, their shared edge hidden",
         Dxf("0 POLYLINE 66 1 70 64 71 4 72 2 10 0 20 0 30 0 "
             "0 VERTEX 70 192 10 100 20 100 30 0 0 VERTEX 70 192 10 110 20 100 30 0 "
             "0 VERTEX 70 192 10 110 20 110 30 0 0 VERTEX 70 192 10 100 20 110 30 0 "
             "0 VERTEX 70 128 10 0 20 0 30 0 71 1 72 2 73 -3 0 VERTEX 70 128 10 0 20 0 30 0 71 3 72 4 73 -1 0 SEQEND"),
         10, 10, 40},
        {"a polyface cube seen from above: each edge burned once", Dxf(cube), 10, 10, 40},
        {"a polygon mesh: its grid", Dxf(hill), 10, 10, 60},
        {"a CIRCLE on a tilted plane", Dxf("0 CIRCLE 10 0 20 0 30 0 40 5 210 0.6 220 0 230 0.8"), 8, 10, kEllipse},
        {"an ARC on a tilted plane", Dxf("0 ARC 10 0 20 0 30 3 40 5 50 0 51 90 210 0.6 220 0 230 0.8"), 4, 5,
         kEllipse / 4},
        {"a square LWPOLYLINE on a tilted plane",
         Dxf("0 LWPOLYLINE 70 1 38 2 10 0 20 0 10 10 20 0 10 10 20 10 10 0 20 10 210 0.6 220 0 230 0.8"), 8, 10, 36},
        {"an ELLIPSE on a tilted plane that looks a circle",
         Dxf("0 ELLIPSE 10 0 20 0 30 0 11 4 21 0 31 -3 40 0.8 41 0 42 6.283185307179586 210 0.6 220 0 230 0.8"), 8, 8,
         8 * M_PI},
        {"an INSERT on a tilted plane",
         WithBlocks({{"L", "0 LINE 10 0 20 0 11 10 21 0 0 LINE 10 0 20 0 11 0 21 10"}},
                    "0 INSERT 2 L 10 1 20 1 30 4 210 0.6 220 0 230 0.8"),
         8, 10, 18},
        {"a SPLINE with a knot as often as its degree: a corner",
         Dxf("0 SPLINE 71 3 40 0 40 0 40 0 40 0 40 1 40 1 40 1 40 2 40 2 40 2 40 2 10 0 20 0 10 3.3333333333333333 "
             "20 0 10 6.6666666666666667 20 0 10 10 20 0 10 10 20 3.3333333333333333 10 10 20 6.6666666666666667 "
             "10 10 20 10"),
         10, 10, 20},
    };
    DxfRig rig;
    // Converts each case and either checks the refusal text or measures the burn within 1e-3 in
    // size and 2e-3 in length.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NCLines gcode;
        std::string why;
        const bool loaded = NC_DxfToGCode(rig.Write(c.text), gcode, why);
        if (c.error) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(why, c.error);
            continue;
        }
        ASSERT_TRUE(loaded) << why;
        Lines text;
        for (size_t i = 0; i < gcode.size(); ++i)
            text.emplace_back(gcode[i]);
        const Burn burn = Measure(text);
        EXPECT_NEAR(burn.maxX - burn.minX, c.width, 1e-3);
        EXPECT_NEAR(burn.maxY - burn.minY, c.height, 1e-3);
        EXPECT_NEAR(burn.length, c.length, 2e-3);
    }
}
