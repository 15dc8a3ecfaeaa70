/*
 * Exercises XC_Registry, a registry-style key/value store kept in INI files. The tests cover
 * ParseKeyPath root matching, typed values that round-trip byte for byte, key trees, and
 * XF_ReadSettingDword reading a DWORD setting from the user and system stores. The RegistryTest
 * fixture points XDG_CONFIG_HOME and CORVANE_SYSTEM_CONFIG at its own TempFolder, so the
 * current-user store lands in config/corvane/registry.ini and the local-machine store in
 * system/registry.ini. The tests call the global g_Registry, so the environment must be set before
 * each call. Several checks confirm that reads alone create no store file.
 */
#include "XC_Registry.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using platform::RegistryRoot;

namespace {

// Full path, under the local-machine root, of the key that holds the edition marker. SetValue
// writes through it and XF_ReadSettingDword reads it back.
const char *const kSetting = "HKEY_LOCAL_MACHINE\\Software\\Velmora\\Setting";

// Both stores inside the test's own folder.
class RegistryTest : public ::testing::Test
{
protected:
    // Overwrite flag 1 replaces any outer value. Each test gets a fresh TempFolder, so no store
    // carries over from one test to the next.
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_Dir.File("config").c_str(), 1);
        setenv("CORVANE_SYSTEM_CONFIG", m_Dir.File("system").c_str(), 1);
    }
    // Unsetting keeps later tests in the same process from pointing at a folder that no longer
    // exists.
    void TearDown() override
    {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("CORVANE_SYSTEM_CONFIG");
    }
    std::string SystemStore() const { return m_Dir.File("system/registry.ini"); }
    std::string UserStore() const { return m_Dir.File("config/corvane/registry.ini"); }

    TempFolder m_Dir;
};

} // namespace

