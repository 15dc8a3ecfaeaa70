// The link's view of the controller's real state: status reports, the wait for Idle before a
// settings line, and the safe stop (hold, reset while held, banner, origin set again).

#include "MC_GrblLines.h"
#include "MC_GrblText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "XC_Log.h"

#include "XF_Text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace grbl_lines;

namespace {

// The slowing down and settle come from the controller's settings; these hold where they do not.
constexpr int kHoldSpareMs = 400;      // a 1.1 hold at rest waits this long for a report with the offset
constexpr int kHardSpareMs = 2000;     // the stop's bound: twice the slowing down and this
constexpr int kSilentBannerMs = 500;   // a controller that sent no report: its banner's wait
constexpr int kBlindMarginMs = 250;    // no position in the reports: waited beyond the slowing down
constexpr int kUnknownDecelMs = 2000;  // ... whose settings are unknown
constexpr int kUnknownSettleMs = 250;  // a 0.9 hold's unchanged position, settings unknown
constexpr int kMinSettleMs = 50;

}  // namespace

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
    std::string text = DropOwnReset(m_Port.ReadLines(ms));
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
    std::string line = m_Machine.RewriteCommand("M5");
    // The reset forgot the feed: a pen's lift without one is refused (error:22).
    if (StartsWith(line, "G1") && line.find('F') == std::string::npos)
        line += " F" + std::to_string(std::max(g_KernelWork.GetMovingSpeed(), 1));
    return line;
}

void MC_MyGrbl::NoteLineSent(const std::string& text)
{
    // A "$" line (the user's unlock among them) moves nothing: a reset's banner after it alone
    // still tells of the time before the job.
    if (!text.empty() && text[0] != '$' && m_Holder.load() != MC_JobKind::None &&
        m_JobThread.load() == std::this_thread::get_id())
        m_JobSent = true;
    if (text.empty() || text[0] != '$') {
        double feed = m_JobFeed.load();
        bool rapid = false;
        EachWord(text, [&](char letter, double value) {
            if (letter == 'F' && value > feed)
                feed = value;
            rapid = rapid || (letter == 'G' && std::lround(value * 10) == 0);
        });
        m_JobFeed = feed;
        if (rapid)
            m_JobRapid = true;
    }
    NoteLineAnswered(text);
}

void MC_MyGrbl::NoteLineAnswered(const std::string& text)
{
    std::lock_guard lock(m_ReportMutex);
    if (!ChangesOrigin(text, m_CoordSystem))
        return;
    m_OriginKnown = false;
    m_G92Known = false;
    m_ResetOriginValid = false;  // an origin set since the link's reset is not put back over
}

void MC_MyGrbl::ResetSent()
{
    {
        std::lock_guard lock(m_ReportMutex);
        std::copy(std::begin(m_Origin), std::end(m_Origin), std::begin(m_ResetOrigin));
        m_ResetOriginKnown = m_OriginKnown;
        std::copy(std::begin(m_G92), std::end(m_G92), std::begin(m_ResetG92));
        m_ResetG92Known = m_G92Known;
        m_ResetOriginValid = true;
    }
    ++m_OwnResets;
    m_OwnBannerLate = false;
}

std::string MC_MyGrbl::DropOwnReset(const std::string& text)
{
    if (m_OwnResets.load() <= 0 || text.empty())
        return text;
    std::string kept;
    bool dropped = false, late = false;
    AnyLine(text, [&](const std::string& line) {
        if (m_OwnResets.load() > 0 && IsBanner(line)) {
            --m_OwnResets;
            m_OwnBannerLate = late = dropped = true;
            g_Log.Printf("MyGrbl the banner of the link's own reset came late: %s", line.c_str());
            return false;
        }
        // A reset that found the machine moving (it was frozen mid-move) raises this alarm first.
        if (m_OwnResets.load() > 0 && (StartsWith(line, "ALARM:3") || StartsWith(line, "ALARM: Abort"))) {
            m_AlarmLocked = dropped = true;
            g_Log.Printf("MyGrbl the link's own reset raised %s", line.c_str());
            return false;
        }
        if (late && line.find("'$X' to unlock") != std::string::npos)
            m_AlarmLocked = true;
        kept += line + '\n';
        return false;
    });
    if (!dropped)
        return text;
    // A line still on its way stays for the next read.
    const size_t lf = text.rfind('\n');
    kept += lf == std::string::npos ? text : text.substr(lf + 1);
    return kept;
}

