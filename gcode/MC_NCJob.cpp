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

MC_NCJob::MC_NCJob(MC_MyGrbl &link, MC_KernelWork &settings) : MC_Job(link), m_Settings(settings) {}

MC_NCJob::~MC_NCJob()
{
    Join();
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
    m_Testing.store(false);
    // Read by the page as soon as the job runs; the worker only reads them.
    m_Lines = std::move(lines);
    m_LineCount.store(int64_t(m_Lines->size()));
    m_Repeats.store(std::max(repeats, 1));
    SetProgress(0, 0);
    return Launch(MC_JobKind::NCJob, [this] { RunJob(); },
                  [this] {
                      if (m_Events.jobEnd)
                          m_Events.jobEnd();
                  });
}

bool MC_NCJob::StartTest(const NCExtents &extents)
{
    if (IsBusy() || !TestRefusal(extents).empty())
        return false;
    m_Testing.store(true);
    const MC_FrameTestParams params = FrameParams(extents);
    return Launch(MC_JobKind::NCFrameTest, [this, params] { MC_RunFrameTest(*this, params); },
                  [this] {
                      if (m_Events.testEnd)
                          m_Events.testEnd();
                  });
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

bool MC_NCJob::TakeLineAnswers()
{
    return TakeAnswers([this](const std::string &command) {
        {
            std::lock_guard lock(m_Lock);
            if (!m_Marks.empty()) {
                m_LinesDone = std::max(m_LinesDone, m_Marks.front());
                m_Marks.pop_front();
            }
        }
        ReadPosition(command, m_AckX, m_AckY);
    });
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

std::string MC_NCJob::Where() const
{
    const int64_t count = m_LineCount.load();
    const int64_t reached = std::min(Progress().linesDone + 1, std::max<int64_t>(count, 1));
    return std::to_string(reached) + "/" + std::to_string(count);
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

bool MC_NCJob::Queue(const std::string &line, int64_t mark)
{
    if (!QueueChecked(line))
        return false;
    std::lock_guard lock(m_Lock);
    m_Marks.push_back(mark);
    return true;
}

void MC_NCJob::RunJob()
{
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
        // After a refusal nothing more goes out before the stop.
        auto setUp = [&](const std::string &line) {
            if (!Stopping() && !LinkLost())
                SendChecked(line);
        };
        setUp("G90 G21");
        int speed = m_JobSpeed.load();
        setUp(Feed("G1", speed));
        if (m_Settings.GetMovingSpeed() < speed)
            setUp(Feed("G0", speed));
        setUp("M5");
        const std::string powerText = m_Link.LaserPowerText();
        setUp(powerText);
        followLaser("M5", true);
        followLaser(powerText, true);
        m_Link.QueueReset();
        int power = m_Link.LaserPower();
        timeout.Reset();
        if (Stopping() || LinkLost()) {
            stopped = true;
            break;
        }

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

        while (index < count) {
            // Every answer read so far is judged before the next line goes out: after a refusal
            // nothing more of the file is sent.
            pending = m_Link.QueuePoll();
            if (TakeLineAnswers())
                timeout.Reset();
            if (Stopping() || LinkLost()) {
                stopped = true;
                break;
            }
            // In laser mode the controller switches the laser off while held: the pause is a feed
            // hold, at once. Otherwise the moves it has planned run before the laser-off.
            if (IsPaused() && m_Link.LaserMode()) {
                if (!held)
                    held = m_Link.Realtime('!');
                m_Link.WaitForInput(100);
                continue;
            }
            if (held) {
                m_Link.Realtime('~');
                held = false;
            }
            if (IsPaused()) {
                if (laserOn && !offForPause) {
                    // A pause that cannot switch the laser off stops the job, whose end does.
                    if (!Queue("M5", int64_t(index)))
                        continue;
                    offForPause = true;
                }
                Nap(100);
                continue;
            }
            if (laserOn && offForPause) {
                if (!Queue(resumeWord, int64_t(index)))
                    continue;
                offForPause = false;
            }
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
        while (!stopped && (pending = m_Link.QueuePoll()) > 0 && !LinkLost() && !Stopping()) {
            if (timeout.Check(kPassEndMs)) {
                g_Log.Write("Some cmds do not get respone!");
                m_Link.QueueDump();
                break;
            }
            TakeLineAnswers();
            m_Link.WaitForInput(kAnswerWaitMs);
        }
        TakeLineAnswers(); // the answers that came in with the last poll
        stopped = stopped || Stopping() || LinkLost();
        if (!stopped)
            SetProgress(pass, int64_t(count));
        m_AckX.store(0);
        m_AckY.store(0);

        if (stopped || pass + 1 >= repeats)
            break;
        if (m_Events.passDone)
            m_Events.passDone(pass, int64_t(count));
        ++pass;
        SetProgress(pass, 0);
    }
    Finish(stopped);
}

void MC_NCJob::Finish(bool stopped)
{
    Outcome outcome = stopped ? Ending() : Outcome::Done;
    if (outcome == Outcome::Done && m_Link.IsConnected()) {
        // Every line is answered, but the controller still runs the moves it has planned (the
        // whole tail of the file, laser on): a Stop or a Close meanwhile must stop them too.
        m_Link.WaitIdle();
        outcome = Ending();
    }
    const bool endLines = CloseOut(outcome, Where());
    // After a Close nothing moves and no light comes on: the port closes next.
    const bool closing = m_Link.ClosingStop();
    if (!endLines) {
        if (m_Events.clockOff)
            m_Events.clockOff();
        g_Log.Write("Job End");
    } else {
        SendChecked("S0");
        SendChecked("M3");
        SendChecked("M5");
        m_Link.SetLaserMode(false);
        m_Link.HoldMotors(false);
        if (!closing)
            SendChecked(Feed("G0 X0 Y0", m_Settings.GetMovingSpeed()));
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
