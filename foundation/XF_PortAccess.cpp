/*
 * Decides whether the running user may read and write a serial port and, when not, which advice
 * fits. The path overload stats the port, asks the kernel with the effective ids, and gathers the
 * user's groups. It then hands these to the mode-based overload, which gives no advice whenever
 * any route already grants access.
 */
#include "XF_PortAccess.h"

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

XF_PortAccess XF_CheckPortAccess(mode_t mode, uid_t owner, gid_t group, uid_t uid, const std::vector<gid_t> &groups,
                                 bool kernelAllows)
{
    XF_PortAccess access;
    const bool inGroup = std::find(groups.begin(), groups.end(), group) != groups.end();
    const bool groupMayUse = (mode & 060) == 060;
    if (kernelAllows || uid == 0 || (mode & 006) == 006 || (uid == owner && (mode & 0600) == 0600) ||
        (inGroup && groupMayUse))
        return access;
    // Access is denied at this point. When the group lacks read and write, or the user is already
    // in that group, joining it cannot help.
    if (!groupMayUse || inGroup) {
        access.advice = XF_PortAdvice::NoGroup;
        return access;
    }
    access.advice = XF_PortAdvice::JoinGroup;
    std::vector<char> buffer(16384);
    struct group entry{}, *found = nullptr;
    // The group's name from the group database, or its numeric id as text when the lookup fails or
    // finds no entry.
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        access.group = found->gr_name;
    else
        access.group = std::to_string(group);
    return access;
}

XF_PortAccess XF_CheckPortAccess(const std::string &path)
{
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    const bool kernelAllows = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    const int count = ::getgroups(static_cast<int>(groups.size() - 1), groups.data());
    groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    // The effective group is appended because getgroups need not list it; a failing getgroups
    // leaves just this one.
    groups.push_back(::getegid());
    return XF_CheckPortAccess(st.st_mode, st.st_uid, st.st_gid, ::geteuid(), groups, kernelAllows);
}
