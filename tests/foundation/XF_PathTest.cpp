/*
 * Tests the path helpers: joining parts, finding the program's own file and folder, choosing and
 * making a private temporary folder, and turning a compiler date into digits. Several tests set
 * process environment variables and unset them at the end, so later tests see the defaults again.
 * XF_GetTempPath is checked against the folder it makes under TMPDIR or the runtime folder.
 * XF_PrepareTempFolder is checked against entries planted where that folder would go.
 */
#include "XF_Path.h"
#include "TempFolder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(XF_JoinPath, JoinsAndCollapsesSeparatorsFromTheThirdCharacterOn)
{
    // Null parts are skipped, and an empty last part leaves a trailing slash. A doubled separator
    // collapses only from the third character on, so //srv keeps both leading slashes while /a//
    // plus /b becomes /a/b.
    struct Case {
        const char *a, *b, *c, *d;
        const char *expected;
    } cases[] = {
        {"/a//", "/b", nullptr, nullptr, "/a/b"},
        {"/a", "", nullptr, nullptr, "/a/"},
        {nullptr, nullptr, nullptr, nullptr, ""},
        {nullptr, "a", nullptr, nullptr, "a"},
        {"/dir/", "a.txt", nullptr, nullptr, "/dir/a.txt"},
        {"/dir", "sub", "x", nullptr, "/dir/sub/x"},
        {"/dir", nullptr, "sub", "", "/dir/sub/"},
        {"//srv/share/", "f", nullptr, nullptr, "//srv/share/f"},
        {"", "x", nullptr, nullptr, "x"},
        {"C:", "x", nullptr, nullptr, "C:/x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XF_JoinPath(c.a, c.b, c.c, c.d), c.expected)
            << (c.a ? c.a : "null") << " + " << (c.b ? c.b : "null");
    // The std::string overloads, and a mix of strings and literals, join the same way.
    EXPECT_EQ(XF_JoinPath(std::string("/a//"), std::string("/b")), "/a/b");
    EXPECT_EQ(XF_JoinPath(std::string("/a"), "nc", std::string("x.lnc")), "/a/nc/x.lnc");
}

TEST(XF_GetAppPath, GivesTheProgramFileItsFolderAndNamesBesideIt)
{
    // Without an override the result is the running program itself, checked by comparing files,
    // not text, with /proc/self/exe.
    std::string real = XF_GetAppPath();
    ASSERT_FALSE(real.empty());
    EXPECT_TRUE(fs::equivalent(real, "/proc/self/exe"));

    // A file set with XF_SetAppFile replaces the real one. An empty argument gives its folder with
    // a trailing slash, a name gives a path beside it, and setting an empty file restores the real
    // lookup.
    XF_SetAppFile("/opt/corvane-1.6/corvane");
    EXPECT_EQ(XF_GetAppPath(), "/opt/corvane-1.6/corvane");
    EXPECT_EQ(XF_GetAppPath(""), "/opt/corvane-1.6/");
    EXPECT_EQ(XF_GetAppPath("Setting.xml"), "/opt/corvane-1.6/Setting.xml");
    EXPECT_EQ(XF_GetAppPath(std::string("Language")), "/opt/corvane-1.6/Language");
    XF_SetAppFile("");

    // The app-folder variable changes only the folder: the program's own file name is kept, and
    // unsetting the variable gives the real path again.
    setenv("CORVANE_APP_DIR", "/srv/app/", 1);
    std::string name = real.substr(real.rfind('/') + 1);
    EXPECT_EQ(XF_GetAppPath(), "/srv/app/" + name);
    EXPECT_EQ(XF_GetAppPath(""), "/srv/app/");
    unsetenv("CORVANE_APP_DIR");
    EXPECT_EQ(XF_GetAppPath(), real);
}

TEST(XF_GetTempPath, IsAPrivateFolderOfThisUser)
{
    TempFolder base;
    // With TMPDIR pointing at a fresh folder and the other two variables unset, the folder is
    // TMPDIR plus a name ending in the effective user id, with mode exactly 0700.
    setenv("TMPDIR", base.Path().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("CORVANE_TEMP_DIR");
    std::string folder = base.File("corvane-" + std::to_string(geteuid()));
    EXPECT_EQ(XF_GetTempPath(), folder + "/");
    EXPECT_EQ(XF_GetTempPath("TempLoadNC"), folder + "/TempLoadNC");
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Removed meanwhile (a temp cleaner): made again.
    fs::remove_all(folder);
    EXPECT_EQ(XF_GetTempPath("x"), folder + "/x");
    EXPECT_TRUE(fs::is_directory(folder));

    // The user's runtime folder is used when it is private; an open one is left alone.
    TempFolder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    // The runtime folder is used with a subfolder of its own. One opened to 0755 is passed over
    // for the TMPDIR folder, and its mode is left at 0755.
    EXPECT_EQ(XF_GetTempPath("z"), runtime.File("corvane/z"));
    TempFolder openRuntime;
    ASSERT_EQ(chmod(openRuntime.Path().c_str(), 0755), 0);
    setenv("XDG_RUNTIME_DIR", openRuntime.Path().c_str(), 1);
    EXPECT_EQ(XF_GetTempPath("z"), folder + "/z");
    ASSERT_EQ(stat(openRuntime.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    unsetenv("XDG_RUNTIME_DIR");

    TempFolder fixed;
    setenv("CORVANE_TEMP_DIR", fixed.Path().c_str(), 1);
    // The explicit temp-folder variable wins and is used as given, with no subfolder added.
    EXPECT_EQ(XF_GetTempPath("y"), fixed.File("y"));
    unsetenv("CORVANE_TEMP_DIR");
}

TEST(XF_PrepareTempFolder, NeverUsesAPlantedEntry)
{
    TempFolder base, elsewhere;
    const std::string leaf = "corvane-1000";
    const std::string planted = base.File(leaf);
    // elsewhere is set to 0755 so the test can later show its mode was never changed through a
    // planted link.
    ASSERT_EQ(chmod(elsewhere.Path().c_str(), 0755), 0);
    // Each kind of entry is planted at the expected name in turn. Only an empty spot or an open
    // folder of our own may be used there, and that folder must end up with mode 0700.
    enum Plant { Nothing, OwnOpenFolder, Symlink, File, OtherOwnersFolder };
    for (Plant plant : {Nothing, OwnOpenFolder, Symlink, File, OtherOwnersFolder}) {
        SCOPED_TRACE(plant);
        fs::remove_all(planted);
        switch (plant) {
        case Nothing:
            break;
        case OwnOpenFolder:
            ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
            break;
        case Symlink:
            fs::create_directory_symlink(elsewhere.Path(), planted);
            break;
        case File:
            std::ofstream(planted) << "x";
            break;
        case OtherOwnersFolder:
            if (geteuid() != 0)
                continue; // only root can plant a folder under another owner
            ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
            ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
            break;
        }
        // The result must always be a real folder owned by this user with mode 0700, checked with
        // lstat so that a link would not pass.
        std::string folder = XF_PrepareTempFolder(base.Path(), leaf);
        ASSERT_FALSE(folder.empty());
        if (plant == Nothing || plant == OwnOpenFolder)
            EXPECT_EQ(folder, planted);
        else
            EXPECT_NE(folder, planted);
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // When the name was taken, a second call must return the same replacement folder instead
        // of making another; it is removed so the next kind starts clean.
        if (plant != Nothing && plant != OwnOpenFolder) {
            EXPECT_EQ(XF_PrepareTempFolder(base.Path(), leaf), folder) << "the next start finds it again";
            fs::remove_all(folder);
        }
    }

    // A look-alike of such a folder is used only when it is really ours and private: not a link to
    // one, not an open one.
    TempFolder linked;
    ASSERT_EQ(chmod(linked.Path().c_str(), 0700), 0);
    fs::remove_all(planted);
    std::ofstream(planted) << "x";
    // These two names mimic replacement folders, a link to a private folder and an open folder of
    // our own, and both must be passed over.
    fs::create_directory_symlink(linked.Path(), planted + "-AAAAAA");
    ASSERT_EQ(mkdir((planted + "-BBBBBB").c_str(), 0755), 0);
    const std::string fresh = XF_PrepareTempFolder(base.Path(), leaf);
    EXPECT_NE(fresh, planted + "-AAAAAA");
    EXPECT_NE(fresh, planted + "-BBBBBB");
    // rfind from position 0 checks that the fresh name starts with the planted name and a dash.
    EXPECT_EQ(fresh.rfind(planted + "-", 0), 0u);
    // Nothing was made inside the linked folder, and elsewhere, the link target from the loop,
    // kept its mode and stayed empty.
    EXPECT_TRUE(fs::is_empty(linked.Path()));
    struct stat st {};
    ASSERT_EQ(stat(elsewhere.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's target was not touched";
    EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
}

TEST(XF_BuildDateText, TurnsTheCompilerDateIntoDigits)
{
    struct Case {
        const char *date, *expected;
    } cases[] = {
        {"Dec 25 2021", "2021-12-25"}, {"Mar  5 2020", "2020-03--5"}, {"Jun  7 2022", "2022-06--7"},
        {"Jun 17 2022", "2022-06-17"}, {"Jan  1 1999", "1999-01--1"}, {"2022-06-17", "2022-06-17"},
        {"jun 17 2022", "jun 17 2022"}, {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XF_BuildDateText(c.date), c.expected) << c.date;
}
