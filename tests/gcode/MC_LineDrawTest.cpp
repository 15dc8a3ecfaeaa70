/*
 * Tests a store that collects polylines, samples arcs, ellipses and splines into points, chains
 * its raw polylines into finished ones and writes laser G-code from them. Each test builds a fresh
 * MC_LineDraw and feeds it through AddPath or a curve adder. It then calls OrderPaths or
 * OrderPathsPlain before reading Finished or writing G-code, and compares points, order or lines
 * exactly. Random drawings check the indexed chaining against the plain search. Degenerate curve
 * arguments must add nothing or stay within one turn of points, and must never put nan or inf into
 * the G-code text.
 */
#include "MC_LineDraw.h"

#include "PolylinePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using Lines = std::vector<std::string>;

// Collects the lines that LineDrawToGCode writes for the store as plain strings; a false return
// fails the calling test but the lines written so far are still returned.
Lines GCode(const MC_LineDraw &store)
{
    NCLines gcode;
    EXPECT_TRUE(MC_GDraw::LineDrawToGCode(store, gcode));
    Lines out;
    for (size_t i = 0; i < gcode.size(); ++i)
        out.emplace_back(gcode[i]);
    return out;
}

// Each point goes in through LineTo and EndPolyline closes the polyline, so one call adds at most
// one raw polyline; exact repeats are dropped on the way, as PointsRepeatsAndBounds shows.
void AddPath(MC_LineDraw &store, const Path &path)
{
    for (const auto &[x, y] : path)
        store.LineTo(x, y);
    store.EndPolyline();
}

// The one polyline a store holds after adding one curve.
MC_Polyline OnlyPath(const MC_LineDraw &store)
{
    EXPECT_EQ(store.Raw().size(), 1u);
    // An empty result instead of indexing lets the size expectation above report the fault without
    // reading past the end.
    return store.Raw().empty() ? MC_Polyline() : store.Raw()[0];
}

} // namespace

TEST(MC_GDraw, WritesStoresAndCircles)
{
    MC_LineDraw line;
    line.AddLine(5, 5, 15, 5);
    line.OrderPaths();
    // The expected lines show the drawing moved so its lowest corner is the origin: the segment
    // (5,5)-(15,5) is written as X0 Y0 to X10 Y0, with the laser off (M5) for the G0 and on (M3)
    // for the G1.
    EXPECT_EQ(GCode(line), (Lines{"M5", "G0 X0.0000 Y0.0000", "M3", "G1 X10.0000 Y0.0000", "M5"}));

    MC_LineDraw empty;
    empty.OrderPaths();
    // Even with nothing to draw, the closing laser-off line is written.
    EXPECT_EQ(GCode(empty), (Lines{"M5"}));

    MC_GDraw draw;
    draw.Circle(0, 0, 1);
    Lines circle;
    for (size_t i = 0; i < draw.m_Lines.size(); ++i)
        circle.emplace_back(draw.m_Lines[i]);
    // A circle of radius 1 about the origin starts at its bottom point (0,-1) and is written as
    // four quarter arcs (G2 with R1), laser on only between them.
    EXPECT_EQ(circle, (Lines{"G1 X0.0000 Y-1.0000", "M3", "G2 X-1.0000 Y0.0000 R1.0000", "G2 X0.0000 Y1.0000 R1.0000",
                             "G2 X1.0000 Y0.0000 R1.0000", "G2 X0.0000 Y-1.0000 R1.0000", "M5"}));
}

TEST(MC_LineDraw, PointsRepeatsAndBounds)
{
    MC_LineDraw store;
    store.AddPoint(3, 4);
    store.AddPoint(3, 4); // an exact repeat is dropped
    store.EndPolyline();  // one point: no polyline, but the bounds saw it
    EXPECT_TRUE(store.Raw().empty());
    AddPath(store, {{-1, 2}, {5, -3}, {5, -3}, {2, 2}});
    ASSERT_EQ(store.Raw().size(), 1u);
    EXPECT_EQ(Paths(store.Raw())[0], (Path{{-1, 2}, {5, -3}, {2, 2}}));
    EXPECT_EQ(store.MinX(), -1);
    EXPECT_EQ(store.MaxX(), 5);
    EXPECT_EQ(store.MinY(), -3);
    EXPECT_EQ(store.MaxY(), 2);
}

