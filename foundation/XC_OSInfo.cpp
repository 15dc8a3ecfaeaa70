/*
 * Builds the OS display name from the key lines of os-release, trying PRETTY_NAME first and then
 * NAME plus VERSION; the global is filled during static initialisation.
 */
#include "XC_OSInfo.h"

#include "XC_ComputerInfo.h"

#include <fstream>

XC_OSInfo g_OSInfo;

namespace {

std::string NameFrom(const std::string &path)
{
    std::string name = XF_ReadKeyedValue(path, "PRETTY_NAME", '=');
    if (name.empty()) {
        name = XF_ReadKeyedValue(path, "NAME", '=');
        std::string version = XF_ReadKeyedValue(path, "VERSION", '=');
        // With NAME but no VERSION the name stands alone; VERSION without NAME gives an empty
        // name.
        if (!name.empty() && !version.empty())
            name += " " + version;
    }
    return name;
}

} // namespace

XC_OSInfo::XC_OSInfo()
{
    // Only whether /etc/os-release opens decides; a file there without the keys does not fall back
    // to /usr/lib.
    m_Name = std::ifstream("/etc/os-release").good() ? NameFrom("/etc/os-release") : NameFrom("/usr/lib/os-release");
    if (m_Name.empty())
        m_Name = "Unknow OS";
}

XC_OSInfo::XC_OSInfo(const std::string &osReleasePath) : m_Name(NameFrom(osReleasePath))
{
    if (m_Name.empty())
        m_Name = "Unknow OS";
}
