/*
 * Exercises the settings store: an enciphered XML document kept in the app folder, typed getters
 * and setters over plain values and named items, defaults when the file is absent, an unreadable
 * file moved aside, saves that survive a kill, an edition marker read from a system config folder,
 * concurrent writers and remembered dialog folders. Each test makes its own folder through
 * AppFolder or TempFolder, and a store built inside the test finds its file there without being
 * given a path. Cipher seals plain fixture bytes so that whole files can be compared byte for
 * byte.
 */
#include "LinkTestUtil.h"
#include "MC_KernelWork.h"
#include "XC_Keys.h"
#include "XC_RC4.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Enciphers with RC4 keyed by the settings key. RC4 is a stream cipher, so the output has the
// input's length, and running Cipher again on the result gives the plain text back, which the last
// check of the first test relies on.
std::string Cipher(std::string text)
{
    XC_RC4 rc4;
    std::string key = XF_SettingsKey();
    rc4.Init(key.data(), key.size());
    rc4.Encrypt(text.data(), text.size());
    return text;
}

std::string Fixture()
{
    // CORVANE_SOURCE_DIR is joined to the literal at compile time, so the fixture is found from
    // any build folder.
    return TempFolder::ReadBytes(CORVANE_SOURCE_DIR "/tests/machine/data/Setting.plain.xml");
}

}  // namespace

TEST(MC_KernelWork, ReadsAndSavesAnExistingFileByteForByte)
{
    AppFolder app;
    const std::string path = app.Folder().File("Setting.xml");
    const std::string sealed = Cipher(Fixture());
    ASSERT_EQ(sealed.size(), Fixture().size());
    TempFolder::WriteBytes(path, sealed);

    MC_KernelWork store;
    EXPECT_EQ(store.Path(), path);
    // The checks below cover an int value, a string value, a derived speed, an item's int
    // attribute, escaped characters, and a CR LF kept inside an item's text.
    ASSERT_TRUE(store.LoadSettings());
    EXPECT_EQ(store.GetValueInt("LanguageId"), 10000);
    EXPECT_EQ(store.GetValue("Com"), "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
    EXPECT_EQ(store.GetMovingSpeed(), 1500);
    EXPECT_EQ(store.GetItemInt("PWM", "Value"), 80);
    EXPECT_EQ(store.GetItem("NCSender", "Text"), "Hello & \"world\"");
    EXPECT_EQ(store.GetItem("TagText", "Text"), "Line 1\r\nLine 2");
    EXPECT_EQ(store.GetItem("ncsender", "Text"), "");  // names are case-sensitive

    ASSERT_TRUE(store.SaveSettings());
    // A save with nothing changed must write back exactly the sealed bytes that were read, so the
    // document text is kept as it was, not rebuilt in another layout.
    EXPECT_EQ(TempFolder::ReadBytes(path), sealed);

    // A change survives a save and a new load; the file on disk is never plain text.
    store.SetValueInt("RunDayCount", 13);
    store.SetItem("Work", "BurnSpeed", "7");
    // Save and Load reach the same file as SaveSettings and LoadSettings, since a second store
    // reads the change back.
    ASSERT_TRUE(store.Save());
    // Searching the raw bytes for a name from the plain document shows whether any plain text
    // reached the disk.
    EXPECT_EQ(TempFolder::ReadBytes(path).find("ExFastInfo"), std::string::npos);
    MC_KernelWork again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetValueInt("RunDayCount"), 13);
    EXPECT_EQ(again.GetItemInt("Work", "BurnSpeed"), 7);
    // Deciphering the saved file must give exactly the document the new store holds in memory.
    EXPECT_EQ(Cipher(TempFolder::ReadBytes(path)), again.GetDoc());
}

TEST(MC_KernelWork, MissingFileGivesDefaultsAndTheFirstSaveCreatesIt)
{
    AppFolder app;
    MC_KernelWork store;
    // Load fails on an absent file but leaves the store usable, with empty values and the default
    // moving speed.
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.GetValue("Com"), "");
    EXPECT_EQ(store.GetMovingSpeed(), 2000);
    // An absent file is not an unreadable one, so nothing is renamed to .bad.
    EXPECT_FALSE(std::filesystem::exists(app.Folder().File("Setting.xml.bad")));
    ASSERT_TRUE(store.Save());
    EXPECT_TRUE(std::filesystem::exists(app.Folder().File("Setting.xml")));
}

TEST(MC_KernelWork, UnreadableFileIsKeptAsBad)
{
    // Three unreadable contents: plain text, the fixture never enciphered, and an enciphered file
    // cut off after 200 bytes.
    for (const std::string& content : {std::string("plain text, not enciphered"), Fixture(),
                                       Cipher(Fixture()).substr(0, 200)}) {
        AppFolder app;
        const std::string path = app.Folder().File("Setting.xml");
        TempFolder::WriteBytes(path, content);
        MC_KernelWork store;
        EXPECT_FALSE(store.Load());
        EXPECT_EQ(store.GetValue("LanguageId"), "");
        // The unreadable bytes are kept whole under .bad and the original name is freed, so the
        // next save starts a new file; a log line names the failure.
        EXPECT_EQ(TempFolder::ReadBytes(path + ".bad"), content);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_NE(AppFolder::Log().find("Setting.xml cannot be read"), std::string::npos);
    }
}

