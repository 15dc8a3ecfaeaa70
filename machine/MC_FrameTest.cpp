#include "MC_FrameTest.h"

#include "MC_JobText.h"
#include "MC_MyGrbl.h"

#include <string>

namespace {

bool Halted(const MC_MyGrbl& link, const std::string& reply)
{
    return link.JobHalted() || reply.find("ALARM") != std::string::npos || reply.find("Grbl") != std::string::npos;
}

}  // namespace

bool MC_RunFrameTest(MC_MyGrbl& link, const MC_FrameTestParams& p, const std::atomic<bool>& stop)
{
    const auto usable = [&] { return link.IsConnected(); };
    // The page's Stop or the link's (Close, the window closing).
    const auto stopped = [&] { return stop.load() || link.JobStopRequested(); };
    const auto alarmed = [&] {
        if (link.WaitIdle())
            return false;
        const std::string status = link.SendCommand("?", true);
        return status.find("Alarm") != std::string::npos || Halted(link, status);
    };
    if (p.homeFirst && link.IsHomingEnabled())
        link.SendCommand("$H", true);
    link.SendCommand(p.zeroCommand, true);
    link.SendCommand("G90", true);
    const bool lightWasOn = link.m_WeakLightOn.load();
    if (p.lightBeforeFirstMove)
        link.WeakLaserOn();
    bool halted = Halted(link, link.SendCommand("G0 X" + MC_Fixed4(p.minX) + " Y" + MC_Fixed4(p.minY) + " F" +
                                                    std::to_string(p.feed),
                                                true));
    if (!halted && !stopped() && usable()) {
        halted = alarmed();
        if (!halted && !p.lightBeforeFirstMove && !stopped())
            link.WeakLaserOn();
        const std::string edges[4] = {"G0 Y" + MC_Fixed4(p.maxY), "G0 X" + MC_Fixed4(p.maxX),
                                      "G0 Y" + MC_Fixed4(p.minY), "G0 X" + MC_Fixed4(p.minX)};
        for (const std::string& edge : edges)
            if (!stopped() && !halted && usable())
                halted = Halted(link, link.SendCommand(edge, true));
    }
    if (!halted && usable())
        halted = alarmed();
    if (halted || !usable())
        return !halted;
    if (p.offBeforeReturn && !lightWasOn)
        link.LaserOff();
    link.SendCommand("G0 X0 Y0", true);
    link.WaitIdle();
    if (!p.offBeforeReturn && !lightWasOn)
        link.LaserOff();
    return true;
}
