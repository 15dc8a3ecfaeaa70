#include "MC_OpenFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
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

TEST(MC_OpenFailure, APermissionErrorNamesTheDevicesGroup)
{
    // A pseudo-terminal's device belongs to the group "tty"; a missing one falls back to "dialout".
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    struct stat st {};
    ASSERT_EQ(::stat(slave.c_str(), &st), 0);
    const group *owner = ::getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string name = owner->gr_name;
    EXPECT_EQ(MC_PortGroup(slave), name);
    EXPECT_EQ(MC_OpenFailureText(slave, EACCES),
              "Your user may not open the port " + slave + ". Add yourself to the group \"" + name +
                  "\" (sudo usermod -aG " + name + " $USER), then log out and in again.");
    ::close(master);
    EXPECT_EQ(MC_PortGroup("/dev/no-such-port"), "dialout");
    EXPECT_EQ(MC_PortPath("ttyUSB3"), "/dev/ttyUSB3");
}
