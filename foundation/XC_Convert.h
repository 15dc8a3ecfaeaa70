#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// 8-bit text (UTF-8) to and from 16-bit text (UTF-16). Stateless; reached through g_Convert.
// A text that is not valid UTF-8 or UTF-16 does not convert.
class XC_Convert {
public:
    // With out null: count = the UTF-16 units needed (plus 1 for a byte-order mark), true.
    // With out: false when count is too small; otherwise out holds the text (behind U+FEFF when
    // bom), count = the units written. No terminating zero. False for an empty or invalid text.
    bool AnsiToWideBuffer(std::string_view text, char16_t *out, size_t *count, bool bom) const;
    // The UTF-8 text of wide up to its first zero; empty when it does not convert.
    std::string WideToAnsi(std::u16string_view wide) const;
    // The UTF-16 text of text up to its first zero; empty for an empty or invalid text.
    std::u16string AnsiToWide(std::string_view text, bool bom) const;
};

extern XC_Convert g_Convert;
