/*
 * Byte-level text helpers for wildcard matching, replacing and finding bytes, size and number
 * formatting, and UTF-8 lead bytes. MatchOne backtracks only to the last "*" it saw. Replaced
 * serves both XF_ReplaceAll and XF_ReplaceBytes. Fixed wraps std::to_chars, so the numbers
 * XF_SizeText and XF_FloatText build always use "." whatever the locale.
 */
#include "XF_Text.h"

#include "XC_MemSpace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Other pattern bytes match exactly, or case-blind only when the pattern byte is an ASCII letter.
bool SameChar(char pattern, char text)
{
    if (pattern == text || pattern == '?')
        return true;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    const char p = lower(pattern);
    return p >= 'a' && p <= 'z' && p == lower(text);
}

// On a mismatch after a "*", the star takes one more text byte and matching resumes behind it.
// Example: "ab.txt" against "*.txt" fails at a and b, then resume 2 lets ".txt" match.
bool MatchOne(std::string_view text, std::string_view pattern)
{
    size_t t = 0, p = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && SameChar(pattern[p], text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "abc" matches "abc*".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string Replaced(std::string_view data, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(data.size());
    size_t at = 0;
    // The search resumes behind each hit, so "aaa" with from "aa" gives one replacement plus a
    // trailing "a". from must not be empty, or it is found at the same offset forever.
    for (size_t hit; (hit = data.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
        out.append(data, at, hit - at);
        out.append(to);
    }
    out.append(data, at);
    return out;
}

std::string Fixed(double value, int decimals)
{
    // 400 bytes holds the fixed form of any finite double with up to 6 decimals.
    char buffer[400];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

} // namespace

bool XF_WildcardMatch(std::string_view text, std::string_view patterns)
{
    // Needed because MatchOne's loop never runs for empty text, so "*" would match.
    if (text.empty())
        return false;
    size_t begin = 0;
    // The <= also examines the part after a final separator; empty parts, as in "a;;b", are
    // skipped.
    while (begin <= patterns.size()) {
        size_t end = patterns.find_first_of(";|", begin);
        if (end == std::string_view::npos)
            end = patterns.size();
        std::string_view one = patterns.substr(begin, end - begin);
        if (!one.empty() && MatchOne(text, one))
            return true;
        begin = end + 1;
    }
    return false;
}

bool XF_ReplaceBytes(XC_MemSpace &out, const void *data, size_t length, const void *pattern, size_t patternLength,
                     const void *replacement, size_t replacementLength)
{
    if (data == nullptr || length == 0 || pattern == nullptr || patternLength == 0 ||
        (replacement == nullptr && replacementLength > 0))
        return false;
    // out is emptied first, so a result of zero bytes returns true with out empty.
    out.Resize(0);
    const std::string result = Replaced(std::string_view(static_cast<const char *>(data), length),
                                        std::string_view(static_cast<const char *>(pattern), patternLength),
                                        std::string_view(static_cast<const char *>(replacement), replacementLength));
    if (result.empty())
        return true;
    if (out.Resize(result.size(), 0) == nullptr)
        return false;
    std::memcpy(out.Data(), result.data(), result.size());
    return true;
}

std::string XF_ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return std::string(text);
    return Replaced(text, from, to);
}

std::string XF_Between(std::string_view text, std::string_view start, std::string_view end, size_t *after)
{
    const size_t s = text.find(start);
    // The end marker is searched only behind the start marker: "[a]b]" with "[" and "]" gives "a"
    // and after 3.
    const size_t e = s == std::string_view::npos ? s : text.find(end, s + start.size());
    if (e == std::string_view::npos) {
        if (after != nullptr)
            *after = std::string::npos;
        return {};
    }
    if (after != nullptr)
        *after = e + end.size();
    return std::string(text.substr(s + start.size(), e - s - start.size()));
}

const char *XF_FindBytes(const void *data, size_t length, const void *pattern, size_t patternLength)
{
    // A pattern longer than the data cannot occur, so the search is skipped.
    if (data == nullptr || pattern == nullptr || length == 0 || patternLength == 0 || patternLength > length)
        return nullptr;
    std::string_view haystack(static_cast<const char *>(data), length);
    const size_t at = haystack.find(std::string_view(static_cast<const char *>(pattern), patternLength));
    return at == std::string_view::npos ? nullptr : haystack.data() + at;
}

std::string XF_SizeText(uint64_t bytes)
{
    std::string text;
    // Above 1 GiB the count is first cut to whole MiB: 1536 MiB gives "1.50 GB", and then "1.5
    // GB".
    if (bytes > (uint64_t{1} << 30))
        text = Fixed(static_cast<double>(bytes >> 20) / 1024, 2) + " GB";
    else if (bytes >= (uint64_t{1} << 20))
        text = Fixed(static_cast<double>(bytes >> 10) / 1024, 2) + " MB";
    else if (bytes >= 1024)
        text = std::to_string(bytes / 1024) + " KB";
    else
        text = bytes > 0 ? "1 KB" : "0 KB";
    // Whole values drop ".00": 2 MiB gives "2.00 MB", then "2 MB".
    text = XF_ReplaceAll(text, ".00 ", " ");
    // Only a fraction loses its trailing zero: "10 KB" stays.
    if (text.find('.') != std::string::npos)
        text = XF_ReplaceAll(text, "0 ", " ");
    return text;
}

bool XF_IsPositiveDecimal(std::string_view text)
{
    bool point = false, nonZero = false, digit = false;
    for (char c : text) {
        // A second "." falls to the final else and rejects the text.
        if (c == '.' && !point)
            point = true;
        else if (c >= '0' && c <= '9') {
            digit = true;
            nonZero = nonZero || c != '0';
        } else
            return false;
    }
    return digit && nonZero;
}

double XF_ToFloat(std::string_view text, double def)
{
    size_t p = 0;
    // Skips spaces and \t through \r.
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;
    // from_chars takes a minus sign but no plus sign.
    if (p + 1 < text.size() && text[p] == '+' && text[p + 1] != '-')
        ++p;
    double value = 0;
    auto r = std::from_chars(text.data() + p, text.data() + text.size(), value, std::chars_format::general);
    // "inf" and "nan" parse but give def; out-of-range values set ec and give def too.
    if (r.ec != std::errc() || !std::isfinite(value))
        return def;
    return value;
}

std::string XF_FloatText(double value, int decimals)
{
    // A decimals of 0 is raised to 1, so 3.14159 gives "3.1".
    std::string text = Fixed(value, std::clamp(decimals, 1, 6));
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

std::string XF_FillIn(std::string text, const std::vector<std::string> &values)
{
    size_t at = 0;
    for (const std::string &value : values) {
        at = text.find("%s", at);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
        // at moves past each inserted value, so a value that contains "%s" is not filled again.
        at += value.size();
    }
    return text;
}

size_t XF_Utf8Length(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // 0xF5 and above reach this test and give 1; bytes 0x80 to 0xC1 fall through and also give 1.
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}
