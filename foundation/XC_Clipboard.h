#pragma once
#include <string>

class XC_MemSpace;

// The clipboard's text and picture; call on the user-interface thread. Stateless; reached through
// g_Clipboard.
class XC_Clipboard {
public:
    // Empties the clipboard and puts a non-empty text on it; false when there is no clipboard.
    bool SetText(const std::string &text) const;
    bool HasBitmap() const;
    // The clipboard's picture as a complete 24-bit BMP file image, rows bottom-up.
    bool GetBitmap(XC_MemSpace &buffer) const;
};

extern XC_Clipboard g_Clipboard;
