/*
 * Table-driven GoogleTest checks of the XF_ text helpers: wildcard matching against pattern lists,
 * substring replacement on strings and on raw byte buffers written into an XC_MemSpace, byte
 * search, cutting text between markers, and number-to-text and text-to-number conversion. Each
 * test walks a constant array of cases and streams the input into the assertion message, so a
 * failure names its row. The number tests form a value-parameterized suite. Its fixture switches
 * the whole process locale in SetUp and restores "C" in TearDown, so every number case runs once
 * under "C" and once under a locale whose decimal mark is a comma.
 */
#include "XC_MemSpace.h"
#include "XF_Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

using namespace std::string_literals;

TEST(XF_WildcardMatch, Table)
{
    // The rows pin the list rules. A list matches when any one of its patterns does, and an empty
    // text matches nothing, not even "*". A newline is a literal character. "a1c2b" fails "a*b*c"
    // because no c is left after its only b.
    const struct { std::string text, patterns; bool match; } cases[] = {
        {"COM3", "COM*", true},
        {"HOLIDAY.JPG", "*.jpg|*.bmp|*.png", true},
        {"x.png", "*.jpg|*.bmp|*.png", true},
        {"x.gif", "*.jpg|*.bmp|*.png", false},
        {"Grbl 1.1h ['$' for help]", "Grbl 1.*", true},
        {"Grbl 0.9j", "Grbl 1.*", false},
        {"ok\n", "*ok\n", true},
        {"ok", "*ok\n", false},
        {"part.nc", "*.ncc", false},
        {"", "*", false},
        {"abc", "", false},
        {"abc", ";;*c", true},
        {"abc", "x;;|", false},
        {"ABC", "a?c", true},
        {"abcd", "abc", false},
        {"ab", "abc", false},
        {"xserialx", "*serial*", true},
        {"serial", "*serial*", true},
        {"seria", "*serial*", false},
        {"a", "a*a", false}, // head and tail may not share a character
        {"aa", "a*a", true},
        {"a1b2c", "a*b*c", true},
        {"a1c2b", "a*b*c", false},
        {"\xC3\xA9", "\xC3\x89", false}, // only ASCII letters are case-blind
        {"[x]", "[?]", true},
    };
    // Both strings are quoted in the message so that rows differing only by whitespace or a
    // newline can be told apart.
    for (const auto &c : cases)
        EXPECT_EQ(XF_WildcardMatch(c.text, c.patterns), c.match) << '"' << c.text << "\" vs \"" << c.patterns << '"';
}

TEST(XF_ReplaceAll, Table)
{
    // Replacement goes left to right without overlaps: "aaa" with "aa" becomes "b" plus the
    // leftover "a", giving "ba". An empty search text leaves the text as it was.
    const struct { std::string text, from, to, result; } cases[] = {
        {"a--b--", "--", "-", "a-b-"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"a.b.c", ".", "", "abc"},
        {"xx", "x", "xx", "xxxx"}, // the replacement is not searched again
        {"no match", "zz", "y", "no match"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XF_ReplaceAll(c.text, c.from, c.to), c.result) << c.text;
}

TEST(XF_ReplaceBytes, BinaryDataAndRefusals)
{
    // The s suffix keeps the embedded NUL bytes; a plain literal would end the std::string at the
    // first '\0'.
    const std::string data = "\0ab\0ab\0"s;
    XC_MemSpace out(3);
    // "\0a" occurs at offsets 0 and 3, so the result is "XYZ" "b" "XYZ" "b" followed by the final
    // '\0', 9 bytes in all.
    ASSERT_TRUE(XF_ReplaceBytes(out, data.data(), data.size(), "\0a", 2, "XYZ", 3));
    ASSERT_EQ(out.Size(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data()), out.Size()), "XYZbXYZb\0"s);
    // These read past Size(): the buffer must hold zero bytes after the data, at least at offsets
    // 9 and 10.
    EXPECT_EQ(out.Data()[9], 0);
    EXPECT_EQ(out.Data()[10], 0);

    // The same out is reused, and its earlier 9 bytes must give way to the new result.
    ASSERT_TRUE(XF_ReplaceBytes(out, "abc", 3, "zz", 2, "y", 1)); // nothing found: a copy
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.Data()), out.Size()), "abc");
    // A null replacement with length 0 is accepted and deletes each match: "abab" becomes empty.
    ASSERT_TRUE(XF_ReplaceBytes(out, "abab", 4, "ab", 2, nullptr, 0)); // removes everything
    EXPECT_EQ(out.Size(), 0u);

    // Each refusal returns false: a null or zero-length source, a null or empty search text, or a
    // null replacement with a nonzero length.
    EXPECT_FALSE(XF_ReplaceBytes(out, nullptr, 3, "a", 1, "b", 1));
    EXPECT_FALSE(XF_ReplaceBytes(out, "abc", 0, "a", 1, "b", 1));
    EXPECT_FALSE(XF_ReplaceBytes(out, "abc", 3, nullptr, 1, "b", 1));
    EXPECT_FALSE(XF_ReplaceBytes(out, "abc", 3, "a", 0, "b", 1));
    EXPECT_FALSE(XF_ReplaceBytes(out, "abc", 3, "a", 1, nullptr, 1));
}

