#include "MC_NCJob.h"

#include "MC_FrameTest.h"
#include "MC_JobReport.h"
#include "MC_JobText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "NCGate.h"
#include "XC_Log.h"
#include "XF_Text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Feed(const char *word, int speed) { return std::string(word) + " F" + std::to_string(speed); }

// The words of a line as GRBL reads them; the buffers live as long as the job's thread.
const std::vector<NCWord> &WordsOf(std::string_view line)
{
    thread_local NCCode code;
    thread_local std::vector<NCWord> words;
    code.Read(line);
    NC_Words(line, code, words);
    return words;
}

// The X and Y words of an acknowledged command, where it has them.
void ReadPosition(const std::string &command, std::atomic<double> &x, std::atomic<double> &y)
{
    for (const NCWord &w : WordsOf(command))
        if (w.readable && (w.letter == 'X' || w.letter == 'Y'))
            (w.letter == 'X' ? x : y).store(w.value);
}

struct Words {
    bool hasG = false, hasX = false, hasY = false;
    long g = 0;
    float x = 0, y = 0;
    int laser = 0; // last laser word: 3 or 4 on, 5 off, 0 none
};

// Scans a line: the last G number, X and Y in single precision, and the last M3, M4 or M5 word.
Words Scan(const std::string &line)
{
    Words w;
    for (const NCWord &word : WordsOf(line)) {
        if (word.letter == 'G') {
            w.hasG = true;
            w.g = long(word.value);
        } else if (word.letter == 'X' || word.letter == 'Y') {
            (word.letter == 'X' ? w.x : w.y) = static_cast<float>(word.value);
            (word.letter == 'X' ? w.hasX : w.hasY) = true;
        } else if (word.letter == 'M' && word.readable) {
            const int m = word.Tenths();
            if (m == 30 || m == 40 || m == 50)
                w.laser = m / 10;
        }
    }
    return w;
}

// GRBL drops comments anyway; sent, they would only fill its receive buffer.
std::string WithoutComments(const std::string &line)
{
    std::string out;
    bool inComment = false;
    for (const char c : line) {
        if (inComment) {
            inComment = c != ')';
            continue;
        }
        if (c == ';')
            break;
        if (c == '(')
            inComment = true;
        else
            out += c;
    }
    return out;
}

} // namespace

void MC_NCJob::MC_Timer::Run()
{
    if (m_Owner)
        m_Owner->RunJob();
}

void MC_NCJob::MC_TimerTestSize::Run()
{
    if (m_Owner)
        m_Owner->RunTestSize();
}

MC_NCJob::MC_NCJob(MC_MyGrbl &link, MC_KernelWork &settings) : m_Link(link), m_Settings(settings) {}

MC_NCJob::~MC_NCJob()
{
    m_Stop.store(true);
    m_Timer.Terminate();
    m_TimerTestSize.Terminate();
}

void MC_NCJob::RequestStop()
{
    m_Stop.store(true);
    m_Link.StopJob(m_Ticket.load());
}

std::string MC_NCJob::Refusal() const
{
    for (std::string line : {Feed("G1", m_JobSpeed.load()), Feed("G0 X0 Y0", m_Settings.GetMovingSpeed())}) {
        const std::string made = line;
        NCLineFault fault;
        if (NC_GateLine(line, fault) != NCVerdict::Passed)
            return made;
    }
    return {};
}

std::string MC_NCJob::TestRefusal(const NCExtents &extents) const { return MC_FrameTestRefusal(FrameParams(extents)); }

bool MC_NCJob::Start(std::shared_ptr<const NCLines> lines, int repeats)
{
    if (IsBusy() || !lines || !Refusal().empty())
        return false;
    const MC_JobTicket ticket = m_Link.ClaimJob(MC_JobKind::NCJob);
    if (ticket == 0)
        return false;
    m_Ticket.store(ticket);
    m_Lines = std::move(lines);
    m_LineCount.store(int64_t(m_Lines->size()));
    m_Repeats.store(std::max(repeats, 1));
    SetProgress(0, 0);
    m_Stop.store(false);
    m_Pause.store(false);
    m_Running.store(true);
    m_Timer.m_Owner = this;
    if (!m_Link.LaunchJob(m_Ticket, m_Timer, 80)) {
        m_Running.store(false);
        return false;
    }
    return true;
}

