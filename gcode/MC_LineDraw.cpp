#include "MC_LineDraw.h"

#include "MC_JobText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The drawing constants are single-precision values; keeping them so keeps the sampling and the
// tolerances of existing drawings.
constexpr double kPi = 3.1415927f;
constexpr double kTurn = 6.2831855f;
constexpr double kStep = 0.01f;
constexpr double kJoin = 0.06f;
constexpr double kClose = 0.03f;
// A higher degree costs degree squared per sample and no drawing program writes one.
constexpr int kMaxDegree = 32;

bool Finite(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The ends of the raw polylines on one side (first or last points) in a k-d tree that answers
// "nearest live end, the lowest polyline index among equals" and lets ends be removed. Each node is
// the median of its range; a subtree's box is cut from its parent's at the split, so no boxes are
// stored. Distance bounds come from the same arithmetic as the distances, so no tie is ever missed.
class EndTree {
public:
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

    struct Hit {
        double distance = std::numeric_limits<double>::infinity();
        uint32_t index = kNone;
    };

    EndTree(const std::vector<MC_Polyline> &raw, bool lastEnds)
    {
        const size_t n = raw.size();
        m_Items.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const _LINEPOINT &p = lastEnds ? raw[i].back() : raw[i].front();
            m_Items[i] = {p.x, p.y, static_cast<uint32_t>(i)};
        }
        m_MinKey.assign(n, kNone);
        m_Split.assign(n, 0);
        m_Live.assign(n, 1);
        m_Where.assign(n, 0);
        if (n == 0)
            return;
        m_Box = {m_Items[0].x, m_Items[0].x, m_Items[0].y, m_Items[0].y};
        for (const Item &it : m_Items) {
            m_Box[0] = std::min(m_Box[0], it.x);
            m_Box[1] = std::max(m_Box[1], it.x);
            m_Box[2] = std::min(m_Box[2], it.y);
            m_Box[3] = std::max(m_Box[3], it.y);
        }
        Build(0, n, m_Box);
        for (size_t i = 0; i < n; ++i)
            m_Where[m_Items[i].key] = static_cast<uint32_t>(i);
    }

    // The nearest live end if it is nearer than `within`, or as near with a lower index; otherwise
    // `within` itself comes back. A good bound keeps the search from opening every box that lies
    // closer than the answer, as a ring of ends around p would make it.
    Hit Nearest(const _LINEPOINT &p, Hit within) const
    {
        Search(0, m_Items.size(), m_Box, p, within);
        return within;
    }

    // The distance to some live end near p (infinity when none is left), found by one walk down the
    // tree towards p: a bound for Nearest that costs log n.
    double Near(const _LINEPOINT &p) const
    {
        double best = std::numeric_limits<double>::infinity();
        size_t lo = 0, hi = m_Items.size();
        while (lo < hi && m_MinKey[Mid(lo, hi)] != kNone) {
            const size_t mid = Mid(lo, hi);
            const Item &it = m_Items[mid];
            if (m_Live[mid])
                best = std::min(best, MC_LineDraw::PointDistance(p, {it.x, it.y}));
            const bool byY = m_Split[mid];
            const bool lowSide = (byY ? p.y : p.x) < (byY ? it.y : it.x);
            const bool lowLive = MinKeyOf(lo, mid) != kNone, highLive = MinKeyOf(mid + 1, hi) != kNone;
            if (lowLive && (lowSide || !highLive))
                hi = mid;
            else
                lo = mid + 1;
        }
        return best;
    }

    void Remove(uint32_t key)
    {
        const size_t at = m_Where[key];
        m_Live[at] = 0;
        Update(0, m_Items.size(), at);
    }

private:
    struct Item {
        double x, y;
        uint32_t key;
    };
    using Box = std::array<double, 4>; // x0, x1, y0, y1

    static size_t Mid(size_t lo, size_t hi) { return lo + (hi - lo) / 2; }

    void Build(size_t lo, size_t hi, const Box &box)
    {
        if (lo >= hi)
            return;
        const size_t mid = Mid(lo, hi);
        const bool byY = box[3] - box[2] > box[1] - box[0];
        std::nth_element(m_Items.begin() + lo, m_Items.begin() + mid, m_Items.begin() + hi,
                         [byY](const Item &a, const Item &b) { return byY ? a.y < b.y : a.x < b.x; });
        m_Split[mid] = byY;
        const double cut = byY ? m_Items[mid].y : m_Items[mid].x;
        Box left = box, right = box;
        left[byY ? 3 : 1] = cut;
        right[byY ? 2 : 0] = cut;
        Build(lo, mid, left);
        Build(mid + 1, hi, right);
        m_MinKey[mid] = std::min({m_Items[mid].key, MinKeyOf(lo, mid), MinKeyOf(mid + 1, hi)});
    }

    uint32_t MinKeyOf(size_t lo, size_t hi) const { return lo < hi ? m_MinKey[Mid(lo, hi)] : kNone; }

    void Update(size_t lo, size_t hi, size_t at)
    {
        const size_t mid = Mid(lo, hi);
        if (at < mid)
            Update(lo, mid, at);
        else if (at > mid)
            Update(mid + 1, hi, at);
        m_MinKey[mid] = std::min({m_Live[mid] ? m_Items[mid].key : kNone, MinKeyOf(lo, mid), MinKeyOf(mid + 1, hi)});
    }

    static double BoxDistance(const Box &b, const _LINEPOINT &p)
    {
        const double dx = p.x < b[0] ? b[0] - p.x : (p.x > b[1] ? p.x - b[1] : 0);
        const double dy = p.y < b[2] ? b[2] - p.y : (p.y > b[3] ? p.y - b[3] : 0);
        return std::sqrt(dx * dx + dy * dy);
    }

    void Search(size_t lo, size_t hi, const Box &box, const _LINEPOINT &p, Hit &best) const
    {
        if (lo >= hi)
            return;
        const size_t mid = Mid(lo, hi);
        const uint32_t minKey = m_MinKey[mid];
        if (minKey == kNone)
            return;
        const double bound = BoxDistance(box, p);
        if (bound > best.distance || (bound == best.distance && minKey >= best.index))
            return;
        const Item &it = m_Items[mid];
        if (m_Live[mid]) {
            const double d = MC_LineDraw::PointDistance(p, {it.x, it.y});
            if (d < best.distance || (d == best.distance && it.key < best.index))
                best = {d, it.key};
        }
        const bool byY = m_Split[mid];
        const double cut = byY ? it.y : it.x;
        Box left = box, right = box;
        left[byY ? 3 : 1] = cut;
        right[byY ? 2 : 0] = cut;
        if ((byY ? p.y : p.x) < cut) {
            Search(lo, mid, left, p, best);
            Search(mid + 1, hi, right, p, best);
        } else {
            Search(mid + 1, hi, right, p, best);
            Search(lo, mid, left, p, best);
        }
    }

    std::vector<Item> m_Items;
    std::vector<uint32_t> m_MinKey; // lowest live key of the subtree rooted here
    std::vector<uint8_t> m_Split;   // 1: split on Y
    std::vector<uint8_t> m_Live;
    std::vector<uint32_t> m_Where; // key -> node
    Box m_Box{};
};

} // namespace

