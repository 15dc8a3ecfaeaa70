/*
 * Starts child processes with posix_spawn, never through a shell. Spawn builds argv and closes
 * descriptors from 3 up. It sends stdout and stderr to a file or /dev/null, and resets the signal
 * mask and dispositions. It then either hands the pid to a detached reaper thread or waits for it.
 * EndsWithin waits up to the bound, after which the child's process group is killed and reaped.
 * XF_SplitCommandLine turns one text into the argument list for the string overload.
 */
#include "XF_RunProcess.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

// A normal exit gives its status and a signal gives 128 plus its number, so SIGKILL gives 137; any
// other status gives 1.
uint32_t ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 1;
}

bool WaitForExit(pid_t pid, int &status)
{
    for (;;) {
        // Retries when a signal interrupts waitpid; any other failure returns false.
        if (waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Waits up to timeoutMs for the child to end; true when it ended (not yet reaped).
bool EndsWithin(pid_t pid, uint32_t timeoutMs)
{
    // The pidfd becomes readable once the process ends, and polling it does not reap the child.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        struct pollfd p {pidfd, POLLIN, 0};
        int left = static_cast<int>(timeoutMs > INT32_MAX ? INT32_MAX : timeoutMs);
        int rc;
        do {
            rc = poll(&p, 1, left);
        } while (rc < 0 && errno == EINTR);
        close(pidfd);
        // rc 0 means the bound passed; a poll error other than EINTR also counts as not ended.
        return rc > 0;
    }
    // Kernels without pidfd: look every few milliseconds.
    for (uint32_t waited = 0;; waited += 5) {
        siginfo_t info {};
        // WNOWAIT leaves the child waitable, so WaitForExit can still collect its status; with a
        // 1000 ms bound there are about 201 checks, 5 ms apart.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        if (waited >= timeoutMs)
            return false;
        usleep(5000);
    }
}

// outputPath: the child's stdout and stderr go there; else show decides.
bool Spawn(const std::vector<std::string> &args, bool show, const char *outputPath, uint32_t *exitCode,
           uint32_t timeoutMs, bool *timedOut)
{
    if (timedOut)
        *timedOut = false;
    // Fails before anything is spawned, so the caller's exitCode stays untouched.
    if (args.empty() || args[0].empty())
        return false;
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child every descriptor from 3 up is closed, so open files of this process are not
    // inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (outputPath) {
        posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        // Descriptor 2 becomes a copy of 1, so both streams share one file offset and interleave
        // in one file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (!show) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and default handling for all of them, whatever this
    // process blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A bounded child gets a process group of its own: at the bound, whatever it started goes with it.
    const bool bounded = exitCode && timeoutMs != 0;
    if (bounded) {
        // Group 0 makes the child's pid its group id, which kill(-pid) targets at the bound.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, static_cast<short>(flags));

    pid_t pid = -1;
    int rc = args[0].find('/') == std::string::npos
                 ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                 : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;

    if (!exitCode) {
        // Nobody waits for this child: reap it so it does not linger as a zombie.
        std::thread([pid] {
            int status;
            WaitForExit(pid, status);
        }).detach();
        return true;
    }

    *exitCode = 0;
    int status = 0;
    if (timeoutMs != 0 && !EndsWithin(pid, timeoutMs)) {
        // The leader is not reaped yet, so its group id cannot have been reused.
        if (kill(-pid, SIGKILL) != 0 && kill(pid, SIGKILL) != 0) {
            std::thread([pid] {
                int s;
                WaitForExit(pid, s);
            }).detach();
            return false;
        }
        // The killed child is reaped; its status is ignored, and exit code 1 reports the time-out.
        WaitForExit(pid, status);
        *exitCode = 1;
        if (timedOut)
            *timedOut = true;
        return true;
    }
    if (!WaitForExit(pid, status))
        return false;
    *exitCode = ExitCodeOf(status);
    return true;
}

} // namespace

bool XF_RunProcess(const std::vector<std::string> &args, bool show, uint32_t *exitCode, uint32_t timeoutMs)
{
    return Spawn(args, show, nullptr, exitCode, timeoutMs, nullptr);
}

bool XF_RunProcess(const std::vector<std::string> &args, const std::string &outputPath, uint32_t &exitCode,
                   uint32_t timeoutMs, bool &timedOut)
{
    return Spawn(args, false, outputPath.c_str(), &exitCode, timeoutMs, &timedOut);
}

bool XF_RunProcess(const std::string &commandLine, bool show, uint32_t *exitCode, uint32_t timeoutMs)
{
    return XF_RunProcess(XF_SplitCommandLine(commandLine), show, exitCode, timeoutMs);
}

// Example: run "a b" c\\\"d gives run, a b and c\"d, since three backslashes before a quote give
// one backslash and a literal quote.
std::vector<std::string> XF_SplitCommandLine(const std::string &text)
{
    std::vector<std::string> args;
    size_t i = 0, n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    if (i >= n)
        return args;

    // The program name: no escapes.
    std::string program;
    // With no closing quote the name runs to the end. Text right after the closing quote starts
    // the next argument, so "a"b gives a and b.
    if (text[i] == '"') {
        size_t end = text.find('"', i + 1);
        program = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        i = end == std::string::npos ? n : end + 1;
    } else {
        while (i < n && !IsBlank(text[i]))
            program += text[i++];
    }
    args.push_back(program);

    for (;;) {
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        // Blanks end an argument only outside quotes, and quotes are dropped, so ab"c d"e is one
        // argument: abc de.
        while (i < n && (quoted || !IsBlank(text[i]))) {
            if (text[i] == '\\') {
                size_t slashes = 0;
                while (i < n && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Four backslashes before a quote give two, and the quote is left for the next
                // pass to toggle quoting.
                if (i < n && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (text[i] == '"') {
                // Inside a quoted part, "" adds one quote and quoting stays on.
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += text[i++];
        }
        args.push_back(arg);
    }
    return args;
}