bool MC_NCJob::StartTest(const NCExtents &extents)
{
    if (IsBusy() || !TestRefusal(extents).empty())
        return false;
    const MC_JobTicket ticket = m_Link.ClaimJob(MC_JobKind::NCFrameTest);
    if (ticket == 0)
        return false;
    m_Ticket.store(ticket);
    m_Stop.store(false);
    m_TestExtents = extents;
    m_Testing.store(true);
    m_TimerTestSize.m_Owner = this;
    if (!m_Link.LaunchJob(m_Ticket, m_TimerTestSize, 10)) {
        m_Testing.store(false);
        return false;
    }
    return true;
}

MC_NCJob::Snapshot MC_NCJob::Progress() const
{
    std::lock_guard lock(m_Lock);
    return {m_Pass, m_LinesDone};
}

void MC_NCJob::SetProgress(int pass, int64_t done)
{
    std::lock_guard lock(m_Lock);
    m_Pass = pass;
    m_LinesDone = done;
}

void MC_NCJob::Acknowledged()
{
    std::lock_guard lock(m_Lock);
    if (m_Marks.empty())
        return;
    m_LinesDone = std::max(m_LinesDone, m_Marks.front());
    m_Marks.pop_front();
}

void MC_NCJob::Skipped(int64_t done)
{
    // A line never sent counts as done once the line before it is answered.
    std::lock_guard lock(m_Lock);
    if (m_Marks.empty())
        m_LinesDone = std::max(m_LinesDone, done);
    else
        m_Marks.back() = std::max(m_Marks.back(), done);
}

int MC_NCJob::Percent(int pass, int64_t done, int64_t count, int repeats)
{
    if (count <= 0 || repeats <= 0)
        return 0;
    return int(std::clamp<int64_t>((int64_t(pass) * count + done) * 100 / (count * repeats), 0, 100));
}

int MC_NCJob::RepeatsFromText(const std::string &text)
{
    const double v = XF_ToFloat(text, 0.0);
    return int(std::clamp(v, 1.0, 9999.0));
}

std::string MC_NCJob::ClockText(int64_t s) { return MC_ClockText(s); }

bool MC_NCJob::LinkLost() const
{
    return !m_Link.IsConnected() || m_Link.JobHalted() || !m_Link.StreamFault().empty();
}

// The page's Stop or the link's (Close, the window closing).
bool MC_NCJob::Stopping() const { return m_Stop.load() || m_Link.JobStopRequested() || m_Report.Failed(); }

bool MC_NCJob::Queue(const std::string &line, int64_t mark)
{
    if (m_Link.QueueSend(line)) {
        std::lock_guard lock(m_Lock);
        m_Marks.push_back(mark);
        return true;
    }
    // Lost, stopped or halted end the job by themselves; anything else is a line the link refused,
    // and the job never goes on without it.
    if (!LinkLost() && !Stopping()) {
        m_Report.Refused(line);
        m_Stop.store(true);
    }
    return false;
}

