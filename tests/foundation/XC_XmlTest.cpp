/*
 * Tests XC_Xml, which keeps a document's full text and reads and writes attributes on the first
 * ExFastInfo element. Plain values sit on that element, items on named children, and rows on
 * children named R plus a zero-padded number. Text is taken in through SetDoc or Load and written
 * by Save, optionally enciphered with RC4 under a key from XC_Keys, whose environment overrides
 * are checked too. The Rc4 helper deciphers saved files independently, and published vectors check
 * XC_RC4 itself.
 */
#include "TempFolder.h"
#include "XC_Keys.h"
#include "XC_RC4.h"
#include "XC_Xml.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

using namespace std::string_literals;

namespace {

// Text of a new document; it is 96 bytes long.
const std::string Tpl = XC_Xml::Template;

// Builds the exact text expected after edits; inner must begin with the added attributes and close
// the ExFastInfo start tag, as in Doc(" Ver=\"2\">").
std::string Doc(const std::string &inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zxmlInfo><ExFastInfo xResult=\"1\"" + inner + "</ExFastInfo></zxmlInfo>";
}

// RC4 is its own inverse, so this one helper both enciphers and deciphers, each time with a fresh
// keystream from the start.
std::string Rc4(const std::string &key, std::string data)
{
    XC_RC4 rc4;
    rc4.Init(key.data(), key.size());
    rc4.Encrypt(data.data(), data.size());
    return data;
}

// G-code with every character that an attribute must carry unchanged, plus a UTF-8 letter.
const std::string Awkward = "G0 X1\r\nG1\tY2\r\n<&>\"'\xC3\xA9";

} // namespace

TEST(XC_Xml, NewDocumentIsTheTemplateAndReadsEmpty)
{
    XC_Xml doc;
    EXPECT_EQ(doc.GetDoc(), Tpl);
    EXPECT_EQ(doc.GetDoc().size(), 96u);
    EXPECT_EQ(doc.GetValue("Ver"), "");
    EXPECT_EQ(doc.GetValueInt("Ver"), 0);
    EXPECT_EQ(doc.GetItem("Port", "Name"), "");
    // Every getter gives an empty string or 0 for anything absent.
    EXPECT_EQ(doc.GetRow(0, "Name"), "");
}

TEST(XC_Xml, ValuesSectionsAndRowsAreAddedLastAndReplacedInPlace)
{
    XC_Xml doc;
    ASSERT_TRUE(doc.SetValue("Ver", "2"));
    // A new attribute is appended after the existing ones in the ExFastInfo start tag.
    EXPECT_EQ(doc.GetDoc(), Doc(" Ver=\"2\">"));
    ASSERT_TRUE(doc.SetValueInt("Count", -7));
    // Replacing an attribute keeps its place, so Ver stays ahead of Count.
    ASSERT_TRUE(doc.SetValue("Ver", "3")); // replaced in place, nothing added
    // Row 3 becomes element R03 and row 123 becomes R123: the number is padded to at least two
    // digits.
    ASSERT_TRUE(doc.SetRow(3, "Name", "COM3"));
    ASSERT_TRUE(doc.SetItemInt("Port", "Baud", 115200));
    ASSERT_TRUE(doc.SetRow(123, "Name", "x"));
    // R03 is an ordinary item name, so this adds to the same element as row 3.
    ASSERT_TRUE(doc.SetItem("R03", "Id", "9"));
    // Child elements appear in creation order and are written as start/end tag pairs.
    EXPECT_EQ(doc.GetDoc(), Doc(" Ver=\"3\" Count=\"-7\"><R03 Name=\"COM3\" Id=\"9\"></R03><Port Baud=\"115200\"></Port>"
                                "<R123 Name=\"x\"></R123>"));
    EXPECT_EQ(doc.GetValue("Ver"), "3");
    EXPECT_EQ(doc.GetValueInt("Count"), -7);
    EXPECT_EQ(doc.GetRow(3, "Name"), "COM3");
    EXPECT_EQ(doc.GetItemInt("Port", "Baud"), 115200);
    EXPECT_EQ(doc.GetRow(123, "Name"), "x");
    // Element and attribute names are matched with case.
    EXPECT_EQ(doc.GetValue("ver"), ""); // names are case-sensitive
    EXPECT_EQ(doc.GetItem("port", "Baud"), "");

    // The text parses back to the same values.
    XC_Xml copy;
    // Parsing the written text gives the same values and, unchanged, the same text.
    ASSERT_TRUE(copy.SetDoc(doc.GetDoc()));
    EXPECT_EQ(copy.GetRow(3, "Id"), "9");
    EXPECT_EQ(copy.GetDoc(), doc.GetDoc());
}

