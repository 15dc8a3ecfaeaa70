/*
 * Turns a burn's picture into the order and units the machine moves in. MC_SerpentineWalk yields
 * raster pixels row by row, alternating direction, with a Turn step between rows and End after the
 * last. CalcBoundingBox runs that walk over the part of the raster the shifted picture covers, so
 * the frame test's corners follow the burn's own order and pixel grid. The other helpers convert
 * between millimetres and pixels and build the number, dwell and list texts that go into the moves
 * and the page.
 */
#include "MC_BurnRaster.h"

#include "MC_JobText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

MC_SerpentineWalk::MC_SerpentineWalk(int width, int height, int x0, int y0, int x1, int y1)
    : m_X0(std::max(x0, 1)), m_X1(std::min(x1, width)), m_Y1(std::min(y1, height)), m_Y(std::max(y0, 1))
{
    // An even first row runs right to left, so x starts one past the right edge and the first Next
    // lands on m_X1; an odd row starts one before m_X0. For example, width 5 and y0 = 2 gives
    // (5,2) first.
    if (m_Y % 2 == 0) {
        m_D = -1;
        m_X = m_X1 + 1;
    } else {
        m_X = m_X0 - 1;
    }
}

MC_SerpentineWalk::Step MC_SerpentineWalk::Next(int& x, int& y)
{
    // Also ends the walk after the last row's Turn, once m_Y has passed m_Y1.
    if (m_X0 > m_X1 || m_Y > m_Y1)
        return End; // an empty raster would otherwise turn forever
    m_X += m_D;
    // Stepping off either end reverses direction and goes down a row without moving x, so the next
    // call lands back on the edge column of the new row.
    if (m_X > m_X1 || m_X < m_X0) {
        m_D = -m_D;
        ++m_Y;
        return Turn;
    }
    x = m_X;
    y = m_Y;
    return Pixel;
}

namespace MC_BurnRaster {

int MmToPixels(double mm, double pixelSize)
{
    // The negated test also returns 0 for a NaN pixel size. Example: 10 mm at 0.3 mm gives 33.
    if (!(pixelSize > 0))
        return 0;
    return int(mm / pixelSize);
}

double PixelsToMm(int pixels, double pixelSize) { return pixels * pixelSize; }

std::string FormatNumber(double value)
{
    std::string s = MC_Fixed4(value);
    // Zeros are cut back to the first other character, and a point left bare is dropped too:
    // "12.5000" gives "12.5", "3.0000" gives "3".
    while (!s.empty()) {
        if (s.back() == '0') {
            s.pop_back();
        } else {
            if (s.back() == '.')
                s.pop_back();
            break;
        }
    }
    return s;
}

std::string DwellText(int index)
{
    static const char* const kDwell[20] = {"P0.002", "P0.003", "P0.004", "P0.005", "P0.007", "P0.01", "P0.013",
                                           "P0.017", "P0.021", "P0.026", "P0.030", "P0.035", "P0.04", "P0.045",
                                           "P0.05",  "P0.06",  "P0.09",  "P0.11",  "P0.13",  "P0.16"};
    // An index outside 0..19 gives an empty word instead of reading past the table.
    return index >= 0 && index < 20 ? kDwell[index] : "";
}

std::string ClockText(int seconds) { return MC_ClockText(seconds); }

std::vector<std::string> PixelSizeList(double stepsPerMm)
{
    if (stepsPerMm == 40)
        return {"0.05", "0.075", "0.1", "0.125", "0.15", "0.175"};
    if (stepsPerMm == 80)
        return {"0.05", "0.075", "0.0875", "0.1", "0.125", "0.15"};
    if (stepsPerMm == 100)
        return {"0.06", "0.08", "0.1", "0.11", "0.12", "0.15"};
    // Step counts strictly between 50 and 55 share one list; any other count not matched exactly
    // above gets the general list.
    if (stepsPerMm > 50 && stepsPerMm < 55)
        return {"0.075", "0.09375", "0.1125", "0.13125", "0.15", "0.2"};
    return {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16"};
}

Frame CalcBoundingBox(const Picture& picture, int width, int height, int offsetX, int offsetY, double pixelSize)
{
    int maxX = -1, maxY = -1, minX = -1, minY = -1;
    // The window is the picture's extent in raster coordinates, so the walk skips raster pixels
    // the shifted picture cannot reach. Example: offsetX 10 and a picture 50 wide gives columns
    // -10..39, clamped to 1..39.
    MC_SerpentineWalk walk(width, height, -offsetX, -offsetY, picture.Width() - 1 - offsetX,
                           picture.Height() - 1 - offsetY);
    int x = 0, y = 0;
    for (MC_SerpentineWalk::Step step; (step = walk.Next(x, y)) != MC_SerpentineWalk::End;) {
        if (step == MC_SerpentineWalk::Turn)
            continue;
        const int px = x + offsetX, py = y + offsetY;
        if (!picture.Contains(px, py) || picture.Grey(px, py) > 200)
            continue;
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
        // -1 can mark "none yet" because the walk never yields a column or row below 1.
        minX = minX == -1 ? x : std::min(minX, x);
        minY = minY == -1 ? y : std::min(minY, y);
    }
    Frame f;
    // With no dark pixel every value stays -1 and converts to -pixelSize mm.
    f.empty = maxX == -1;
    f.maxX = maxX * pixelSize;
    f.maxY = maxY * pixelSize;
    f.minX = minX * pixelSize;
    f.minY = minY * pixelSize;
    return f;
}

} // namespace MC_BurnRaster
