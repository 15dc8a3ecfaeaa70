#pragma once
// The pixel path generator: a black-and-white picture becomes burn paths over a byte grid (one cell
// per pixel) and then G-code in mm. Three ways to cover the dark cells: "Full Mode" (each dark area
// filled by a zig-zag), "Cutting Mode" (outlines) and "Line" (raster runs).
//
// Use: set the cell size and offsets, LoadImage, then one builder. Full and Cutting clear the cells
// they use, so a second builder needs a fresh LoadImage; Line leaves the grid alone.
//
// Rows count from the bottom (row y + 1 is the row above), as the picture layer stores them. Grid
// point (x, y) is written as X = cell size * x + offset X, Y = cell size * y + offset Y, with four
// decimals and a decimal point whatever the locale; lines end in CR LF.

#include "Picture.h"

#include <cstdint>
#include <string>
#include <vector>

class MC_PixelCNC {
public:
    // Cell values.
    enum : std::uint8_t { kEmpty = 0, kEdge = 1, kFilled = 2 };

    struct Point {
        std::int32_t x = 0, y = 0;
        bool operator==(const Point &) const = default;
    };
    using Path = std::vector<Point>;

    // Pictures with more cells are refused (LoadImage gives false): the grid and its texts would
    // not fit in memory.
    static constexpr std::uint64_t kMaxCells = 100'000'000;

    double m_CellSize = 0.2;
    double m_OffsetX = 0;
    double m_OffsetY = 0;

    // A new grid of width x height cells, all empty. False (and an empty grid) for a negative size or
    // one above kMaxCells.
    bool Alloc(int width, int height);
    void SetCell(int x, int y, std::uint8_t value);
    // 0 outside the grid.
    std::uint8_t GetCell(int x, int y) const;
    int Width() const { return m_Width; }

    // Grey below 128 is dark (filled), then the edges are marked. False, with an empty grid and
    // ErrorText() saying why, for a picture above kMaxCells; an empty picture gives an empty grid.
    bool LoadImage(const Picture &picture);
    const std::string &ErrorText() const { return m_Error; }

    // A dark cell with an empty or outside 4-neighbour becomes an edge.
    void MarkEdges();

    std::string BuildFullMode();
    std::string BuildCutMode();
    std::string BuildLineMode();

    // Zig-zag over one dark area, climbing row by row from (x, y); the cells are cleared.
    void TraceRun(int x, int y, Path &path);
    // The chain of edge cells from (x, y); the cells are cleared.
    void TraceContour(int x, int y, Path &path);

    // "M5", each path's block followed by an empty line, then one more empty line. With ordering on
    // (and at most 1000 paths) the next path is the one with an end nearest the current point.
    // Empty paths are left out.
    std::string PathsToGCode(const std::vector<Path> &paths, bool ordered) const;

    // Chebyshev distance.
    static double Distance(const Point &a, const Point &b);

    static constexpr std::size_t kMaxOrderedPaths = 1000;

private:
    // The serpentine scan: row 0 left to right, row 1 right to left, and so on. visit(x, y, dir)
    // returns the column the scan goes on from (the visited one, or the end of a run).
    template <class Visit> void Scan(Visit visit);
    std::string BuildTraced(void (MC_PixelCNC::*trace)(int, int, Path &));
    void AppendPath(std::string &out, const Path &path) const;
    void AppendXY(std::string &out, const char *head, const Point &p) const;
    void AppendNumber(std::string &out, double value) const;

    std::vector<std::uint8_t> m_Grid;
    int m_Width = 0;
    int m_Height = 0;
    std::string m_Error;
};
