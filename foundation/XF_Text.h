#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class XC_MemSpace;

// Whether text matches one of the patterns, separated by ";" or "|". "*" matches any run, "?" any
// one byte; ASCII letters compare case-blind. An empty text matches nothing, not even "*".
bool XF_WildcardMatch(std::string_view text, std::string_view patterns);

// out = data with every occurrence of pattern replaced (left to right, no overlaps, replaced bytes
// are not searched again). False for empty data or an empty pattern, or a null replacement with a
// length above 0.
bool XF_ReplaceBytes(XC_MemSpace &out, const void *data, size_t length, const void *pattern, size_t patternLength,
                     const void *replacement, size_t replacementLength);
// text with every from replaced by to; unchanged when from is empty.
std::string XF_ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The text between the first start marker and the next end marker behind it; an empty start
// marker matches at the very start. after (when given) is set to the offset directly behind the
// end marker, or std::string::npos when either marker is missing.
std::string XF_Between(std::string_view text, std::string_view start, std::string_view end, size_t *after = nullptr);

// The first occurrence of pattern in data, or null.
const char *XF_FindBytes(const void *data, size_t length, const void *pattern, size_t patternLength);

// "0 KB", "1 KB" (1..1024 bytes), "10 KB", "1.5 MB", "1024 MB", "1.05 GB"...
std::string XF_SizeText(uint64_t bytes);

// The decimal number at the start of text (leading blanks, sign, digits, ".", exponent), always
// with a decimal point whatever the locale; def when there is none or it is not finite.
double XF_ToFloat(std::string_view text, double def);

// True for a plain decimal number above 0 and nothing else: digits with at most one ".", no sign,
// exponent, comma or blank ("5", "0.1", ".5"; not "0", "-7", "1e2", "5,5", "").
bool XF_IsPositiveDecimal(std::string_view text);

// value with 1 to 6 decimals (decimals is limited to that), trailing zeros and then a trailing "."
// removed: (2.5, 2) gives "2.5", (100, 2) gives "100". Always a decimal point.
std::string XF_FloatText(double value, int decimals);

// text with each "%s" replaced by the next value in turn; a "%s" beyond the values stays.
std::string XF_FillIn(std::string text, const std::vector<std::string> &values);

// The length of the UTF-8 sequence that starts with this byte; 1 for a byte that starts none.
size_t XF_Utf8Length(unsigned char lead);
