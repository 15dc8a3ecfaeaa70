/*
 * Traces the outline of a job's area with the weak laser. It optionally homes, sets the start
 * modes and zero, moves to the minimum corner, runs the four edges, then returns to X0 Y0 with the
 * light off unless it was on before. TraceFrame does the work for two entry points. One runs
 * inside an MC_Job with the job's stop and checked send. The other runs on a bare link with an
 * outside stop flag, and copies any "error" in a reply into the report. MC_FrameTestRefusal checks
 * the lines beforehand.
 */
#include "MC_FrameTest.h"

#include "MC_Job.h"
#include "MC_JobReport.h"
#include "MC_JobText.h"
#include "MC_MyGrbl.h"

#include <functional>
#include <string>
#include <utility>

namespace {

bool Halted(const MC_MyGrbl& link, const std::string& reply)
{
    // A "Grbl" banner in a reply means the controller has reset.
    return link.JobHalted() || reply.find("ALARM") != std::string::npos || reply.find("Grbl") != std::string::npos;
}

}  // namespace

std::string MC_FrameTestRefusal(const MC_FrameTestParams& p)
{
    // Only the first move carries the feed. The returned text is the first line that does not fit,
    // and an empty string means every line fits. The max edges are checked as bare values, because
    // the min values are already checked in the first line.
    const std::string first = "G0 X" + MC_Fixed4(p.minX) + " Y" + MC_Fixed4(p.minY) + " F" + std::to_string(p.feed);
    if (!MC_LineFits(first, {p.minX, p.minY, double(p.feed)}))
        return first;
    for (const auto& [edge, v] : {std::pair{"G0 Y", p.maxY}, std::pair{"G0 X", p.maxX}})
        if (!MC_LineFits("", {v}))
            return edge + MC_Fixed4(v);
    return {};
}

namespace {

// The test itself: `stopped` is the job's stop, `send` its checked send-and-wait.
bool TraceFrame(MC_MyGrbl& link, const MC_FrameTestParams& p, const std::function<bool()>& stopped,
                const std::function<std::string(const std::string&)>& send, MC_JobReport& report)
{
    const auto usable = [&] { return link.IsConnected(); };
    // Returns false once the machine reaches idle. On a stop it checks only the halt state;
    // otherwise it asks "?" and looks for Alarm in the status.
    const auto alarmed = [&] {
        if (link.WaitIdle())
            return false;
        if (stopped())
            return Halted(link, "");
        const std::string status = link.SendCommand("?", true);
        return status.find("Alarm") != std::string::npos || Halted(link, status);
    };
    const auto halt = [&] {
        MC_NoteHalt(link, report);
        return false;
    };
    if (p.homeFirst && link.Machine().IsHomingEnabled())
        send("$H");
    // The work coordinates come first: the zero is taken in those in force, and the job traced
    // (and a burn after it) runs in G54.
    send(kNCStartModes);
    send(p.zeroCommand);
    // Remembered so that a light that was already on is left on at the end.
    const bool lightWasOn = link.Machine().WeakLightOn();
    if (p.lightBeforeFirstMove)
        link.Machine().WeakLaserOn();
    bool halted = Halted(link, send("G0 X" + MC_Fixed4(p.minX) + " Y" + MC_Fixed4(p.minY) + " F" + std::to_string(p.feed)));
    if (!halted && !stopped() && usable()) {
        halted = alarmed();
        // When the light is not wanted before the first move, the move to the corner runs dark and
        // the light comes on only at the corner.
        if (!halted && !p.lightBeforeFirstMove && !stopped())
            link.Machine().WeakLaserOn();
        const std::string edges[4] = {"G0 Y" + MC_Fixed4(p.maxY), "G0 X" + MC_Fixed4(p.maxX),
                                      "G0 Y" + MC_Fixed4(p.minY), "G0 X" + MC_Fixed4(p.minX)};
        for (const std::string& edge : edges)
            if (!stopped() && !halted && usable())
                halted = Halted(link, send(edge));
    }
    if (!halted && usable() && !stopped())
        halted = alarmed();
    if (halted)
        return halt();
    // A lost connection ends the test without reporting a halt.
    if (!usable())
        return true;
    if (stopped()) {
        // The planned edges still run after an "ok": stop them as the controller sees it.
        if (!MC_StopMachine(link, report))
            return !link.JobHalted();
        if (link.ClosingStop())
            return true;
    }
    // offBeforeReturn decides whether the light goes off before the return move or after it.
    if (p.offBeforeReturn && !lightWasOn)
        link.Machine().LaserOff();
    send("G0 X0 Y0");
    link.WaitIdle();
    if (!p.offBeforeReturn && !lightWasOn)
        link.Machine().LaserOff();
    return true;
}

}  // namespace

bool MC_RunFrameTest(MC_Job& job, const MC_FrameTestParams& p)
{
    return TraceFrame(job.m_Link, p, [&] { return job.Stopping(); },
                      [&](const std::string& line) { return job.SendChecked(line); }, job.m_Report);
}

bool MC_RunFrameTest(MC_MyGrbl& link, const MC_FrameTestParams& p, const std::atomic<bool>& stop, MC_JobReport& report)
{
    report.Reset();
    // The page's Stop or the link's (Close, the window closing).
    const auto stopped = [&] { return stop.load() || link.JobStopRequested() || report.Failed(); };
    const auto send = [&](const std::string& line) {
        const std::string reply = link.SendCommand(line, true);
        // The recorded error runs from "error" to the end of its line. With no newline, substr
        // takes the rest of the reply.
        if (const size_t at = reply.find("error"); at != std::string::npos)
            report.Reply(line, reply.substr(at, reply.find('\n', at) - at));
        return reply;
    };
    return TraceFrame(link, p, stopped, send, report);
}
