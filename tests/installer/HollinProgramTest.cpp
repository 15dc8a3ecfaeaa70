/*
 * Runs the built installer as real child processes to check that only one copy runs at a time. The
 * fixture copies the binary into a temporary folder and points HOME and the XDG folders of every
 * child into that same folder, so all children share one lock file under run/. Start forks and
 * records each child, and TearDown kills and reaps every recorded child even when an assertion
 * stopped the test early. LockHeld probes the lock file from outside, and each test waits until
 * the first start holds the lock before it starts another.
 */
#include "TempFolder.h"
#include "../foundation/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The built installer, copied into a home of its own so nothing lands beside the build's copy.
class HollinProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_Dir.File("app"));
        fs::create_directories(m_Dir.File("run"));
        // Copied into app/ so that Program() + ".old" and anything else written next to the
        // program stays inside the temporary folder.
        fs::copy_file(CORVANE_BINARY_DIR "/hollin", Program());
    }
    void TearDown() override
    {
        for (pid_t pid : m_Started) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string Program() const { return m_Dir.File("app/hollin"); }

    // The child gets HOME and the XDG folders inside the temporary folder, so the lock lands at
    // run/setuplaser.lock, the offscreen Qt platform, and an update address on the loopback host.
    // Its output goes to /dev/null, and it exits with 127 when exec fails.
    pid_t Start()
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string home = m_Dir.Path();
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", m_Dir.File("run").c_str(), 1);
            setenv("XDG_CONFIG_HOME", m_Dir.File("config").c_str(), 1);
            setenv("XDG_DATA_HOME", m_Dir.File("data").c_str(), 1);
            setenv("CORVANE_UPDATE_URL", "http://127.0.0.1:9", 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(Program().c_str(), "hollin", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Recorded before returning, so TearDown still kills this child if a later assertion ends
        // the test.
        m_Started.push_back(pid);
        return pid;
    }
    // Whether some process holds the installer's lock now.
    bool LockHeld() const
    {
        const int fd = ::open(m_Dir.File("run/setuplaser.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        // A failed non-blocking exclusive flock means another descriptor holds the lock. When the
        // probe succeeds, close drops the probe's own lock again.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    // With WNOHANG this is true only once the child has ended, and the same call reaps it; a later
    // call for the same pid no longer returns it.
    static bool Ended(pid_t pid, int &status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

    TempFolder m_Dir;
    std::vector<pid_t> m_Started;
};

}  // namespace

TEST_F(HollinProgram, ASecondStartEndsSilentlyWhileTheFirstRuns)
{
    const pid_t first = Start();
    ASSERT_TRUE(WaitFor([&] { return LockHeld(); }, std::chrono::seconds(30)));
    const pid_t second = Start();
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return Ended(second, status); }, std::chrono::seconds(30)));
    // The second start must end by itself with status 0, not by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Ended(first, status)) << "the first goes on";
}

// A ".old" file next to the program stands for a self-update. The restarted copy must remove that
// file, and once the old process is gone it must take the lock itself instead of ending the way a
// plain second start does.
TEST_F(HollinProgram, AStartAfterASelfUpdateWaitsForTheOldInstaller)
{
    const pid_t old = Start();
    ASSERT_TRUE(WaitFor([&] { return LockHeld(); }, std::chrono::seconds(30)));
    TempFolder::WriteBytes(Program() + ".old", "the installer before the update");
    const pid_t restarted = Start();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Program() + ".old"); }, std::chrono::seconds(30)));
    ::kill(old, SIGKILL);
    ::waitpid(old, nullptr, 0);
    // The old process was started first, so it is the first recorded pid; dropping it keeps
    // TearDown from signalling a pid that is already reaped.
    m_Started.erase(m_Started.begin());
    ASSERT_TRUE(WaitFor([&] { return LockHeld(); }, std::chrono::seconds(30))) << "the new one took the lock";
    int status = -1;
    EXPECT_FALSE(Ended(restarted, status));
}