TEST(MC_LineDraw, ChainingCases)
{
    struct Case {
        const char *name;
        std::vector<Path> raw;
        // raw is the polylines in the order they are added; finished is what chaining must give,
        // joined polylines merged and reversed ones written in their new direction.
        std::vector<Path> finished;
    } cases[] = {
        {"ends 0.05 apart join, the shared point once",
         {{{1, 1}, {2, 1}}, {{2.05, 1}, {3, 1}}},
         {{{1, 1}, {2, 1}, {3, 1}}}},
        {"ends 0.06 apart stay apart", {{{1, 1}, {2, 1}}, {{2.06, 1}, {3, 1}}}, {{{1, 1}, {2, 1}}, {{2.06, 1}, {3, 1}}}},
        {"nearer by its last end: written backwards",
         {{{1, 1}, {2, 1}}, {{5, 1}, {4, 1}, {2, 1}}},
         {{{1, 1}, {2, 1}, {4, 1}, {5, 1}}}},
        {"a path from the origin comes first and keeps its points",
         {{{5, 5}, {6, 5}}, {{0, 0}, {1, 0}, {1, 1}}},
         {{{0, 0}, {1, 0}, {1, 1}}, {{5, 5}, {6, 5}}}},
        {"the earliest exact touch in list order wins, even a last end before a first end",
         {{{0, 0}, {1, 0}}, {{20, 20}, {21, 20}}, {{9, 9}, {1, 0}}, {{1, 0}, {1, 5}}},
         {{{0, 0}, {1, 0}, {9, 9}}, {{1, 5}, {1, 0}}, {{20, 20}, {21, 20}}}},
        {"a touching last end of the first polyline left loses to a touching first end",
         {{{0, 0}, {1, 0}}, {{9, 9}, {1, 0}}, {{1, 0}, {1, 5}}},
         {{{0, 0}, {1, 0}, {1, 5}}, {{1, 0}, {9, 9}}}},
        {"equal distances: a first end beats a last end, then the earlier polyline",
         {{{3, 4}, {3, 5}}, {{0, 9}, {4, 3}}, {{4, 3}, {8, 8}}},
         {{{3, 4}, {3, 5}}, {{4, 3}, {8, 8}}, {{4, 3}, {0, 9}}}},
    };
    // Every case runs through both the indexed and the plain chaining, and both must give the same
    // list and leave no raw polyline behind.
    for (const Case &c : cases) {
        for (bool plain : {false, true}) {
            MC_LineDraw store;
            for (const Path &p : c.raw)
                AddPath(store, p);
            plain ? store.OrderPathsPlain() : store.OrderPaths();
            EXPECT_EQ(Paths(store.Finished()), c.finished) << c.name << (plain ? " (plain)" : "");
            EXPECT_TRUE(store.Raw().empty());
        }
    }
}