TEST(XC_Xml, IntegerReadsFollowAtol)
{
    // Integer reads skip leading whitespace, take an optional sign and digits up to the first
    // non-digit, give 0 when no number starts, and clamp to INT_MIN or INT_MAX beyond int range.
    const struct { const char *text; int value; } cases[] = {
        {"12ab", 12}, {" -5", -5}, {"\t+8", 8}, {"abc", 0}, {"", 0}, {"- 5", 0},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    XC_Xml doc;
    for (const auto &c : cases) {
        // Each case overwrites the same attribute, so exactly one N exists at a time.
        ASSERT_TRUE(doc.SetValue("N", c.text));
        ASSERT_TRUE(doc.SetItem("S", "N", c.text));
        EXPECT_EQ(doc.GetValueInt("N"), c.value) << c.text;
        EXPECT_EQ(doc.GetItemInt("S", "N"), c.value) << c.text;
    }
    EXPECT_EQ(doc.GetValueInt("Missing"), 0);
}

TEST(XC_Xml, NamesThatWouldBreakTheTextAreRefused)
{
    XC_Xml doc;
    // The refused names are empty ones, names with whitespace, markup, quote, '=' or '/'
    // characters, and names starting with a digit, both as value and item names and as section
    // names.
    for (const char *bad : {"", "a b", "a<b", "a&b", "a\"b", "a'b", "a>b", "a=b", "a/b", "1a", "a\tb"}) {
        EXPECT_FALSE(doc.SetValue(bad, "1")) << bad;
        EXPECT_FALSE(doc.SetValueInt(bad, 1)) << bad;
        EXPECT_FALSE(doc.SetItem(bad, "k", "1")) << bad;
        EXPECT_FALSE(doc.SetItem("S", bad, "1")) << bad;
    }
    // Every refused call left the text unchanged.
    EXPECT_EQ(doc.GetDoc(), Tpl);
}

TEST(XC_Xml, SetDocAcceptsOnlyOneRootElement)
{
    // The text must hold exactly one root element. The s suffix keeps the embedded NUL in the
    // string, and parsing stops there.
    const struct { std::string text; bool ok; } cases[] = {
        {"<a></a><b></b>", false},
        {"", false},
        {"just text", false},
        {"<?xml version=\"1.0\"?>", false},
        {"<a><b></a>", false},
        {"<a></a>", true},
        {"<r><ExFastInfo v=\"1\"></ExFastInfo></r>\0<x>"s, true}, // text ends at the NUL
    };
    for (const auto &c : cases) {
        XC_Xml doc;
        EXPECT_EQ(doc.SetDoc(c.text), c.ok) << c.text;
        if (!c.ok) {
            // A failed SetDoc still stores the text, but reads find nothing and writes fail;
            // SetDocOrDefault instead restores the template and returns false.
            EXPECT_EQ(doc.GetDoc(), c.text); // the document holds the text all the same
            EXPECT_EQ(doc.GetValue("xResult"), "");
            EXPECT_FALSE(doc.SetValue("k", "v"));
            EXPECT_FALSE(doc.SetItem("s", "k", "v"));
            XC_Xml fallback;
            // The fallback is edited first, so the return to the template is visible.
            fallback.SetValue("k", "v");
            EXPECT_FALSE(fallback.SetDocOrDefault(c.text));
            EXPECT_EQ(fallback.GetDoc(), Tpl);
        }
    }
}

TEST(XC_Xml, AnyRootNameAndLayoutIsRead)
{
    XC_Xml doc;
    // The root name is free and whitespace between elements is allowed. The first ExFastInfo is
    // used, the first of two duplicate attributes is read, entities are decoded, and self-closing
    // rows are read.
    ASSERT_TRUE(doc.SetDoc("<?xml version=\"1.0\"?>\n<reply>\n  <Other Ver=\"9\"></Other>\n"
                           "  <ExFastInfo Ver=\"5\" Ver=\"6\" Note=\"a&#13;&#10;b &lt;\"><R00 Name=\"A\"/><R00 Name=\"B\"/></ExFastInfo>\n"
                           "  <ExFastInfo Ver=\"7\"></ExFastInfo>\n</reply>\n"));
    EXPECT_EQ(doc.GetValue("Ver"), "5");
    EXPECT_EQ(doc.GetValue("Note"), "a\r\nb <");
    EXPECT_EQ(doc.GetRow(0, "Name"), "A");
    // An edit changes the first R00 only.
    ASSERT_TRUE(doc.SetRow(0, "Name", "C"));
    EXPECT_EQ(doc.GetRow(0, "Name"), "C");
    // After the edit both R00 elements are written as start/end pairs, so the text is rewritten
    // rather than patched.
    EXPECT_NE(doc.GetDoc().find("<R00 Name=\"C\"></R00><R00 Name=\"B\"></R00>"), std::string::npos);
}

TEST(XC_Xml, AwkwardTextsSurviveSaveAndLoadPlainAndKeyed)
{
    TempFolder dir;
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        // The keyed pass uses the NC file key.
        const std::optional<std::string> key = keyed ? std::optional<std::string>(XF_NcFileKey()) : std::nullopt;
        const std::string path = dir.File(keyed ? "a.lnc" : "a.xml");
        XC_Xml doc;
        ASSERT_TRUE(doc.SetValue("Code", Awkward));
        ASSERT_TRUE(doc.SetRow(1, "Code", Awkward));
        ASSERT_TRUE(doc.Save(path, key));

        std::string file = TempFolder::ReadBytes(path);
        if (keyed)
            file = Rc4(*key, file); // a bare XOR of the text: no header, no trailing NUL
        EXPECT_EQ(file, doc.GetDoc());
        // In the saved text, CR LF, tab and UTF-8 bytes stay raw inside the attribute, while
        // markup characters and both quotes become entities.
        EXPECT_NE(file.find("Code=\"G0 X1\r\nG1\tY2\r\n&lt;&amp;&gt;&quot;&apos;\xC3\xA9\""), std::string::npos);

        XC_Xml back;
        ASSERT_TRUE(back.Load(path, key));
        EXPECT_EQ(back.GetValue("Code"), Awkward);
        EXPECT_EQ(back.GetRow(1, "Code"), Awkward);
        EXPECT_EQ(back.GetDoc(), doc.GetDoc());
    }
}

