/*
 * Gives a version record only to the running program. Load compares the path with XF_GetAppPath()
 * or /proc/self/exe, then fills both names from the path's last component and both versions from
 * the build constant.
 */
#include "XC_FileVersion.h"

#include "XF_Path.h"

#include <filesystem>

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION must come from the build (the project version)"
#endif

const char *XC_FileVersion::BuildVersion()
{
    return CORVANE_VERSION;
}

bool XC_FileVersion::Load(const std::string &path)
{
    *this = XC_FileVersion();
    if (path.empty())
        return false;
    std::error_code ec;
    bool own = path == XF_GetAppPath() || std::filesystem::equivalent(path, "/proc/self/exe", ec);
    if (!own)
        return false;
    std::string name = path.substr(path.rfind('/') + 1);
    InternalName = name;
    OriginalFilename = name;
    FileVersion = BuildVersion();
    ProductVersion = BuildVersion();
    VersionText = "V" + FileVersion;
    return true;
}