TEST(XF_FindBytes, FirstExactOccurrence)
{
    // The search is exact and case-sensitive: "Ab" at index 2 is passed over and "AB" is found at
    // index 4; embedded NULs are ordinary bytes.
    const std::string data = "xxAbAB\0ABy"s;
    EXPECT_EQ(XF_FindBytes(data.data(), data.size(), "AB", 2), data.data() + 4);
    EXPECT_EQ(XF_FindBytes(data.data(), data.size(), "\0AB", 3), data.data() + 6);
    EXPECT_EQ(XF_FindBytes(data.data(), data.size(), "y", 1), data.data() + 9);
    EXPECT_EQ(XF_FindBytes(data.data(), data.size(), "ab", 2), nullptr);
    // Only the first 2 bytes are searched, so a 3-byte pattern cannot fit and the result is
    // nullptr.
    EXPECT_EQ(XF_FindBytes(data.data(), 2, "xxA", 3), nullptr);
    EXPECT_EQ(XF_FindBytes(nullptr, 3, "x", 1), nullptr);
    EXPECT_EQ(XF_FindBytes(data.data(), data.size(), "x", 0), nullptr);
}

TEST(XF_Between, CutsBetweenMarkersAndScans)
{
    // after is measured from the start of the given text to just past the end marker: in "{A}=x"
    // the cut "A" is at 1 and "}=" fills 2..3, so after is 4. When either marker is missing, the
    // result is empty and after is npos.
    const struct { std::string text, start, end, result; size_t after; } cases[] = {
        {"{A}=x", "{", "}=", "A", 4}, // after points at the x
        {"{A", "{", "}=", "", std::string::npos},
        {"A}=", "{", "}=", "", std::string::npos},
        {"}={A}=", "{", "}=", "A", 6}, // the end marker is looked for behind the start marker
        {"line1\r\nline2", "", "\r\n", "line1", 7},
        {"a{b", "{", "", "", 2},
    };
    for (const auto &c : cases) {
        // Preset to an odd value so that a call leaving after untouched is caught.
        size_t after = 12345;
        EXPECT_EQ(XF_Between(c.text, c.start, c.end, &after), c.result) << c.text;
        EXPECT_EQ(after, c.after) << c.text;
    }

    const std::string reply = "$0=10\r\n$1=25\r\nok\r\n";
    std::vector<std::string> lines;
    size_t at = 0, after = 0;
    // after counts from the start of each substring, so adding it to at moves to the next line: at
    // goes 0, 7, 14, 18, giving "$0=10", "$1=25" and "ok". The empty rest then yields an empty cut
    // and stops the loop. An empty line in the middle would also stop it.
    for (std::string line; !(line = XF_Between(std::string_view(reply).substr(at), "", "\r\n", &after)).empty(); at += after)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"$0=10", "$1=25", "ok"}));
}