TEST(XC_Xml, LoadThenSaveKeepsTheFileByteIdentical)
{
    TempFolder dir;
    // The file has CR LF, tabs, single quotes, a character reference, a self-closing element and a
    // comment, none of which the saved text may alter.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<zxmlInfo>\n\t<ExFastInfo xResult=\"1\" a='x'>"
                             "<R00 v=\"&#x41;\"/></ExFastInfo><!-- note --></zxmlInfo>\n";
    TempFolder::WriteBytes(dir.File("in.xml"), text);
    XC_Xml doc;
    ASSERT_TRUE(doc.Load(dir.File("in.xml")));
    EXPECT_EQ(doc.GetRow(0, "v"), "A");
    ASSERT_TRUE(doc.Save(dir.File("out.xml")));
    // Loading and saving without any edit writes back the original bytes exactly.
    EXPECT_EQ(TempFolder::ReadBytes(dir.File("out.xml")), text);
}

TEST(XC_Xml, NewDocumentUnderTheSettingsKeyIs96Bytes)
{
    TempFolder dir;
    XC_Xml doc;
    // Saving a new document under the settings key.
    ASSERT_TRUE(doc.Save(dir.File("Setting.xml"), XF_SettingsKey()));
    const std::string file = TempFolder::ReadBytes(dir.File("Setting.xml"));
    // RC4 keeps the length, so the enciphered template is also 96 bytes.
    EXPECT_EQ(file.size(), 96u);
    EXPECT_NE(file, Tpl);
    EXPECT_EQ(Rc4(XF_SettingsKey(), file), Tpl);
}

