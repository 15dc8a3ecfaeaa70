#include "MC_TagJob.h"

#include "MC_JobReport.h"

#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "XC_Log.h"
#include "XF_Text.h"

#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

const char *const kPlaceholders[] = {"$y", "$m", "$d", "$H", "$M", "$S"};

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string Trim(const std::string &text)
{
    const size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

std::string TagFinalText(std::string_view text, const std::tm &now)
{
    const std::string values[] = {std::to_string(now.tm_year + 1900), TwoDigits(now.tm_mon + 1), TwoDigits(now.tm_mday),
                                  TwoDigits(now.tm_hour),             TwoDigits(now.tm_min),     TwoDigits(now.tm_sec)};
    std::string out(text);
    for (size_t i = 0; i < std::size(kPlaceholders); ++i)
        out = XF_ReplaceAll(out, kPlaceholders[i], values[i]);
    return out;
}

bool TagHasPlaceholder(std::string_view text)
{
    for (const char *p : kPlaceholders)
        if (text.find(p) != std::string_view::npos)
            return true;
    return false;
}

std::string TagToGbk(std::string_view utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == iconv_t(-1))
        return {};
    std::string out;
    char buffer[256];
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char *to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer, size_t(to - buffer));
        if (r != size_t(-1) || errno == E2BIG)
            continue;
        // A character GBK does not have, or broken or cut-off UTF-8: leave it out.
        const size_t skip = std::min(XF_Utf8Length(static_cast<unsigned char>(*in)), inLeft);
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// ---------------------------------------------------------------- the burn

void MC_TagJob::MC_Timer::Run()
{
    if (m_Owner)
        m_Owner->RunBurn();
}

MC_TagJob::MC_TagJob(MC_MyGrbl &link, MC_KernelWork &settings) : m_Link(link), m_Settings(settings) {}

MC_TagJob::~MC_TagJob()
{
    m_Stop.store(true);
    m_Timer.Terminate();
}

void MC_TagJob::RequestStop()
{
    m_Stop.store(true);
    m_Link.StopJob(m_Ticket.load());
}

bool MC_TagJob::Start(const std::string &gcode, const std::string &speed)
{
    if (m_Running.load())
        return false;
    const MC_JobTicket ticket = m_Link.ClaimJob(MC_JobKind::TagBurn);
    if (ticket == 0)
        return false;
    m_Ticket.store(ticket);
    // Set here, not on the worker: a Stop right after the click must not be lost.
    m_Stop.store(false);
    m_GCode = gcode;
    m_Speed = speed;
    m_Running.store(true);
    m_Timer.m_Owner = this;
    if (!m_Link.LaunchJob(m_Ticket, m_Timer, 200)) {
        m_Running.store(false);
        return false;
    }
    return true;
}

bool MC_TagJob::LinkLost() const
{
    return !m_Link.IsConnected() || m_Link.JobHalted() || !m_Link.StreamFault().empty();
}

// Our own stop, or the link's: a Disconnect stops the job and waits for its laser-off.
bool MC_TagJob::Stopping() const { return m_Stop.load() || m_Link.JobStopRequested() || m_Report.Failed(); }

bool MC_TagJob::TakeAnswers()
{
    bool any = false;
    std::string command, reply;
    while (m_Link.Queue_GetResult(command, reply)) {
        m_Report.Reply(command, reply);
        any = true;
    }
    return any;
}

void MC_TagJob::RunBurn()
{
    m_Link.EnterJob(m_Ticket.load());
    m_Report.Reset();
    for (int waited = 0; waited < m_StartDelayMs && !Stopping(); waited += 10)
        SleepMs(10);
    if (Stopping() || LinkLost()) {
        Finish(End::NotStarted);
        return;
    }
    const std::vector<std::string> lines = SplitLines(m_GCode);
    const std::string feed = "G0F" + m_Speed;

    if (m_Link.LaserCapable() && m_Settings.GetValueInt("LaserMode") != 0)
        m_Link.SetLaserMode(true);
    m_Link.HoldMotors(true);
    m_Link.WaitIdle();
    // An earlier job may have left inches or relative moves in force.
    m_Link.SendCommand("G90 G21");
    m_Link.SendCommand("M5");
    m_Link.SendCommand("G1F" + m_Speed);
    m_Link.SendCommand(feed);
    m_Link.SendLaserPower();
    m_Link.QueueReset();

    Finish(Drain(Stream(lines, feed)));
}

