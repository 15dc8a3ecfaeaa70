/*
 * Converts between UTF-8 and UTF-16 by hand and rejects malformed input instead of replacing it.
 * AnsiToWide cuts its input at the first zero, then calls AnsiToWideBuffer twice: first with no
 * buffer to learn the unit count, then to fill a string of that size. WideToAnsi likewise stops at
 * the first zero and returns an empty string at the first unpaired surrogate.
 */
#include "XC_Convert.h"

#include <algorithm>
#include <cstdint>
#include <optional>

XC_Convert g_Convert;

namespace {

// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // The lead byte decides the payload bits and the continuation count. C0 and C1 are refused
    // because they can only start overlong two-byte forms, and F5 to FF because they would exceed
    // U+10FFFF.
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        // The last continuation byte sits at i + extra, so it must lie inside the text; a sequence
        // cut off at the end fails.
        if (i + extra >= text.size())
            return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t t = static_cast<uint8_t>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong three- and four-byte forms are caught after decoding: E0 80 80 decodes to 0 and
        // is refused, as is ED A0 80, which decodes to the surrogate U+D800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return out;
}

std::string_view UpToZero(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

bool XC_Convert::AnsiToWideBuffer(std::string_view text, char16_t *out, size_t *count, bool bom) const
{
    if (text.empty() || count == nullptr)
        return false;
    const std::optional<std::u16string> wide = Utf8ToUtf16(text);
    if (!wide)
        return false;
    // The byte-order mark takes one extra unit in front. count is updated only on success and
    // stays untouched when out is too small.
    const size_t needed = wide->size() + (bom ? 1 : 0);
    if (out != nullptr) {
        if (*count < needed)
            return false;
        char16_t *p = out;
        if (bom)
            *p++ = u'\xFEFF';
        std::copy(wide->begin(), wide->end(), p);
    }
    *count = needed;
    return true;
}

std::string XC_Convert::WideToAnsi(std::u16string_view wide) const
{
    wide = wide.substr(0, wide.find(u'\0'));
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF)
                return {};
            // A high surrogate must be followed by a low one. D83D DE00 recombines to U+1F600, and
            // the index skips the low unit.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string XC_Convert::AnsiToWide(std::string_view text, bool bom) const
{
    text = UpToZero(text);
    size_t count = 0;
    if (!AnsiToWideBuffer(text, nullptr, &count, bom))
        return {};
    std::u16string out(count, u'\0');
    if (!AnsiToWideBuffer(text, out.data(), &count, bom))
        return {};
    return out;
}
