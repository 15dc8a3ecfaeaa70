/*
 * Tests hardware enumeration over a fake sysfs tree and the serial port access check. EnumDevices
 * turns each USB device with ids into one row of an XC_Xml list, with a Count value next to the
 * rows. FindDevice matches a hardware id prefix without regard to case and puts the match into the
 * output as plain values, not as a row. The port test drops a forked child to the "nobody" account
 * and checks that an ACL grant alone counts as access.
 */
#include "FakeSysfs.h"
#include "XC_InstallHardware.h"
#include "XC_Xml.h"
#include "XF_PortAccess.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(XC_InstallHardware, RowsWithoutGapsAndThePrefixSearchIgnoresCase)
{
    FakeSysfs sys;
    sys.AddDevice("1-1", "1d6b", "0002", "0515", "EHCI Host Controller");
    sys.AddInterface("1-1:1.1", "hub", "");
    sys.AddDevice("1-2", "1a86", "7523", "0254", "USB Serial", "ch341", "ttyUSB0");
    sys.AddDevice("2-1", "046d", "c52b", "1211", "");
    // A folder with no id files must be skipped without leaving an empty row, so the count stays
    // 3.
    std::filesystem::create_directories(sys.Devices() + "/usb1");  // a folder with no ids at all

    XC_Xml list;
    ASSERT_EQ(XC_InstallHardware().EnumDevices(list), 3);
    EXPECT_EQ(list.GetValueInt("Count"), 3);
    const struct {
        const char *id, *object, *service, *port, *friendly;
    } rows[] = {
        {"USB\\VID_1D6B&PID_0002&REV_0515", "1-1", "", "", "EHCI Host Controller"},
        {"USB\\VID_1A86&PID_7523&REV_0254", "1-2", "ch341", "/dev/ttyUSB0", "USB Serial (/dev/ttyUSB0)"},
        {"USB\\VID_046D&PID_C52B&REV_1211", "2-1", "", "", "2-1"},
    };
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(list.GetRow(row, "HardwareId"), rows[row].id);
        EXPECT_EQ(list.GetRow(row, "DeviceObj"), rows[row].object);
        EXPECT_EQ(list.GetRow(row, "Service"), rows[row].service);
        // Driver carries the same text as Service in every row.
        EXPECT_EQ(list.GetRow(row, "Driver"), rows[row].service);
        EXPECT_EQ(list.GetRow(row, "PortName"), rows[row].port);
        EXPECT_EQ(list.GetRow(row, "FriendName"), rows[row].friendly);
    }

    XC_Xml found;
    // Set before the search, so the test can show that a successful search clears old values
    // first.
    found.SetValue("Stale", "x");
    ASSERT_TRUE(XC_InstallHardware().FindDevice("usb\\vid_1a86&pid_7523", &found));
    EXPECT_EQ(found.GetValue("HardwareId"), "USB\\VID_1A86&PID_7523&REV_0254");
    EXPECT_EQ(found.GetValue("Service"), "ch341");
    EXPECT_EQ(found.GetValue("PortName"), "/dev/ttyUSB0");
    EXPECT_EQ(found.GetValue("Stale"), "") << "the output is reset first";
    EXPECT_EQ(found.GetRow(0, "HardwareId"), "") << "values of its own, not a row";

    found.SetValue("Kept", "y");
    // On a failed search the output is left as it was.
    EXPECT_FALSE(XC_InstallHardware().FindDevice("USB\\VID_1A86&PID_7522", &found));
    EXPECT_EQ(found.GetValue("Kept"), "y");
    // InstallDriver fails even for a device that is present.
    EXPECT_FALSE(XC_InstallHardware().InstallDriver("USB\\VID_1A86&PID_7523", "x.inf"));
}

TEST(XC_InstallHardware, NoSysfsGivesNoDevices)
{
    // A root that does not exist gives zero devices, and Count is still written, as "0".
    setenv("CORVANE_SYS_ROOT", "/nonexistent-sys-root", 1);
    XC_Xml list;
    EXPECT_EQ(XC_InstallHardware().EnumDevices(list), 0);
    EXPECT_EQ(list.GetValue("Count"), "0");
    unsetenv("CORVANE_SYS_ROOT");
}

TEST(PortAccess, AUserTheDevicesAclLetsInIsNotToldToJoinTheGroup)
{
    // A udev "uaccess" rule hands the port to the logged-in user through an ACL; the mode bits alone
    // would say the user is shut out.
    TempFolder dir;
    const std::string port = dir.File("ttyUSB0");
    TempFolder::WriteBytes(port, "");
    // Owner root and a group the test account is not in, so only the ACL can let the child in;
    // chown to root needs the test to run as root.
    ASSERT_EQ(::chown(port.c_str(), 0, 20), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const uid_t nobody = 65534;
    // The mask is rw-, so the named entry for nobody really grants read and write.
    const std::string text = "u::rw-,u:" + std::to_string(nobody) + ":rw-,g::rw-,m::rw-,o::---";
    acl_t acl = acl_from_text(text.c_str());
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl_set_file(port.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);

    const pid_t child = ::fork();
    if (child == 0) {
        // Supplementary groups and then the gid are dropped before the uid, since after setuid the
        // process can no longer change them.
        const gid_t none = nobody;
        if (::setgroups(1, &none) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        struct stat st{};
        if (::stat(port.c_str(), &st) != 0)
            ::_exit(3);  // the folders above are closed to this user: the check would prove nothing
        ::_exit(XF_CheckPortAccess(port).advice == XF_PortAdvice::None ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
