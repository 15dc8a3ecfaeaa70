#include "MC_TagJob.h"

#include "NCGate.h"
#include "NCLaser.h"

#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "XC_Log.h"
#include "XF_Text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace {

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

MC_TagJob::MC_TagJob(MC_MyGrbl &link, MC_KernelWork &settings) : MC_Job(link), m_Settings(settings) {}

MC_TagJob::~MC_TagJob()
{
    Join();
}

bool MC_TagJob::Start(const std::string &gcode, const std::string &speed)
{
    // The burn sends nothing unless every line it would send passes the gate, whoever made them, as
    // the controller connected reads them.
    const NCFirmware firmware = NC_FirmwareOf(m_Link.Version());
    if (NC_GateText(gcode, firmware).kind != NCLineFault::None ||
        NC_GateText("G1F" + speed + "\nG0F" + speed, firmware).kind != NCLineFault::None)
        return false;
    return Launch(MC_JobKind::TagBurn, [this, gcode, speed] { RunBurn(gcode, speed); },
                  [this] {
                      if (m_Events.jobEnd)
                          m_Events.jobEnd();
                  });
}

bool MC_TagJob::TakeLineAnswers()
{
    return TakeAnswers([this](const std::string &) {
        if (!m_Marks.empty()) {
            m_Answered = m_Marks.front();
            m_Marks.pop_front();
        }
    });
}

void MC_TagJob::RunBurn(const std::string &gcode, const std::string &speed)
{
    m_Marks.clear();
    m_Answered = 0;
    if (!Nap(m_StartDelayMs) || LinkLost()) {
        Finish(End::NotStarted, 0);
        return;
    }
    const std::vector<std::string> lines = SplitLines(gcode);
    const std::string feed = "G0F" + speed;

    if (m_Link.Machine().LaserCapable() && m_Settings.GetValueInt("LaserMode") != 0)
        m_Link.Machine().SetLaserMode(true);
    m_Link.Machine().HoldMotors(true);
    m_Link.WaitIdle();
    // An earlier job may have left inches or relative moves in force.
    SendChecked(kNCStartModes);
    SendChecked("M5");
    SendChecked("G1F" + speed);
    SendChecked(feed);
    // The power alone: the laser goes on where the tag's lines switch it on.
    m_Link.SendCommand(NC_PowerWord(m_Link.Machine().LaserPowerText()), true);
    m_Link.QueueReset();

    Finish(Drain(Stream(lines, feed), lines.size()), lines.size());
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
    const std::vector<std::string> waiting = m_Link.QueuedCommands();
    m_Report.Unanswered(waiting.empty() ? std::string() : waiting.front());
    m_Link.QueueDump();
    return true;
}

MC_TagJob::End MC_TagJob::Stream(const std::vector<std::string> &lines, const std::string &feed)
{
    XC_TimeOut silence(m_Tick);
    size_t index = 0;
    while (index < lines.size()) {
        if (LinkLost() || Stopping())
            return End::Broken;
        if (TakeLineAnswers())
            silence.Reset();
        const int pending = m_Link.QueuePoll();
        std::string line = NC_LaserWire(MC_NormalizeLine(lines[index]), m_Link.Machine().LaserMode());
        // Switching the laser on and changing the feed wait until everything before is done.
        const bool alone = (line.find('M') != std::string::npos && line.find_first_of("34") != std::string::npos) ||
                           line.find('F') != std::string::npos;
        if (line.find('F') != std::string::npos)
            line = feed;
        line = Trim(line);
        if (!HasRoom(line, alone, pending)) {
            if (Stalled(silence))
                return End::Stalled;
            m_Link.WaitForInput(10); // until the next answer comes, or briefly
            continue;
        }
        ++index;
        if (line.empty())
            continue;
        if (pending == 0)
            silence.Reset(); // the clock runs only while an answer is awaited
        // A line the link refuses is named in the report and stops the burn.
        if (QueueChecked(line))
            m_Marks.push_back(index);
    }
    return End::Done;
}

MC_TagJob::End MC_TagJob::Drain(End end, size_t count)
{
    // A stopped burn does not wait for what the controller has planned: the safe stop ends it.
    if (end != End::Done)
        return end;
    XC_TimeOut silence(m_Tick);
    // The laser-off, within the same window as every other line; then every answer. Once stopped,
    // the lines still in the controller get a short wait only.
    bool off = false;
    for (;;) {
        if (LinkLost())
            return End::Broken;
        if (TakeLineAnswers())
            silence.Reset();
        const int pending = m_Link.QueuePoll();
        if (!off && HasRoom("M5", false, pending)) {
            if (pending == 0)
                silence.Reset();
            if (QueueChecked("M5"))
                m_Marks.push_back(count);
            off = true;
            continue;
        }
        if (off && pending == 0)
            break;
        if (Stopping())
            return End::Broken;
        if (Stalled(silence))
            return End::Stalled;
        m_Link.WaitForInput(10);
    }
    TakeLineAnswers();
    return end;
}

void MC_TagJob::Finish(End end, size_t count)
{
    switch (end) {
    case End::NotStarted:
        break;
    case End::Stalled:
        // The controller does not answer: the laser-off goes out with only a short wait for its
        // answer, and nothing moves.
        RequestStop();
        SendChecked("M5");
        m_Link.QueueReset();
        break;
    case End::Broken:
    case End::Done: {
        // The line the burn had reached, of the file's lines: the first one sent and not answered
        // (answers that came before a loss count).
        TakeLineAnswers();
        const size_t reached = m_Marks.empty() ? std::min(m_Answered + 1, std::max<size_t>(count, 1)) : m_Marks.front();
        const std::string where = std::to_string(reached) + "/" + std::to_string(count);
        if (!CloseOut(end == End::Done ? Outcome::Done : Ending(), where))
            break;
        // After a Close nothing moves and no light comes on: the port closes next.
        const bool closing = m_Link.ClosingStop();
        SendChecked("S0");
        SendChecked("M3");
        SendChecked("M5");
        m_Link.Machine().HoldMotors(false);
        if (!closing)
            SendChecked("G0 X0 Y0");
        m_Link.Machine().SetLaserMode(false);
        if (!closing)
            m_Link.Machine().RestoreWeakLaser();
        break;
    }
    }
    MC_NoteSettings(m_Link, m_Report);
    g_Log.Write("Tag burn end");
}
