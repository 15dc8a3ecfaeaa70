/*
 * Turns a picture into a byte grid of empty, edge and filled cells and then into laser G-code.
 * LoadImage thresholds the picture and marks the edges; each builder walks the grid with the
 * serpentine Scan and collects paths of grid points, tracing and clearing cells for Full and
 * Cutting and reading runs for Line. PathsToGCode then optionally orders those paths and writes
 * them through AppendPath, AppendXY and AppendNumber. GetCell and SetCell treat everything outside
 * the grid as empty and ignore writes there.
 */
#include "MC_PixelCNC.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

bool MC_PixelCNC::Alloc(int width, int height)
{
    // Clearing first leaves a 0 x 0 grid when the size is refused; the 64-bit product keeps two
    // large ints from wrapping before the comparison.
    m_Grid.clear();
    m_Width = m_Height = 0;
    if (width < 0 || height < 0 || std::uint64_t(width) * std::uint64_t(height) > kMaxCells)
        return false;
    m_Grid.assign(std::size_t(width) * std::size_t(height), kEmpty);
    m_Width = width;
    m_Height = height;
    return true;
}

void MC_PixelCNC::SetCell(int x, int y, std::uint8_t value)
{
    if (x >= 0 && y >= 0 && x < m_Width && y < m_Height)
        m_Grid[std::size_t(y) * std::size_t(m_Width) + std::size_t(x)] = value;
}

std::uint8_t MC_PixelCNC::GetCell(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return kEmpty;
    return m_Grid[std::size_t(y) * std::size_t(m_Width) + std::size_t(x)];
}

bool MC_PixelCNC::LoadImage(const Picture &picture)
{
    m_Error.clear();
    // An invalid picture gives a 0 x 0 grid, which Alloc accepts, so it loads as empty rather than
    // failing.
    const int w = picture.IsValid() ? picture.Width() : 0;
    const int h = picture.IsValid() ? picture.Height() : 0;
    if (!Alloc(w, h)) {
        m_Error = "The picture is too large: " + std::to_string(w) + " x " + std::to_string(h) +
                  " pixels (at most 100 million).";
        return false;
    }
    for (int y = 0; y < h; ++y) {
        const QRgb *row = picture.Row(y);
        std::uint8_t *cells = m_Grid.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            cells[x] = Picture::GreyOf(row[x]) < 128 ? kFilled : kEmpty;
    }
    MarkEdges();
    return true;
}

// Because outside cells read as empty, dark cells on the picture border become edges; a 3 x 3 dark
// block ends with its eight outer cells as edges and its centre still filled.
void MC_PixelCNC::MarkEdges()
{
    // In place, rows from 0 up: a cell just made an edge is still dark for its neighbours.
    for (int y = 0; y < m_Height; ++y)
        for (int x = 0; x < m_Width; ++x)
            if (GetCell(x, y) != kEmpty &&
                (GetCell(x + 1, y) == kEmpty || GetCell(x - 1, y) == kEmpty || GetCell(x, y + 1) == kEmpty ||
                 GetCell(x, y - 1) == kEmpty))
                SetCell(x, y, kEdge);
}

template <class Visit> void MC_PixelCNC::Scan(Visit visit)
{
    if (m_Width <= 0 || m_Height <= 0)
        return; // an empty grid would turn forever
    // Example with width 3: row 0 visits columns 0, 1, 2; x reaches 3, so d turns to -1, x goes
    // back to 2 and y to 1; row 1 visits 2, 1, 0, and row 2 starts again at 0. Each row begins in
    // the column where the last one ended.
    int x = 0, y = 0, d = 1;
    while (y < m_Height) {
        x = visit(x, y, d) + d;
        if (x < 0 || x >= m_Width) {
            d = -d;
            x += d;
            ++y;
        }
    }
}

std::string MC_PixelCNC::BuildTraced(void (MC_PixelCNC::*trace)(int, int, Path &))
{
    // A path starts only at an edge cell; the trace clears what it covers, so the scan never
    // starts twice on one area.
    std::vector<Path> paths;
    Scan([&](int x, int y, int) {
        // Filled cells never start a path; only TraceRun covers them, and Cutting leaves them in
        // the grid.
        if (GetCell(x, y) == kEdge) {
            paths.emplace_back();
            (this->*trace)(x, y, paths.back());
        }
        return x;
    });
    return PathsToGCode(paths, true);
}

std::string MC_PixelCNC::BuildFullMode() { return BuildTraced(&MC_PixelCNC::TraceRun); }

std::string MC_PixelCNC::BuildCutMode() { return BuildTraced(&MC_PixelCNC::TraceContour); }

std::string MC_PixelCNC::BuildLineMode()
{
    std::vector<Path> paths;
    Scan([&](int x, int y, int d) {
        if (GetCell(x, y) == kEmpty)
            return x;
        // The run reaches to the last dark cell before an empty or outside one, and the scan goes
        // on after it. A single dark cell gives two equal points, written as a jump with the laser
        // switched on and off; the runs are already in serpentine order, so no reordering is asked
        // for.
        const int start = x;
        while (GetCell(x + d, y) != kEmpty)
            x += d;
        paths.push_back({{start, y}, {x, y}});
        return x;
    });
    return PathsToGCode(paths, false);
}