void MC_MyGrbl::SettleOwnResetLocked()
{
    if (!m_OwnBannerLate.exchange(false) || !m_Port.IsOpen())
        return;
    double origin[3] {};
    bool originKnown = false;
    {
        std::lock_guard lock(m_ReportMutex);
        if (!m_ResetOriginValid)
            return;
        m_ResetOriginValid = false;
        std::copy(std::begin(m_ResetOrigin), std::end(m_ResetOrigin), std::begin(origin));
        originKnown = m_ResetOriginKnown;
        std::copy(std::begin(m_ResetG92), std::end(m_ResetG92), std::begin(m_G92));
        m_G92Known = m_ResetG92Known;
    }
    // A reset that raised an alarm lost the position: the lock tells the user before anything moves.
    MC_GrblReport report;
    if (m_AlarmLocked || (QueryStatus(std::clamp(m_Timing.readMs, 200, 1000), report) && report.state == "Alarm")) {
        std::lock_guard lock(m_ReportMutex);
        m_OriginKnown = m_G92Known = false;
        return;
    }
    g_Log.Printf("MyGrbl the origin is set again after the link's own reset");
    RestoreOriginLocked(nullptr, origin, originKnown);
}

bool MC_MyGrbl::CheckStateLocked()
{
    if (m_WallDrawer || !StartsWith(Version(), "Grbl") || !m_Port.IsOpen())
        return true;
    MC_GrblReport report;
    if (!QueryStatus(std::clamp(m_Timing.readMs, 200, 500), report))
        return false;
    if (report.state == "Alarm")
        m_AlarmLocked = true;
    return true;
}

bool MC_MyGrbl::Unlock()
{
    std::string reply = SendCommand("$X");
    // The banner of the reset that raised the alarm may still be on its way and end the wait
    // first: the line was lost with it, so it goes once more.
    if (!MC_HasOkLine(reply) && AnyLine(reply, IsBanner))
        reply = SendCommand("$X");
    if (!MC_HasOkLine(reply))
        g_Log.Printf("MyGrbl $X not taken: %s", reply.c_str());
    return MC_HasOkLine(reply);
}

int MC_MyGrbl::DecelerationMs() const
{
    const std::string version = Version();
    if (!StartsWith(version, "Grbl 1.") && !StartsWith(version, "Grbl 0.9"))
        return -1;
    // Without a feed of its own, or with a rapid move, the job may run as fast as the axes go.
    const double feed = m_JobRapid ? 0 : m_JobFeed.load();
    double worst = 0;
    std::lock_guard data(m_DataMutex);
    for (const auto& [rateSetting, accelSetting] : {std::pair {"110", "120"}, std::pair {"111", "121"}}) {
        const double rate = XF_ToFloat(SettingValue(rateSetting), 0), accel = XF_ToFloat(SettingValue(accelSetting), 0);
        if (rate <= 0 || accel <= 0)
            return -1;
        // Each axis slows down on its own share of the feed, which its rate caps.
        const double speed = (feed > 0 ? std::min(feed, rate) : rate) / 60;
        worst = std::max(worst, speed / accel * 1000);
    }
    return static_cast<int>(std::ceil(worst));
}

int MC_MyGrbl::HoldSettleMs() const
{
    if (!StartsWith(Version(), "Grbl 0.9"))
        return -1;
    double slowest = 0;
    std::lock_guard data(m_DataMutex);
    for (const auto& [stepsSetting, accelSetting] : {std::pair {"100", "120"}, std::pair {"101", "121"}}) {
        const double steps = XF_ToFloat(SettingValue(stepsSetting), 0), accel = XF_ToFloat(SettingValue(accelSetting), 0);
        if (steps <= 0 || accel <= 0)
            return -1;
        // The last step of a stop starts from rest's neighbour: one step at this acceleration.
        slowest = std::max(slowest, std::sqrt(2 / (steps * accel)) * 1000);
    }
    // Twice the slowest last step: a position unchanged that long is no step still on its way.
    return std::clamp(static_cast<int>(std::ceil(2 * slowest)), kMinSettleMs, kUnknownSettleMs);
}