// Number texts must not follow the user's locale: run every table under a comma locale too.
class NumberTexts : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // setlocale returns null for a locale that is not installed, and the case then fails here
        // instead of silently running under "C".
        ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr) << "locale " << GetParam() << " is not installed";
    }
    // Restores "C" so that later suites in the same process do not inherit the comma locale.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(NumberTexts, SizeText)
{
    // Nonzero sizes below 1024 show as 1 KB, but 1048575 shows as 1023 KB, not rounded up. Exactly
    // 1 << 20 switches to MB, and 1 << 30 is still 1024 MB; only above it does GB start. Fractions
    // show at most two decimals with trailing zeros dropped: 1101004 / 1048576 is about 1.0500,
    // giving "1.05".
    const struct { uint64_t bytes; const char *text; } cases[] = {
        {0, "0 KB"},
        {500, "1 KB"},
        {1023, "1 KB"},
        {1024, "1 KB"},
        {10240, "10 KB"},
        {102400, "100 KB"},
        {1048575, "1023 KB"},
        {1048576, "1 MB"},
        {1101004, "1.05 MB"},
        {1572864, "1.5 MB"},
        {2097152, "2 MB"},
        {11010048, "10.5 MB"},
        {1u << 30, "1024 MB"},
        {(1u << 30) + 1, "1 GB"},
        {1610612736, "1.5 GB"},
        {10737418240ull, "10 GB"},
        {4294967295u, "4 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XF_SizeText(c.bytes), c.text) << c.bytes;
}

TEST_P(NumberTexts, FloatText)
{
    // decimals caps the digits and trailing zeros are dropped ("20", not "20.00"). The row with
    // decimals 0 still yields "12.3", and 0.0000004 at 6 decimals becomes "0".
    const struct { double value; int decimals; const char *text; } cases[] = {
        {2.5, 2, "2.5"},         {3, 3, "3"},           {0.1, 9, "0.1"},     {12.3456789, 0, "12.3"},
        {100, 2, "100"},         {35.5, 2, "35.5"},     {20, 2, "20"},       {0.0000004, 6, "0"},
        {1.23456789, 6, "1.234568"}, {-7.25, 1, "-7.2"}, {1e6, 4, "1000000"}, {0.05, 2, "0.05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XF_FloatText(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST_P(NumberTexts, ToFloat)
{
    // The longest leading number is read, after leading blanks, and any rest is ignored: "12,5"
    // gives 12 and "0x10" gives 0. Text with no digits, nan, infinities and an overflowing "1e999"
    // all give the default.
    const struct { std::string text; double def, value; } cases[] = {
        {"12.5mm", 0, 12.5}, {"mm", 7, 7},      {" -3e2", 0, -300}, {"+4.5", 0, 4.5},   {"\t.5", 0, 0.5},
        {"5.", 0, 5},        {"1e", 0, 1},      {"0x10", 0, 0},     {"12,5", 0, 12},    {"35.5 mm", 0, 35.5},
        {"", 7, 7},          {"+-3", 7, 7},     {"-", 7, 7},        {"nan", 7, 7},      {"inf", 7, 7},
        {"-Infinity", 7, 7}, {"1e999", 7, 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XF_ToFloat(c.text, c.def), c.value) << '"' << c.text << '"';
}

// Each test runs under "C" and under the German locale. The name generator returns plain words
// because GoogleTest parameter names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Locales, NumberTexts, testing::Values("C", "de_DE.UTF-8"),
                         [](const auto &info) { return std::string(info.param[0] == 'C' ? "C" : "German"); });

TEST(XF_IsPositiveDecimal, OnlyPlainNumbersAboveZero)
{
    // Only digits with at most one point and a value above zero pass. Any sign, exponent, blank,
    // comma, second point or zero value fails.
    const struct { const char *text; bool ok; } cases[] = {
        {"5", true},    {"0.1", true},  {"5.0", true}, {".5", true},   {"5.", true},   {"010", true},
        {"0", false},   {"0.00", false}, {".", false},  {"", false},    {"-7", false},  {"+5", false},
        {"zz9", false}, {"1e2", false}, {"5,5", false}, {" 5", false}, {"1.2.3", false}, {"inf", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(XF_IsPositiveDecimal(c.text), c.ok) << '"' << c.text << '"';
}