void MC_PixelCNC::TraceRun(int x, int y, Path &path)
{
    int d = 1;
    while (true) {
        // Example: row 0 is dark in columns 2 to 5 and row 1 in 3 to 6. Row 0 gives a = 2 and b =
        // 5 and continues at x = 5; with d now -1, row 1 gives a = 6 and b = 3, so the path is
        // (2,0), (5,0), (6,1), (3,1). The trace only climbs, ending at a run with nothing dark
        // above it.
        int a = x, b = x;
        while (GetCell(a - d, y) != kEmpty)
            a -= d;
        while (GetCell(b + d, y) != kEmpty)
            b += d;
        // The continuation is the last column, stepping from a to b, with a dark cell above: the one
        // nearest b, where the next run begins.
        bool above = false;
        for (int c = a;; c += d) {
            SetCell(c, y, kEmpty);
            if (GetCell(c, y + 1) != kEmpty) {
                above = true;
                x = c;
            }
            if (c == b)
                break;
        }
        path.push_back({a, y});
        path.push_back({b, y});
        d = -d;
        if (!above)
            return;
        ++y;
    }
}

void MC_PixelCNC::TraceContour(int x, int y, Path &path)
{
    // This probe order is what the paths' shapes depend on; it is not a clockwise walk.
    static constexpr int kProbe[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {1, 0}};
    while (true) {
        // Each cell is cleared before the probe, so the walk never steps back onto it and takes at
        // most one step per edge cell; filled cells are never followed.
        SetCell(x, y, kEmpty);
        path.push_back({x, y});
        bool moved = false;
        for (const auto &p : kProbe) {
            if (GetCell(x + p[0], y + p[1]) == kEdge) {
                x += p[0];
                y += p[1];
                moved = true;
                break;
            }
        }
        if (!moved)
            return;
    }
}

double MC_PixelCNC::Distance(const Point &a, const Point &b)
{
    // The differences are taken in 64 bits so that extreme ints cannot overflow; (0, 0) to (3, -5)
    // gives 5.
    return double(std::max(std::llabs(std::int64_t(a.x) - b.x), std::llabs(std::int64_t(a.y) - b.y)));
}

std::string MC_PixelCNC::PathsToGCode(const std::vector<Path> &paths, bool ordered) const
{
    std::string out;
    std::size_t points = 0;
    for (const Path &p : paths)
        points += p.size();
    out.reserve(8 + paths.size() * 24 + points * 24);
    out += "M5\r\n";
    // The greedy pick below scans every remaining path for each path it places, n times n distance
    // checks, so above kMaxOrderedPaths the list order is kept.
    if (paths.size() > kMaxOrderedPaths)
        ordered = false;
    if (!ordered) {
        for (const Path &p : paths) {
            if (p.empty())
                continue;
            AppendPath(out, p);
            out += "\r\n";
        }
        out += "\r\n";
        return out;
    }

    // Greedy nearest end from the current point; picked paths are marked, never erased, and the list
    // order breaks ties (strict comparisons), the first point before the last.
    std::vector<bool> used(paths.size(), false);
    std::size_t left = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        used[i] = paths[i].empty();
        left += used[i] ? 0 : 1;
    }
    Point current{0, 0};
    Path copy;
    // Example: from (0, 0), a path (5, 5)-(1, 0) has its back at distance 1 and beats a path (2,
    // 2)-(9, 9) at 2, so it is written reversed and the current point becomes (5, 5).
    for (; left > 0; --left) {
        std::size_t pick = 0;
        bool reversed = false, any = false;
        double best = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (used[i])
                continue;
            const Path &p = paths[i];
            const double d1 = Distance(p.front(), current);
            if (!any || d1 < best) {
                any = true;
                best = d1;
                pick = i;
                reversed = false;
            }
            const double d2 = Distance(p.back(), current);
            if (d2 < best) {
                best = d2;
                pick = i;
                reversed = true;
            }
        }
        used[pick] = true;
        copy.assign(paths[pick].begin(), paths[pick].end());
        if (reversed)
            std::reverse(copy.begin(), copy.end());
        current = copy.back();
        AppendPath(out, copy);
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

void MC_PixelCNC::AppendNumber(std::string &out, double value) const
{
    // Room for the largest double: 309 digits, a sign, the point and four decimals.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    out.append(buf, r.ptr);
}

void MC_PixelCNC::AppendXY(std::string &out, const char *head, const Point &p) const
{
    out += head;
    out += " X";
    AppendNumber(out, m_CellSize * p.x + m_OffsetX);
    out += " Y";
    AppendNumber(out, m_CellSize * p.y + m_OffsetY);
    out += "\r\n";
}

void MC_PixelCNC::AppendPath(std::string &out, const Path &path) const
{
    if (path.empty())
        return;
    // A path is a G0 jump to its start, M3, one line for each change of point, and a closing M5;
    // repeated points are skipped, and a move along one axis writes only that axis.
    AppendXY(out, "G0", path.front());
    out += "M3\r\n";
    for (std::size_t i = 1; i < path.size(); ++i) {
        const Point &q = path[i - 1], &p = path[i];
        if (p == q)
            continue;
        if (p.x == q.x) {
            out += "G1 Y";
            AppendNumber(out, m_CellSize * p.y + m_OffsetY);
            out += "\r\n";
        } else if (p.y == q.y) {
            out += "G1 X";
            AppendNumber(out, m_CellSize * p.x + m_OffsetX);
            out += "\r\n";
        } else if (std::llabs(std::int64_t(p.y) - q.y) == 1 && std::llabs(std::int64_t(p.x) - q.x) > 2) {
            // A long step to the next row would burn across light cells: jump with the laser off.
            out += "M5\r\n";
            // Example: with a cell size of 0.2 and no offset, a step from (2, 0) to (6, 1) crosses
            // one row and four columns, so it becomes M5, G0 X1.2000 Y0.2000, M3.
            AppendXY(out, "G0", p);
            out += "M3\r\n";
        } else {
            AppendXY(out, "G1", p);
        }
    }
    out += "M5\r\n";
}