void MC_LineDraw::AddPoint(double x, double y)
{
    if (m_Points >= m_Cap) {
        m_Overflow = true;
        return;
    }
    if (m_Raw.empty() && m_Current.empty()) {
        m_MinX = m_MaxX = x;
        m_MinY = m_MaxY = y;
    } else {
        m_MinX = std::min(m_MinX, x);
        m_MaxX = std::max(m_MaxX, x);
        m_MinY = std::min(m_MinY, y);
        m_MaxY = std::max(m_MaxY, y);
    }
    if (!m_Current.empty() && m_Current.back().x == x && m_Current.back().y == y)
        return;
    m_Current.push_back({x, y});
    ++m_Points;
}

void MC_LineDraw::EndPolyline()
{
    if (m_Current.size() > 1)
        m_Raw.push_back(std::move(m_Current));
    else
        m_Points -= m_Current.size();
    m_Current = MC_Polyline();
}

void MC_LineDraw::AddLine(double x1, double y1, double x2, double y2)
{
    AddPoint(x1, y1);
    LineTo(x2, y2);
    EndPolyline();
}

void MC_LineDraw::AddArc(double cx, double cy, double radius, double startDeg, double endDeg)
{
    if (!Finite({startDeg, endDeg}))
        return;
    // fmod is exact, so angles beyond a turn keep their place on the circle.
    auto reduce = [](double deg) { return std::fabs(deg) > 360 ? std::fmod(deg, 360.0) : deg; };
    AddEllipse(cx, cy, radius, 0, 1, reduce(startDeg) * kPi / 180, reduce(endDeg) * kPi / 180);
}

