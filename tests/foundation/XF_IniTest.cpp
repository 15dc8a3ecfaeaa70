/*
 * Exercises the INI functions against files built byte for byte. XF_IniGetString only reads,
 * XF_IniWriteString sets one key, and XF_IniReadString reads and also stores the default when the
 * value is missing or empty. Section and key names match regardless of case, read values are
 * trimmed and stripped of quotes, and writes keep the file's own line endings and layout.
 */
#include "TempFolder.h"
#include "XF_Ini.h"

#include <gtest/gtest.h>

namespace {

TEST(Ini, ReadsKeysOfTheirOwnSectionCaseBlindAndTrimmed)
{
    TempFolder temp;
    const std::string file = temp.File("a.ini");
    // The line before any section belongs to none; CR LF and LF endings are mixed, a section
    // header is padded with blanks, and the last line has no line end, so each form must parse.
    TempFolder::WriteBytes(file, "outside=1\r\n"
                                 "[Setting]\r\n"
                                 "FontName = \"Arial\" \r\n"
                                 "FontSize=10\n"
                                 "Long=" + std::string(5000, 'x') + "\r\n"
                                 " [ strings ] \r\n"
                                 "{Start}=  Inicio  \r\n"
                                 "{Start}=second\r\n"
                                 "{a=b}=x=y\r\n"
                                 "{Quote}='q'\r\n"
                                 "{Last}=no line end");
    // The first {Start} wins over its later duplicate, and a 5000-character value comes back cut
    // to 4095 characters. A key may itself contain '=', so {a=b} reads as x=y while {a} is not
    // found, and a key is found only in its own section.
    struct Case {
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"setting", "FONTNAME", "Arial"},
        {"Setting", "fontsize", "10"},
        {"Setting", "Long", std::string(4095, 'x')},
        {"Strings", "{start}", "Inicio"},
        {"Strings", "{a=b}", "x=y"},
        {"Strings", "{a}", "default"},
        {"Strings", "{Quote}", "q"},
        {"Strings", "{Last}", "no line end"},
        {"Setting", "{Start}", "default"},
        {"Strings", "FontName", "default"},
        {"Setting", "outside", "default"},
        {"Missing", "FontName", "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key);
        EXPECT_EQ(XF_IniGetString(file, c.section, c.key, "default"), c.value);
    }
    // A missing file gives the default instead of an error.
    EXPECT_EQ(XF_IniGetString(temp.File("none.ini"), "Setting", "FontName", "Tahoma"), "Tahoma");
}

TEST(Ini, WritesInPlaceAtTheEndOfTheSectionOrAsANewSection)
{
    // A replaced key takes the caller's spelling and loses the spaces around '='. A new key goes
    // after the last non-blank line of its section, a missing section is appended at the end, and
    // a last line without CR LF gets one before anything is added.
    struct Case {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        std::string after;
    } cases[] = {
        {"new file", "", "Setting", "FontName", "[Setting]\r\nFontName=v\r\n"},
        {"replace in place", "[A]\r\nkey = old\r\nz=1\r\n[B]\r\nkey=b\r\n", "a", "KEY",
         "[A]\r\nKEY=v\r\nz=1\r\n[B]\r\nkey=b\r\n"},
        {"key added before the blank lines", "[A]\r\nx=1\r\n\r\n[B]\r\n", "A", "y", "[A]\r\nx=1\r\ny=v\r\n\r\n[B]\r\n"},
        {"key added to a last line without CR LF", "[A]\r\nx=1", "A", "y", "[A]\r\nx=1\r\ny=v\r\n"},
        {"section added", "[A]\r\nx=1", "B", "y", "[A]\r\nx=1\r\n[B]\r\ny=v\r\n"},
        {"LF-only lines kept", "[A]\nx=1\n", "A", "x", "[A]\nx=v\n"},
        {"key with =", "[S]\r\n{a}=1\r\n", "S", "{a=b}", "[S]\r\n{a}=1\r\n{a=b}=v\r\n"},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from no file, or from the given text, then writes v and compares the
        // whole file.
        const std::string file = temp.File("w.ini");
        std::remove(file.c_str());
        if (!c.before.empty())
            TempFolder::WriteBytes(file, c.before);
        ASSERT_TRUE(XF_IniWriteString(file, c.section, c.key, "v"));
        EXPECT_EQ(TempFolder::ReadBytes(file), c.after);
    }
    // Writing into a folder that does not exist fails rather than creating it.
    EXPECT_FALSE(XF_IniWriteString(temp.File("no/such/folder.ini"), "A", "x", "v"));
}

TEST(Ini, ReadStringWritesTheDefaultOnlyWhenMissingOrEmpty)
{
    TempFolder temp;
    const std::string file = temp.File("r.ini");
    TempFolder::WriteBytes(file, "[S]\r\nempty=\r\nfull=here\r\n");
    // A present value is returned and the file stays the same. An empty value gets the default
    // written in place, and a missing key is appended to its section.
    EXPECT_EQ(XF_IniReadString(file, "S", "full", "d"), "here");
    EXPECT_EQ(TempFolder::ReadBytes(file), "[S]\r\nempty=\r\nfull=here\r\n");
    EXPECT_EQ(XF_IniReadString(file, "S", "empty", "d"), "d");
    EXPECT_EQ(XF_IniReadString(file, "S", "missing", "m"), "m");
    EXPECT_EQ(TempFolder::ReadBytes(file), "[S]\r\nempty=d\r\nfull=here\r\nmissing=m\r\n");
}

}  // namespace
