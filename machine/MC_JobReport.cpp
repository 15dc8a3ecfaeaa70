/*
 * Records, under one mutex, what a job's worker learns (refused lines, halts, a lost link, an
 * alarm lock, stop overruns) and turns it into the text the page shows at the job's end. Most
 * notes keep only the first of their kind, so a later echo of the same failure cannot hide its
 * cause. The free functions at the end are the steps a job's close-out shares: they read the
 * link's state after a halt, a stop or a setting refusal and write it into the report.
 */
#include "MC_JobReport.h"

#include "MC_GrblText.h"
#include "MC_MyGrbl.h"
#include "XC_Log.h"
#include "XF_Text.h"

#include <cstdio>

// Clears every note under the lock, so the report tells only of the run that follows.
void MC_JobReport::Reset()
{
    std::lock_guard lock(m_Mutex);
    m_Errors = 0;
    m_FirstError.clear();
    m_Refused.clear();
    m_Halt.clear();
    m_PositionLost = false;
    m_Setting.clear();
    m_Lost.clear();
    m_LostWhere.clear();
    m_Unanswered.clear();
    m_Locked = false;
    m_Homing = false;
    m_OverrunMs = 0;
    m_OriginLost = false;
}

void MC_JobReport::Reply(const std::string& command, const std::string& reply)
{
    // Only replies starting with "error" are noted; "ok" or any other text is ignored.
    if (reply.rfind("error", 0) != 0)
        return;
    // The lock counts as an error, so Failed() turns true, but m_FirstError stays empty; that is
    // what lets LockedOnly() still hold.
    if (reply == "error:9" || reply.rfind("error: Alarm lock", 0) == 0) {
        // Locked by an alarm: the line did nothing, and neither does any line after it.
        g_Log.Printf("Job line refused for the alarm lock: %s", command.c_str());
        std::lock_guard lock(m_Mutex);
        m_Locked = true;
        ++m_Errors;
        return;
    }
    g_Log.Printf("Job line refused by the controller: %s -> %s", command.c_str(), reply.c_str());
    std::lock_guard lock(m_Mutex);
    // Only the first refusal is kept, as "line: reply"; later ones only raise the count.
    if (m_Errors++ == 0)
        m_FirstError = command + ": " + reply;
}

void MC_JobReport::Refused(const std::string& command)
{
    g_Log.Printf("Job stopped, the link cannot send: %s", command.c_str());
    std::lock_guard lock(m_Mutex);
    if (m_Refused.empty())
        m_Refused = command;
}

void MC_JobReport::Halted(const std::string& line, bool positionLost)
{
    std::lock_guard lock(m_Mutex);
    if (!m_Halt.empty())
        return;
    // The first halt wins; an empty line means the controller said nothing and is noted as
    // "reset".
    m_Halt = line.empty() ? "reset" : line;
    m_PositionLost = positionLost;
}

void MC_JobReport::SettingRefused(const std::string& what)
{
    if (what.empty())
        return;
    std::lock_guard lock(m_Mutex);
    if (m_Setting.empty())
        m_Setting = what;
}

void MC_JobReport::LinkLost(const std::string& reason, const std::string& where)
{
    std::lock_guard lock(m_Mutex);
    if (!m_Lost.empty())
        return;
    m_Lost = reason;
    m_LostWhere = where;
}

void MC_JobReport::Unanswered(const std::string& line)
{
    std::lock_guard lock(m_Mutex);
    // An empty line is kept as "?", so the note is never empty and Message still tells it.
    if (m_Unanswered.empty())
        m_Unanswered = line.empty() ? "?" : line;
}

void MC_JobReport::Locked(bool homing)
{
    std::lock_guard lock(m_Mutex);
    // Unlike most notes, this one and homing take the latest call.
    m_Locked = true;
    m_Homing = homing;
}

void MC_JobReport::StopOverrun(int ms)
{
    std::lock_guard lock(m_Mutex);
    m_OverrunMs = ms;
}

bool MC_JobReport::LockedOnly() const
{
    std::lock_guard lock(m_Mutex);
    // The error count is not looked at: lock refusals raise it without filling any other field.
    return m_Locked && m_FirstError.empty() && m_Refused.empty() && m_Halt.empty() && m_Lost.empty() &&
           m_Unanswered.empty() && m_Setting.empty() && m_OverrunMs == 0 && !m_OriginLost;
}

void MC_JobReport::OriginLost()
{
    std::lock_guard lock(m_Mutex);
    m_OriginLost = true;
}

bool MC_JobReport::Failed() const
{
    std::lock_guard lock(m_Mutex);
    return m_Errors > 0;
}

