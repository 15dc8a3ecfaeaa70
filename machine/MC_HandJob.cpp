#include "MC_HandJob.h"

#include "MC_HandControls.h"
#include "MC_KernelWork.h"
#include "XF_Text.h"

#include <algorithm>
#include <cmath>

MC_HandJob::MC_HandJob(MC_MyGrbl& link) : MC_Job(link) {}

MC_HandJob::~MC_HandJob()
{
    Join();
}

int MC_HandJob::LineMs() const
{
    return m_Link.Timing().handLineMs;
}

std::vector<MC_HandJob::Step> MC_HandJob::LaserModeOff() const
{
    if (!m_Link.IsGrbl1x())
        return {};
    return {{"$32=0", LineMs()}};
}

MC_HandJob::Start MC_HandJob::Begin(const std::vector<Step>& steps, std::function<void()> body, bool asksUnlock)
{
    // The status query at the start; then every line may run out its bound, and the safe stop
    // gets no report (it resets after holdQuietMs) and waits a moment for a banner.
    const MC_GrblTiming& t = m_Link.Timing();
    long long bound = std::clamp(t.readMs, 200, 500) + t.holdQuietMs + 500 + 500;
    for (const Step& step : steps)
        bound += step.boundMs + (MC_NeedsIdle(step.line) ? t.holdQuietMs : 0);
    m_BoundMs = int(std::min<long long>(bound, 1 << 30));
    m_LightOn.store(false);
    SetAsksUnlock(asksUnlock);
    const bool started = Launch(MC_JobKind::HandControl, [this, body = std::move(body)] {
        body();
        CloseOut(Ending(), {});
    }, m_EndEvent);
    if (started)
        return Start::Running;
    return m_Link.Status().job != MC_JobKind::None ? Start::Busy : Start::Closed;
}

bool MC_HandJob::Send(const Step& step)
{
    if (Stopping() || LinkLost())
        return false;
    const std::string reply = SendChecked(step.line, step.boundMs);
    // A refusal is in the report already, and a halt or a lost port ends the job by itself.
    if (Stopping() || LinkLost())
        return false;
    if (!MC_HasOkLine(reply)) {
        m_Report.Unanswered(step.line);
        m_Stop.store(true);
        return false;
    }
    return true;
}

bool MC_HandJob::SendAll(const std::vector<Step>& steps)
{
    for (const Step& step : steps)
        if (!Send(step))
            return false;
    return true;
}

int MC_JogMoveMs(const MC_MyGrbl& link, const std::string& axis, const std::string& step, int speed)
{
    const int index = axis.empty() ? 0 : std::clamp(axis[0] - 'X', 0, 2);
    const std::string number = std::to_string(index);
    double rate = speed > 0 ? speed : 1;
    if (const double max = XF_ToFloat(link.GetSetting("11" + number), 0); max > 0)
        rate = std::min(rate, max);
    double accel = XF_ToFloat(link.GetSetting("12" + number), 0);
    if (accel <= 0)
        accel = 10;  // GRBL's default
    const double mm = std::fabs(XF_ToFloat(step, 0));
    const double v = rate / 60;  // mm/s
    // At full speed, plus the time lost speeding up and slowing down (a short move that never
    // reaches full speed takes less than this).
    const double seconds = mm / v + v / accel;
    return int(std::min(seconds * 1000 * 1.25, 1e9));
}

MC_HandJob::Start MC_HandJob::Jog(const std::string& axis, const std::string& step, int speed)
{
    const std::vector<std::string> lines = MC_JogLines(axis, step, speed);
    std::vector<Step> steps;
    for (const std::string& line : lines)
        steps.push_back({line, LineMs()});
    // The origin line is answered once the move has ended.
    steps[3].boundMs += MC_JogMoveMs(m_Link, axis, step, speed);
    return Begin(steps, [this, steps] { SendAll(steps); });
}

MC_HandJob::Start MC_HandJob::Home()
{
    const std::vector<std::string> lines = MC_HomeLines();
    std::vector<Step> steps;
    for (const std::string& line : lines)
        steps.push_back({line, line == "$H" ? m_Link.Timing().homeBoundMs : LineMs()});
    // Homing is what settles an alarm.
    return Begin(steps, [this, steps] { SendAll(steps); }, false);
}

MC_HandJob::Start MC_HandJob::LaserTest(bool on)
{
    if (!on) {
        const std::vector<Step> steps {{"M05", LineMs()}};
        return Begin(steps, [this, steps] { SendAll(steps); }, false);
    }
    std::vector<Step> steps = LaserModeOff();
    for (const std::string& line : MC_LaserTestLines(m_Link.Machine().LaserPower(), m_Link.Machine().LaserPowerText()))
        steps.push_back({line, LineMs()});
    // The power line is made again once the laser mode is off: it is written differently then.
    return Begin(steps, [this] {
        if (!SendAll(LaserModeOff()))
            return;
        std::vector<Step> lines;
        for (const std::string& line : MC_LaserTestLines(m_Link.Machine().LaserPower(), m_Link.Machine().LaserPowerText()))
            lines.push_back({line, LineMs()});
        m_LightOn.store(SendAll(lines));
    });
}

MC_HandJob::Start MC_HandJob::WeakLight(bool on)
{
    std::vector<Step> steps;
    if (on) {
        steps = LaserModeOff();
        for (const std::string& line : MC_WeakLightLines(g_KernelWork.GetValueInt("WeakValue"), m_Link.Machine().LaserMax()))
            steps.push_back({line, LineMs()});
    } else {
        for (const std::string& line : MC_LightOffLines())
            steps.push_back({line, LineMs()});
    }
    const bool noted = !on || g_KernelWork.GetValueInt("WeakValue") > 0;
    return Begin(steps, [this, steps, on, noted] {
        const bool done = SendAll(steps);
        if (done && noted)
            m_Link.Machine().NoteWeakLight(on);
        m_LightOn.store(on && done);
    }, on);
}

MC_HandJob::Start MC_HandJob::Lines(const std::vector<std::string>& lines)
{
    std::vector<Step> steps;
    for (const std::string& line : lines)
        steps.push_back({line, LineMs()});
    return Begin(steps, [this, steps] { SendAll(steps); });
}