void MC_MyGrbl::LearnOriginLocked()
{
    if (m_WallDrawer || !StartsWith(Version(), "Grbl") || !m_Port.IsOpen())
        return;
    const auto known = [&] {
        std::lock_guard lock(m_ReportMutex);
        return m_OriginKnown || m_G92Known;
    };
    if (known())
        return;
    // 1.1 sends its offset in one report of ten while idle; 0.9 gives it in every report that
    // carries both positions.
    const int tries = m_Grbl1x ? 12 : 1;
    bool heard = false;
    for (int i = 0; i < tries && !known(); ++i) {
        if (m_Closing)
            return;
        MC_GrblReport report;
        if (!QueryStatus(std::clamp(m_Timing.readMs, 200, 1000), report))
            break;
        heard = true;
    }
    if (known() || !heard)
        return;  // a controller that does not answer: the job finds out itself
    if (!AwaitIdleLocked(m_Timing.settingBoundMs, "$#"))
        return;
    const std::string reply = Exchange("$#", true, m_Timing.settingBoundMs);
    double g92[3] {}, system[3] {}, toolLength = 0;
    if (ReadNumbers(reply, "[G92:", g92, 3) != 3) {
        g_Log.Printf("MyGrbl $#: no G92 offset in the answer");
        return;
    }
    std::lock_guard lock(m_ReportMutex);
    std::copy(std::begin(g92), std::end(g92), std::begin(m_G92));
    m_G92Known = true;
    // The whole offset as a report would give it, in G54 (the system a reset goes back to).
    if (ReadNumbers(reply, "[G54:", system, 3) == 3) {
        ReadNumbers(reply, "[TLO:", &toolLength, 1);
        for (int i = 0; i < 3; ++i)
            m_Origin[i] = system[i] + g92[i] + (i == 2 ? toolLength : 0);
        m_OriginKnown = true;
    }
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
    // The stop waits as long as the machine needs to slow down, never much longer: the laser may
    // be on all the while (0.9's hold leaves it on).
    const int decelMs = DecelerationMs() < 0 ? kUnknownDecelMs : DecelerationMs();
    const int settleMs = HoldSettleMs() < 0 ? kUnknownSettleMs : HoldSettleMs();
    // While the reports show the machine moving the reset waits (a reset then loses the position),
    // but never much beyond what the slowing down takes: the laser may be on all the while.
    const int boundMs = 2 * decelMs + kHardSpareMs;
    const auto blindMs = std::chrono::milliseconds(decelMs + kBlindMarginMs);
    ReadInput(0);  // reports already on their way tell of the time before the hold
    g_Log.Printf("MyGrbl safe stop: feed hold");
    m_Port.WriteByte('!');
    const auto holdAt = Clock::now();

    // Until the hold is complete: the laser may still be on while the machine slows down, and a
    // reset before the machine stands still loses the position. Complete means two reports in a
    // row at rest at the same place (one alone may be late); a 0.9 "Hold" also while it slows
    // down, so there the place must stay for the settle; a report without any position (0.9 with
    // $10=0) leaves only the time the slowing down takes.
    MC_GrblReport last, previous, rest;
    bool haveReport = false, complete = false, alarm = false, previousAtRest = false;
    Clock::time_point stillSince {}, completeAt {};
    auto lastHeard = Clock::now();
    Deadline bound(boundMs);
    std::string alarmLine;
    while (!bound.Passed() && m_Port.IsOpen() && !m_Closing) {
        MC_GrblReport report;
        if (!QueryStatus(std::clamp(bound.Left(), 1, m_Timing.statusEveryMs * 5 + 100), report)) {
            if (Clock::now() - lastHeard >= std::chrono::milliseconds(m_Timing.holdQuietMs))
                break;  // no report at all: reset without a complete hold
            continue;
        }
        const auto now = Clock::now();
        lastHeard = now;
        haveReport = true;
        last = report;
        if (report.state == "Alarm") {
            alarm = true;
            alarmLine = HaltLine();
            break;
        }
        const bool atRest = report.state == "Idle" || (v11 ? report.state == "Hold:0"
                                                           : v08 ? report.state == "Queue" : report.state == "Hold");
        const bool same = atRest && previousAtRest && SamePlace(previous, report);
        if (!same)
            stillSince = now;
        const bool blind = !report.hasMPos && !report.hasWPos;
        if (!atRest)
            complete = false;
        else if (blind && report.state != "Idle")
            complete = same && now - holdAt >= blindMs;
        else if (!v11 && !v08 && report.state == "Hold")
            complete = same && now - stillSince >= std::chrono::milliseconds(settleMs);
        else
            complete = same;
        previous = report;
        previousAtRest = atRest;
        if (complete) {
            rest = report;
            if (completeAt == Clock::time_point {})
                completeAt = now;
            double origin[3] {};
            bool g92Known = false;
            {
                std::lock_guard lock(m_ReportMutex);
                g92Known = m_G92Known;
            }
            // 1.1 with the machine position alone sends its offset only in some reports: wait a
            // little for one, since the origin is set again from it.
            if (!v11 || report.hasWPos || Origin(origin) || g92Known || now - completeAt >= std::chrono::milliseconds(kHoldSpareMs))
                break;
        }
        for (Deadline nap(m_Timing.statusEveryMs); !nap.Passed() && !m_Closing;)
            m_Port.WaitInput(std::max(nap.Left(), 1));
    }
    if (!m_Port.IsOpen()) {
        ClearQueue();
        return MC_StopResult::Gone;
    }
    const long long heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - holdAt).count();
    if (!complete && !alarm) {
        g_Log.Printf("MyGrbl safe stop: no complete hold after %lld ms (%s)", heldMs, last.state.c_str());
        // The reports still showed the machine moving when the bound ran out: the user is told.
        if (haveReport && bound.Passed())
            m_StopOverrunMs = static_cast<int>(std::max<long long>(heldMs, 1));
    }
    double origin[3] {};
    const bool originKnown = Origin(origin);
    if (!alarm) {
        g_Log.Printf("MyGrbl safe stop: reset (%s)", last.state.c_str());
        ResetSent();
        m_Port.WriteByte(0x18);
        std::string text;
        // A controller that sent no report at all is not going to answer soon: its banner, when it
        // comes, is known for the reset's whenever it arrives.
        for (Deadline end(haveReport ? std::max(m_Timing.bannerMs, 1000) : kSilentBannerMs);
             !AnyLine(text, IsBanner) && m_Port.IsOpen() && !m_Closing && !end.Passed();)
            text += m_Port.ReadLines(std::min(end.Left(), 50));
        if (AnyLine(text, IsBanner) && m_OwnResets.load() > 0)
            --m_OwnResets;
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
    RestoreOriginLocked(complete ? &rest : nullptr, origin, originKnown);
    // The stop is done: the end lines get their answers in full again, except when the port is
    // about to close.
    if (!m_ClosingStop)
        m_JobStop = false;
    return MC_StopResult::Stopped;
}

