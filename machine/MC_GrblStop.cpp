// The link's view of the controller's real state: status reports, the wait for Idle before a
// settings line, and the safe stop (hold, reset while held, banner, origin set again).

#include "MC_GrblLines.h"
#include "MC_GrblText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "XC_Log.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace grbl_lines;

namespace {

// The numbers after `key` ("MPos:"), separated by commas, at most n.
int ReadNumbers(const std::string& text, const char* key, double* out, int n)
{
    size_t at = text.find(key);
    if (at == std::string::npos)
        return 0;
    const char* p = text.data() + at + std::char_traits<char>::length(key);
    const char* end = text.data() + text.size();
    int got = 0;
    while (got < n && p < end) {
        double v = 0;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc())
            break;
        out[got++] = v;
        p = r.ptr;
        if (p < end && *p == ',')
            ++p;
        else
            break;
    }
    return got;
}

std::string Fixed3(double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    std::string text(buf, r.ptr);
    return text == "-0.000" ? "0.000" : text;
}

bool SamePosition(const double (&a)[3], const double (&b)[3])
{
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i] - b[i]) > 0.0005)
            return false;
    return true;
}

}  // namespace

bool MC_MyGrbl::NeedsIdle(const std::string& command)
{
    if (command.size() < 2 || command[0] != '$')
        return false;
    const char c = command[1];
    return (c >= '0' && c <= '9') || c == '$' || c == '#' || StartsWith(command, "$RST") || c == 'N' || c == 'I';
}

bool MC_ParseStatus(const std::string& line, MC_GrblReport& report)
{
    const size_t open = line.find('<');
    if (open == std::string::npos || line.find('>', open) == std::string::npos)
        return false;
    const std::string body = line.substr(open + 1, line.find('>', open) - open - 1);
    report = {};
    report.state = body.substr(0, body.find_first_of("|,"));
    report.hasMPos = ReadNumbers(body, "MPos:", report.mpos, 3) == 3;
    report.hasWPos = ReadNumbers(body, "WPos:", report.wpos, 3) == 3;
    report.hasWco = ReadNumbers(body, "WCO:", report.wco, 3) == 3;
    double fs[2] {};
    if (ReadNumbers(body, "FS:", fs, 2) == 2)
        report.spindle = static_cast<int>(fs[1]);
    if (!report.hasMPos && report.hasWPos && report.hasWco) {
        for (int i = 0; i < 3; ++i)
            report.mpos[i] = report.wpos[i] + report.wco[i];
        report.hasMPos = true;
    }
    return !report.state.empty();
}

void MC_MyGrbl::NoteReports(const std::string& text)
{
    AnyLine(text, [&](const std::string& line) {
        MC_GrblReport report;
        if (line.empty() || line[0] != '<' || !MC_ParseStatus(line, report))
            return false;
        std::lock_guard lock(m_ReportMutex);
        m_LastReport = report;
        if (report.hasWco) {
            for (int i = 0; i < 3; ++i)
                m_Origin[i] = report.wco[i];
            m_OriginKnown = true;
        } else if (report.hasMPos && report.hasWPos) {
            for (int i = 0; i < 3; ++i)
                m_Origin[i] = report.mpos[i] - report.wpos[i];
            m_OriginKnown = true;
        }
        if (report.state == "Alarm")
            m_AlarmLocked = true;
        return false;
    });
}

MC_GrblReport MC_MyGrbl::LastReport() const
{
    std::lock_guard lock(m_ReportMutex);
    return m_LastReport;
}

bool MC_MyGrbl::Origin(double (&origin)[3]) const
{
    std::lock_guard lock(m_ReportMutex);
    for (int i = 0; i < 3; ++i)
        origin[i] = m_Origin[i];
    return m_OriginKnown;
}

std::string MC_MyGrbl::HaltLine() const
{
    std::lock_guard lock(m_ReportMutex);
    return m_HaltLine;
}

void MC_MyGrbl::NoteRefusal(const std::string& command, const std::string& reply)
{
    std::string reason;
    AnyLine(reply, [&](const std::string& line) {
        if (StartsWith(line, "error") || StartsWith(line, "ALARM"))
            reason = line;
        return !reason.empty();
    });
    reason = reason.empty() ? "no answer" : MC_DescribeReply(reason);
    g_Log.Printf("MyGrbl %s: %s", command.c_str(), reason.c_str());
    std::lock_guard lock(m_ReportMutex);
    m_RefusedSetting = command + ": " + reason;
}

