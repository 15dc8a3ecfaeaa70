/*
 * Runs real programs through XF_RunProcess and checks exit codes, time-outs, argument passing and
 * what the child inherits, then checks XF_SplitCommandLine against a table of command lines.
 * ZombieChildren scans /proc for ended children of this process, so the tests can show that no
 * child is left unreaped.
 */
#include "XF_RunProcess.h"
#include "TempFolder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// Children of this process that have ended but were never reaped.
int ZombieChildren()
{
    int zombies = 0;
    // Entries that are not processes, or that vanish meanwhile, yield no line and are skipped.
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z')
            ++zombies;
    }
    return zombies;
}

std::set<std::string> Names(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(XF_RunProcess, ReportsExitCodesMissingProgramsAndTimeOuts)
{
    // A program that cannot be started returns false and leaves the exit code alone, and exit 259
    // reads back as 3 since only 8 bits survive. A child killed by SIGTERM reports 128 + 15 = 143.
    // sleep 5, stopped by the 200 ms time-out, reports true with exit code 1.
    struct Case {
        Args args;
        uint32_t timeoutMs;
        bool result;
        uint32_t exitCode; // 12345: untouched
    } cases[] = {
        {{"/nonexistent/program"}, 0, false, 12345},
        {{"corvane-no-such-program"}, 0, false, 12345},
        {{"sh", "-c", "exit 3"}, 0, true, 3},
        {{"sh", "-c", "exit 259"}, 0, true, 3}, // exit codes have 8 bits
        {{"true"}, 5000, true, 0},
        {{"sh", "-c", "kill -TERM $$"}, 0, true, 128 + 15},
        {{"sleep", "5"}, 200, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        uint32_t exitCode = 12345;
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(XF_RunProcess(c.args, false, &exitCode, c.timeoutMs), c.result);
        EXPECT_EQ(exitCode, c.exitCode);
        // Every case must finish within 4 seconds, so the 5-second sleep cannot have run to its
        // end.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
    }
    EXPECT_EQ(ZombieChildren(), 0);
}

TEST(XF_RunProcess, ChildrenNotWaitedForAreReaped)
{
    // Called without an exit-code pointer; the children must still be collected, and WaitFor
    // allows that to finish after the calls return.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(XF_RunProcess(Args{"true"}, false));
    EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

TEST(XF_RunProcess, ArgumentsArriveUnchangedAndNoShellRunsThem)
{
    TempFolder dir;
    // A shell would run touch x after the ';' and expand $HOME and `id`; exactly one file carrying
    // the whole text as its name shows none of that happened.
    const std::string hostile = "a b\"; touch x; 'q' $HOME `id`";
    uint32_t exitCode = 99;
    ASSERT_TRUE(XF_RunProcess(Args{"touch", dir.File(hostile)}, false, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{hostile});

    // The same through one command-line text, quoted by the Windows rules.
    fs::remove(dir.File(hostile));
    // Inside the quotes a backslash before a quote yields a literal quote, so splitting this line
    // gives the same two arguments as the vector form.
    std::string line = "touch \"" + dir.Path() + "/a b\\\"; touch x; 'q' $HOME `id`\"";
    ASSERT_TRUE(XF_RunProcess(line, false, &exitCode));
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{hostile});
}

TEST(XF_RunProcess, ChildGetsNoneOfOurDescriptors)
{
    TempFolder dir;
    int fd = open(dir.File("held").c_str(), O_WRONLY | O_CREAT, 0600); // no O_CLOEXEC on purpose
    ASSERT_GE(fd, 3);
    uint32_t exitCode = 99;
    // The shell checks whether the same descriptor number is open in the child and exits 7 if it
    // is; exit 0 shows it was not passed on.
    std::string probe = "test -e /proc/self/fd/" + std::to_string(fd) + " && exit 7; exit 0";
    ASSERT_TRUE(XF_RunProcess(Args{"sh", "-c", probe}, false, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    close(fd);
}

TEST(XF_SplitCommandLine, FollowsTheWindowsQuotingRules)
{
    // Backslashes stay literal unless a quote follows: 2n backslashes and a quote give n
    // backslashes and toggle quoting, while 2n+1 give n backslashes and a literal quote. Inside
    // quotes a doubled quote gives one quote, an unterminated quote runs to the end, and outside
    // quotes blanks and tabs split arguments.
    struct Case {
        const char *line;
        Args expected;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a   b ", {"prog", "a", "b"}},
        {"\"/opt/my dir/prog\" x", {"/opt/my dir/prog", "x"}},
        {"C:\\dir\\prog a\\b", {"C:\\dir\\prog", "a\\b"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p\tx", {"p", "x"}},
        {"upd64.exe \"USB\\VID_1A86&PID_7523\" \"/d/ch341.inf\"", {"upd64.exe", "USB\\VID_1A86&PID_7523", "/d/ch341.inf"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XF_SplitCommandLine(c.line), c.expected) << c.line;
}
