/*
 * Tests the installer's setup helpers on Linux: the per-user settings store, the XDG folder
 * lookups, folder creation modes, ACL rights, desktop launchers, the single-instance lock and
 * finding a running program by its path. ScopedEnv records each variable's value before a test
 * first changes it and puts it back when it goes out of scope. NamedEntries turns a file's ACL
 * into sorted text so tests can compare whole lists. Several tests fork helper processes and talk
 * to them through pipes, so the parent acts only once the child has reached a known point.
 */
#include "TempFolder.h"
#include "XC_Registry.h"
#include "XF_OnlyOneInstance.h"
#include "XF_Setup.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Environment variables set for one test and put back after it.
class ScopedEnv {
public:
    // Records the old value before the first change, so the destructor can put it back.
    void Set(const char *name, const std::string &value)
    {
        Keep(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char *name)
    {
        Keep(name);
        unsetenv(name);
    }
    // Each recorded name gets its value from before the test, and a name that was unset is unset
    // again.
    ~ScopedEnv()
    {
        for (const auto &[name, value] : m_Saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    // Only the first record of a name is kept; a second Set must not replace the value from before
    // the test with one the test wrote.
    void Keep(const char *name)
    {
        for (const auto &saved : m_Saved)
            if (saved.first == name)
                return;
        const char *old = getenv(name);
        m_Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

// The ACL entries of one type as "tag:id:perms" texts, sorted.
std::vector<std::string> NamedEntries(const std::string &path, acl_type_t type)
{
    std::vector<std::string> entries;
    // A file without ACL of that type can give null; the loop test then fails at once and the
    // result is empty.
    acl_t acl = acl_get_file(path.c_str(), type);
    acl_entry_t entry;
    // acl_get_entry returns 1 while it yields an entry, so 0 at the end or -1 on error both stop
    // the loop.
    for (int which = ACL_FIRST_ENTRY; acl && acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_get_tag_type(entry, &tag);
        acl_permset_t set;
        acl_get_permset(entry, &set);
        const std::string perms = std::string(acl_get_perm(set, ACL_READ) ? "r" : "-") +
                                  (acl_get_perm(set, ACL_WRITE) ? "w" : "-") +
                                  (acl_get_perm(set, ACL_EXECUTE) ? "x" : "-");
        // Only named-user and other entries are kept; the owner, owning group and mask entries are
        // left out.
        if (tag == ACL_USER) {
            // The qualifier is a separate allocation and is released with acl_free right after
            // use.
            auto *id = static_cast<uid_t *>(acl_get_qualifier(entry));
            entries.push_back("user:" + std::to_string(*id) + ":" + perms);
            acl_free(id);
        } else if (tag == ACL_OTHER) {
            entries.push_back("other:" + perms);
        }
    }
    if (acl)
        acl_free(acl);
    // Sorting makes the order independent of how the ACL stores entries; "other:…" always sorts
    // before "user:…".
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

// A system-wide store already holds CorvaneOEM=1. Writing 0 for the user must create the key in
// the user's own file, and reading it back must give 0, so the user's value wins over the system
// one.
TEST(SetupLib, SettingWrittenForTheUserIsWhatCorvaneReads)
{
    TempFolder dir;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", dir.File("config"));
    env.Set("CORVANE_SYSTEM_CONFIG", dir.File("system"));
    fs::create_directories(dir.File("system"));
    TempFolder::WriteBytes(dir.File("system/registry.ini"), "[Software\\Velmora\\Setting]\nCorvaneOEM=dword:1\n");

    ASSERT_TRUE(XF_WriteSettingDword("CorvaneOEM", 0)) << "the key is made when missing";
    EXPECT_EQ(XF_ReadSettingDword("CorvaneOEM"), 0u);
    EXPECT_NE(TempFolder::ReadBytes(dir.File("config/corvane/registry.ini"))
                  .find("[Software\\Velmora\\Setting]\nCorvaneOEM=dword:0\n"),
              std::string::npos);

    // Both XDG_CONFIG_HOME and HOME now lead through a regular file, so no config folder can be
    // made and the write must fail.
    env.Set("XDG_CONFIG_HOME", dir.File("system/registry.ini/below-a-file"));
    env.Set("HOME", dir.File("system/registry.ini"));
    EXPECT_FALSE(XF_WriteSettingDword("CorvaneOEM", 0)) << "a store that cannot be written";
}

TEST(SetupLib, FoldersFollowTheXdgSettingsAndAreNeverRelative)
{
    TempFolder dir;
    ScopedEnv env;
    env.Set("HOME", dir.File("home"));
    env.Set("XDG_DATA_HOME", dir.File("data"));
    env.Set("XDG_CONFIG_HOME", dir.File("config"));
    fs::create_directories(dir.File("config"));
    // A user-dirs.dirs entry written with $HOME must expand against the HOME set above, so the
    // desktop becomes home/Bureau.
    TempFolder::WriteBytes(dir.File("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(GetProgramFilesPath(), dir.File("data"));
    EXPECT_EQ(GetCommonProgramsPath(), dir.File("data/applications"));
    EXPECT_EQ(GetDesktopPath(), dir.File("home/Bureau"));

    env.Set("XDG_DATA_HOME", "relative/data");
    // A relative XDG_DATA_HOME is ignored, and the default under HOME, .local/share, is used
    // instead.
    EXPECT_EQ(GetProgramFilesPath(), dir.File("home/.local/share")) << "a relative XDG folder is ignored";

    env.Unset("HOME");
    env.Unset("XDG_DATA_HOME");
    env.Unset("XDG_CONFIG_HOME");
    // With HOME and the XDG folders unset, each lookup may give nothing, but it must never give a
    // relative path.
    for (const std::string &path : {GetProgramFilesPath(), GetCommonProgramsPath(), GetDesktopPath()})
        EXPECT_TRUE(path.empty() || path[0] == '/') << path;
}

TEST(SetupLib, FoldersAreMadeWithTheirModeAndNeverLeftOpenToOthers)
{
    TempFolder dir;
    const std::string folder = dir.File("a/b/TarnelLaser");
    ASSERT_TRUE(XF_MakeFolder(folder, 0755));
    EXPECT_EQ(fs::status(folder).permissions(), static_cast<fs::perms>(0755));
    // Parent folders made on the way are created 0700, whatever mode the last folder asks for.
    EXPECT_EQ(fs::status(dir.File("a/b")).permissions(), static_cast<fs::perms>(0700));

    ::chmod(folder.c_str(), 0777);
    // An existing folder counts as success, and its mode is put back from 0777 to the requested
    // 0755.
    ASSERT_TRUE(XF_MakeFolder(folder, 0755)) << "an existing folder is fine";
    EXPECT_EQ(fs::status(folder).permissions(), static_cast<fs::perms>(0755));

    fs::create_directory_symlink(folder, dir.File("link"));
    // A link to a folder is refused by default.
    EXPECT_FALSE(XF_MakeFolder(dir.File("link"), 0755));
    // A folder of the user's own, like the desktop, is taken as it is, even through a link.
    ::chmod(folder.c_str(), 0775);
    // With the third argument false, the folder behind the link is accepted and its 0775 mode is
    // left as it is.
    EXPECT_TRUE(XF_MakeFolder(dir.File("link"), 0755, false));
    EXPECT_EQ(fs::status(folder).permissions(), static_cast<fs::perms>(0775));
    TempFolder::WriteBytes(dir.File("file"), "x");
    // A path below a regular file, a relative path and an empty path all fail.
    EXPECT_FALSE(XF_MakeFolder(dir.File("file/below"), 0755));
    EXPECT_FALSE(XF_MakeFolder("relative", 0755));
    EXPECT_FALSE(XF_MakeFolder("", 0755));
}

TEST(SetupLib, RightsReplaceTheAccountsEntryAndAreInheritedByNewFiles)
{
    TempFolder dir;
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string user = "user:" + std::to_string(nobody->pw_uid);
    const std::string folder = dir.File("granted");
    fs::create_directory(folder);

    // Rights for the same account replace its entry: READ and then ALL give one user entry with
    // rwx, not two.
    ASSERT_TRUE(XF_AddAccessRights(folder, "nobody", GENERIC_READ));
    ASSERT_TRUE(XF_AddAccessRights(folder, "nobody", GENERIC_ALL));
    EXPECT_EQ(NamedEntries(folder, ACL_TYPE_ACCESS), (std::vector<std::string>{"other:r-x", user + ":rwx"}));
    // The default ACL gets the same entries, which is what lets new files and folders inherit
    // them.
    EXPECT_EQ(NamedEntries(folder, ACL_TYPE_DEFAULT), (std::vector<std::string>{"other:r-x", user + ":rwx"}));

    TempFolder::WriteBytes(folder + "/new", "x");
    fs::create_directory(folder + "/sub");
    for (const char *made : {"/new", "/sub"})
        EXPECT_EQ(NamedEntries(folder + made, ACL_TYPE_ACCESS).back(), user + ":rwx") << made;

    // "everyone" gives full rights through the other-permission bits.
    ASSERT_TRUE(XF_AddAccessRights(folder, "everyone", GENERIC_ALL));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::others_all, fs::perms::others_all);
    EXPECT_FALSE(XF_AddAccessRights(folder, "no-such-account-here", GENERIC_ALL));
    EXPECT_FALSE(XF_AddAccessRights(dir.File("missing"), "everyone", GENERIC_ALL));
}

TEST(SetupLib, LauncherTextQuotesItsCommandAndItsFileNameIsSafe)
{
    TempFolder dir;
    // The target holds a space, a dollar sign, double quotes and a percent sign, which all need
    // escaping in a launcher's Exec line.
    const std::string target = "/home/ann/My Apps/$x \"q\"/100%/corvane";
    ASSERT_TRUE(XF_CreateShortcut(target, dir.File("menu/Dravik"), "Dr/avik", "/home/ann/My Apps", "",
                                  "/home/ann/My Apps/corvane.png"));
    const std::string path = dir.File("menu/Dravik/Dr_avik.desktop");
    // In the Exec line each of $ and " gets two backslashes in the file, a C++ literal of four,
    // and % is doubled to %%. The whole command sits in double quotes. Name keeps the slash, while
    // the file name turns it into "_".
    EXPECT_EQ(TempFolder::ReadBytes(path),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Dr/avik\n"
              "Exec=\"/home/ann/My Apps/\\\\$x \\\\\"q\\\\\"/100%%/corvane\"\n"
              "Path=/home/ann/My Apps\n"
              "Icon=/home/ann/My Apps/corvane.png\n"
              "Terminal=false\n"
              "Categories=Graphics;Engineering;\n");
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(dir.File("menu/Dravik")).permissions(), static_cast<fs::perms>(0755));

    const struct {
        const char *name;
        const char *safe;
    } names[] = {{"Dravik", "Dravik"}, {"../x", "___x"}, {"a\nb", "a_b"}, {"", "_"}, {"激光", "激光"}};
    for (const auto &n : names)
        EXPECT_EQ(XF_SafeFileName(n.name), n.safe) << n.name;
}

TEST(SingleInstance, ASecondHolderIsRefusedAndAKilledHolderLetsGo)
{
    TempFolder dir;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", dir.Path());
    // The lock file is <name>.lock directly in XDG_RUNTIME_DIR.
    EXPECT_EQ(XF_InstanceLockPath("setuplaser"), dir.File("setuplaser.lock"));

    // A holder that is killed: its lock goes with it.
    int ready[2];
    // The child writes one byte once it has tried for the lock, so the parent checks only after
    // the child really holds it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const char held = XF_OnlyOneInstance("setuplaser", 0) ? '1' : '0';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, '1');
    // The lock must be refused both at once and after a wait of 100.
    EXPECT_FALSE(XF_OnlyOneInstance("setuplaser", 0)) << "a second start";
    EXPECT_FALSE(XF_OnlyOneInstance("setuplaser", 100)) << "after a short wait";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Once the holder is killed and reaped, the lock can be taken again.
    EXPECT_TRUE(XF_OnlyOneInstance("setuplaser", 0));
    // The lock file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(dir.File("setuplaser.lock")).permissions(), static_cast<fs::perms>(0600));
}

TEST(SingleInstance, ARuntimeFolderThatCannotHoldTheLockFallsBackToThePrivateTemporaryFolder)
{
    // A runtime folder of another user, kept in the environment by "su", cannot be written; the
    // installer must still start, and still only once.
    TempFolder dir;
    ScopedEnv env;
    TempFolder::WriteBytes(dir.File("file"), "x");
    // XDG_RUNTIME_DIR leads through a regular file, so it cannot be created, and the lock must go
    // to CORVANE_TEMP_DIR instead.
    env.Set("XDG_RUNTIME_DIR", dir.File("file/run"));
    env.Set("CORVANE_TEMP_DIR", dir.File("tmp"));
    fs::create_directories(dir.File("tmp"));
    EXPECT_TRUE(XF_OnlyOneInstance("fallback", 0));
    EXPECT_TRUE(fs::exists(dir.File("tmp/fallback.lock")));
    // The holder in this case is this same process; a second call in it is still refused.
    EXPECT_FALSE(XF_OnlyOneInstance("fallback", 0)) << "a second start";
}

TEST(SingleInstance, AProgramTheHolderStartsDoesNotKeepTheLock)
{
    TempFolder dir;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", dir.Path());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Takes the lock, starts a long-running program the plain way (every descriptor inherited that
        // is not close-on-exec), and ends.
        if (!XF_OnlyOneInstance("setuplaser", 0))
            ::_exit(2);
        int execed[2];
        // The pipe is close-on-exec, so the child's copy of its write end closes exactly when exec
        // succeeds. The read below then sees end-of-file, which it cannot see while a copy of the
        // write end is open.
        if (::pipe2(execed, O_CLOEXEC) != 0)
            ::_exit(3);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // The pipe reads its end once the program is running (its copy closed by the exec).
        ::close(execed[1]);
        char byte;
        (void)!::read(execed[0], &byte, 1);
        (void)!::write(report[1], &child, sizeof child);
        ::_exit(0);
    }
    pid_t child = 0;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    int status = 0;
    ::waitpid(holder, &status, 0);
    // Status 0 only if the holder took the lock and got as far as reporting.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Signal 0 checks only that the process exists.
    ASSERT_EQ(::kill(child, 0), 0) << "the started program still runs";
    // The holder has ended but the program it started still runs; the lock is free only if that
    // program did not inherit the lock's descriptor.
    EXPECT_TRUE(XF_OnlyOneInstance("setuplaser", 0));
    ::kill(child, SIGKILL);
}

// A link planted where a launcher goes (desktop or menu) must not carry the launcher text, or its
// execute bit, into the user's file it points at.
TEST(SetupLib, LaunchersReplacePlantedLinksAndLeaveTheirTargetsAlone)
{
    TempFolder dir;
    const std::string victim = dir.File("notes.txt");
    TempFolder::WriteBytes(victim, "my notes");
    fs::permissions(victim, static_cast<fs::perms>(0600));
    for (const char *folder : {"Desktop", "applications"}) {
        SCOPED_TRACE(folder);
        fs::create_directories(dir.File(folder));
        const std::string launcher = dir.File(std::string(folder) + "/Dravik.desktop");
        // A link planted where the launcher goes, pointing at a private 0600 file of the user's.
        fs::create_symlink(victim, launcher);
        ASSERT_TRUE(XF_CreateShortcut("/opt/corvane/corvane", dir.File(folder), "Dravik", "/opt/corvane", "", ""));
        // symlink_status does not follow links, so this proves the link was replaced by a regular
        // file rather than written through.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(launcher)));
        EXPECT_EQ(TempFolder::ReadBytes(launcher).rfind("[Desktop Entry]\n", 0), 0u);
        EXPECT_EQ(fs::status(launcher).permissions(), static_cast<fs::perms>(0755));
        // The target keeps both its content and its 0600 mode.
        EXPECT_EQ(TempFolder::ReadBytes(victim), "my notes");
        EXPECT_EQ(fs::status(victim).permissions(), static_cast<fs::perms>(0600));
    }
}

TEST(SetupLib, ARunningProgramIsFoundByItsPath)
{
    TempFolder dir;
    const std::string program = dir.File("corvane");
    // A copy of sleep under its own path, so the check must match on the program's path.
    fs::copy_file("/bin/sleep", program);
    EXPECT_FALSE(XF_ProgramRunning(program));
    char arg0[] = "corvane";
    char arg1[] = "600";
    char *argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    // posix_spawn returns once the child runs the program.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(XF_ProgramRunning(program));
    EXPECT_FALSE(XF_ProgramRunning(dir.File("other")));
    // An empty path is never reported as running.
    EXPECT_FALSE(XF_ProgramRunning(""));
    // Replaced on disk, it still runs.
    fs::remove(program);
    // The path still matches after the file is deleted, while the process runs.
    EXPECT_TRUE(XF_ProgramRunning(program));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(XF_ProgramRunning(program));
}
