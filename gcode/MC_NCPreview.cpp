#include "MC_NCPreview.h"

#include "MC_DrawPixelFont.h"
#include "NCLaser.h"
#include "XC_Res.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

const QRgb MC_NCPreview::kPassColours[5] = {qRgb(60, 196, 70), qRgb(9, 103, 208), qRgb(201, 26, 217),
                                            qRgb(247, 86, 36), qRgb(254, 217, 10)};

namespace {

// Truncation toward zero that stays defined for any value: far-away points are clamped well
// outside every picture.
int Trunc(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -1e8, 1e8));
}

std::string MmText(double mm)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf - 2, mm, std::chars_format::fixed, 2);
    if (r.ec != std::errc())
        return "mm";
    return std::string(buf, r.ptr) + "mm";
}

} // namespace

MC_NCPreview::MC_NCPreview(int width, int height) : m_Width(std::max(width, 1)), m_Height(std::max(height, 1))
{
    m_Drawing.Create(m_Width, m_Height, qRgb(255, 255, 255));
    m_Progress = m_Drawing;
    m_Display = m_Drawing;
}

bool MC_NCPreview::LoadMarker()
{
    XC_Res res;
    Picture marker;
    if (!res.Load("BALLPIC", "MYDATA") || !marker.Decode(res.GetData(), res.GetSize(), Picture::Bmp))
        return false;
    m_Marker = marker;
    return true;
}

void MC_NCPreview::DrawLine(Picture &p, int x0, int y0, int x1, int y1, QRgb colour)
{
    const int w = p.Width(), h = p.Height();
    if (w <= 0 || h <= 0)
        return;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    const bool xMajor = adx >= ady;
    // Walk the major axis; the minor coordinate of step k is k * minor / major rounded half up.
    // Only the steps inside the picture are visited: the first one's minor coordinate is found by
    // one division, every later one by adding to a remainder.
    const int64_t steps = xMajor ? adx : ady, minorLen = xMajor ? ady : adx;
    const int64_t m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
    const int ms = (xMajor ? dx : dy) < 0 ? -1 : 1, ns = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t mSize = xMajor ? w : h, nSize = xMajor ? h : w;
    int64_t kMin = 0, kMax = steps;
    if (ms > 0) {
        kMin = std::max<int64_t>(kMin, -m0);
        kMax = std::min<int64_t>(kMax, mSize - 1 - m0);
    } else {
        kMin = std::max<int64_t>(kMin, m0 - (mSize - 1));
        kMax = std::min<int64_t>(kMax, m0);
    }
    // The minor coordinate n0 + ns * q(k) must lie inside too: q(k) = (2 k minor + steps) / (2 steps)
    // grows with k, so its range of q gives a range of k.
    if (minorLen > 0) {
        const int64_t qLo = ns > 0 ? -n0 : n0 - (nSize - 1), qHi = ns > 0 ? nSize - 1 - n0 : n0;
        if (qHi < 0 || qLo > qHi)
            return;
        const int64_t twoS = 2 * steps, twoM = 2 * minorLen;
        if (qLo > 0) // first k with 2 k minor + steps >= qLo * 2 steps
            kMin = std::max(kMin, (qLo * twoS - steps + twoM - 1) / twoM);
        // last k with 2 k minor + steps < (qHi + 1) * 2 steps
        const int64_t top = (qHi + 1) * twoS - steps - 1;
        kMax = std::min(kMax, top < 0 ? int64_t(-1) : top / twoM);
    } else if (n0 < 0 || n0 >= nSize) {
        return;
    }
    if (kMin > kMax)
        return;
    // Rows are bottom-up: row y is Height-1-y lines below the top row in memory.
    QRgb *bottom = p.MutableRow(0);
    const std::ptrdiff_t up = h > 1 ? p.MutableRow(1) - bottom : 0;
    const QRgb c = colour | 0xff000000u;
    const int64_t twoSteps = 2 * std::max<int64_t>(steps, 1), twoMinor = 2 * minorLen;
    int64_t q = 0, rem = 0; // 2 k minor + steps = q * 2 steps + rem
    if (steps > 0) {
        const int64_t num = 2 * kMin * minorLen + steps;
        q = num / twoSteps;
        rem = num % twoSteps;
    }
    const int64_t m = m0 + ms * kMin, n = n0 + ns * q;
    QRgb *at = bottom + (xMajor ? n * up + m : m * up + n);
    const std::ptrdiff_t majorStep = xMajor ? ms : ms * up, minorStep = xMajor ? ns * up : ns;
    for (int64_t k = kMin; k <= kMax; ++k) {
        *at = c;
        at += majorStep;
        rem += twoMinor;
        if (rem >= twoSteps) {
            rem -= twoSteps;
            at += minorStep;
        }
    }
}

