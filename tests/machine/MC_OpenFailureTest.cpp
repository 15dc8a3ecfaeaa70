/*
 * Checks the text shown to the user when a serial port cannot be opened. The expected text depends
 * on the errno value and, for a permission error, on the port's group and mode as seen by the
 * refused user. The permission test must run as root, because it changes the file's owner and
 * forks a child that drops to "nobody" before asking for the text. The child returns the text to
 * the parent through a pipe.
 */
#include "MC_OpenFailure.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(MC_OpenFailure, EachReasonNamesThePort)
{
    const struct {
        int err;
        const char *text;
    } cases[] = {
        {0, "No GRBL controller answered on the port /dev/ttyUSB0. Is it the laser device's port?"},
        {ENOENT, "The port /dev/ttyUSB0 does not exist. Is the laser device plugged in?"},
        {ENXIO, "The port /dev/ttyUSB0 does not exist. Is the laser device plugged in?"},
        {EBUSY, "The port /dev/ttyUSB0 is in use by another program."},
        {EIO, "Can not open the port /dev/ttyUSB0: Input/output error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MC_OpenFailureText("/dev/ttyUSB0", c.err), c.text) << c.err;
}

// The advice follows the port's mode, as the user who was refused sees it: a group is named only
// when it may use the port.
TEST(MC_OpenFailure, APermissionErrorGivesAdviceThatHelps)
{
    TempFolder dir;
    // The folder is made traversable by all users so that "nobody" can reach the file, while the
    // file's own mode decides access.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string port = dir.File("ttyUSB0");
    TempFolder::WriteBytes(port, "");
    const group *dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const std::string joinText = "Your user may not open the port " + port + ". Add yourself to the group \"dialout\", "
                                 "then log out and in again. This command adds you: sudo usermod -aG dialout $USER";
    const std::string noGroupStart = "Your user may not open the port " + port + ", and the port is open to no group";
    const struct {
        gid_t group;
        mode_t mode;
        std::string start;
    } cases[] = {{dialout->gr_gid, 0660, joinText}, {0, 0600, noGroupStart}};
    for (const auto &c : cases) {
        ASSERT_EQ(::chown(port.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(port.c_str(), c.mode), 0);
        // The text is judged in a child that runs as "nobody", whom the port shuts out.
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const gid_t nobody = 65534;
            // If the process cannot become "nobody", it exits with 2. _exit ends the child without
            // running the parent's exit handlers or test teardown.
            if (::setgroups(1, &nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(2);
            const std::string text = MC_OpenFailureText(port, EACCES);
            ::_exit(::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
        }
        ::close(pipeFds[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // rfind from position 0 matches only at the start, so this checks that the text begins
        // with the expected start.
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    }
    // A user who may open it after all is told the plain reason.
    EXPECT_EQ(MC_OpenFailureText("/dev/no-such-port", EACCES), "Can not open the port /dev/no-such-port: Permission denied");
    EXPECT_EQ(MC_PortPath("ttyUSB3"), "/dev/ttyUSB3");
}