// The indexed chaining must give exactly what the plain search gives. The drawings sit on a coarse
// grid so ends touch, tie and repeat often; some ends are nudged by less than the joining distance.
// The stars share one end point, their other ends on a ring within the joining distance of it (some
// repeated, some lines drawn outwards, some inwards): the case where the trees cannot prune a ring.
TEST(MC_LineDraw, IndexedChainingEqualsThePlainSearch)
{
    // A fixed seed keeps the 500 drawings the same on every run, so a failing drawing number can
    // be replayed.
    std::mt19937 rng(20261212);
    for (int drawing = 0; drawing < 500; ++drawing) {
        MC_LineDraw indexed, plain;
        // Drawings 0 to 199 hold up to 12 polylines, 200 to 399 up to 300, and 400 to 499 are
        // stars.
        if (drawing >= 400) {
            const double cx = static_cast<int>(rng() % 5), cy = static_cast<int>(rng() % 5);
            // Radii from 0.01 to 0.07 put some rings inside the 0.05 joining distance and some
            // outside it.
            const double radius = std::uniform_real_distribution<double>(0.01, 0.07)(rng);
            const int count = 1 + static_cast<int>(rng() % 300), spokes = 1 + static_cast<int>(rng() % count);
            for (int i = 0; i < count; ++i) {
                const double angle = 6.283185307179586 * static_cast<double>(rng() % spokes) / spokes;
                Path path{{cx, cy}, {cx + radius * std::cos(angle), cy + radius * std::sin(angle)}};
                // Drawings with remainder 0 draw every spoke outwards, remainder 1 every spoke
                // inwards, remainder 2 a random mix.
                if (drawing % 3 == 1 || (drawing % 3 == 2 && rng() % 2))
                    std::swap(path[0], path[1]);
                AddPath(indexed, path);
                AddPath(plain, path);
            }
            indexed.OrderPaths();
            plain.OrderPathsPlain();
            ASSERT_EQ(Paths(indexed.Finished()), Paths(plain.Finished())) << "star " << drawing;
            continue;
        }
        const int count = 1 + static_cast<int>(rng() % (drawing < 200 ? 12 : 300));
        const int grid = 2 + static_cast<int>(rng() % 12);
        // Cells run from -grid/3 to grid, so negative coordinates occur; grid 9 gives -3 to 9.
        std::uniform_int_distribution<int> cell(-grid / 3, grid);
        std::uniform_real_distribution<double> nudge(-0.04, 0.04);
        for (int i = 0; i < count; ++i) {
            Path path;
            // Each polyline has 2 to 4 points before the optional closing point.
            const int points = 2 + static_cast<int>(rng() % 3);
            for (int k = 0; k < points; ++k) {
                double x = cell(rng), y = cell(rng);
                if (rng() % 5 == 0)
                    x += nudge(rng);
                path.emplace_back(x, y);
            }
            if (rng() % 6 == 0)
                path.push_back(path.front()); // closed: both ends at one point
            AddPath(indexed, path);
            AddPath(plain, path);
        }
        indexed.OrderPaths();
        plain.OrderPathsPlain();
        ASSERT_EQ(Paths(indexed.Finished()), Paths(plain.Finished())) << "drawing " << drawing;
    }
}

TEST(MC_LineDraw, ThinningKeepsTheFirstPointAndDropsNearOnes)
{
    MC_LineDraw store;
    AddPath(store, {{0, 0}, {0.02, 0.02}, {0.05, 0.02}, {0.07, 0.1}, {0.08, 0.11}});
    AddPath(store, {{10, 10}, {10.01, 10.01}});
    store.OrderPaths();
    // Thinning runs on the finished polylines, so it comes after OrderPaths.
    store.RemoveClosePoints();
    // 0.02/0.02 goes; 0.05 in X stays and is the new reference; 0.07/0.1 gives way to the last point,
    // which always stays unless the whole path lies within 0.03 of its first point.
    EXPECT_EQ(Paths(store.Finished()), (std::vector<Path>{{{0, 0}, {0.05, 0.02}, {0.08, 0.11}}, {{10, 10}}}));
}

