/*
 * Checks the advice XF_CheckPortAccess gives for a serial device, worked out from the device's
 * mode, owner and group, the user's id and groups, and whether the kernel already lets the user
 * in.
 */
#include "XF_PortAccess.h"

#include <gtest/gtest.h>

#include <grp.h>

namespace {

// Names a group as getgrgid reports it, or by its number when the group has no entry.
std::string GroupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

} // namespace

// A group is named only when joining it would let the user in.
TEST(XF_PortAccess, TheGroupIsNamedOnlyWhenItMayUseThePort)
{
    const gid_t root = 0, dialout = 20;
    const uid_t user = 1000;
    // JoinGroup is expected only when the group may read and write, and the user is neither owner,
    // member nor root. Others must also lack access, and the kernel must not already allow it. A
    // read-only group or a root group gives NoGroup, while any access the user already has gives
    // None.
    const struct {
        const char *what;
        mode_t mode;
        uid_t owner;
        gid_t group;
        uid_t uid;
        std::vector<gid_t> groups;
        bool kernelAllows;
        XF_PortAdvice advice;
    } cases[] = {
        {"root:dialout 0660", 0660, 0, dialout, user, {user}, false, XF_PortAdvice::JoinGroup},
        {"root:root 0600", 0600, 0, root, user, {user}, false, XF_PortAdvice::NoGroup},
        {"the group may only read", 0640, 0, dialout, user, {user}, false, XF_PortAdvice::NoGroup},
        {"an ACL lets the user in", 0600, 0, root, user, {user}, true, XF_PortAdvice::None},
        {"already in the group", 0660, 0, dialout, user, {user, dialout}, false, XF_PortAdvice::None},
        {"open to all", 0666, 0, root, user, {user}, false, XF_PortAdvice::None},
        {"handed to the user", 0600, user, dialout, user, {user}, false, XF_PortAdvice::None},
        {"root", 0600, 0, root, 0, {}, false, XF_PortAdvice::None},
    };
    for (const auto &c : cases) {
        const XF_PortAccess access = XF_CheckPortAccess(c.mode, c.owner, c.group, c.uid, c.groups, c.kernelAllows);
        EXPECT_EQ(access.advice, c.advice) << c.what;
        // A group name is expected only with JoinGroup, and is empty otherwise.
        EXPECT_EQ(access.group, c.advice == XF_PortAdvice::JoinGroup ? GroupName(c.group) : "") << c.what;
    }
    // A device path that does not exist gives no advice at all.
    EXPECT_EQ(XF_CheckPortAccess("/nonexistent/ttyUSB9").advice, XF_PortAdvice::None);
}