int MC_JobReport::Errors() const
{
    std::lock_guard lock(m_Mutex);
    return m_Errors;
}

std::string MC_JobReport::FirstError() const
{
    std::lock_guard lock(m_Mutex);
    return m_FirstError;
}

std::string MC_JobReport::RefusedLine() const
{
    std::lock_guard lock(m_Mutex);
    return m_Refused;
}

std::string MC_JobReport::HaltLine() const
{
    std::lock_guard lock(m_Mutex);
    return m_Halt;
}

std::string MC_JobReport::Message(const std::function<std::string(const char*)>& translate) const
{
    std::lock_guard lock(m_Mutex);
    std::string text;
    // Each English text is translated first, then its "%s" is replaced by the detail; texts after
    // the first start on a new line.
    auto add = [&](const char* english, const std::string& what) {
        text += (text.empty() ? "" : "\n") + XF_ReplaceAll(translate(english), "%s", what);
    };
    if (!m_Lost.empty()) {
        add(kLinkLostText, m_Lost);
        if (!m_LostWhere.empty())
            add(kEndedAtText, m_LostWhere);
    }
    if (m_Locked) {
        add(m_Homing ? kAlarmHomeText : kAlarmOriginText, "");
        add(kNotStartedText, "");
    }
    if (m_OverrunMs > 0) {
        char seconds[32];
        // For example, 1500 ms gives "1.5".
        std::snprintf(seconds, sizeof seconds, "%.1f", m_OverrunMs / 1000.0);
        add(kOverrunText, seconds);
    }
    if (!m_Halt.empty()) {
        // A halt line holding "Grbl" picks the reset text; otherwise an "ALARM:" line is
        // described, and positionLost chooses between the lost-position and the locked wording.
        if (m_Halt.find("Grbl") != std::string::npos)
            add(kResetText, m_Halt);
        else
            add(m_PositionLost ? kLostText : kHaltText, m_Halt.rfind("ALARM:", 0) == 0 ? MC_DescribeAlarm(m_Halt) : m_Halt);
    }
    if (!m_FirstError.empty()) {
        // For "G1 X5: error:22", the cut after ": " keeps "G1 X5: " and only "error:22" goes
        // through MC_DescribeReply.
        const size_t colon = m_FirstError.rfind(": error");
        const std::string described = colon == std::string::npos
            ? m_FirstError
            : m_FirstError.substr(0, colon + 2) + MC_DescribeReply(m_FirstError.substr(colon + 2));
        add(kErrorText, described);
    }
    if (!m_Refused.empty())
        add(kRefusedText, m_Refused);
    if (!m_Unanswered.empty())
        add(kUnansweredText, m_Unanswered);
    if (!m_Setting.empty())
        add(kSettingText, m_Setting);
    if (m_OriginLost)
        add(kOriginText, "");
    return text;
}

void MC_NoteHalt(MC_MyGrbl& link, MC_JobReport& report)
{
    // With no halt line the stream fault is noted instead; positionLost is false because no safe
    // stop's reset is involved here.
    std::string line = link.HaltLine();
    if (line.empty())
        line = link.StreamFault();
    report.Halted(line, false);
}

bool MC_StopMachine(MC_MyGrbl& link, MC_JobReport& report)
{
    switch (link.SafeStop()) {
    case MC_StopResult::Gone:
        // Nothing answers. The reset already on the wire puts the laser off once the controller
        // takes it; a line after it would be dropped with the reset's buffer, or answered when
        // nobody waits for it any more.
        return false;
    case MC_StopResult::PositionLost:
        // The overrun is noted before the halt; returning false tells the caller that nothing more
        // may be sent.
        if (const int ms = link.TakeStopOverrunMs(); ms > 0)
            report.StopOverrun(ms);
        report.Halted(link.HaltLine(), true);
        return false;
    case MC_StopResult::Stopped:
        if (const int ms = link.TakeStopOverrunMs(); ms > 0)
            report.StopOverrun(ms);
        if (link.TakeOriginLost())
            report.OriginLost();
        break;
    }
    // Only a confirmed stop reaches the stop line, which is sent and waited for; the result then
    // rests on the link still being connected.
    if (const std::string line = link.StopLine(); !line.empty())
        link.SendCommand(line, true);
    return link.IsConnected();
}

void MC_NoteSettings(MC_MyGrbl& link, MC_JobReport& report)
{
    // Without the port every line went unanswered: the lost port is what the page tells.
    const std::string refused = link.TakeRefusedSetting();
    // SettingRefused ignores an empty text, so when nothing was refused the report is left alone.
    if (link.IsConnected())
        report.SettingRefused(refused);
}
