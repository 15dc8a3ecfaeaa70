#pragma once
// What the image-size dialog computes, without widgets: the texts it shows for a size in
// millimetres, the other side when the ratio is kept, and the size that "Apply" takes.

#include <string>

class MC_ImageSizeInput {
public:
    // Translated texts, set once: the unit ("mm") and the label's lead ("Current Size:").
    std::string unitText;
    std::string currentSizeText;

    // The result of a showing, read after the user typed.
    float newWidth = 0;
    float newHeight = 0;
    bool edited = false;
    // The size the showing started with.
    float currentWidth = 0;
    float currentHeight = 0;

    // Starts a showing for a dark part of w × h mm: the new size is the current one, nothing typed.
    void Begin(float w, float h);
    // "Current Size: 35.5 X 20 mm" (numbers with at most two decimals).
    std::string CurrentSizeLabel() const;
    // An edit's text for a length: "35.5 mm".
    std::string SizeText(float mm) const;

    // The user typed `text` into the width edit (or the height edit). With keepScale and a number
    // above 0, returns true and sets `otherText` to the other edit's new text, in the current ratio.
    bool Typed(bool width, const std::string &text, bool keepScale, std::string *otherText);

    // "Apply" with the edits' texts: true when the dialog closes. Untouched edits close it with the
    // current size; typed ones close it only when both read as numbers above 0 (a unit after the
    // number is ignored), which then become the new size. When it stays open, Refusal() says why
    // (an English text for the language file).
    bool Apply(const std::string &widthText, const std::string &heightText);
    const std::string &Refusal() const { return refusal; }
    // A size Apply took but the picture cannot take: the dialog stays open with the current size.
    void Refuse(const std::string &why);

private:
    std::string refusal;
};