TEST(MC_LineDraw, ArcsAndEllipsesEndExactlyOnTheirEndPoint)
{
    // pi is rounded through float here; the expected end points below are computed with this value
    // and compared to within 1e-9.
    const double pi = 3.1415927f;
    {
        // A full circle: 629 steps of 0.01 and its start again, so it closes.
        MC_LineDraw store;
        store.AddArc(10, 10, 5, 0, 0);
        const MC_Polyline p = OnlyPath(store);
        ASSERT_EQ(p.size(), 630u);
        EXPECT_EQ(p.front().x, 15);
        EXPECT_EQ(p.front().y, 10);
        EXPECT_EQ(p.back().x, p.front().x);
        EXPECT_EQ(p.back().y, p.front().y);
    }
    {
        // 350 to 10 degrees runs through 0: 35 steps, then the end itself.
        MC_LineDraw store;
        store.AddArc(0, 0, 100, 350, 10);
        const MC_Polyline p = OnlyPath(store);
        ASSERT_EQ(p.size(), 36u);
        EXPECT_NEAR(p.front().x, 100 * std::cos(350 * pi / 180), 1e-9);
        EXPECT_NEAR(p.front().y, 100 * std::sin(350 * pi / 180), 1e-9);
        EXPECT_NEAR(p.back().x, 100 * std::cos(10 * pi / 180), 1e-9);
        EXPECT_NEAR(p.back().y, 100 * std::sin(10 * pi / 180), 1e-9);
        // 100·cos(10°) is about 98.48, so no point below x 98 means the arc took the 20 degree way
        // through 0 and not the 340 degree way round.
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const _LINEPOINT &q) { return q.x < 98; }), 0);
    }
    {
        // Major axis along -Y: the same rotation rule, so t = 0 is (0, -10) and minor points along +X.
        MC_LineDraw store;
        // The major axis vector (0,-10) with ratio 0.5 gives semi-axes 10 and 5, checked by x²/25
        // + y²/100 = 1; the sweep runs from 0 to 2.0.
        store.AddEllipse(0, 0, 0, -10, 0.5, 0, 2.0);
        const MC_Polyline p = OnlyPath(store);
        ASSERT_EQ(p.size(), 202u);
        for (const _LINEPOINT &q : p)
            EXPECT_NEAR(q.x * q.x / 25 + q.y * q.y / 100, 1, 1e-12);
        EXPECT_NEAR(p.front().x, 0, 1e-12);
        EXPECT_EQ(p.front().y, -10);
        EXPECT_GT(p[1].x, 0);
        EXPECT_NEAR(p.back().x, 5 * std::sin(2.0), 1e-12);
        EXPECT_NEAR(p.back().y, -10 * std::cos(2.0), 1e-12);
    }
}

TEST(MC_LineDraw, DegenerateCurvesAddNothingOrStayBounded)
{
    // maxPoints 0 means the curve must add no point; 631 allows one full turn of 630 points plus
    // one.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char *name;
        std::function<void(MC_LineDraw &)> add;
        size_t maxPoints;
    } cases[] = {
        {"zero major axis", [](MC_LineDraw &s) { s.AddEllipse(1, 1, 0, 0, 0.5, 0, 1); }, 0},
        {"radius 0", [](MC_LineDraw &s) { s.AddArc(1, 1, 0, 0, 90); }, 0},
        {"radius nan", [&](MC_LineDraw &s) { s.AddArc(1, 1, nan, 0, 90); }, 0},
        {"infinite end", [&](MC_LineDraw &s) { s.AddArc(1, 1, 5, 0, inf); }, 0},
        {"end angle 1e9: one turn at most", [](MC_LineDraw &s) { s.AddArc(0, 0, 5, 0, 1e9); }, 631},
        {"start 1e12 radians", [](MC_LineDraw &s) { s.AddEllipse(0, 0, 5, 0, 1, 1e12, 1e12 + 1); }, 631},
        {"sweep of many turns", [](MC_LineDraw &s) { s.AddEllipse(0, 0, 5, 0, 1, -50, 50); }, 631},
    };
    for (const Case &c : cases) {
        MC_LineDraw store;
        c.add(store);
        store.OrderPaths();
        size_t points = 0;
        for (const MC_Polyline &p : store.Finished())
            points += p.size();
        EXPECT_LE(points, c.maxPoints) << c.name;
        // "nan" and "inf" both hold an n or an i, and no valid G-code line here does, so any such
        // letter marks a non-finite number written out.
        for (const std::string &line : GCode(store))
            EXPECT_EQ(line.find_first_of("ni"), std::string::npos) << c.name << ": " << line;
    }
}

TEST(MC_LineDraw, PointCapStopsTakingPoints)
{
    MC_LineDraw store;
    // A full circle needs 630 points, so a cap of 100 must be reached and reported.
    store.SetPointCap(100);
    store.AddArc(0, 0, 5, 0, 0);
    EXPECT_TRUE(store.Overflowed());
    EXPECT_LE(store.PointCount(), 100u);
}

