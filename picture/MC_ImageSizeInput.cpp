/*
 * Holds one showing of the size dialog. Begin sets the current and the new size. Typed marks the
 * edits touched and computes the linked side. Apply checks both texts and stores the new size, and
 * Refuse rolls that size back when the picture rejects it.
 */
#include "MC_ImageSizeInput.h"

#include "XF_Text.h"

#include <cmath>

namespace {

// The number at the start of a text as the dialog holds it; 0 for no number.
float ReadMm(const std::string &text)
{
    return float(XF_ToFloat(text, 0));
}

// Why a typed side cannot be taken; empty when it can.
std::string SideRefusal(const std::string &text)
{
    // The NaN fallback tells text with no leading number apart from a typed 0, which ReadMm cannot
    // do.
    const double v = XF_ToFloat(text, std::nan(""));
    if (std::isnan(v) || !std::isfinite(float(v)))
        return "Please type the size as a number of millimetres.";
    if (v < 0)
        return "The size can not be negative.";
    // A positive double too small for a float, such as 1e-50, becomes 0 here and is refused.
    if (!(float(v) > 0))
        return "The size must be more than 0 mm.";
    return {};
}

} // namespace

void MC_ImageSizeInput::Begin(float w, float h)
{
    currentWidth = newWidth = w;
    currentHeight = newHeight = h;
    edited = false;
}

std::string MC_ImageSizeInput::CurrentSizeLabel() const
{
    return currentSizeText + " " + XF_FloatText(currentWidth, 2) + " X " + XF_FloatText(currentHeight, 2) + " " +
           unitText;
}

std::string MC_ImageSizeInput::SizeText(float mm) const
{
    return XF_FloatText(mm, 2) + " " + unitText;
}

bool MC_ImageSizeInput::Typed(bool width, const std::string &text, bool keepScale, std::string *otherText)
{
    // Set even without the ratio lock, so Apply checks the typed texts instead of closing with the
    // current size.
    edited = true;
    if (!keepScale)
        return false;
    const float v = ReadMm(text);
    const float from = width ? currentWidth : currentHeight;
    const float to = width ? currentHeight : currentWidth;
    // A side of 0 has no ratio to keep.
    if (!(v > 0) || !(from > 0))
        return false;
    // Scaled by the current ratio: for a 40 × 20 mm part, typing a width of 10 gives a height of
    // 5.
    const float other = v * (to / from);
    if (!std::isfinite(other))
        return false;
    *otherText = SizeText(other);
    return true;
}

void MC_ImageSizeInput::Refuse(const std::string &why)
{
    refusal = why;
    newWidth = currentWidth;
    newHeight = currentHeight;
}

bool MC_ImageSizeInput::Apply(const std::string &widthText, const std::string &heightText)
{
    refusal.clear();
    if (!edited)
        return true;
    refusal = SideRefusal(widthText);
    if (refusal.empty())
        refusal = SideRefusal(heightText);
    if (!refusal.empty())
        return false;
    const float a = ReadMm(widthText), b = ReadMm(heightText);
    newWidth = a;
    newHeight = b;
    return true;
}