bool MC_TagJob::HasRoom(const std::string &line, bool alone, int pending) const
{
    if (pending == 0)
        return true;
    return !alone && pending < kMaxPending && m_Link.BytesInFlight() + int(line.size()) + 1 <= kMaxBytes;
}

bool MC_TagJob::Stalled(XC_TimeOut &silence)
{
    if (!silence.Check(kStallMs))
        return false;
    g_Log.Printf("Tag burn: no answer for %u s, the burn ends", unsigned(kStallMs / 1000));
    m_Link.QueueDump();
    return true;
}

MC_TagJob::End MC_TagJob::Stream(const std::vector<std::string> &lines, const std::string &feed)
{
    XC_TimeOut silence(m_Tick);
    size_t index = 0;
    while (index < lines.size()) {
        if (LinkLost())
            return End::Lost;
        if (Stopping())
            return End::Stopped;
        if (TakeAnswers())
            silence.Reset();
        const int pending = m_Link.QueuePoll();
        std::string line = MC_MyGrbl::NormalizeLine(lines[index]);
        // Switching the laser on and changing the feed wait until everything before is done.
        const bool alone = (line.find('M') != std::string::npos && line.find('3') != std::string::npos) ||
                           line.find('F') != std::string::npos;
        if (line.find('F') != std::string::npos)
            line = feed;
        line = Trim(line);
        if (!HasRoom(line, alone, pending)) {
            if (Stalled(silence))
                return End::Stalled;
            SleepMs(1);
            continue;
        }
        ++index;
        if (line.empty() || (m_Link.LaserMode() && (line == "M3" || line == "M5")))
            continue;
        if (pending == 0)
            silence.Reset(); // the clock runs only while an answer is awaited
        if (!m_Link.QueueSend(line)) {
            if (LinkLost() || Stopping())
                continue;
            g_Log.Printf("Tag burn: the controller cannot take %s", line.c_str());
            m_Report.Refused(line);
            return End::Stopped;
        }
    }
    return End::Done;
}

MC_TagJob::End MC_TagJob::Drain(End end)
{
    // A stopped burn does not wait for what the controller has planned: the safe stop ends it.
    if (end == End::Lost || end == End::Stalled || end == End::Stopped)
        return end;
    XC_TimeOut silence(m_Tick);
    // The laser-off, within the same window as every other line; then every answer. Once stopped,
    // the lines still in the controller get a short wait only.
    bool off = false;
    for (;;) {
        if (LinkLost())
            return End::Lost;
        if (TakeAnswers())
            silence.Reset();
        const int pending = m_Link.QueuePoll();
        if (!off && HasRoom("M5", false, pending)) {
            if (pending == 0)
                silence.Reset();
            m_Link.QueueSend("M5");
            off = true;
            continue;
        }
        if (off && pending == 0)
            break;
        if (Stopping()) {
            return End::Stopped;
        } else if (Stalled(silence)) {
            return End::Stalled;
        }
        SleepMs(1);
    }
    TakeAnswers();
    return end;
}

void MC_TagJob::Finish(End end)
{
    switch (end) {
    case End::NotStarted:
        break;
    case End::Lost:
        // An alarm or a reset dropped the controller's buffer and locks it for a reason: anything
        // sent now would make the link unlock it. Without a port nothing can be sent at all.
        if (m_Link.IsConnected()) {
            MC_NoteHalt(m_Link, m_Report);
            m_Link.QueueReset();
        }
        break;
    case End::Stalled:
        // The controller does not answer: the laser-off goes out with only a short wait for its
        // answer, and nothing moves.
        m_Link.StopJob(m_Ticket.load());
        m_Link.SendCommand("M5");
        m_Link.QueueReset();
        break;
    case End::Stopped:
        if (!MC_StopMachine(m_Link, m_Report))
            break;
        [[fallthrough]];
    case End::Done: {
        // After a Close nothing moves and no light comes on: the port closes next.
        const bool closing = m_Link.ClosingStop();
        m_Link.SendCommand("S0");
        m_Link.SendCommand("M3");
        m_Link.SendCommand("M5");
        m_Link.HoldMotors(false);
        if (!closing)
            m_Link.SendCommand("G0 X0 Y0");
        m_Link.SetLaserMode(false);
        if (!closing)
            m_Link.RestoreWeakLaser();
        break;
    }
    }
    MC_NoteSettings(m_Link, m_Report);
    g_Log.Write("Tag burn end");
    m_Timer.Stop();
    m_Link.ReleaseJob(m_Ticket.exchange(0));
    m_Running.store(false);
    if (m_Events.jobEnd)
        m_Events.jobEnd();
}
