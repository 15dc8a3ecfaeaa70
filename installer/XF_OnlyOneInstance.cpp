#include "XF_OnlyOneInstance.h"

#include "XF_Path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

std::string XF_InstanceLockPath(const std::string &name)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return XF_JoinPath(runtime, name + ".lock");
    const std::string temp = XF_GetTempPath();
    return temp.empty() ? std::string() : temp + name + ".lock";
}

bool XF_OnlyOneInstance(const std::string &name, int waitMs)
{
    [[maybe_unused]] static int held = -1;
    auto open = [](const std::string &path) {
        return path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    };
    int fd = open(XF_InstanceLockPath(name));
    // A runtime folder this user cannot write (another user's, kept in the environment by su) must not
    // keep the program from starting: the private temporary folder holds the lock then.
    if (fd < 0) {
        const std::string temp = XF_GetTempPath();
        fd = open(temp.empty() ? temp : temp + name + ".lock");
    }
    if (fd < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Held for the rest of the process; the kernel lets go of it when the process ends.
    held = fd;
    return true;
}