void MC_MyGrbl::RestoreOriginLocked(const MC_GrblReport* rest, const double (&origin)[3], bool originKnown)
{
    double g92[3] {};
    bool g92Known = false;
    {
        std::lock_guard report(m_ReportMutex);
        std::copy(std::begin(m_G92), std::end(m_G92), std::begin(g92));
        g92Known = m_G92Known;
        // The reset cleared the G92 offset.
        std::fill(std::begin(m_Origin), std::end(m_Origin), 0.0);
        m_OriginKnown = false;
        std::fill(std::begin(m_G92), std::end(m_G92), 0.0);
        m_G92Known = true;
    }
    if ((originKnown && IsZero(origin)) || (g92Known && IsZero(g92)))
        return;  // there was none
    // The work position the machine had at rest: G92 with it puts the origin back where it was.
    double work[3] {};
    bool haveWork = false;
    if (rest && rest->hasWPos) {
        std::copy(std::begin(rest->wpos), std::end(rest->wpos), std::begin(work));
        haveWork = true;
    } else if (originKnown) {
        // The reset kept the machine position: the report at rest, or one after the reset.
        MC_GrblReport now;
        const MC_GrblReport* at = rest && rest->hasMPos ? rest : nullptr;
        if (!at && QueryStatus(std::max(m_Timing.readMs, 200), now) && now.hasMPos)
            at = &now;
        if (at) {
            for (int i = 0; i < 3; ++i)
                work[i] = at->mpos[i] - origin[i];
            haveWork = true;
        }
    }
    const auto g92Line = [](const double (&v)[3]) {
        return "G92 X" + Fixed3(v[0]) + " Y" + Fixed3(v[1]) + " Z" + Fixed3(v[2]);
    };
    bool restored = false;
    if (haveWork) {
        restored = MC_HasOkLine(Exchange(g92Line(work), true, m_Timing.settingBoundMs));
    } else if (g92Known || originKnown) {
        // No report tells where the machine stands: "$#" does, once G92 puts the origin there.
        const double here[3] {};
        double offset[3] {}, system[3] {}, toolLength = 0;
        std::string answer;
        if (MC_HasOkLine(Exchange(g92Line(here), true, m_Timing.settingBoundMs)))
            answer = Exchange("$#", true, m_Timing.settingBoundMs);
        if (ReadNumbers(answer, "[G92:", offset, 3) == 3 && (g92Known || ReadNumbers(answer, "[G54:", system, 3) == 3)) {
            ReadNumbers(answer, "[TLO:", &toolLength, 1);
            for (int i = 0; i < 3; ++i) {
                // The offset the reports gave holds the coordinate system and the tool length too.
                const double old = g92Known ? g92[i] : origin[i] - system[i] - (i == 2 ? toolLength : 0);
                work[i] = offset[i] - old;
            }
            restored = MC_HasOkLine(Exchange(g92Line(work), true, m_Timing.settingBoundMs));
        }
    }
    std::lock_guard report(m_ReportMutex);
    if (!restored) {
        g_Log.Printf("MyGrbl safe stop: the origin could not be set again; it is the machine's zero now");
        m_OriginLost = true;
        return;
    }
    if (originKnown) {
        std::copy(std::begin(origin), std::end(origin), std::begin(m_Origin));
        m_OriginKnown = true;
    }
    std::copy(std::begin(g92), std::end(g92), std::begin(m_G92));
    m_G92Known = g92Known;
}