namespace {

// The four control points of a single cubic Bezier curve; the splines below are sampled against
// it.
const std::vector<_LINEPOINT> kBezier = {{0, 0}, {1, 2}, {3, 2}, {4, 0}};

_LINEPOINT BezierAt(double u)
{
    // Bernstein weights of the three points after the first; (0,0) adds nothing and the last
    // point's y is 0, so d appears only in x.
    const double b = 3 * (1 - u) * (1 - u) * u, c = 3 * (1 - u) * u * u, d = u * u * u;
    return {b * 1 + c * 3 + d * 4, b * 2 + c * 2};
}

// Every sample lies on the cubic Bezier curve of the four points (its X rises, so u follows from X).
void ExpectOnBezier(const MC_Polyline &p, const std::string &name)
{
    ASSERT_FALSE(p.empty()) << name;
    EXPECT_EQ(p.front().x, 0) << name;
    EXPECT_EQ(p.front().y, 0) << name;
    EXPECT_EQ(p.back().x, 4) << name;
    EXPECT_EQ(p.back().y, 0) << name;
    for (const _LINEPOINT &q : p) {
        double lo = 0, hi = 1;
        // Sixty halvings find the u whose x matches the sample; this works because x rises with u
        // on this curve.
        for (int i = 0; i < 60; ++i)
            (BezierAt((lo + hi) / 2).x < q.x ? lo : hi) = (lo + hi) / 2;
        EXPECT_NEAR(q.y, BezierAt(lo).y, 1e-4) << name << " at x " << q.x;
    }
}

} // namespace

TEST(MC_LineDraw, SplinesFollowTheirKnotsDomain)
{
    struct Case {
        const char *name;
        // An empty or unusable knot list falls back to the clamped default, so every case must
        // draw the same curve with the same sample count.
        std::vector<double> knots;
    } cases[] = {
        {"clamped [0, 1]", {0, 0, 0, 0, 1, 1, 1, 1}},
        {"no knots: the clamped default", {}},
        {"chord-length knots draw the whole curve", {0, 0, 0, 0, 70, 70, 70, 70}},
        {"knots above 1", {5, 5, 5, 5, 6, 6, 6, 6}},
        {"decreasing knots fall back to the default", {1, 1, 1, 1, 0, 0, 0, 0}},
        {"surplus knots are ignored", {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, -7}},
        {"a partial knot list keeps the default rest", {0, 0, 0}},
    };
    size_t expected = 0;
    for (const Case &c : cases) {
        MC_LineDraw store;
        store.AddSpline(3, c.knots, kBezier);
        const MC_Polyline p = OnlyPath(store);
        ExpectOnBezier(p, c.name);
        // Diagonal 4.47: 44.7 segments.
        if (!expected)
            expected = p.size();
        EXPECT_EQ(p.size(), expected) << c.name;
    }
    // The segment count follows the size of the drawing; 45 to 47 points covers 44.7 segments
    // rounded, plus the exact end.
    EXPECT_GE(expected, 45u);
    EXPECT_LE(expected, 47u);
}

TEST(MC_LineDraw, SplineSamplingAndGuards)
{
    {
        MC_LineDraw store; // spans less than one unit: 10 segments
        store.AddSpline(1, {}, {{0, 0}, {0.5, 0.5}});
        EXPECT_EQ(OnlyPath(store).size(), 11u);
    }
    {
        MC_LineDraw store; // spans more than 100 units: 1000 segments, exact ends
        store.AddSpline(2, {}, {{0, 0}, {100, 300}, {200, 0}});
        const MC_Polyline p = OnlyPath(store);
        EXPECT_GE(p.size(), 1001u);
        EXPECT_LE(p.size(), 1002u);
        EXPECT_EQ(p.front().x, 0);
        EXPECT_EQ(p.back().x, 200);
        EXPECT_EQ(p.back().y, 0);
        EXPECT_NEAR(p[p.size() / 2].y, 150, 1);
    }
    // Each pair is refused: fewer points than the degree needs, no points, degree 0, a negative
    // degree, or degree 100 with four points.
    const std::vector<std::pair<int, std::vector<_LINEPOINT>>> refused = {
        {3, {{0, 0}, {1, 1}}}, {1, {}}, {0, {{0, 0}, {1, 1}}}, {-2, {{0, 0}, {1, 1}}}, {100, kBezier}};
    for (const auto &[degree, points] : refused) {
        MC_LineDraw store;
        store.AddSpline(degree, {0, 0, 0, 0, 1, 1, 1, 1}, points);
        EXPECT_TRUE(store.Raw().empty()) << "degree " << degree << ", " << points.size() << " points";
    }
}
