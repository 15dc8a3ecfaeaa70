#include "MC_OpenFailure.h"

#include "XC_Language.h"
#include "XC_MyPort.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <vector>

namespace {

// A translated text with each "%s" replaced by the next argument in turn.
std::string Fill(const char *english, const std::vector<std::string> &args)
{
    const std::string text = g_Language.Translate(english);
    std::string out;
    size_t next = 0, from = 0;
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", from)) {
        out += text.substr(from, at - from);
        out += next < args.size() ? args[next++] : std::string();
        from = at + 2;
    }
    return out + text.substr(from);
}

} // namespace

std::string MC_PortPath(const std::string &portName)
{
    return XC_MyPort::DevicePath(portName);
}

std::string MC_PortGroup(const std::string &portName)
{
    struct stat st {};
    if (::stat(MC_PortPath(portName).c_str(), &st) != 0)
        return "dialout";
    group entry {}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "dialout";
    return found->gr_name;
}

std::string MC_OpenFailureText(const std::string &portName, int openErrno)
{
    switch (openErrno) {
    case 0:
        return Fill("No GRBL controller answered on the port %s. Is it the laser device's port?", {portName});
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Fill("The port %s does not exist. Is the laser device plugged in?", {portName});
    case EACCES:
    case EPERM: {
        const std::string group = MC_PortGroup(portName);
        return Fill("Your user may not open the port %s. Add yourself to the group \"%s\" (sudo usermod -aG %s "
                    "$USER), then log out and in again.",
                    {portName, group, group});
    }
    case EBUSY:
        return Fill("The port %s is in use by another program.", {portName});
    default:
        return Fill("Can not open the port %s: %s", {portName, std::strerror(openErrno)});
    }
}
