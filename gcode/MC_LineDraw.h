#pragma once
// A vector drawing collected as polylines in mm: lines, arcs, ellipses and B-splines are sampled
// into points; polylines whose ends meet are chained into paths ordered by nearest ends, and points
// that lie too close together are thinned. MC_GDraw writes the result as G-code.

#include "NCLines.h"

#include <atomic>
#include <cstddef>
#include <vector>

struct _LINEPOINT {
    double x = 0, y = 0;
};
using MC_Polyline = std::vector<_LINEPOINT>;

class MC_LineDraw {
public:
    // 50 million points are about 800 MB; a drawing that asks for more is refused, not swapped to death.
    static constexpr size_t kDefaultPointCap = 50'000'000;

    // Widens the bounds (the first point of an empty store sets them) and appends the point unless it
    // repeats the current polyline's last point exactly.
    void AddPoint(double x, double y);
    void LineTo(double x, double y) { AddPoint(x, y); }
    // Keeps the current polyline when it has more than one point; empties it in every case.
    void EndPolyline();

    void AddLine(double x1, double y1, double x2, double y2);
    // Angles in degrees; an end of 0 is a full turn.
    void AddArc(double cx, double cy, double radius, double startDeg, double endDeg);
    // (mx, my): end of the major axis relative to the centre; ratio: minor / major (negative mirrors
    // the minor axis); parameters in radians, an end of 0 is a full turn. Steps of 0.01 rad, and the
    // last point is always the exact end, so arcs meet what joins them.
    void AddEllipse(double cx, double cy, double mx, double my, double ratio, double start, double end);
    // A B-spline of the given degree through its control points. The knots given replace the first
    // of the clamped uniform knots; knots that would decrease, an empty parameter range or too few
    // control points for the degree fall back to the uniform knots or add nothing. One weight per
    // control point, all positive and not all 1, makes it rational; other weights are ignored.
    void AddSpline(int degree, const std::vector<double> &knots, const std::vector<_LINEPOINT> &points,
                   const std::vector<double> &weights = {});

    // Chains the polylines from (0, 0) on: each next one is the one with the end nearest to the
    // current point (the earliest of equals; a first end before a last end; the earliest exact touch
    // in list order); it continues the chain when nearer than 0.06, dropping its shared end.
    // End points are kept in two search trees, so large drawings chain in n log n.
    void OrderPaths();
    // The same chaining by the plain search over the whole list for every step; the reference the
    // indexed one is checked against.
    void OrderPathsPlain();

    struct Nearest {
        size_t index = 0;
        double distance = 0;
        bool reversed = false; // the polyline is nearer by its last point
    };
    // The raw polyline with the end nearest to p (plain search); the store must hold one.
    Nearest FindNearest(const _LINEPOINT &p) const;
    static double PointDistance(const _LINEPOINT &a, const _LINEPOINT &b);

    // In every finished polyline a point goes when both its X and its Y lie within 0.03 of the last
    // kept point; the first point always stays, and so does the last (in place of the kept point
    // before it) unless the whole polyline lies within 0.03 of its first point.
    void RemoveClosePoints();

    // Polylines in the order they were completed, and the chained result of OrderPaths.
    const std::vector<MC_Polyline> &Raw() const { return m_Raw; }
    const std::vector<MC_Polyline> &Finished() const { return m_Finished; }
    double MaxX() const { return m_MaxX; }
    double MaxY() const { return m_MaxY; }
    double MinX() const { return m_MinX; }
    double MinY() const { return m_MinY; }

    // Points held in every list. Past the cap no point is taken and Overflowed() tells.
    size_t PointCount() const { return m_Points; }
    size_t PointCap() const { return m_Cap; }
    void SetPointCap(size_t cap) { m_Cap = cap; }
    bool Overflowed() const { return m_Overflow; }

private:
    void Place(MC_Polyline &chain, MC_Polyline &&path, bool reversed, bool joins);
    void FinishChain(MC_Polyline &chain);

    std::vector<MC_Polyline> m_Finished;
    std::vector<MC_Polyline> m_Raw;
    double m_MaxX = 0, m_MaxY = 0, m_MinX = 0, m_MinY = 0;
    MC_Polyline m_Current;
    size_t m_Points = 0;
    size_t m_Cap = kDefaultPointCap;
    bool m_Overflow = false;
};

// Writes a polyline store, or a circle, as G-code lines without line ends.
class MC_GDraw {
public:
    // "M5", then for every finished polyline "G0 X Y" to its first point, "M3", "G1 X Y" to every
    // further point and "M5"; values are x - min X and y - min Y of the store, four decimals. A
    // polyline whose points all lie within 0.03 of its first in X and in Y writes nothing.
    // False, with the lines half written, soon after stop turns true.
    static bool LineDrawToGCode(const MC_LineDraw &store, NCLines &gcode, const std::atomic<bool> *stop = nullptr);

    // A circle as four arc moves: "G1" to the bottom point, laser on, "G2" to the left, top, right
    // and bottom points, laser off.
    void Circle(double cx, double cy, double radius);

    const std::string m_LaserOn = "M3";
    const std::string m_LaserOff = "M5";
    NCLines m_Lines;
};