TEST(XC_Xml, KeyedLoadRejectsForeignFilesAndFallsBack)
{
    TempFolder dir;
    const std::string key = XF_SettingsKey();
    const std::string good = Doc(" V=\"1\">");
    XC_Xml saved;
    ASSERT_TRUE(saved.SetDoc(good));
    ASSERT_TRUE(saved.Save(dir.File("keyed"), key));
    TempFolder::WriteBytes(dir.File("plain"), good);
    TempFolder::WriteBytes(dir.File("empty"), "");
    // Ciphertext of a document followed by a NUL and junk; the deciphered text ends at the NUL, so
    // it loads with V="2".
    TempFolder::WriteBytes(dir.File("nul"), Rc4(key, Doc(" V=\"2\">") + "\0garbage"s));
    TempFolder::WriteBytes(dir.File("tworoots"), Rc4(key, "<a></a><b></b>"));

    // A file loads only under the key it was saved with: no key or another key fails for a keyed
    // file, and a key fails for a plain one. An empty or missing file, text with two roots, or an
    // empty key also fails.
    const struct { std::string file; std::optional<std::string> key; bool ok; std::string value; } cases[] = {
        {"keyed", key, true, "1"},
        {"keyed", std::string("Other"), false, ""},
        {"keyed", std::nullopt, false, ""},
        {"plain", key, false, ""},
        {"plain", std::nullopt, true, "1"},
        {"empty", key, false, ""},
        {"empty", std::nullopt, false, ""},
        {"missing", key, false, ""},
        {"nul", key, true, "2"},
        {"tworoots", key, false, ""},
        {"keyed", std::string(""), false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + (c.key ? " key " + *c.key : " no key"));
        XC_Xml doc;
        // On failure LoadOrDefault resets the document to the template.
        EXPECT_EQ(doc.LoadOrDefault(dir.File(c.file), c.key), c.ok);
        EXPECT_EQ(doc.GetValue("V"), c.value);
        if (!c.ok) {
            EXPECT_EQ(doc.GetDoc(), Tpl);
        }
    }

    // Up to the deciphering a failed load leaves the document alone.
    XC_Xml doc;
    ASSERT_TRUE(doc.SetValue("Keep", "1"));
    // Both loads fail before any text is taken in, so the value set just before survives.
    EXPECT_FALSE(doc.Load(dir.File("empty"), key));
    EXPECT_FALSE(doc.Load(dir.File("keyed"), std::string("")));
    EXPECT_EQ(doc.GetValue("Keep"), "1");
}

TEST(XC_Xml, SaveFailuresWriteNothing)
{
    TempFolder dir;
    XC_Xml doc;
    // An empty key is refused.
    EXPECT_FALSE(doc.Save(dir.File("a"), std::string(""))); // empty key
    // The result is ignored; the empty text makes the keyed save below fail.
    doc.SetDoc("");
    EXPECT_FALSE(doc.Save(dir.File("b"), XF_SettingsKey())); // empty text
    // Reset restores the template, so the next failure comes only from the missing folder.
    doc.Reset();
    EXPECT_FALSE(doc.Save(dir.File("missing/c"), XF_SettingsKey()));
    std::filesystem::create_directory(dir.File("d"));
    // A folder at the target path makes the save fail, and nothing is written into it.
    EXPECT_FALSE(doc.Save(dir.File("d"))); // a folder stands in the way
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("d")));
    std::filesystem::remove(dir.File("d"));
    // With d removed, the folder is empty again: the failed saves left neither a file nor a
    // temporary behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())); // no file, no temporary left behind
}

