/*
 * Turns the controller's settings and the user's machine choices into command lines and sends them
 * over the link. Learn reads laser mode and maximum power from the settings list, and
 * RewriteCommand and LaserPowerText shape lines from that state. Each sending method first opens
 * an MC_MyGrbl::Action and does nothing when it is refused. Setting numbers are looked up by their
 * description, with fixed numbers as the fallback.
 */
#include "MC_MachineSetup.h"

#include "MC_GrblLines.h"
#include "MC_HandControls.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "XC_Log.h"
#include "XF_Text.h"

#include <charconv>
#include <cstdlib>

using namespace grbl_lines;

namespace {

std::string Fixed2(double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

}  // namespace

void MC_MachineSetup::Learn(const std::vector<MC_GrblSetting>& settings)
{
    // Both are cleared on every call, so a settings list without $32 marks the controller as not
    // laser-capable.
    m_LaserMode = false;
    m_LaserCapable = false;
    for (const MC_GrblSetting& setting : settings) {
        if (setting.number == "32") {
            m_LaserMode = !setting.value.empty() && setting.value[0] == '1';
            m_LaserCapable = true;
        } else if (setting.number == "30") {
            char* end = nullptr;
            // $30 is taken only when it parses and lies in 1..1000; otherwise the last maximum
            // stays.
            long max = std::strtol(setting.value.c_str(), &end, 10);
            if (end != setting.value.c_str() && max >= 1 && max <= 1000)
                m_LaserMax = static_cast<int>(max);
        }
    }
}

std::string MC_MachineSetup::FindSetting(const char* descriptionPrefix, const char* fallback) const
{
    // The first setting whose description starts with the prefix wins.
    for (const MC_GrblSetting& setting : m_Link.Settings())
        if (StartsWith(setting.description, descriptionPrefix))
            return setting.number;
    return fallback;
}

std::string MC_MachineSetup::RewriteCommand(const std::string& command) const
{
    auto has = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (command.find(w) != std::string::npos)
                return true;
        return false;
    };
    std::string result = command;
    const double depth = m_PenDownDepth;
    // For a pen at depth 1.5, M3 becomes "G1 Z-1.50" and M5 becomes "G1 Z0"; M5 is tested second,
    // so a line with both lifts the pen.
    if (depth > 0) {
        if (has({"M3", "M03", "m3", "m03"}))
            result = "G1 Z-" + Fixed2(depth);
        if (has({"M5", "M05", "m5", "m05"}))
            result = "G1 Z0";
    }
    // This is tested last, so a servo's M5 with its half-second dwell replaces any depth rewrite.
    if (m_Servo && has({"M5", "M05", "m5", "m05"}))
        result = "M5 G4 P0.5";
    return result;
}

bool MC_MachineSetup::IsHomingEnabled() const
{
    // Homing counts as enabled only when the value reads as exactly 1.
    return XF_ToFloat(m_Link.GetSetting(FindSetting("homing cycle", "22")), 0) == 1.0;
}

void MC_MachineSetup::SetHoming(bool on)
{
    MC_MyGrbl::Action action(m_Link, "SetHoming");
    if (!action)
        return;
    auto send = [&](const std::string& command) {
        std::string reply = m_Link.SendCommand(command, true);
        if (!MC_HasOkLine(reply))
            g_Log.Printf("MyGrbl %s: %s", command.c_str(), reply.c_str());
    };
    const std::string homing = FindSetting("homing cycle", "22"), invert = FindSetting("homing dir invert mask", "23");
    if (on) {
        send("$" + homing + "=1");
        send("$" + invert + "=3");
    } else {
        // Turning homing off only clears the homing cycle; the invert mask set when it was turned
        // on stays.
        send("$" + homing + "=0");
    }
}

void MC_MachineSetup::ClearSetting81()
{
    MC_MyGrbl::Action action(m_Link, "$81=0");
    if (!action)
        return;
    if (!m_Link.GetSetting("85").empty() && m_Link.GetSetting("81") != "0") {
        std::string reply = m_Link.SendCommand("$81=0", true);
        if (!MC_HasOkLine(reply))
            g_Log.Printf("MyGrbl $81=0: %s", reply.c_str());
    }
}

bool MC_MachineSetup::SetLaserMode(bool on)
{
    MC_MyGrbl::Action action(m_Link, "SetLaserMode");
    if (!action)
        return false;
    if (!m_Link.IsGrbl1x())
        return false;
    const char* command = on ? "$32=1" : "$32=0";
    std::string reply = m_Link.SendCommand(command, true);
    if (!MC_HasOkLine(reply)) {
        g_Log.Printf("MyGrbl %s: %s", command, reply.c_str());
        return false;
    }
    return true;  // the link notes the mode from the answer
}

void MC_MachineSetup::HoldMotors(bool on)
{
    MC_MyGrbl::Action action(m_Link, "HoldMotors");
    if (!action)
        return;
    // Controllers whose version holds "0.8c" keep this setting as $7, all others as $1.
    std::string setting = m_Link.Version().find("0.8c") != std::string::npos ? "$7=" : "$1=";
    std::string command = setting + (on ? "255" : "254");
    std::string reply = m_Link.SendCommand(command, true);
    if (!MC_HasOkLine(reply))
        g_Log.Printf("MyGrbl %s: %s", command.c_str(), reply.c_str());
}

std::string MC_MachineSetup::LaserPowerText() const
{
    int p = m_LaserPower;
    // Values from 3 up are a percent of the maximum: 50 with a maximum of 1000 gives S500, while 0
    // to 2 go out as they are.
    if (p >= 3)
        p = p * m_LaserMax / 100;
    return (m_LaserMode ? "M4 S" : "S") + std::to_string(p);
}

bool MC_MachineSetup::SendLaserPower()
{
    return MC_HasOkLine(m_Link.SendCommand(LaserPowerText(), true));
}

bool MC_MachineSetup::WeakLaserOn()
{
    MC_MyGrbl::Action action(m_Link, "WeakLaserOn");
    if (!action)
        return false;
    const int v = g_KernelWork.GetValueInt("WeakValue");
    std::string reply;
    // Only the last line's answer decides the result.
    for (const std::string& line : MC_WeakLightLines(v, m_LaserMax))
        reply = m_Link.SendCommand(line, true);
    if (!MC_HasOkLine(reply))
        return false;
    // A weak value of 0 sends the lines but is not remembered as lit, so RestoreWeakLaser won't
    // resend it.
    if (v > 0)
        m_WeakLightOn = true;
    return true;
}

bool MC_MachineSetup::LaserOff()
{
    MC_MyGrbl::Action action(m_Link, "LaserOff");
    if (!action)
        return false;
    std::string reply;
    for (const std::string& line : MC_LightOffLines())
        reply = m_Link.SendCommand(line, true);
    if (!MC_HasOkLine(reply))
        return false;
    m_WeakLightOn = false;
    return true;
}

bool MC_MachineSetup::RestoreWeakLaser()
{
    // Relights only what WeakLaserOn marked as lit; false when nothing was.
    return m_WeakLightOn ? WeakLaserOn() : false;
}