TEST(XC_Registry, RootNamesMatchOverTheGivenLengthAndTheLastMatchWins)
{
    // Each case gives a path, whether parsing succeeds, and the expected root and subkey. Root
    // names are case-blind and may be abbreviated, a root name of "HKEY_" or an empty one resolves
    // to CurrentConfig, and a longer name or one without a backslash fails. Root and subkey are
    // checked only on success.
    struct Case {
        const char *path;
        bool ok;
        RegistryRoot root;
        const char *subkey;
    } cases[] = {
        {"HKLM\\Software", true, RegistryRoot::LocalMachine, "Software"},
        {"hkey_local_machine\\Software", true, RegistryRoot::LocalMachine, "Software"},
        {"HKCU\\a\\b", true, RegistryRoot::CurrentUser, "a\\b"},
        {"HKEY_CLASSES_ROOT\\x", true, RegistryRoot::ClassesRoot, "x"},
        {"HKU\\x", true, RegistryRoot::Users, "x"},
        {"HKEY_\\Software", true, RegistryRoot::CurrentConfig, "Software"},
        {"\\Software", true, RegistryRoot::CurrentConfig, "Software"},
        {"HKLM\\", true, RegistryRoot::LocalMachine, ""},
        {"Software", false, RegistryRoot::CurrentUser, ""},
        {"HKXX\\Software", false, RegistryRoot::CurrentUser, ""},
        {"HKEY_LOCAL_MACHINEX\\Software", false, RegistryRoot::CurrentUser, ""},
    };
    for (const Case &c : cases) {
        RegistryRoot root = RegistryRoot::CurrentUser;
        std::string subkey;
        EXPECT_EQ(XC_Registry::ParseKeyPath(c.path, root, subkey), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(root, c.root) << c.path;
            EXPECT_EQ(subkey, c.subkey) << c.path;
        }
    }
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes)
{
    const std::string key = "HKCU\\Software\\Corvane";
    // sizeof includes the literal's own NUL, so sizeof - 1 = 5 bytes: 'a', 0, 'b', 0, 0, a list
    // ended by a double NUL. GetString later returns its entries joined by '\n'.
    const char multi[] = "a\0b\0\0";
    const unsigned char binary[] = {0x00, 0xff, 0x0a, 0x3d};
    const uint32_t number = 0x01020304;
    // The text holds CR LF, a tab, '=', a backslash, brackets, ';', a control byte and a two-byte
    // UTF-8 sequence, all of which have meaning in INI text and must come back unchanged.
    const std::string odd = "line\r\nnext\ttab = \\ [x] ;c \x01 \xc3\xa9";
    ASSERT_TRUE(g_Registry.SetString(key, "Text", odd.c_str()));
    // A value name with '=', a newline and '[' must round-trip as well.
    ASSERT_TRUE(g_Registry.SetString(key, "na=me\n[", "v"));
    ASSERT_TRUE(g_Registry.SetValue(key, "Multi", multi, REG_MULTI_SZ, sizeof multi - 1));
    ASSERT_TRUE(g_Registry.SetValue(key, "Bin", binary, REG_BINARY, sizeof binary));
    // 0x01020304 has four distinct bytes, so a byte-order mix-up would show in GetDword.
    ASSERT_TRUE(g_Registry.SetValue(key, "Num", &number, REG_DWORD, 4));
    ASSERT_TRUE(g_Registry.SetString(key, "One", "1"));
    // A null text is refused rather than stored as empty.
    EXPECT_FALSE(g_Registry.SetString(key, "Null", nullptr));
    EXPECT_TRUE(fs::exists(UserStore()));

    EXPECT_EQ(g_Registry.GetString(key, "Text"), odd);
    // Root, subkey and value name are all matched without regard to case.
    EXPECT_EQ(g_Registry.GetString("hkcu\\SOFTWARE\\corvane", "text"), odd) << "names are case-blind";
    EXPECT_EQ(g_Registry.GetString(key, "na=me\n["), "v");
    EXPECT_EQ(g_Registry.GetString(key, "Multi"), "a\nb");
    // Reads do not convert between types: a DWORD read as text gives "", and text read as a DWORD
    // gives 0, even when the text is "1".
    EXPECT_EQ(g_Registry.GetString(key, "Num"), "");
    EXPECT_EQ(g_Registry.GetDword(key, "Num"), number);
    EXPECT_EQ(g_Registry.GetDword(key, "One"), 0u) << "a text is not a number";
    // A missing value also gives 0, so 0 alone does not tell a stored zero from an absent value.
    EXPECT_EQ(g_Registry.GetDword(key, "Missing"), 0u);

    uint32_t type = 0, size = 0;
    // A null buffer asks only for the type and the size.
    ASSERT_TRUE(g_Registry.QueryValue(key, "Bin", nullptr, &type, &size));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, sizeof binary);
    unsigned char buffer[8] = {};
    // A 2-byte buffer is too small for the 4 stored bytes, so the query fails and reports the
    // needed size, 4, through size.
    size = 2;
    EXPECT_FALSE(g_Registry.QueryValue(key, "Bin", buffer, &type, &size));
    EXPECT_EQ(size, sizeof binary);
    size = sizeof buffer;
    // With 8 bytes of room the query succeeds and size shrinks to the 4 bytes actually copied.
    ASSERT_TRUE(g_Registry.QueryValue(key, "Bin", buffer, &type, &size));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), std::string(reinterpret_cast<const char *>(binary), 4));
}

TEST_F(RegistryTest, EditionMarkerIsReadFromTheSystemStore)
{
    // With no store present the reader returns 0.
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 0u) << "no store";
    EXPECT_FALSE(fs::exists(SystemStore())) << "reading creates nothing";

    // The cases show the value name is case-blind, only the dword: type counts, and the text must
    // be a decimal that fits in 32 bits: 4294967295 reads, while 4294967296, sz:, non-digits or a
    // malformed line all give 0.
    struct Case {
        const char *line;
        uint32_t value;
    } cases[] = {
        {"CorvaneOEM=dword:1", 1},
        {"corvaneoem=dword:0", 0},
        {"CorvaneOEM=dword:4294967295", 0xFFFFFFFFu},
        {"CorvaneOEM=sz:1", 0},
        {"CorvaneOEM=dword:one", 0},
        {"CorvaneOEM=dword:4294967296", 0},
        {"garbage", 0},
    };
    // WriteBytes needs the store folder to exist.
    fs::create_directories(m_Dir.File("system"));
    for (const Case &c : cases) {
        // Each case rewrites the whole file: the section header is the key path without its root,
        // and only the value line changes.
        TempFolder::WriteBytes(SystemStore(), std::string("[Software\\Velmora\\Setting]\n") + c.line + "\n");
        EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), c.value) << c.line;
    }

    // The installer's way of writing it.
    fs::remove(SystemStore());
    uint32_t one = 1;
    // Writing through the local-machine path creates the system store file.
    ASSERT_TRUE(g_Registry.SetValue(kSetting, "CorvaneOEM", &one, REG_DWORD, 4));
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 1u);
    // The raw file shows the stored line format, name=dword:value.
    EXPECT_NE(TempFolder::ReadBytes(SystemStore()).find("CorvaneOEM=dword:1\n"), std::string::npos);
}