TEST(XC_Xml, SaveReplacesTheOldFileWholeAndKeepsItsMode)
{
    TempFolder dir;
    const std::string path = dir.File("Setting.xml");
    // The old file is 5000 bytes with mode 0600.
    TempFolder::WriteBytes(path, std::string(5000, 'x'));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    XC_Xml doc;
    ASSERT_TRUE(doc.Save(path, XF_SettingsKey()));
    // The size of 96 shows the old file was replaced whole, with no 5000-byte tail left over.
    EXPECT_EQ(std::filesystem::file_size(path), 96u);
    // The replaced file keeps the old file's mode.
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int files = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    // Only the target file remains, so no temporary file was left behind.
    EXPECT_EQ(files, 1);
}

TEST(XC_Keys, EnvironmentOverridesTheBuiltInKeys)
{
    // The built-in keys are non-empty and differ from each other.
    const std::string settings = XF_SettingsKey(), nc = XF_NcFileKey();
    EXPECT_FALSE(settings.empty());
    EXPECT_NE(settings, nc);
    ::setenv("CORVANE_SETTINGS_KEY", "Other", 1);
    ::setenv("CORVANE_NC_KEY", "", 1); // empty counts as unset
    // The settings key takes the variable's value, while the empty NC variable leaves the built-in
    // NC key in place.
    EXPECT_EQ(XF_SettingsKey(), "Other");
    EXPECT_EQ(XF_NcFileKey(), nc);
    ::unsetenv("CORVANE_SETTINGS_KEY");
    ::unsetenv("CORVANE_NC_KEY");
    // After the unset, the built-in key returns, so the environment is read on each call.
    EXPECT_EQ(XF_SettingsKey(), settings);
}

TEST(XC_RC4, PublishedVectors)
{
    // Each case gives a key, a plaintext and the expected cipher bytes.
    const struct { std::string key, plain; std::vector<uint8_t> cipher; } cases[] = {
        {"Key", "Plaintext", {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
        {"Wiki", "pedia", {0x10, 0x21, 0xBF, 0x04, 0x20}},
        {"Secret", "Attack at dawn", {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}},
    };
    for (const auto &c : cases) {
        std::string data = c.plain;
        XC_RC4 rc4;
        ASSERT_TRUE(rc4.Init(c.key.data(), c.key.size()));
        // The keystream carries on from call to call.
        ASSERT_TRUE(rc4.Encrypt(data.data(), 2));
        ASSERT_TRUE(rc4.Encrypt(data.data() + 2, data.size() - 2));
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), c.cipher) << c.key;
        // A fresh object under the same key restarts the keystream, so Decrypt restores the
        // plaintext.
        XC_RC4 back;
        back.Init(c.key.data(), c.key.size());
        back.Decrypt(data.data(), data.size());
        EXPECT_EQ(data, c.plain);
    }
}

TEST(XC_RC4, RefusesMissingKeyOrBuffer)
{
    char buf[4] = {1, 2, 3, 4};
    XC_RC4 rc4;
    // Encrypt fails until Init has set a key.
    EXPECT_FALSE(rc4.Encrypt(buf, 4)); // no key yet
    // A null key or a zero key length is refused.
    EXPECT_FALSE(rc4.Init(nullptr, 3));
    EXPECT_FALSE(rc4.Init("k", 0));
    ASSERT_TRUE(rc4.Init("k", 1));
    // A null buffer or a zero length is refused once a key is set.
    EXPECT_FALSE(rc4.Encrypt(nullptr, 4));
    EXPECT_FALSE(rc4.Encrypt(buf, 0));
    // The buffer was only passed to calls that failed, and it is unchanged.
    EXPECT_EQ(buf[0], 1);
}
