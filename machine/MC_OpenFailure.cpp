/*
 * Turns a connect attempt that failed into a message in the UI language. The errno form picks its
 * text by the device's open error and, on a permission error, asks the port-access check whether
 * joining a group would help. The result form picks by the attempt's fault and hands a refused
 * port or a silent open to the errno form. Fill puts the arguments into the translated text in
 * order.
 */
#include "MC_OpenFailure.h"

#include "XC_Language.h"
#include "XC_MyPort.h"
#include "XF_PortAccess.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A translated text with each "%s" replaced by the next argument in turn.
std::string Fill(const char *english, const std::vector<std::string> &args)
{
    // Translated first, so the "%s" marks of the translated text are filled; a mark with no
    // argument left gets "", and unused arguments are dropped.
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

std::string MC_OpenFailureText(const std::string &portName, int openErrno)
{
    switch (openErrno) {
    // Errno 0: the device opened, but no controller answered on it.
    case 0:
        return Fill("No GRBL controller answered on the port %s. Is it the laser device's port?", {portName});
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return Fill("The port %s does not exist. Is the laser device plugged in?", {portName});
    case EACCES:
    case EPERM: {
        // The group advice texts: JoinGroup takes the group twice, once for each of its two later
        // "%s" marks.
        const XF_PortAccess access = XF_CheckPortAccess(MC_PortPath(portName));
        if (access.advice == XF_PortAdvice::JoinGroup)
            return Fill(kXF_PortJoinGroupText, {portName, access.group, access.group});
        if (access.advice == XF_PortAdvice::NoGroup)
            return Fill(kXF_PortNoGroupText, {portName});
        return Fill("Can not open the port %s: %s", {portName, std::strerror(openErrno)});
    }
    case EBUSY:
        return Fill("The port %s is in use by another program.", {portName});
    default:
        return Fill("Can not open the port %s: %s", {portName, std::strerror(openErrno)});
    }
}

std::string MC_OpenFailureText(const MC_Session::Result &r)
{
    // Rounded up to whole seconds: a wait of 7500 ms reads as "8".
    const std::string seconds = std::to_string((r.waitMs + 999) / 1000);
    switch (r.fault) {
    case MC_OpenFault::PortRefused:
    case MC_OpenFault::None:
        // None falls to errno 0, the "No GRBL controller answered" text.
        return MC_OpenFailureText(r.port, r.fault == MC_OpenFault::None ? 0 : r.openErrno);
    case MC_OpenFault::Silent:
        return Fill("Nothing answered on the port %s within %s seconds. Is the laser device switched on, and is it "
                    "its port?",
                    {r.port, seconds});
    case MC_OpenFault::NotGrbl:
        return Fill("A device answered on the port %s, but no GRBL controller within %s seconds. Is it the laser "
                    "device's port?",
                    {r.port, seconds});
    case MC_OpenFault::PortLost:
        return Fill("The port %s went away while connecting. Check the cable and the power, then open it again.",
                    {r.port});
    case MC_OpenFault::Cancelled:
        // An attempt that was called off gets no message ("").
        return {};
    }
    return {};
}