void MC_LineDraw::AddEllipse(double cx, double cy, double mx, double my, double ratio, double start, double end)
{
    if (!Finite({cx, cy, mx, my, ratio, start, end}))
        return;
    const double a = std::sqrt(mx * mx + my * my);
    if (!(a > 0) || !std::isfinite(a))
        return; // no direction to draw along
    // The turn added below only drives the steps (and is a little more than 2 pi); the last point
    // is taken at the end as given.
    double endAt = end;
    if (end == 0)
        end = kTurn;
    if (start > end)
        end += kTurn;
    if (std::fabs(start) > kTurn) {
        const double reduced = std::fmod(start, kTurn);
        end = reduced + (end - start);
        start = reduced;
        endAt = end;
    }
    // One entity never sweeps more than a turn, whatever its angles ask for.
    const bool full = end - start >= kTurn;
    if (full)
        end = start + kTurn;

    const double b = a * ratio, cosA = mx / a, sinA = my / a;
    auto at = [&](double t) {
        const double px = a * std::cos(t), py = b * std::sin(t);
        return _LINEPOINT{cx + px * cosA - py * sinA, cy + px * sinA + py * cosA};
    };
    if (start <= end) {
        const _LINEPOINT first = at(start);
        for (double t = start; t <= end; t += kStep) {
            const _LINEPOINT p = at(t);
            LineTo(p.x, p.y);
        }
        // The steps stop up to one short of the end; a gap there would break the chaining.
        const _LINEPOINT last = full ? first : at(endAt);
        LineTo(last.x, last.y);
    }
    EndPolyline();
}

void MC_LineDraw::AddSpline(int degree, const std::vector<double> &knots, const std::vector<_LINEPOINT> &points,
                            const std::vector<double> &weights)
{
    const size_t n = points.size();
    if (degree < 1 || degree > kMaxDegree || n <= static_cast<size_t>(degree))
        return;
    const size_t p = static_cast<size_t>(degree);
    for (const _LINEPOINT &c : points)
        if (!Finite({c.x, c.y}))
            return;

    // Clamped uniform knots on [0, 1], the given ones in front.
    std::vector<double> u(n + p + 1);
    auto uniform = [&] {
        for (size_t i = 0; i < u.size(); ++i)
            u[i] = i <= p ? 0.0 : (i >= n ? 1.0 : double(i - p) / double(n - p));
    };
    uniform();
    std::copy_n(knots.begin(), std::min(knots.size(), u.size()), u.begin());
    if (!std::all_of(u.begin(), u.end(), [](double v) { return std::isfinite(v); }) ||
        !std::is_sorted(u.begin(), u.end()) || !(u[p] < u[n]))
        uniform();
    const double lo = u[p], hi = u[n];

    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const _LINEPOINT &c : points) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    const double segments = std::clamp(std::hypot(maxX - minX, maxY - minY) * 10, 10.0, 1000.0);

    // de Boor on the span holding t; the parameter runs over the knots' own domain, the end of the
    // domain belonging to the last span that is not empty. left: the span that ends at t.
    auto spanOf = [&](double t, bool left) {
        size_t k = static_cast<size_t>(std::upper_bound(u.begin() + p, u.begin() + n + 1, t) - u.begin()) - 1;
        k = std::min(k, n - 1);
        while (k > p && (u[k] == u[k + 1] || (left && u[k] == t)))
            --k;
        return k;
    };
    std::vector<_LINEPOINT> d(p + 1);
    auto eval = [&](double t, bool left) {
        const size_t k = spanOf(t, left);
        for (size_t j = 0; j <= p; ++j)
            d[j] = points[j + k - p];
        for (size_t r = 1; r <= p; ++r)
            for (size_t j = p; j >= r; --j) {
                const size_t i = j + k - p;
                const double span = u[i + p - r + 1] - u[i];
                const double alpha = span == 0 ? 0 : (t - u[i]) / span;
                d[j] = {(1 - alpha) * d[j - 1].x + alpha * d[j].x, (1 - alpha) * d[j - 1].y + alpha * d[j].y};
            }
        LineTo(d[p].x, d[p].y);
    };
    // Rational: the same steps on the weighted points (x w, y w, w), divided by w at the end.
    const bool rational = weights.size() == n &&
                          std::all_of(weights.begin(), weights.end(), [](double w) { return w > 0 && std::isfinite(w); }) &&
                          std::any_of(weights.begin(), weights.end(), [](double w) { return w != 1; });
    std::vector<std::array<double, 3>> h(rational ? p + 1 : 0);
    auto evalRational = [&](double t, bool left) {
        const size_t k = spanOf(t, left);
        for (size_t j = 0; j <= p; ++j) {
            const size_t i = j + k - p;
            h[j] = {points[i].x * weights[i], points[i].y * weights[i], weights[i]};
        }
        for (size_t r = 1; r <= p; ++r)
            for (size_t j = p; j >= r; --j) {
                const size_t i = j + k - p;
                const double span = u[i + p - r + 1] - u[i];
                const double alpha = span == 0 ? 0 : (t - u[i]) / span;
                for (int c = 0; c < 3; ++c)
                    h[j][c] = (1 - alpha) * h[j - 1][c] + alpha * h[j][c];
            }
        LineTo(h[p][0] / h[p][2], h[p][1] / h[p][2]);
    };
    // The parameter is summed in single precision, which decides the number of samples.
    const float step = static_cast<float>(1.0 / segments);
    // A knot repeated as often as the degree is a corner the curve runs through (or, more often, a
    // break): the steps would cut it, so it is sampled too, from both of its sides.
    std::vector<double> corners;
    for (size_t i = p + 1; i < n;) {
        size_t j = i;
        while (j < n && u[j] == u[i])
            ++j;
        if (j - i >= p && u[i] > lo && u[i] < hi)
            corners.push_back(u[i]);
        i = j;
    }
    auto at = [&](double t, bool left) { rational ? evalRational(t, left) : eval(t, left); };
    auto next = corners.begin();
    auto cornersUpTo = [&](double t) {
        for (; next != corners.end() && *next <= t; ++next) {
            at(*next, true);
            at(*next, false);
        }
    };
    for (float s = 0; s < 1; s += step) {
        const double t = lo + s * (hi - lo);
        cornersUpTo(t);
        at(t, false);
    }
    cornersUpTo(hi);
    at(hi, false);
    EndPolyline();
}