void MC_NCJob::RunJob()
{
    m_Link.EnterJob(m_Ticket.load());
    m_Report.Reset();
    const std::shared_ptr<const NCLines> lines = m_Lines;
    const size_t count = lines->size();
    // Only the origin move that closes the file is left to the finish; one mid-file is a real move.
    size_t closing = count;
    for (size_t i = count; i-- > 0;)
        if ((*lines)[i].find_first_not_of(" \t") != std::string_view::npos) {
            closing = i;
            break;
        }

    bool laserOn = false, offForPause = false;
    std::string resumeWord = "M3"; // the laser word the job last switched on with
    auto followLaser = [&](const std::string &line, bool sent) {
        const int word = Scan(line).laser;
        if (word == 5)
            laserOn = false;
        else if (word == 3 || word == 4) {
            laserOn = true;
            if (sent)
                resumeWord = word == 3 ? "M3" : "M4";
        }
    };

    if (m_Link.LaserCapable() && m_Settings.GetValueInt("LaserMode") != 0)
        m_Link.SetLaserMode(true);
    m_Link.HoldMotors(true);
    XC_TimeOut timeout(m_Tick);
    int pass = 0;
    const int repeats = m_Repeats.load();
    bool stopped = false;

    for (;;) {
        m_AckX.store(0);
        m_AckY.store(0);
        m_Link.WaitIdle();
        // The file's modes never carry over from an earlier job, nor from a pass to the next.
        m_Link.SendCommand("G90 G21");
        int speed = m_JobSpeed.load();
        m_Link.SendCommand(Feed("G1", speed));
        if (m_Settings.GetMovingSpeed() < speed)
            m_Link.SendCommand(Feed("G0", speed));
        m_Link.SendCommand("M5");
        m_Link.SendLaserPower();
        followLaser("M5", true);
        followLaser(m_Link.LaserPowerText(), true);
        m_Link.QueueReset();
        int power = m_Link.LaserPower();
        timeout.Reset();

        size_t index = 0;
        std::string line;          // the line at `index` as far as it is prepared
        size_t prepared = count;   // index of the prepared line, count when none
        int pending = 0;
        bool held = false;         // paused with a feed hold ("!")
        {
            std::lock_guard lock(m_Lock);
            m_Marks.clear();
        }
        auto skip = [&] { Skipped(int64_t(++index)); };
        auto answers = [&] {
            std::string command, reply;
            while (m_Link.Queue_GetResult(command, reply)) {
                m_Report.Reply(command, reply);
                Acknowledged();
                ReadPosition(command, m_AckX, m_AckY);
                timeout.Reset();
            }
        };

        while (index < count) {
            answers();
            if (Stopping() || LinkLost() || m_Report.Failed()) {
                stopped = true;
                break;
            }
            // In laser mode the controller switches the laser off while held: the pause is a feed
            // hold, at once. Otherwise the moves it has planned run before the laser-off.
            if (m_Pause.load() && m_Link.LaserMode()) {
                if (!held)
                    held = m_Link.Realtime('!');
                m_Link.QueuePoll();
                m_Link.WaitForInput(100);
                continue;
            }
            if (held) {
                m_Link.Realtime('~');
                held = false;
            }
            if (m_Pause.load()) {
                if (laserOn && !offForPause) {
                    // A pause that cannot switch the laser off stops the job, whose end does.
                    if (!Queue("M5", int64_t(index)))
                        continue;
                    offForPause = true;
                }
                SleepMs(100);
                continue;
            }
            if (laserOn && offForPause) {
                if (!Queue(resumeWord, int64_t(index)))
                    continue;
                offForPause = false;
            }
            pending = m_Link.QueuePoll();
            if (pending > kMaxPending) {
                if (!timeout.Check(kStallMs)) {
                    m_Link.WaitForInput(kAnswerWaitMs);
                    continue;
                }
                g_Log.Write("Cashe line >3 stay more than 1 min");
            }
            if (const int s = m_JobSpeed.load(); s != speed) {
                speed = s;
                Queue(Feed("G1", speed), int64_t(index));
                continue;
            }
            if (const int p = m_Link.LaserPower(); p != power) {
                power = p;
                const std::string text = m_Link.LaserPowerText();
                if (Queue(text, int64_t(index)))
                    followLaser(text, true);
                continue;
            }

            if (prepared != index) {
                line.assign((*lines)[index]);
                if (XF_WildcardMatch(line, "(*")) {
                    skip();
                    continue;
                }
                if (line.find_first_of("(;") != std::string::npos)
                    line = WithoutComments(line);
                // A feed in the file gives way to the job's speed; the rest of the line still goes.
                if (NC_FindFeedWord(line) != std::string::npos) {
                    if (pending > 0) {
                        m_Link.WaitForInput(kAnswerWaitMs);
                        continue;
                    }
                    if (!Queue(Feed("G1", speed), int64_t(index)))
                        continue;
                    line = NC_WithoutFeed(line);
                }
                line = MC_MyGrbl::NormalizeLine(line);
                const Words w = Scan(line);
                if (line.empty() || (w.hasG && w.g > 3) ||
                    (index == closing && w.hasG && w.hasX && w.hasY && w.g == 0 && w.x == 0 && w.y == 0)) {
                    skip();
                    continue;
                }
                prepared = index;
            }
            const int inFlight = m_Link.BytesInFlight();
            // A line longer than the window goes out alone rather than never.
            if (int(line.size()) + inFlight > kMaxBytes && inFlight > 0) {
                m_Link.WaitForInput(kAnswerWaitMs);
                continue;
            }
            const bool bare = line == "M3" || line == "M5";
            const bool bareSkip = bare && m_Link.LaserMode();
            followLaser(line, !bareSkip);
            if (bareSkip) {
                skip();
                continue;
            }
            if (!Queue(line, int64_t(index) + 1))
                continue;
            ++index;
        }

        // Pass end: the last acknowledgements. A stopped job does not wait: the safe stop empties
        // the controller.
        timeout.Reset();
        while (!stopped && (pending = m_Link.QueuePoll()) > 0 && !LinkLost() && !m_Report.Failed() && !Stopping()) {
            if (timeout.Check(kPassEndMs)) {
                g_Log.Write("Some cmds do not get respone!");
                m_Link.QueueDump();
                break;
            }
            answers();
            m_Link.WaitForInput(kAnswerWaitMs);
        }
        answers();  // the answers that came in with the last poll
        stopped = stopped || Stopping() || m_Report.Failed();
        if (!stopped)
            SetProgress(pass, int64_t(count));
        m_AckX.store(0);
        m_AckY.store(0);

        if (!stopped) {
            if (pass + 1 >= repeats)
                break;
            if (m_Events.passDone)
                m_Events.passDone(pass, int64_t(count));
            ++pass;
            SetProgress(pass, 0);
        }
        if (stopped || Stopping() || LinkLost())
            break;
    }
    Finish(stopped || Stopping() || m_Report.Failed());
}

