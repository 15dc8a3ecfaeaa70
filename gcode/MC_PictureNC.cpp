/*
 * Pure helpers behind the picture page and its wizard: size arithmetic that clamps every pixel
 * count into [1, kMaxSide] through TruncClamp, the texts of the size edits, and Build, which
 * resizes a loaded picture, thresholds it and runs the three MC_PixelCNC generators on one grid.
 * Build polls a caller's stop flag between its stages; the other functions keep no state.
 */
#include "MC_PictureNC.h"

#include "MC_Gray.h"
#include "MC_PixelCNC.h"
#include "XF_Text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

namespace MC_PictureNC {

bool UsablePixelSize(double p) { return std::isfinite(p) && p > 0; }

// NaN fails every comparison, so it is tested first; the cast truncates toward zero, so
// TruncClamp(-2.7, INT_MIN, INT_MAX) gives -2 and TruncClamp(7.9, 1, 10) gives 7.
int TruncClamp(double v, int lo, int hi)
{
    if (std::isnan(v) || v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    return int(v);
}

int DefaultBoxSide(double p)
{
    // The usable test is made on the float value that is actually divided by, not on the double
    // passed in.
    const float pf = float(p);
    if (!UsablePixelSize(pf))
        return 0;
    // 0.1 as a float is a little above 0.1, so 30 / it falls just short of 300.
    return TruncClamp(double(30.0f) / double(pf), 1, kMaxSide);
}

Size FitSize(Size picture, Size box)
{
    if (picture.w < 1 || picture.h < 1)
        return {};
    // The smaller ratio wins so that both sides fit: a 200 x 100 picture in a 300 x 300 box has sx
    // 1.5 and sy 3, giving 300 x 150. A 0 x 0 box gives a scale of 0, which the clamp lifts to 1 x
    // 1.
    const float sx = float(box.w) / float(picture.w);
    const float sy = float(box.h) / float(picture.h);
    const float s = sx > sy ? sy : sx;
    return {TruncClamp(float(float(picture.w) * s), 1, kMaxSide), TruncClamp(float(float(picture.h) * s), 1, kMaxSide)};
}

Size RebuildSize(int workingWidth, double requestedWidth, double currentWidth, Size loaded)
{
    if (!(requestedWidth > 0) || !(currentWidth > 0) || workingWidth < 1 || loaded.w < 1 || loaded.h < 1)
        return {};
    // The negated test also refuses NaN. Example: working width 300, requested 60 and current 30
    // give a = 600; a 400 x 200 loaded picture then gives h = 600 * 200 / 400 = 300, truncated by
    // integer division.
    const long double a = (long double)workingWidth * requestedWidth / currentWidth;
    if (!(a >= 1))
        return {};
    const int w = TruncClamp(double(a), 1, kMaxSide);
    // 64-bit: a 32-bit product of two sides wraps for large pictures.
    const long long h = (long long)w * loaded.h / loaded.w;
    return {w, int(std::clamp<long long>(h, 1, kMaxSide))};
}

namespace {

std::string FixedText(double v, int decimals)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(decimals, 0, 20));
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

} // namespace

std::optional<std::string> MirrorText(const std::string &typed, int fromPixels, int toPixels)
{
    if (typed.empty() || fromPixels < 1 || toPixels < 1)
        return std::nullopt;
    std::string reading = typed;
    int decimals = 0;
    // The last dot decides the decimals. Example: "12.4" mirrored from 100 pixels to 50 gives 6.2,
    // written "6.2"; "12" from 3 pixels to 2 gives 8, written "8".
    if (const std::size_t dot = typed.rfind('.'); dot != std::string::npos) {
        decimals = int(typed.size() - dot - 1);
        if (decimals == 0)
            reading += "0";
    }
    const double v = XF_ToFloat(reading, 0);
    if (v == 0)
        return std::string();
    const double other = double(toPixels) * v / double(fromPixels);
    if (decimals > 0)
        return FixedText(other, decimals);
    return std::to_string(TruncClamp(other, INT_MIN, INT_MAX));
}

void BlackWhite(const Picture &src, Picture &dst, int detail)
{
    if (detail == -50) {
        g_Gray.FixedThreshold(src, dst);
        return;
    }
    g_Gray.AutoThreshold(src, dst, detail - 1);
    g_Gray.RemoveIsolatedDots(dst);
}

Texts Build(const Picture &loaded, Size size, int detail, double cellSize, const std::atomic<bool> *stop)
{
    Texts out;
    // A null stop pointer never stops the build. A stop seen after Line has been built returns
    // that text alongside the "stopped" error, while the texts not yet built stay empty.
    auto stopped = [&] {
        if (!stop || !stop->load(std::memory_order_relaxed))
            return false;
        out.error = "stopped";
        return true;
    };
    const std::uint64_t w = std::uint64_t(size.w > 0 ? size.w : loaded.Width());
    const std::uint64_t h = std::uint64_t(size.w > 0 ? size.h : loaded.Height());
    // The product is 64-bit, so 10000 x 10000 is exactly kMaxCells and passes, while 10000 x 10001
    // is refused.
    if (w * h > MC_PixelCNC::kMaxCells) {
        // Refused before the resize, which would only spend the memory.
        out.tooLarge = true;
        out.error = "The picture is too large: " + std::to_string(w) + " x " + std::to_string(h) + " pixels.";
        return out;
    }
    out.working = loaded;
    if (size.w > 0 && !out.working.ResampleNearest(size.w, size.h)) {
        out.error = "Not enough memory for a picture of " + std::to_string(size.w) + " x " + std::to_string(size.h) +
                    " pixels.";
        return out;
    }
    if (stopped())
        return out;
    Picture grey;
    BlackWhite(out.working, grey, detail);
    if (stopped())
        return out;
    // One grid for the three modes: Line leaves it alone, Full and Cutting each clear what they
    // trace, so Cutting works on a copy taken before.
    MC_PixelCNC cnc;
    cnc.m_CellSize = cellSize;
    if (!cnc.LoadImage(grey)) {
        out.error = cnc.ErrorText();
        return out;
    }
    if (stopped())
        return out;
    out.line = cnc.BuildLineMode();
    // The copy is taken after Line, which leaves the grid as loaded, and before Full clears it, so
    // Cutting sees the same edges.
    MC_PixelCNC cut = cnc;
    if (stopped())
        return out;
    out.full = cnc.BuildFullMode();
    if (stopped())
        return out;
    out.cut = cut.BuildCutMode();
    return out;
}

std::optional<Size> FitDisplay(Size picture, Size panel)
{
    if (picture.w < 1 || picture.h < 1)
        return std::nullopt;
    // Example: a 1000 x 500 picture in a 520 x 420 panel gives min(500 / 1000, 400 / 500) = 0.5
    // and a 500 x 250 copy; a panel under 20 pixels makes s negative, which the clamp turns into
    // 1.
    const double s = std::min(double(panel.w - 20) / picture.w, double(panel.h - 20) / picture.h);
    if (!(s < 1))
        return std::nullopt;
    return Size{TruncClamp(picture.w * s, 1, kMaxSide), TruncClamp(picture.h * s, 1, kMaxSide)};
}

std::string MmText(double mm) { return FixedText(mm, 4); }

std::string PixelsText(double pixels, const std::string &pixelsWord)
{
    return std::to_string(TruncClamp(pixels, INT_MIN, INT_MAX)) + " " + pixelsWord;
}

std::optional<double> WizardSize(const std::string &text)
{
    if (text.empty() || XF_WildcardMatch(text, ".*;*."))
        return std::nullopt;
    const double v = XF_ToFloat(text, 0);
    if (!(v > 0))
        return std::nullopt;
    return v;
}

std::optional<Size> WizardTarget(const std::string &widthText, const std::string &heightText, double p)
{
    const double w = XF_ToFloat(widthText, 0), h = XF_ToFloat(heightText, 0);
    if (!(w > 0) || !(h > 0) || !UsablePixelSize(p))
        return std::nullopt;
    // Example: 30 mm by 15 mm at a pixel size of 0.5 gives 60 x 30 pixels.
    return Size{TruncClamp(w / p, 1, kMaxSide), TruncClamp(h / p, 1, kMaxSide)};
}

int DetailFromPosition(int position) { return 50 - position; }

} // namespace MC_PictureNC