double MC_LineDraw::PointDistance(const _LINEPOINT &a, const _LINEPOINT &b)
{
    const double dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

MC_LineDraw::Nearest MC_LineDraw::FindNearest(const _LINEPOINT &p) const
{
    size_t first = 0, last = 0;
    double dFirst = PointDistance(p, m_Raw[0].front()), dLast = PointDistance(p, m_Raw[0].back());
    for (size_t i = 0; i < m_Raw.size(); ++i) {
        const double d1 = PointDistance(p, m_Raw[i].front());
        if (d1 < dFirst) {
            dFirst = d1;
            first = i;
            if (d1 == 0)
                break;
        }
        const double d2 = PointDistance(p, m_Raw[i].back());
        if (d2 < dLast) {
            dLast = d2;
            last = i;
            if (d2 == 0)
                break;
        }
    }
    if (dLast < dFirst)
        return {last, dLast, true};
    return {first, dFirst, false};
}

void MC_LineDraw::Place(MC_Polyline &chain, MC_Polyline &&path, bool reversed, bool joins)
{
    if (reversed)
        std::reverse(path.begin(), path.end());
    if (joins) {
        chain.insert(chain.end(), path.begin() + 1, path.end());
        --m_Points;
        return;
    }
    FinishChain(chain);
    chain = std::move(path);
}

void MC_LineDraw::FinishChain(MC_Polyline &chain)
{
    if (chain.size() > 1)
        m_Finished.push_back(std::move(chain));
    chain = MC_Polyline();
}

void MC_LineDraw::OrderPathsPlain()
{
    MC_Polyline chain;
    _LINEPOINT at{0, 0};
    while (!m_Raw.empty()) {
        const Nearest next = FindNearest(at);
        MC_Polyline path = std::move(m_Raw[next.index]);
        m_Raw.erase(m_Raw.begin() + static_cast<std::ptrdiff_t>(next.index));
        Place(chain, std::move(path), next.reversed, !chain.empty() && next.distance < kJoin);
        at = chain.back();
    }
    FinishChain(chain);
}

void MC_LineDraw::OrderPaths()
{
    // The plain search takes, among all first ends and among all last ends, the nearest with the
    // lowest index, and the last end only when strictly nearer. Its one shortcut, stopping at the
    // first exact touch in list order, differs from that only when a last end (not of the first
    // polyline left, which only sets the starting value) touches before a first end that touches.
    const size_t n = m_Raw.size();
    EndTree firsts(m_Raw, false), lasts(m_Raw, true);
    std::vector<uint8_t> gone(n, 0);
    size_t head = 0; // the first polyline left in list order
    MC_Polyline chain;
    _LINEPOINT at{0, 0};
    for (size_t left = n; left > 0; --left) {
        while (gone[head])
            ++head;
        // Both searches start from an end known to be near; the last ends are then searched only
        // for one nearer than the first end found (or as near, earlier in the list: a tie at an
        // exact touch), the only hit that can win over it.
        const double near = std::min(firsts.Near(at), lasts.Near(at));
        const EndTree::Hit f = firsts.Nearest(at, {near, EndTree::kNone});
        Nearest next{f.index, f.distance, false};
        if (f.index == EndTree::kNone) {
            // No first end within the bound: a last end is there, and nearer than every first end.
            const EndTree::Hit l = lasts.Nearest(at, {near, EndTree::kNone});
            next = {l.index, l.distance, true};
        } else {
            const EndTree::Hit l = lasts.Nearest(at, f);
            if ((f.distance == 0 && l.distance == 0 && l.index < f.index && l.index != head) || l.distance < f.distance)
                next = {l.index, l.distance, true};
        }
        Place(chain, std::move(m_Raw[next.index]), next.reversed, !chain.empty() && next.distance < kJoin);
        gone[next.index] = 1;
        firsts.Remove(static_cast<uint32_t>(next.index));
        lasts.Remove(static_cast<uint32_t>(next.index));
        at = chain.back();
    }
    FinishChain(chain);
    m_Raw.clear();
}

void MC_LineDraw::RemoveClosePoints()
{
    for (MC_Polyline &path : m_Finished) {
        if (path.empty())
            continue;
        size_t kept = 0;
        for (size_t i = 1; i < path.size(); ++i) {
            if (std::fabs(path[i].x - path[kept].x) < kClose && std::fabs(path[i].y - path[kept].y) < kClose)
                continue;
            path[++kept] = path[i];
        }
        // The end stays where it is: a closed path would otherwise stop short of its start, and a
        // spline of its last point. The kept point near the end gives way to it.
        if (kept > 0 && path.size() > kept + 1)
            path[kept] = path.back();
        m_Points -= path.size() - (kept + 1);
        path.resize(kept + 1);
    }
}

bool MC_GDraw::LineDrawToGCode(const MC_LineDraw &store, NCLines &gcode, const std::atomic<bool> *stop)
{
    size_t points = 0;
    for (const MC_Polyline &path : store.Finished())
        points += path.size();
    gcode.Reserve(gcode.size() + 1 + points + 2 * store.Finished().size(), points * 24);
    gcode.Append("M5");
    std::string line;
    auto move = [&](const char *word, const _LINEPOINT &p) {
        line = word;
        line += " X";
        line += MC_Fixed4(p.x - store.MinX());
        line += " Y";
        line += MC_Fixed4(p.y - store.MinY());
        gcode.Append(line);
    };
    size_t written = 0;
    for (const MC_Polyline &path : store.Finished()) {
        if (stop && ++written % 1024 == 0 && stop->load(std::memory_order_relaxed))
            return false;
        // A dot: the laser would burn on the spot, or not at all in laser mode.
        if (std::all_of(path.begin(), path.end(), [&](const _LINEPOINT &p) {
                return std::fabs(p.x - path.front().x) < kClose && std::fabs(p.y - path.front().y) < kClose;
            }))
            continue;
        move("G0", path.front());
        gcode.Append("M3");
        for (size_t i = 1; i < path.size(); ++i)
            move("G1", path[i]);
        gcode.Append("M5");
    }
    return true;
}

void MC_GDraw::Circle(double cx, double cy, double radius)
{
    m_Lines.Append("G1 X" + MC_Fixed4(cx) + " Y" + MC_Fixed4(cy - radius));
    m_Lines.Append(m_LaserOn);
    const std::string r = " R" + MC_Fixed4(radius);
    const _LINEPOINT round[] = {{cx - radius, cy}, {cx, cy + radius}, {cx + radius, cy}, {cx, cy - radius}};
    for (const _LINEPOINT &p : round)
        m_Lines.Append("G2 X" + MC_Fixed4(p.x) + " Y" + MC_Fixed4(p.y) + r);
    m_Lines.Append(m_LaserOff);
}