void MC_NCJob::Finish(bool stopped)
{
    bool endLines = m_Link.IsConnected();
    if (endLines && !stopped && !m_Link.JobHalted() && m_Link.StreamFault().empty()) {
        // Every line is answered, but the controller still runs the moves it has planned (the
        // whole tail of the file, laser on): a Stop or a Close meanwhile must stop them too.
        m_Link.WaitIdle();
        stopped = Stopping();
    }
    if (endLines && (m_Link.JobHalted() || !m_Link.StreamFault().empty())) {
        // An alarm or a reset: the controller dropped its buffer and is locked for a reason. Any
        // command now would be refused and the link would unlock it with "$X" to get through, so
        // nothing is sent and nothing moves; only the stream's count is cleared.
        MC_NoteHalt(m_Link, m_Report);
        m_Link.QueueReset();
        endLines = false;
    } else if (endLines && stopped) {
        // Stopped as the controller sees it before anything else goes out.
        endLines = MC_StopMachine(m_Link, m_Report);
    }
    // After a Close nothing moves and no light comes on: the port closes next.
    const bool closing = m_Link.ClosingStop();
    if (!endLines) {
        if (m_Events.clockOff)
            m_Events.clockOff();
        g_Log.Write("Job End");
    } else {
        m_Link.SendCommand("S0");
        m_Link.SendCommand("M3");
        m_Link.SendCommand("M5");
        m_Link.SetLaserMode(false);
        m_Link.HoldMotors(false);
        if (!closing)
            m_Link.SendCommand(Feed("G0 X0 Y0", m_Settings.GetMovingSpeed()));
        if (m_Events.clockOff)
            m_Events.clockOff();
        // The way home starts before the wait for it; a Stop does not wait for the machine.
        for (int slept = 0; slept < m_EndSettleMs && m_Link.IsConnected() && !Stopping(); slept += 10)
            SleepMs(std::min(10, m_EndSettleMs - slept));
        g_Log.Write("Job End");
        if (!closing) {
            m_Link.WaitIdle();
            m_Link.RestoreWeakLaser();
        }
    }
    MC_NoteSettings(m_Link, m_Report);
    m_Timer.Stop();
    m_Link.ReleaseJob(m_Ticket.exchange(0));
    m_Running.store(false);
    if (m_Events.jobEnd)
        m_Events.jobEnd();
}

MC_FrameTestParams MC_NCJob::FrameParams(const NCExtents &e) const
{
    MC_FrameTestParams p;
    p.minX = e.minX;
    p.minY = e.minY;
    p.maxX = e.maxX;
    p.maxY = e.maxY;
    p.feed = std::max(m_Settings.GetMovingSpeed(), 200);
    p.homeFirst = true;
    p.zeroCommand = "G92 x0 y0";
    p.lightBeforeFirstMove = false;
    p.offBeforeReturn = true;
    return p;
}

void MC_NCJob::RunTestSize()
{
    m_Link.EnterJob(m_Ticket.load());
    MC_RunFrameTest(m_Link, FrameParams(m_TestExtents), m_Stop, m_Report);
    m_TimerTestSize.Stop();
    m_Link.ReleaseJob(m_Ticket.exchange(0));
    m_Testing.store(false);
    if (m_Events.testEnd)
        m_Events.testEnd();
}