MC_NCPreview::Prepared MC_NCPreview::Prepare(int width, int height, const NCLines &lines, const NCExtents &extents,
                                             bool laserMode)
{
    Prepared out;
    width = std::max(width, 1);
    height = std::max(height, 1);
    out.extents = extents;
    const double sx = (width - 13) / extents.maxX, sy = (height - 40) / extents.maxY;
    out.scale = std::min(sx, sy);
    if (!std::isfinite(out.scale) || out.scale < 0)
        out.scale = 0;

    out.steps.assign(lines.size(), Step());
    NCLaser laser(laserMode);
    // The job leaves the closing way home to its own finish, with the laser off.
    const size_t closing = NC_ClosingLine(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const NCLaser::Line l = laser.Follow(lines[i]);
        Step &s = out.steps[i];
        s.kind = l.moves && i != closing ? Move : NoMove;
        s.burns = l.burns;
        s.hasX = l.hasX;
        s.hasY = l.hasY;
        s.x = l.x;
        s.y = l.y;
    }

    out.drawing.Create(width, height, qRgb(255, 255, 255));
    Pen pen;
    for (const Step &s : out.steps)
        Apply(out.scale, s, pen, kDrawingColour, out.drawing);
    return out;
}

void MC_NCPreview::Adopt(Prepared &&prepared)
{
    m_Extents = prepared.extents;
    m_Scale = prepared.scale;
    m_Steps.swap(prepared.steps);
    std::swap(m_Drawing, prepared.drawing);
    // The progress picture starts as a copy of the drawing, never a second drawing.
    m_Progress = m_Drawing;
    m_ProgressPen = Pen();
    m_PenPass = 0;
    m_Drawn = 0;
}

void MC_NCPreview::Load(const NCLines &lines, const NCExtents &extents, bool laserMode)
{
    Adopt(Prepare(m_Width, m_Height, lines, extents, laserMode));
}

void MC_NCPreview::ResetProgress()
{
    m_Progress = m_Drawing;
    m_ProgressPen = Pen();
    m_PenPass = 0;
    m_Drawn = 0;
}

void MC_NCPreview::Apply(double scale, const Step &s, Pen &pen, QRgb colour, Picture &picture)
{
    if (s.kind == NoMove)
        return;
    const double nx = s.hasX ? s.x * scale : pen.x, ny = s.hasY ? s.y * scale : pen.y;
    if (s.burns)
        DrawLine(picture, pen.x + 10, pen.y + 10, Trunc(nx + 10), Trunc(ny + 10), colour);
    pen.x = Trunc(nx);
    pen.y = Trunc(ny);
}

const Picture &MC_NCPreview::DrawProgress(int pass, int64_t linesDone, double ackX, double ackY)
{
    // A new pass redraws its lines from the first, from where the pen stopped.
    if (pass != m_PenPass || linesDone < m_Drawn) {
        m_PenPass = pass;
        m_Drawn = 0;
    }
    const int64_t done = std::clamp<int64_t>(linesDone, 0, int64_t(m_Steps.size()));
    const QRgb colour = kPassColours[((pass % 5) + 5) % 5];
    for (int64_t i = m_Drawn; i < done; ++i)
        Apply(m_Scale, m_Steps[size_t(i)], m_ProgressPen, colour, m_Progress);
    m_Drawn = std::max(m_Drawn, done);

    m_Display = m_Progress;
    Picture &d = m_Display;
    if (m_Marker.IsValid()) {
        const int ox = std::max(0, Trunc(ackX * m_Scale) - m_Marker.Width() / 2);
        const int oy = std::max(0, Trunc(ackY * m_Scale) - m_Marker.Height() / 2);
        for (int j = 0; j < m_Marker.Height(); ++j)
            for (int i = 0; i < m_Marker.Width(); ++i) {
                const QRgb c = m_Marker.Colour(i, j);
                if (c != 0xffffffffu && d.Contains(i + ox + 9, j + oy + 9))
                    d.SetColour(i + ox + 9, j + oy + 9, c);
            }
    }
    // The axes and the extent ticks lie under the drawing and the marker: a drawing along an axis
    // stays in sight, a pixel's gap above and right of the axis lines.
    auto under = [&d](int x0, int y0, int x1, int y1, QRgb colour) {
        for (int y = std::max(0, y0); y <= std::min(y1, d.Height() - 1); ++y)
            for (int x = std::max(0, x0); x <= std::min(x1, d.Width() - 1); ++x)
                if (d.Colour(x, y) == 0xffffffffu)
                    d.SetColour(x, y, colour);
    };
    under(0, 8, m_Width - 1, 8, qRgb(200, 10, 10));
    under(8, 0, 8, m_Height - 1, qRgb(200, 10, 10));
    g_PixelFont.DrawText(d, 0, 11, "0");
    g_PixelFont.DrawText(d, 11, 0, "0");

    const int xEnd = Trunc(m_Extents.maxX * m_Scale + 10), yEnd = Trunc(m_Extents.maxY * m_Scale + 10);
    under(xEnd, 0, xEnd, 20, qRgb(200, 8, 8));
    under(0, yEnd, 20, yEnd, qRgb(200, 8, 8));
    // The X extent ends 5 pixels before its tick; where that would reach the origin's "0" below the
    // axis (a drawing on the Y axis or a narrow one) it starts after the tick, clear of that "0".
    const std::string xText = MmText(m_Extents.maxX);
    constexpr int kAfterOriginLabel = 11 + 6 + 12;
    int xLeft = xEnd - MC_DrawPixelFont::TextWidth(xText) - 5;
    if (xLeft < kAfterOriginLabel)
        xLeft = std::max(xEnd + 5, kAfterOriginLabel);
    g_PixelFont.DrawText(d, xLeft, 0, xText);
    g_PixelFont.DrawText(d, 11, Trunc(m_Extents.maxY * m_Scale + 13), MmText(m_Extents.maxY));
    return m_Display;
}
