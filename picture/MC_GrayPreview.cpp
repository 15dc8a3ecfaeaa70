/*
 * Shrinks a picture to fit the preview square by averaging resampling, then renders that one
 * fitted copy in each preview style; Render clears every output first, so a failed fit leaves them
 * all empty.
 */
#include "MC_GrayPreview.h"

#include "MC_Gray.h"

#include <algorithm>

bool MC_GrayPreview::FitPreview(const Picture &source, Picture &target)
{
    target = source;
    if (!source.IsValid())
        return false;
    const int w = source.Width(), h = source.Height();
    const double sx = double(kSize) / w, sy = double(kSize) / h;
    // The smaller ratio wins: 572 × 286 gives 0.5 and 1, so the preview is 286 × 143.
    const double s = sx >= sy ? sy : sx;
    if (s >= 1)
        return true;
    // A long thin picture would otherwise lose its short side altogether.
    return target.ResampleSmooth(std::max(1, int(w * s)), std::max(1, int(h * s)));
}

bool MC_GrayPreview::Render(const Picture &source, std::array<Picture, 6> &previews)
{
    for (Picture &p : previews)
        p.Clear();
    Picture fitted;
    if (!FitPreview(source, fitted))
        return false;
    for (std::size_t i = 0; i < kStyles.size(); ++i)
        g_Gray.ApplyStyle(kStyles[i], fitted, previews[i], 0);
    return true;
}
