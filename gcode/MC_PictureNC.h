#pragma once
// The picture route of the "NC Sender" page and its two wizard pages, without widgets: the sizes,
// the edit texts and the build of the three G-code texts. Every size handed to a resize is at least
// one pixel and at most kMaxSide, so no entry can ask for an endless picture.

#include "Picture.h"

#include <atomic>
#include <optional>
#include <string>

namespace MC_PictureNC {

constexpr int kMaxSide = 10000;
// What the pixel-size box gets back when it is emptied or holds no usable size.
constexpr const char *kDefaultPixelSize = "0.08";
// The built-in picture's pixel size when the box holds no number.
constexpr double kDefaultPicturePixelSize = 0.1;
// Builds above this many cells run on a worker.
constexpr long long kWorkerCells = 250'000;

struct Size {
    int w = 0, h = 0;
    bool operator==(const Size &) const = default;
};

// A pixel size that can be divided by: positive and finite.
bool UsablePixelSize(double p);
// The integer part of v within [lo, hi]; lo for NaN.
int TruncClamp(double v, int lo, int hi);

// The built-in picture's box side: the integer part of 30 / p, both as 32-bit floats (299 for 0.1),
// at least 1 and at most kMaxSide; 0 when p is not usable.
int DefaultBoxSide(double p);
// The picture's size fitted into the box keeping its aspect, enlarging as well as shrinking
// (32-bit float arithmetic); at least 1 x 1.
Size FitSize(Size picture, Size box);
// "OK": the new width a = working width x requested / current width (0 when either is not
// positive: no resize), the height from the loaded picture's aspect.
Size RebuildSize(int workingWidth, double requestedWidth, double currentWidth, Size loaded);

// The other size edit's text when the user types `typed` into one: the digits after the last "."
// decide the decimals ("12." counts as "12.0", written as a whole number); a text that reads as 0
// or not as a number empties it. nullopt: leave it alone (empty text, or no picture).
std::optional<std::string> MirrorText(const std::string &typed, int fromPixels, int toPixels);

// Black and white by the wizard's detail: -50 is the fixed threshold; anything else the automatic
// threshold at detail - 1 with isolated dots removed.
void BlackWhite(const Picture &src, Picture &dst, int detail);

struct Texts {
    Picture working; // the loaded picture at the size it was converted
    std::string full, cut, line;
    std::string error; // set when nothing could be built
    bool tooLarge = false; // more cells than the generator takes
};
// The build: the loaded picture, resized by nearest pixel when `size` has a width, in black and
// white, then each mode from one grid filled once. Once stop is set it gives up between two stages
// (the texts left out, error "stopped"): a newer build has made this one useless.
Texts Build(const Picture &loaded, Size size, int detail, double cellSize, const std::atomic<bool> *stop = nullptr);

// Wizard page 1: the display copy shrunk (never enlarged) to the image panel less 20 pixels; the
// size it gets, or nullopt when it fits as it is.
std::optional<Size> FitDisplay(Size picture, Size panel);
// The size edits: "%0.4f" mm, and "<n> <Pixels>" of the pixels' integer part.
std::string MmText(double mm);
std::string PixelsText(double pixels, const std::string &pixelsWord);
// A size typed into a wizard edit: nullopt for an empty text, one that begins or ends with ".", or
// a number not above 0.
std::optional<double> WizardSize(const std::string &text);
// "Next": the target size in pixels from the edits' mm at pixel size p (integer parts, at least 1,
// at most kMaxSide); nullopt when either edit holds no size above 0.
std::optional<Size> WizardTarget(const std::string &widthText, const std::string &heightText, double p);
// The slider's detail: 50 - position (49 at the left end, -50 at the right).
int DetailFromPosition(int position);

} // namespace MC_PictureNC
