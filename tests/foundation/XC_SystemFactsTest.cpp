/*
 * Checks facts read from the host: the OS name from an os-release file, the version built into the
 * running program, the primary screen size through Qt, and the XDG-based special folders of the
 * user.
 */
#include "XC_DesktopSize.h"
#include "XC_FileVersion.h"
#include "XC_OSInfo.h"
#include "XC_Shell.h"
#include "XF_Path.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

TEST(XC_OSInfo, NamesTheSystemFromOsRelease)
{
    // PRETTY_NAME is preferred; without it, NAME and VERSION are joined by a space; with neither,
    // a fixed fallback name is returned.
    struct Case {
        const char *content;
        const char *name;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation)\"\n", "Fedora 39 (Workstation)"},
        {"ID=x\n", "Unknow OS"},
    };
    TempFolder dir;
    for (const Case &c : cases) {
        TempFolder::WriteBytes(dir.File("os-release"), c.content);
        EXPECT_EQ(XC_OSInfo(dir.File("os-release")).GetName(), c.name);
    }
    EXPECT_EQ(XC_OSInfo(dir.File("missing")).GetName(), "Unknow OS");
    // The global instance must give some name on whatever host runs the test.
    EXPECT_FALSE(g_OSInfo.GetName().empty());
}

TEST(XC_FileVersion, OwnProgramCarriesTheBuildVersion)
{
    // Loading the program's own file must give the compiled-in build version, and VersionText adds
    // a leading V.
    EXPECT_STREQ(XC_FileVersion::BuildVersion(), "1.60.0.285");
    XC_FileVersion version;
    ASSERT_TRUE(version.Load(XF_GetAppPath()));
    EXPECT_EQ(version.FileVersion, "1.60.0.285");
    EXPECT_EQ(version.VersionText, "V1.60.0.285");

    // A file without the version data fails and clears both fields; an empty path also fails.
    EXPECT_FALSE(version.Load("/bin/sh"));
    EXPECT_EQ(version.FileVersion, "");
    EXPECT_EQ(version.VersionText, "");
    EXPECT_FALSE(version.Load(""));
}

TEST(XC_DesktopSize, NeedsTheApplicationAndThenGivesThePrimaryScreen)
{
    XC_DesktopSize size;
    // Without a QGuiApplication, Load fails and leaves m_Right at 0.
    EXPECT_FALSE(size.Load());
    EXPECT_EQ(size.m_Right, 0);
    // The offscreen platform lets QGuiApplication start without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    // Qt keeps a reference to argc, so argc and argv must outlive app.
    QGuiApplication app(argc, argv);
    ASSERT_TRUE(size.Load());
    EXPECT_GT(size.m_Right, 0);
    EXPECT_GT(size.m_Bottom, 0);
}

TEST(XC_Shell, SpecialFoldersAreTheUsersXdgFolders)
{
    TempFolder home;
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", home.File("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.File("config").c_str(), 1);
    // Program files maps to XDG_DATA_HOME, common programs to its applications subfolder, the
    // desktop to $HOME/Desktop, and an unknown id to an empty string.
    EXPECT_EQ(g_Shell.GetSpecialFolder(CSIDL_PROGRAM_FILES), home.File("data"));
    EXPECT_EQ(g_Shell.GetSpecialFolder(CSIDL_COMMON_PROGRAMS), home.File("data/applications"));
    EXPECT_EQ(g_Shell.GetSpecialFolder(CSIDL_DESKTOPDIRECTORY), home.File("Desktop"));
    EXPECT_EQ(g_Shell.GetSpecialFolder(0x7777), "");
}
