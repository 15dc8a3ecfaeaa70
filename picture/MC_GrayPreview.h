#pragma once
// The previews of the grey-style chooser, without widgets: the loaded picture shrunk to the preview
// size and rendered in six of the grey styles.

#include "Picture.h"

#include <array>

struct MC_GrayPreview {
    // A preview fits a square of this many pixels.
    static constexpr int kSize = 286;
    // The style each preview shows, Image1 to Image6 (style 3 is not offered).
    static constexpr std::array<int, 6> kStyles = {1, 2, 7, 4, 5, 6};
    // The style of the "Original Image Style" button.
    static constexpr int kOriginStyle = 8;

    // Target = the source shrunk, keeping its proportions, to fit kSize × kSize; each side is
    // truncated but kept at 1 pixel at least. A smaller picture keeps its size. Shrinking averages
    // the source pixels under each target pixel. False (target emptied) for an empty source.
    static bool FitPreview(const Picture &source, Picture &target);

    // previews[i] = the fitted source in style kStyles[i] (style 6 at detail 0). False, with every
    // preview emptied, for an empty source.
    static bool Render(const Picture &source, std::array<Picture, 6> &previews);
};