std::string MC_MyGrbl::TakeRefusedSetting()
{
    std::lock_guard lock(m_ReportMutex);
    return std::exchange(m_RefusedSetting, {});
}

std::string MC_MyGrbl::ReadInput(int ms)
{
    std::string text = m_Port.ReadLines(ms);
    std::string others;
    AnyLine(text, [&](const std::string& line) {
        if (IsAck(line) && UnackedBytes() > 0) {
            m_RetQueue.push_back(line);  // a streamed line's answer: the queue keeps its count
        } else if (StartsWith(line, "ALARM:") || IsBanner(line)) {
            if (m_StreamFault.empty() && !m_CmdQueue.empty())
                m_StreamFault = line;
            others += line + '\n';
        } else {
            others += line + '\n';
        }
        return false;
    });
    NoteReports(others);
    if (!m_Port.IsOpen() && m_Connected)
        PortLost();
    return others;
}

bool MC_MyGrbl::QueryStatus(int ms, MC_GrblReport& report)
{
    if (!m_Port.WriteByte('?'))
        return false;
    bool got = false;
    for (Deadline end(ms); !got && m_Port.IsOpen() && !m_Closing && !end.Passed();) {
        const std::string text = ReadInput(std::min(end.Left(), 50));
        NoteHalt(text);
        AnyLine(text, [&](const std::string& line) {
            got = !line.empty() && line[0] == '<' && MC_ParseStatus(line, report);
            return got;
        });
    }
    return got;
}

bool MC_MyGrbl::AwaitIdleLocked(int boundMs, const std::string& what)
{
    if (m_WallDrawer || Version().rfind("Grbl", 0) != 0)
        return true;
    Deadline bound(boundMs);
    const auto start = Clock::now();
    Clock::time_point stopAt {};
    bool heard = false;
    std::string state;
    for (;;) {
        MC_GrblReport report;
        const bool got = QueryStatus(std::clamp(bound.Left(), 1, 100), report);
        if (got) {
            heard = true;
            state = report.state;
            if (state == "Idle" || state == "Alarm" || state == "Check")
                return true;
        }
        // A controller that reports nothing does not move either: the line goes out and its
        // own answer (or none) tells what happened.
        if (!heard && Clock::now() - start >= std::chrono::milliseconds(m_Timing.holdQuietMs))
            return true;
        if (!m_Port.IsOpen() || m_Closing || WaitCut(stopAt) || bound.Passed()) {
            g_Log.Printf("MyGrbl %s not sent: the controller is not idle (%s)", what.c_str(), state.c_str());
            return false;
        }
        if (got)
            for (Deadline nap(m_Timing.idlePollMs); !nap.Passed() && !m_Closing && !WaitCut(stopAt);)
                m_Port.WaitInput(std::min(nap.Left(), 20));
    }
}

bool MC_MyGrbl::RefreshStatus()
{
    if (!MayExchange())
        return false;
    std::lock_guard lock(m_Lock);
    MC_GrblReport report;
    return !m_WallDrawer && m_Port.IsOpen() && QueryStatus(1000, report);
}

bool MC_MyGrbl::Realtime(char byte)
{
    if (!MayExchange())
        return false;
    std::lock_guard lock(m_Lock);
    return m_Port.IsOpen() && m_Port.WriteByte(static_cast<unsigned char>(byte));
}

std::string MC_MyGrbl::StopLine() const
{
    if (m_WallDrawer)
        return {};
    std::string line = RewriteCommand("M5");
    // The reset forgot the feed: a pen's lift without one is refused (error:22).
    if (StartsWith(line, "G1") && line.find('F') == std::string::npos)
        line += " F" + std::to_string(std::max(g_KernelWork.GetMovingSpeed(), 1));
    return line;
}

