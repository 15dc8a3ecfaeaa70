#pragma once
// The tag's text in G-code. The stroke font draws every character it has; any other character is
// drawn with the outline of an installed TrueType face that has it (found by fontconfig), scaled so
// that an ideograph, or else a capital, is as tall as the stroke font's "H", standing on the same
// baseline at the same pen position. The result is one text of stroke-font blocks.

#include <string>
#include <string_view>

class MC_MyFont;

struct MC_TagGCode {
    std::string gcode;
    // The characters (each once, in order) that neither the stroke font nor any installed face
    // has; the G-code must not be burned then.
    std::u32string missing;
};

// The UTF-8 text at the font height `size` (mm): "M5", then the lines, the last one at Y 0 and each
// one before it one size higher, as the stroke font lays them out. Control characters other than
// the line ends draw nothing.
MC_TagGCode TagTextToGCode(const MC_MyFont &font, std::string_view utf8, double size);
