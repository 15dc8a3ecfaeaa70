#pragma once
// Whether the running user may open a serial port, and which advice helps when not. Corvane's open
// failure and Hollin's install note give the same advice.

#include <string>
#include <sys/types.h>
#include <vector>

enum class XF_PortAdvice {
    None,      // the user may open it, or no advice would help
    JoinGroup, // the port's group may read and write it: join that group
    NoGroup,   // no group may read and write it: joining one would not help
};

struct XF_PortAccess {
    XF_PortAdvice advice = XF_PortAdvice::None;
    std::string group; // the port's group, for JoinGroup
};

// From the port's mode, owner and group and the user's ids. kernelAllows is the kernel's own answer,
// which also counts the ACLs a udev "uaccess" rule hands the logged-in user.
XF_PortAccess XF_CheckPortAccess(mode_t mode, uid_t owner, gid_t group, uid_t uid, const std::vector<gid_t> &groups,
                                 bool kernelAllows);
// For the port's file and the running user; a port that does not exist needs no advice.
XF_PortAccess XF_CheckPortAccess(const std::string &path);

// The advice texts in English; each program translates them and fills the "%s" in turn.
// A command stands at the end of its text, so that it can be shown on a line of its own.
inline constexpr const char *kXF_PortJoinGroupText =
    "Your user may not open the port %s. Add yourself to the group \"%s\", then log out and in again. This command "
    "adds you: sudo usermod -aG %s $USER";
inline constexpr const char *kXF_PortNoGroupText =
    "Your user may not open the port %s, and the port is open to no group, so joining one would not help. On Debian "
    "the usual way is a udev rule that gives the port to the group \"dialout\" with mode 0660, then joining that "
    "group and logging in again; ask the computer's administrator for this. The command that joins the group: sudo "
    "usermod -aG dialout $USER";