TEST(MC_KernelWork, KillDuringSaveLeavesTheOldOrTheNewFile)
{
    AppFolder app;
    const std::string path = app.Folder().File("Setting.xml");
    MC_KernelWork store;
    store.SetValue("Text", std::string(20000, 'a'));
    // Seeds the file with the 'a' document so every round has an old file to fall back on.
    ASSERT_TRUE(store.Save());
    for (int round = 0; round < 10; ++round) {
        // Each round forks a child that saves in a loop and kills it a little later each time: 5,
        // 8, 11 and so on up to 32 ms.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves two different documents in turn until it is killed.
            for (int i = 0;; ++i) {
                // Even i gives 20000 'a', odd i gives 20001 'b', so the length tells which
                // document was read and any torn mix fails the check below.
                store.SetValue("Text", std::string(20000 + i % 2, i % 2 ? 'b' : 'a'));
                store.Save();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        MC_KernelWork reader;
        // Wherever the kill landed, the file must load as one whole document, and no .bad file may
        // appear.
        ASSERT_TRUE(reader.Load()) << "round " << round;
        std::string text = reader.GetValue("Text");
        EXPECT_TRUE(text == std::string(20000, 'a') || text == std::string(20001, 'b')) << text.size();
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
}

TEST(MC_KernelWork, MovingSpeed)
{
    // Missing, empty, non-numeric and zero fall back to 2000; 50 and 99 are raised to 100; 1500 is
    // kept.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 2000}, {"", 2000}, {"abc", 2000}, {"0", 2000}, {"50", 100}, {"99", 100}, {"100", 100},
        {"1500", 1500},
    };
    for (const auto& [text, speed] : cases) {
        MC_KernelWork store;
        // A null text leaves the key unset, which differs from setting it to an empty string.
        if (text)
            store.SetValue("MovingSpeed", text);
        EXPECT_EQ(store.GetMovingSpeed(), speed) << (text ? text : "(missing)");
    }
}

TEST(MC_KernelWork, EditionMarker)
{
    // The variable points the store at a temporary system folder; with no registry.ini there the
    // marker stays off.
    TempFolder system;
    ::setenv("CORVANE_SYSTEM_CONFIG", system.Path().c_str(), 1);
    MC_KernelWork store;
    store.ReadEdition();
    EXPECT_FALSE(store.m_OEM);
    TempFolder::WriteBytes(system.File("registry.ini"), "[Software\\Velmora\\Setting]\nCorvaneOEM=dword:1\n");
    AppFolder app;
    // Load reads the marker again, so the new registry.ini takes effect without another
    // ReadEdition call.
    store.Load();
    EXPECT_TRUE(store.m_OEM);
    ::unsetenv("CORVANE_SYSTEM_CONFIG");
}

TEST(MC_KernelWork, WritersOnTwoThreads)
{
    MC_KernelWork store;
    // One thread sets two values 2000 times while the main thread sets an item and reads the whole
    // document; the final values must be each writer's last, 1999 and 1999 % 20 = 19. Nothing is
    // saved.
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            store.SetValueInt("RunDayCount", i);
            store.SetValue("LastRunDay", "2024-3-" + std::to_string(i % 28 + 1));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        store.SetItemInt("Work", "BurnSpeed", i % 20);
        (void)store.GetDoc();
    }
    worker.join();
    EXPECT_EQ(store.GetValueInt("RunDayCount"), 1999);
    EXPECT_EQ(store.GetItemInt("Work", "BurnSpeed"), 1999 % 20);
}

TEST(MC_KernelWork, DialogFoldersAreRememberedPerKindAndSurviveASave)
{
    AppFolder app;
    TempFolder pictures;
    // The folder exists at first, so the GCode kind can remember it; it is removed at the end to
    // show that a missing folder falls back.
    const std::string gone = pictures.File("gone");
    std::filesystem::create_directory(gone);
    {
        MC_KernelWork store;
        EXPECT_EQ(store.DialogFolder("Picture", "/home/fallback"), "/home/fallback") << "nothing used yet";
        // A file path is given and its folder is kept: cat.png in pictures gives pictures.Path().
        store.RememberDialogFolder("Picture", pictures.File("cat.png"));
        store.RememberDialogFolder("GCode", gone + "/part.nc");
        EXPECT_EQ(store.DialogFolder("Picture", "/x"), pictures.Path());
        ASSERT_TRUE(store.Save());
    }
    MC_KernelWork again;
    ASSERT_TRUE(again.LoadSettings());
    EXPECT_EQ(again.DialogFolder("Picture", "/x"), pictures.Path()) << "kept in the settings document";
    EXPECT_EQ(again.DialogFolder("GCode", "/x"), gone) << "each kind has its own folder";
    std::filesystem::remove(gone);
    EXPECT_EQ(again.DialogFolder("GCode", "/home/fallback"), "/home/fallback") << "a removed folder is not offered";
}