MC_StopResult MC_MyGrbl::SafeStop()
{
    if (!MayExchange())
        return MC_StopResult::Gone;
    std::lock_guard lock(m_Lock);
    if (!m_Port.IsOpen())
        return MC_StopResult::Gone;
    if (m_WallDrawer)
        return MC_StopResult::Stopped;
    const std::string version = Version();
    const bool v08 = version.find("0.8") != std::string::npos;
    const bool v11 = m_Grbl1x.load();
    g_Log.Printf("MyGrbl safe stop: feed hold");
    m_Port.WriteByte('!');

    // Until the hold is complete: the laser may still be on while the machine slows down, and a
    // reset before the machine stands still loses the position.
    MC_GrblReport last;
    bool haveReport = false, complete = false, alarm = false;
    int wcoWait = 0;  // 1.1 sends its origin only in some reports
    bool freshWco = !v11;
    double stillAt[3] {};
    Clock::time_point stillSince {};
    auto lastHeard = Clock::now();
    Deadline bound(m_Timing.holdBoundMs);
    std::string alarmLine;
    while (!bound.Passed() && m_Port.IsOpen() && !m_Closing) {
        MC_GrblReport report;
        if (!QueryStatus(m_Timing.statusEveryMs * 5 + 100, report)) {
            if (Clock::now() - lastHeard >= std::chrono::milliseconds(m_Timing.holdQuietMs))
                break;  // no report at all: reset without a complete hold
            continue;
        }
        lastHeard = Clock::now();
        haveReport = true;
        last = report;
        freshWco = freshWco || report.hasWco;
        if (report.state == "Alarm") {
            alarm = true;
            alarmLine = HaltLine();
            break;
        }
        if (report.state == "Idle" || report.state == "Hold:0" || (v08 && report.state == "Queue"))
            complete = true;
        else if (!v11 && !v08 && report.state == "Hold" && report.hasMPos) {
            if (stillSince == Clock::time_point {} || !SamePosition(stillAt, report.mpos)) {
                std::copy(std::begin(report.mpos), std::end(report.mpos), std::begin(stillAt));
                stillSince = Clock::now();
            } else if (Clock::now() - stillSince >= std::chrono::milliseconds(250)) {
                complete = true;
            }
        }
        if (complete && (freshWco || ++wcoWait > 40))
            break;
        complete = false;
        for (Deadline nap(m_Timing.statusEveryMs); !nap.Passed() && !m_Closing;)
            m_Port.WaitInput(std::max(nap.Left(), 1));
    }
    if (!m_Port.IsOpen()) {
        ClearQueue();
        return MC_StopResult::Gone;
    }
    double origin[3] {};
    const bool originKnown = Origin(origin);
    if (!alarm) {
        g_Log.Printf("MyGrbl safe stop: reset (%s)", last.state.c_str());
        m_Port.WriteByte(0x18);
        std::string text;
        for (Deadline end(std::max(m_Timing.bannerMs, 1000));
             !AnyLine(text, IsBanner) && m_Port.IsOpen() && !m_Closing && !end.Passed();)
            text += m_Port.ReadLines(std::min(end.Left(), 50));
        AnyLine(text, [&](const std::string& line) {
            if (StartsWith(line, "ALARM"))
                alarmLine = line;
            return !alarmLine.empty();
        });
        alarm = !alarmLine.empty() || text.find("'$H'|'$X' to unlock") != std::string::npos;
        if (alarm && alarmLine.empty())
            alarmLine = "ALARM";
        ClearQueue();
        if (!AnyLine(text, IsBanner)) {
            g_Log.Printf("MyGrbl safe stop: no banner after the reset");
            return m_Port.IsOpen() && haveReport ? MC_StopResult::Stopped : MC_StopResult::Gone;
        }
    } else {
        ClearQueue();
    }
    if (alarm) {
        g_Log.Printf("MyGrbl safe stop: %s, position lost", alarmLine.c_str());
        {
            std::lock_guard report(m_ReportMutex);
            m_HaltLine = alarmLine;
        }
        m_AlarmLocked = true;
        m_JobHalted = true;
        return MC_StopResult::PositionLost;
    }
    {
        std::lock_guard report(m_ReportMutex);
        for (double& o : m_Origin)
            o = 0;  // the reset cleared it
    }
    // The reset cleared the origin: set it again where it was, so the way home and the next job
    // use the user's origin.
    if (originKnown && last.hasMPos && (origin[0] != 0 || origin[1] != 0 || origin[2] != 0)) {
        const std::string line = "G92 X" + Fixed3(last.mpos[0] - origin[0]) + " Y" + Fixed3(last.mpos[1] - origin[1]) +
                                 " Z" + Fixed3(last.mpos[2] - origin[2]);
        Exchange(line, true, m_Timing.settingBoundMs);
        std::lock_guard report(m_ReportMutex);
        std::copy(std::begin(origin), std::end(origin), std::begin(m_Origin));
    } else if (!originKnown) {
        g_Log.Printf("MyGrbl safe stop: the origin was never reported; it is the machine's zero now");
    }
    // The stop is done: the end lines get their answers in full again, except when the port is
    // about to close.
    if (!m_ClosingStop)
        m_JobStop = false;
    return MC_StopResult::Stopped;
}