TEST_F(RegistryTest, EditionMarkerOfTheUsersCopyWinsOverTheSystemOne)
{
    fs::create_directories(m_Dir.File("system"));
    // The system store starts out with the marker set to 1.
    TempFolder::WriteBytes(SystemStore(), "[Software\\Velmora\\Setting]\nCorvaneOEM=dword:1\n");
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 1u) << "no user copy";
    EXPECT_FALSE(fs::exists(UserStore())) << "reading creates nothing";
    fs::create_directories(m_Dir.File("config/corvane"));
    TempFolder::WriteBytes(UserStore(), "[Software\\Velmora\\Setting]\nOther=dword:5\n");
    // A user copy that lacks the value does not hide the system copy.
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 1u) << "user copy without the value";
    TempFolder::WriteBytes(UserStore(), "[Software\\Velmora\\Setting]\nCorvaneOEM=dword:0\n");
    // Once the user copy holds the value it wins, even though its value 0 matches the
    // missing-value default.
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 0u);
}

TEST_F(RegistryTest, KeysAreCreatedListedAndDeletedAsTrees)
{
    const std::string base = "HKCU\\Software\\Test";
    // Counting the subkeys of a key that does not exist gives 0.
    EXPECT_EQ(g_Registry.GetSubKeyCount(base), 0u);
    EXPECT_FALSE(fs::exists(UserStore())) << "reading creates nothing";
    // OpenKey creates the key, which is why it is counted below.
    ASSERT_TRUE(g_Registry.OpenKey(base + "\\beta"));
    // Setting a value on a deep path also creates the intermediate keys Alpha and deep.
    ASSERT_TRUE(g_Registry.SetString(base + "\\Alpha\\deep\\deeper", "v", "x"));
    ASSERT_TRUE(g_Registry.OpenKey(base + "\\gamma"));
    EXPECT_EQ(g_Registry.GetSubKeyCount(base), 3u);
    // Subkeys are listed in case-blind alphabetical order (Alpha, beta, gamma) and keep the case
    // they were created with.
    EXPECT_EQ(g_Registry.GetSubKeyName(base, 0), "Alpha");
    EXPECT_EQ(g_Registry.GetSubKeyName(base, 1), "beta");
    // An index past the end, or a path that does not parse, gives an empty name.
    EXPECT_EQ(g_Registry.GetSubKeyName(base, 3), "");
    EXPECT_EQ(g_Registry.GetSubKeyName("HKXX\\Software", 0), "");
    std::time_t when = 0;
    // The key time is looked up under a name in different case and is set to a positive value when
    // the key is created.
    EXPECT_TRUE(g_Registry.GetKeyTime(base + "\\alpha", when));
    EXPECT_GT(when, 0);

    // Deletion takes the whole subtree, including the value under deeper.
    EXPECT_TRUE(g_Registry.DeleteKey(base + "\\ALPHA"));
    EXPECT_EQ(g_Registry.GetString(base + "\\Alpha\\deep\\deeper", "v"), "");
    EXPECT_EQ(g_Registry.GetSubKeyCount(base), 2u);
    EXPECT_TRUE(g_Registry.DeleteKey(base));
    // Deleting base also removes the Software key from the listing.
    EXPECT_EQ(g_Registry.GetSubKeyCount("HKCU\\Software"), 0u);

    // Roots without a store here, and a store that cannot be written.
    EXPECT_FALSE(g_Registry.OpenKey("HKEY_\\Software"));
    // The system store path now runs beneath the user store, which is a file, so the system store
    // cannot be created there and SetValue fails.
    setenv("CORVANE_SYSTEM_CONFIG", (UserStore() + "/below-a-file").c_str(), 1);
    uint32_t one = 1;
    EXPECT_FALSE(g_Registry.SetValue(kSetting, "CorvaneOEM", &one, REG_DWORD, 4));
}
