/*
 * Tests the UTF-8 and UTF-16 conversions: the buffer form reports the needed size when given no
 * buffer, can prefix a byte-order mark, and fails when the given count is too small. Malformed
 * input gives failure or an empty result, never part of a string, and both directions stop at an
 * embedded NUL.
 */
#include "XC_Convert.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

TEST(XC_Convert, Utf8ToUtf16WithSizeQueryAndMark)
{
    size_t count = 0;
    ASSERT_TRUE(g_Convert.AnsiToWideBuffer("ab", nullptr, &count, true));
    // Two units for "ab" plus one for the mark.
    EXPECT_EQ(count, 3u);
    char16_t out[4] = {u'x', u'x', u'x', u'x'};
    size_t small = 2;
    EXPECT_FALSE(g_Convert.AnsiToWideBuffer("ab", out, &small, true));
    ASSERT_TRUE(g_Convert.AnsiToWideBuffer("ab", out, &count, true));
    EXPECT_EQ(std::u16string(out, 4), u"\xFEFF" u"abx"); // no terminating zero is written

    EXPECT_EQ(g_Convert.AnsiToWide("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false), u"\u00E9\u20AC\U0001F600");
    // The std::string literal keeps the NUL, so the conversion itself is what stops there.
    EXPECT_EQ(g_Convert.AnsiToWide("ab\0cd"s, false), u"ab");
    EXPECT_EQ(g_Convert.AnsiToWide("", true), u"");
    // An empty text or a null count both make the buffer form fail.
    EXPECT_FALSE(g_Convert.AnsiToWideBuffer("", nullptr, &count, false));
    EXPECT_FALSE(g_Convert.AnsiToWideBuffer("a", nullptr, nullptr, false));
}

TEST(XC_Convert, InvalidTextsDoNotConvert)
{
    for (const char *bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
        size_t count = 0;
        EXPECT_FALSE(g_Convert.AnsiToWideBuffer(bad, nullptr, &count, false)) << bad;
        EXPECT_EQ(g_Convert.AnsiToWide(bad, false), u"");
    }
    // A lone surrogate empties the whole result, even the valid characters around it.
    EXPECT_EQ(g_Convert.WideToAnsi(u"a\xD800" u"b"), "");
    EXPECT_EQ(g_Convert.WideToAnsi(u"\xDC00"), "");
}

TEST(XC_Convert, Utf16ToUtf8)
{
    EXPECT_EQ(g_Convert.WideToAnsi(u"G1 \u00E9\u20AC\U0001F600"), "G1 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(g_Convert.WideToAnsi(u"ab\0cd"s), "ab");
    EXPECT_EQ(g_Convert.WideToAnsi(u""), "");
}
