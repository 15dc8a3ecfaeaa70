#pragma once
// The raster shared by the picture burn, the text burn and the frame rectangle: the serpentine
// walk over the work area, millimetre conversions and the texts written into the moves.

#include "Picture.h"

#include <string>
#include <vector>

// Visits columns 1..W of rows 1..H, odd rows left to right, even rows right to left; column 0
// and row 0 are never visited. Each turn between rows costs one step of its own.
class MC_SerpentineWalk {
public:
    enum Step { Pixel, Turn, End };

    MC_SerpentineWalk(int width, int height) : m_X1(width), m_Y1(height) {}
    // Only columns x0..x1 of rows y0..y1 of that walk, each row in the direction the whole walk
    // takes it: the whole walk's pixels of that window in the same order, and a turn after each row.
    MC_SerpentineWalk(int width, int height, int x0, int y0, int x1, int y1);
    Step Next(int& x, int& y);

private:
    int m_X0 = 1, m_X1, m_Y1;
    int m_X = 0, m_D = 1, m_Y = 1;
};

namespace MC_BurnRaster {

// mm / pixel size, truncated toward zero; 0 for a pixel size of 0 or below.
int MmToPixels(double mm, double pixelSize);
double PixelsToMm(int pixels, double pixelSize);

// "%0.4f" with the trailing zeros cut, then a trailing "." (12.5, 3, 0, 0.7); decimal point always.
std::string FormatNumber(double value);
// The G4 dwell word for burn speed index 0..19 ("P0.005" at 3); "" for any other index.
std::string DwellText(int index);
// "m:ss", or "h:mm:ss" from one hour on.
std::string ClockText(int seconds);
// The six pixel sizes (mm) offered for a controller's X steps per mm ($100): sizes that are whole
// numbers of steps on the common machines, a general list otherwise.
std::vector<std::string> PixelSizeList(double stepsPerMm);

// The rectangle around the dots that a burn of this raster would make, in mm; every value -1
// pixel when no pixel is dark (grey <= 200) or the raster is empty.
struct Frame {
    double maxX = 0, maxY = 0, minX = 0, minY = 0;
    bool empty = true;
};
// The raster is W x H pixels; raster pixel (x, y) samples the picture at (x + offsetX, y + offsetY).
Frame CalcBoundingBox(const Picture& picture, int width, int height, int offsetX, int offsetY, double pixelSize);

} // namespace MC_BurnRaster
