#include "MC_NCJob.h"

#include "MC_FrameTest.h"
#include "MC_JobReport.h"
#include "MC_JobText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "NCGate.h"
#include "NCLaser.h"
#include "XC_Log.h"
#include "XF_Text.h"

#include <algorithm>
#include <cmath>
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

// The last laser word of a line: 3 or 4 on, 5 off, 0 none.
int LaserWord(const std::string &line)
{
    int laser = 0;
    for (const NCWord &word : WordsOf(line))
        if (word.letter == 'M' && word.readable) {
            const int m = word.Tenths();
            if (m == 30 || m == 40 || m == 50)
                laser = m / 10;
        }
    return laser;
}

// M0 (not M1, which GRBL passes over): the controller holds there until a cycle start.
bool ProgramPauseWord(const std::string &line)
{
    for (const NCWord &word : WordsOf(line))
        if (word.letter == 'M' && word.readable && word.Tenths() == 0)
            return true;
    return false;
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

bool MC_NCJob::Start(std::shared_ptr<const NCLines> lines, int repeats, size_t ownFront, size_t ownBack)
{
    if (IsBusy() || !lines || !Refusal().empty())
        return false;
    m_Testing.store(false);
    // Read by the page as soon as the job runs; the worker only reads them.
    m_Lines = std::move(lines);
    m_LineCount.store(int64_t(m_Lines->size()));
    const size_t own = std::min(m_Lines->size(), ownFront + ownBack);
    m_OwnFront.store(int64_t(std::min(ownFront, m_Lines->size())));
    m_ProgramPauseLine.store(0);
    m_FileCount.store(int64_t(m_Lines->size() - own));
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
    const int64_t fileDone = std::clamp<int64_t>(m_LinesDone - m_OwnFront.load(), 0, m_FileCount.load());
    return {m_Pass, m_LinesDone, fileDone};
}

void MC_NCJob::SetProgress(int pass, int64_t done)
{
    std::lock_guard lock(m_Lock);
    m_Pass = pass;
    m_LinesDone = done;
}

bool MC_NCJob::TakeLineAnswers()
{
    return TakeAnswers([this](const std::string &) { m_Answered = std::min(m_Answered + 1, m_Sent.size()); });
}

void MC_NCJob::Skipped(int64_t done)
{
    // A line never sent counts as done once the line before it has run.
    if (!m_Sent.empty()) {
        m_Sent.back().mark = std::max(m_Sent.back().mark, done);
        return;
    }
    std::lock_guard lock(m_Lock);
    m_LinesDone = std::max(m_LinesDone, done);
}

bool MC_NCJob::Path::AtEnd(double x, double y) const
{
    return hasEnd && std::hypot(x - ex, y - ey) <= kOnPathMm;
}

bool MC_NCJob::Path::Contains(double x, double y) const
{
    if (AtEnd(x, y))
        return true;
    if (!hasStart || !hasEnd)
        return false;
    if (arc)
        return std::abs(std::hypot(x - cx, y - cy) - r) <= kOnPathMm;
    const double dx = ex - sx, dy = ey - sy, length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((x - sx) * dx + (y - sy) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (sx + t * dx), y - (sy + t * dy)) <= kOnPathMm;
}

MC_NCJob::Path MC_NCJob::PathTracker::Follow(const std::string &line)
{
    Path p;
    p.hasStart = knownX && knownY;
    p.sx = x;
    p.sy = y;
    bool hasX = false, hasY = false, hasR = false, hasIJ = false;
    double wx = 0, wy = 0, wi = 0, wj = 0, wr = 0;
    for (const NCWord &w : WordsOf(line)) {
        if (!w.readable)
            continue;
        switch (w.letter) {
        case 'G': {
            const int g = w.Tenths();
            if (g == 0 || g == 10 || g == 20 || g == 30)
                motion = g / 10;
            else if (g == 900 || g == 910)
                relative = g == 910;
            else if (g == 200 || g == 210)
                scale = g == 200 ? 25.4 : 1;
            break;
        }
        case 'X': hasX = true; wx = w.value; break;
        case 'Y': hasY = true; wy = w.value; break;
        case 'I': hasIJ = true; wi = w.value; break;
        case 'J': hasIJ = true; wj = w.value; break;
        case 'R': hasR = true; wr = w.value; break;
        default: break;
        }
    }
    if (hasX) {
        x = relative ? x + wx * scale : wx * scale;
        knownX = knownX || !relative;
    }
    if (hasY) {
        y = relative ? y + wy * scale : wy * scale;
        knownY = knownY || !relative;
    }
    p.hasEnd = knownX && knownY;
    p.ex = x;
    p.ey = y;
    if ((motion == 2 || motion == 3) && (hasX || hasY || hasIJ) && p.hasStart && p.hasEnd) {
        p.arc = true;
        if (hasR) {
            const double dx = p.ex - p.sx, dy = p.ey - p.sy, chord = std::hypot(dx, dy);
            const double radius = std::abs(wr) * scale;
            const double h = std::sqrt(std::max(0.0, radius * radius - chord * chord / 4));
            // The centre lies left of the chord for a short counter-clockwise arc.
            const double side = (motion == 3 ? 1 : -1) * (wr < 0 ? -1 : 1);
            const double nx = chord > 0 ? -dy / chord : 0, ny = chord > 0 ? dx / chord : 0;
            p.cx = p.sx + dx / 2 + side * h * nx;
            p.cy = p.sy + dy / 2 + side * h * ny;
        } else {
            p.cx = p.sx + wi * scale;
            p.cy = p.sy + wj * scale;
        }
        p.r = std::hypot(p.sx - p.cx, p.sy - p.cy);
    }
    return p;
}

bool MC_NCJob::WorkPosition(const MC_GrblReport &report, double &x, double &y) const
{
    if (report.hasWPos) {
        x = report.wpos[0];
        y = report.wpos[1];
        return true;
    }
    double origin[3];
    if (!report.hasMPos || !m_Link.Origin(origin))
        return false;
    x = report.mpos[0] - origin[0];
    y = report.mpos[1] - origin[1];
    return true;
}

void MC_NCJob::AskReport()
{
    // One query at a time; one that got no answer is asked again after a second.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_AskedAt < std::chrono::milliseconds(m_Asked ? 1000 : kReportEveryMs))
        return;
    m_Asked = m_Link.Realtime('?');
    m_AskedAt = now;
}

bool MC_NCJob::NewReport(MC_GrblReport &report)
{
    const uint64_t seen = m_Link.ReportsRead();
    if (seen == m_ReportsSeen)
        return false;
    m_ReportsSeen = seen;
    m_Asked = false;
    m_ReportAt = std::chrono::steady_clock::now();
    report = m_Link.LastReport();
    return true;
}

void MC_NCJob::Judge(const MC_GrblReport &report, size_t answered)
{
    m_State = report.state;
    double x = 0, y = 0;
    const bool at = WorkPosition(report, x, y);
    const bool idle = report.state == "Idle";
    if (at) {
        m_AckX.store(x);
        m_AckY.store(y);
    }
    // Idle twice at the same place: whatever was answered before has run.
    const bool samePlace = !at ? !m_IdleAt : m_IdleAt && std::hypot(x - m_IdleX, y - m_IdleY) <= kOnPathMm;
    m_IdleReports = idle ? (m_IdleReports > 0 && samePlace ? m_IdleReports + 1 : 1) : 0;
    m_IdleAt = at;
    m_IdleX = x;
    m_IdleY = y;

    const int64_t count = m_LineCount.load();
    answered = std::min(answered, m_Sent.size());
    size_t run = 0;
    if (m_IdleReports >= 2) {
        run = answered;
    } else if (at) {
        // The machine runs its lines in file order: the first answered line whose path holds the
        // position is the one under way, done once the machine stands at its end. The file's
        // last line is done only with the controller Idle.
        for (size_t j = 0; j < answered; ++j) {
            const Sent &s = m_Sent[j];
            if (!s.path.Contains(x, y))
                continue;
            run = s.path.AtEnd(x, y) && (idle || s.mark < count) ? j + 1 : j;
            break;
        }
    }
    RunUpTo(run);
}

void MC_NCJob::RunUpTo(size_t run)
{
    run = std::min(run, m_Sent.size());
    if (run == 0)
        return;
    int64_t done = 0;
    for (size_t j = 0; j < run; ++j)
        done = std::max(done, m_Sent[j].mark);
    m_Sent.erase(m_Sent.begin(), m_Sent.begin() + long(run));
    m_Answered -= std::min(m_Answered, run);
    std::lock_guard lock(m_Lock);
    m_LinesDone = std::max(m_LinesDone, done);
}

std::string MC_NCJob::Where() const
{
    // In the file's own lines: the program's set-up lines are not lines of the file.
    const int64_t count = m_FileCount.load();
    const int64_t reached = std::min(Progress().fileDone + 1, std::max<int64_t>(count, 1));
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
    m_Sent.push_back({mark, m_Tracker.Follow(line), ProgramPauseWord(line)});
    return true;
}

MC_NCJob::Run::Run(XF_TickSource tick) : timeout(tick), stall(tick) {}

void MC_NCJob::Run::FollowLaser(const std::string &line)
{
    const int word = LaserWord(line);
    if (word == 5)
        laserOn = false;
    else if (word == 3 || word == 4) {
        laserOn = true;
        resumeWord = word == 3 ? "M3" : "M4";
    }
}

void MC_NCJob::RunJob()
{
    Run r(m_Tick);
    r.lines = m_Lines;
    r.count = r.lines->size();
    // Only the origin move that closes the file is left to the finish; one mid-file is a real move.
    r.closing = NC_ClosingLine(*r.lines);
    r.repeats = m_Repeats.load();
    if (m_Link.Machine().LaserCapable() && m_Settings.GetValueInt("LaserMode") != 0)
        m_Link.Machine().SetLaserMode(true);
    m_Link.Machine().HoldMotors(true);
    // 1.1 holds at once and can put the beam off while held; 0.9 and 0.8c keep the beam on in a
    // hold, so their pause is a queued laser-off behind the planned moves.
    r.holds = m_Link.IsGrbl1x() && !m_Link.IsWallDrawer();
    r.reports = !m_Link.IsWallDrawer();

    for (;;) {
        if (!SetUpPass(r)) {
            r.stopped = true;
            break;
        }
        RunPass(r);
        m_TailOnly.store(false);
        if (r.stopped || !NextPass(r))
            break;
    }
    Finish(r.stopped);
}

bool MC_NCJob::SetUpPass(Run &r)
{
    m_AckX.store(0);
    m_AckY.store(0);
    m_Link.WaitIdle();
    // The file's modes never carry over from an earlier job, nor from a pass to the next. After a
    // refusal nothing more goes out before the stop.
    auto setUp = [&](const std::string &line) {
        if (!Stopping() && !LinkLost())
            SendChecked(line);
    };
    setUp(kNCStartModes);
    r.speed = m_JobSpeed.load();
    setUp(Feed("G1", r.speed));
    if (m_Settings.GetMovingSpeed() < r.speed)
        setUp(Feed("G0", r.speed));
    setUp("M5");
    setUp(NC_PowerWord(m_Link.Machine().LaserPowerText()));
    r.FollowLaser("M5");
    m_Link.QueueReset();
    r.power = m_Link.Machine().LaserPower();

    // Where the pass starts: the lines' paths follow from there.
    m_Sent.clear();
    m_Answered = 0;
    m_Tracker = {};
    m_IdleReports = 0;
    m_State.clear();
    if (r.reports && m_Link.RefreshStatus()) {
        double x = 0, y = 0;
        if (WorkPosition(m_Link.LastReport(), x, y))
            m_Tracker.Set(x, y);
    }
    m_ReportsSeen = m_Link.ReportsRead();
    r.reportsAtStart = m_ReportsSeen;
    m_Asked = false;
    m_ReportAt = std::chrono::steady_clock::now();
    r.passStart = m_ReportAt;

    r.index = 0;
    r.prepared = r.count;
    r.pending = 0;
    r.holdSent = r.beamStopped = false;
    r.lastX = r.lastY = 0;
    r.unchanged = 0;
    r.timeout.Reset();
    r.stall.Reset();
    return !Stopping() && !LinkLost();
}

void MC_NCJob::RunPass(Run &r)
{
    for (;;) {
        MC_GrblReport report;
        const bool fresh = TakeReports(r, report);
        if (Stopping() || LinkLost()) {
            r.stopped = true;
            return;
        }
        if (ProgramPause(r, fresh ? &report : nullptr))
            continue;
        const bool remain = r.index < r.count;
        m_TailOnly.store(!r.holds && !remain);
        // The pause acts whenever the controller holds moves of the job, the last ones too.
        if (IsPaused() && (r.holds || remain)) {
            Pause(r, fresh ? &report : nullptr);
            continue;
        }
        if (r.holdSent) {
            r.holdSent = !m_Link.Realtime('~');
            r.beamStopped = false;
        }
        NoteHeld(false);
        if (!remain) {
            if (PassEnd(r))
                return;
            continue;
        }
        if (OwnLine(r) || !PrepareLine(r))
            continue;
        SendLine(r);
    }
}

bool MC_NCJob::TakeReports(Run &r, MC_GrblReport &report)
{
    // Every answer read so far is judged before the next line goes out: after a refusal nothing
    // more of the file is sent. A report counts only the lines answered before it.
    const size_t answeredBefore = m_Answered;
    if (r.reports)
        AskReport();
    r.pending = m_Link.QueuePoll();
    const bool fresh = NewReport(report);
    if (fresh) {
        const std::string was = m_State;
        Judge(report, answeredBefore);
        ++r.unchanged;
        if (m_State != was || m_AckX.load() != r.lastX || m_AckY.load() != r.lastY) {
            r.stall.Reset();
            r.unchanged = 0;
        }
        r.lastX = m_AckX.load();
        r.lastY = m_AckY.load();
    }
    if (TakeLineAnswers()) {
        r.timeout.Reset();
        r.stall.Reset();
        r.unchanged = 0;
        if (!r.reports)
            RunUpTo(m_Answered); // the wall machine reports nothing: its answers are all there is
    }
    return fresh;
}

void MC_NCJob::Pause(Run &r, const MC_GrblReport *report)
{
    if (r.holds) {
        if (!r.holdSent)
            r.holdSent = m_Link.Realtime('!');
        if (report && report->state == "Hold:0") {
            // Without laser mode GRBL keeps the beam on while held: the spindle stop override puts
            // it off, and "~" gives it back before the machine goes on.
            if (!m_Link.Machine().LaserMode() && !r.beamStopped)
                r.beamStopped = m_Link.Realtime('\x9E');
            NoteHeld(true);
        }
    } else {
        if (r.laserOn && !r.offForPause) {
            if (!Queue("M5", int64_t(r.index)))
                return;
            r.offForPause = true;
        }
        // Everything answered (a laser-off only once the planned moves ended) and the controller
        // Idle at one place: the machine stands.
        if (r.pending == 0 && m_IdleReports >= 2)
            NoteHeld(true);
    }
    m_Link.WaitForInput(kAnswerWaitMs);
}

bool MC_NCJob::ProgramPause(Run &r, const MC_GrblReport *report)
{
    const bool hold = report && report->state.rfind("Hold", 0) == 0;
    if (!r.programPause) {
        // Held without the user's pause, with the file's M0 the first line not yet answered (GRBL
        // answers it only at the cycle start): the file asked for the pause.
        if (!hold || IsPaused() || m_Answered >= m_Sent.size() || !m_Sent[m_Answered].pauses)
            return false;
        m_Sent[m_Answered].pauses = false; // this M0 pauses once
        r.programPause = true;
        r.beamStopped = false;
        m_ProgramPauseLine.store(std::max<int64_t>(m_Sent[m_Answered].mark - m_OwnFront.load(), 1));
        g_Log.Printf("G-code job: the file's M0 holds the machine at line %lld",
                     static_cast<long long>(m_ProgramPauseLine.load()));
        SetPause(true);
    }
    // No stall bound runs out while the file's pause holds the machine.
    r.stall.Reset();
    r.timeout.Reset();
    r.unchanged = 0;
    if (IsPaused()) {
        if (hold) {
            // Without laser mode GRBL keeps the beam on in this hold too (1.1; 0.9 has no override).
            if (r.holds && report->state == "Hold:0" && !m_Link.Machine().LaserMode() && !r.beamStopped)
                r.beamStopped = m_Link.Realtime('\x9E');
            NoteHeld(true);
        }
        m_Link.WaitForInput(kAnswerWaitMs);
        return true;
    }
    // Continue: the cycle start ends the hold and brings the spindle back first.
    if (!m_Link.Realtime('~')) {
        m_Link.WaitForInput(kAnswerWaitMs);
        return true;
    }
    r.programPause = false;
    r.beamStopped = false;
    m_ProgramPauseLine.store(0);
    NoteHeld(false);
    return false;
}

bool MC_NCJob::PassEnd(Run &r)
{
    // Every line went out, and the controller runs what it planned. The pass is done when every
    // line is answered and has run, and the controller is Idle.
    const auto quiet = std::chrono::milliseconds(m_Link.Timing().holdQuietMs);
    const auto now = std::chrono::steady_clock::now();
    if (r.pending == 0 && (m_Sent.empty() && m_State == "Idle"))
        return true;
    if (r.pending == 0 && (!r.reports || (m_ReportsSeen == r.reportsAtStart && now - r.passStart >= quiet))) {
        // A controller that reports nothing: its answers are all there is to go by.
        g_Log.Write("Pass end without a status report");
        RunUpTo(m_Sent.size());
        return true;
    }
    // Stalled: no answer and no motion for kStallMs, seen in several reports (or in none for a
    // while), so one late report does not end a job that still runs.
    if (r.stall.Check(kStallMs) && (r.unchanged >= 3 || now - m_ReportAt >= quiet)) {
        const std::vector<std::string> waiting = m_Link.QueuedCommands();
        g_Log.Printf("G-code job: no answer and no motion for %u s at the pass end", unsigned(kStallMs / 1000));
        m_Report.Unanswered(waiting.empty() ? std::string(m_State) : waiting.front());
        m_Stop.store(true);
        return false;
    }
    m_Link.WaitForInput(kAnswerWaitMs);
    return false;
}

bool MC_NCJob::OwnLine(Run &r)
{
    if (r.laserOn && r.offForPause) {
        if (!Queue(r.resumeWord, int64_t(r.index)))
            return true;
        r.offForPause = false;
    }
    if (r.pending > kMaxPending) {
        if (!r.timeout.Check(kStallMs)) {
            m_Link.WaitForInput(kAnswerWaitMs);
            return true;
        }
        g_Log.Write("Cashe line >3 stay more than 1 min");
    }
    if (const int sp = m_JobSpeed.load(); sp != r.speed) {
        r.speed = sp;
        // A bare feed keeps the file's motion mode: "G1 F" here would turn a file's G0 that is
        // still in force into burning moves the preview never drew.
        Queue("F" + std::to_string(r.speed), int64_t(r.index));
        return true;
    }
    if (const int p = m_Link.Machine().LaserPower(); p != r.power) {
        r.power = p;
        Queue(NC_PowerWord(m_Link.Machine().LaserPowerText()), int64_t(r.index));
        return true;
    }
    return false;
}

bool MC_NCJob::PrepareLine(Run &r)
{
    if (r.prepared == r.index)
        return true;
    std::string &line = r.line;
    line.assign((*r.lines)[r.index]);
    if (line.find_first_of("(;") != std::string::npos)
        line = WithoutComments(line);
    // A feed in the file gives way to the job's speed; the rest of the line still goes.
    if (NC_FindFeedWord(line) != std::string::npos) {
        if (r.pending > 0) {
            m_Link.WaitForInput(kAnswerWaitMs);
            return false;
        }
        if (!Queue(Feed("G1", r.speed), int64_t(r.index)))
            return false;
        line = NC_WithoutFeed(line);
    }
    line = NC_LaserWire(MC_NormalizeLine(line), m_Link.Machine().LaserMode());
    // A line the job leaves out still switches the laser where the file does; the load refused
    // every such line that moves.
    const NCJobUse use = NC_JobUse(WordsOf(line));
    const int laser = LaserWord(line);
    if (use.kind != NCJobUse::Sent && laser != 0 && r.index != r.closing) {
        line = "M" + std::to_string(laser);
    } else if (line.empty() || use.kind != NCJobUse::Sent || r.index == r.closing) {
        Skipped(int64_t(++r.index));
        return false;
    }
    r.prepared = r.index;
    return true;
}

void MC_NCJob::SendLine(Run &r)
{
    const int inFlight = m_Link.BytesInFlight();
    // A line longer than the window goes out alone rather than never.
    if (int(r.line.size()) + inFlight > kMaxBytes && inFlight > 0) {
        m_Link.WaitForInput(kAnswerWaitMs);
        return;
    }
    if (r.pending == 0)
        r.timeout.Reset(); // the clock runs only while an answer is awaited
    if (!Queue(r.line, int64_t(r.index) + 1))
        return;
    r.FollowLaser(r.line);
    ++r.index;
    r.stall.Reset(); // the pass end's clock starts at its last line
    r.unchanged = 0;
}

bool MC_NCJob::NextPass(Run &r)
{
    // Done means run: the whole pass only now, with the controller Idle at its end.
    SetProgress(r.pass, int64_t(r.count));
    if (r.pass + 1 >= r.repeats)
        return false;
    if (m_Events.passDone)
        m_Events.passDone(r.pass, int64_t(r.count));
    ++r.pass;
    SetProgress(r.pass, 0);
    // A pause asked at the end of a pass holds before the next one.
    while (IsPaused() && !Stopping() && !LinkLost()) {
        NoteHeld(true);
        m_Link.QueuePoll(); // a port that went is noticed while paused
        Nap(50);
    }
    NoteHeld(false);
    return true;
}

void MC_NCJob::Finish(bool stopped)
{
    m_ProgramPauseLine.store(0);
    Outcome outcome = stopped ? Ending() : Outcome::Done;
    if (outcome == Outcome::Done && m_Link.IsConnected()) {
        // Every line is answered, but the controller still runs the moves it has planned (the
        // whole tail of the file, laser on): a Stop or a Close meanwhile must stop them too.
        m_Link.WaitIdle();
        outcome = Ending();
    }
    const bool endLines = CloseOut(outcome, Where());
    // The machine ran on while it slowed down: the lines it ran count as done and are painted, from
    // where it came to stand.
    if (stopped && endLines && !m_Sent.empty() && m_Link.RefreshStatus())
        Judge(m_Link.LastReport(), m_Sent.size());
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
        m_Link.Machine().SetLaserMode(false);
        m_Link.Machine().HoldMotors(false);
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
            m_Link.Machine().RestoreWeakLaser();
            // The marker shows where the machine stands after its way home.
            double x = 0, y = 0;
            if (m_Link.RefreshStatus() && WorkPosition(m_Link.LastReport(), x, y)) {
                m_AckX.store(x);
                m_AckY.store(y);
            }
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
