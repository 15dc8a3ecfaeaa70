#include "MC_HandControls.h"

#include "MC_JobText.h"
#include "XF_Text.h"

#include <algorithm>

std::vector<std::string> MC_JogLines(const std::string& axis, const std::string& step, int speed)
{
    // The zero is taken in the work coordinates in force, and a job runs in G54: the jog's must be
    // the same. Inches or inverse time left by a file would also change the step and the speed.
    return {kNCStartModes, "G91", "G1 " + axis + step + " F" + std::to_string(speed), "G92 x0 y0 z0", "G90"};
}

std::string MC_JogRefusal(const std::string& axis, const std::string& step, int speed)
{
    const std::string move = MC_JogLines(axis, step, speed)[2];
    return MC_LineFits(move, {XF_ToFloat(step, 0), double(speed)}) ? std::string() : move;
}

std::vector<std::string> MC_HomeLines()
{
    // Like the jog's, the zero is taken in the work coordinates a job runs in.
    return {"$H", kNCStartModes, "G92 x0 y0 z0"};
}

std::vector<std::string> MC_LaserTestLines(int power, const std::string& powerLine)
{
    if (power <= 10)
        return {"M3 S20"};
    return {powerLine, "M3"};
}

std::vector<std::string> MC_WeakLightLines(int weakValue, int laserMax)
{
    if (weakValue > 0)
        return {"M3 S" + std::to_string(weakValue >= 4 ? weakValue * laserMax / 100 : weakValue)};
    return {"M8", "M5", "M3S0", "M4"};
}

std::vector<std::string> MC_LightOffLines()
{
    return {"M5", "M9", "M3S0"};
}

namespace {

// Windows names, names holding "serial" (/dev/serial/by-id/...) and the kernel's USB serial devices.
const char* const PortPatterns = "COM*|*serial*|/dev/ttyUSB*|/dev/ttyACM*";

} // namespace

MC_PortPlace MC_PortPlaceOf(const MC_PortRow& row)
{
    if (!row.named && !XF_WildcardMatch(row.name, PortPatterns))
        return MC_PortPlace::Skip;
    if (row.friendName.find("蓝牙") != std::string::npos)
        return MC_PortPlace::Skip;
    if (row.friendName.find("CH340") != std::string::npos || row.friendName.find("wch") != std::string::npos)
        return MC_PortPlace::Front;
    return MC_PortPlace::Back;
}

std::vector<std::string> MC_PortsToList(const std::vector<MC_PortRow>& rows, std::vector<std::string> listed)
{
    for (const MC_PortRow& row : rows) {
        const MC_PortPlace place = MC_PortPlaceOf(row);
        if (place == MC_PortPlace::Skip || std::find(listed.begin(), listed.end(), row.name) != listed.end())
            continue;
        if (place == MC_PortPlace::Front)
            listed.insert(listed.begin(), row.name);
        else
            listed.push_back(row.name);
    }
    return listed;
}

bool MC_IsBuiltInPort(const std::string& name)
{
    return name == "COM1" || XF_WildcardMatch(name, "/dev/ttyS*");
}
