#pragma once
// The G-code stream job and the frame test of the "NC Sender" page, without widgets: both are jobs
// of the machine (MC_Job). The page learns about progress and the ends through Events, which are
// called on the job's worker (the page posts them to the user-interface thread and never waits).

#include "MC_Job.h"
#include "NCLines.h"
#include "NCLoader.h"
#include "XC_CriticalSection.h"
#include "XC_TimeOut.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "MC_FrameTest.h"

class MC_KernelWork;

class MC_NCJob : public MC_Job {
public:
    struct Events {
        std::function<void(int pass, int64_t linesDone)> passDone; // every pass but the last
        std::function<void()> clockOff;                            // the finish has begun
        std::function<void()> jobEnd;
        std::function<void()> testEnd;
    };

    MC_NCJob(MC_MyGrbl &link, MC_KernelWork &settings);
    ~MC_NCJob() override;

    void SetEvents(Events events) { m_Events = std::move(events); }

    // The first line the job's own feeds (the job speed, the moving speed of the way back) or the
    // frame test's corners would make that the gate refuses; empty when every one can go.
    std::string Refusal() const;
    std::string TestRefusal(const NCExtents &extents) const;

    // Streams the lines `repeats` times. False while a job or frame test runs, or when Refusal
    // finds a line. Stop (RequestStop) runs the whole finish, also while paused. ownFront, ownBack:
    // lines the program put before and after the file's (the loader's header and closing move),
    // which progress does not count.
    bool Start(std::shared_ptr<const NCLines> lines, int repeats, size_t ownFront = 0, size_t ownBack = 0);
    // mm/min; a running job sends the new feed at its next turn.
    void SetJobSpeed(int speed) { m_JobSpeed.store(speed); }
    int JobSpeed() const { return m_JobSpeed.load(); }
    // Traces the extents' box with the weak laser. False while a job or frame test runs, or when
    // TestRefusal finds a line.
    bool StartTest(const NCExtents &extents);

    bool IsTesting() const { return IsRunning() && m_Testing.load(); }
    // Every line of the pass went out and the controller cannot hold (0.9, 0.8c): a Pause now
    // leaves the planned moves to run, laser and all; only Stop stops them.
    bool PauseWaitsForPlannedMoves() const { return IsRunning() && m_TailOnly.load(); }
    bool IsBusy() const { return IsRunning(); }
    // The file's own line (from 1) of the M0 the controller holds at; 0 when the job is not held
    // by one. The job is then paused (IsPaused), and Continue sends the cycle start.
    int64_t ProgramPauseLine() const { return m_ProgramPauseLine.load(); }

    struct Snapshot {
        int pass = 0;
        int64_t linesDone = 0; // of the lines the job was given
        int64_t fileDone = 0;  // of the file's own lines (LineCount)
    };
    // Pass and lines done of that pass, read together.
    Snapshot Progress() const;
    // Back to no pass and no line done, as after a new file was loaded (never while busy).
    void ClearProgress()
    {
        if (!IsBusy())
            SetProgress(0, 0);
    }
    double AckX() const { return m_AckX.load(); }
    double AckY() const { return m_AckY.load(); }
    int Repeats() const { return m_Repeats.load(); }
    // The file's own lines: the lines given without the program's before and after them.
    int64_t LineCount() const { return m_FileCount.load(); }

    // Progress bar percent: (pass * count + done) * 100 / (count * repeats); 0 without lines.
    static int Percent(int pass, int64_t done, int64_t count, int repeats);
    // Passes from the "Repeats" text: truncated, at least 1, at most 9999.
    static int RepeatsFromText(const std::string &text);
    // The clock: "m:ss", from one hour on "h:mm:ss".
    static std::string ClockText(int64_t seconds);

    // For tests: the clock of the acknowledgement time-outs, and the pause before the finish
    // waits for the machine.
    void SetTickSource(XF_TickSource tick) { m_Tick = tick; }
    void SetEndSettleMs(int ms) { m_EndSettleMs = ms; }

    // Limits of the stream: unacknowledged lines and bytes in flight.
    static constexpr int kMaxPending = 3;
    static constexpr int kMaxBytes = 90;
    // No answer for this long while lines wait: logged mid-file; at a pass end, where the
    // controller may still run its planned moves, it stops the job once neither an answer nor a
    // change of the reported position came for this long.
    static constexpr uint32_t kStallMs = 60000;
    static constexpr int kAnswerWaitMs = 10; // a wait for the controller's next answer
    static constexpr int kReportEveryMs = 100; // status queries while the job runs
    // A reported position this close (mm) to a line's path or end point is on it.
    static constexpr double kOnPathMm = 0.02;

    // What the job has to do with a line's path: where a sent line starts and ends in work
    // coordinates, as the lines before it lead there (G90/G91, G20/G21, arcs by I J or R).
    struct Path {
        bool hasStart = false, hasEnd = false, arc = false;
        double sx = 0, sy = 0, ex = 0, ey = 0;
        double cx = 0, cy = 0, r = 0; // an arc's centre and radius
        // The position is on the path (its end included).
        bool Contains(double x, double y) const;
        bool AtEnd(double x, double y) const;
    };
    struct PathTracker {
        bool knownX = false, knownY = false;
        double x = 0, y = 0;
        int motion = 1;
        bool relative = false;
        double scale = 1;
        // The path of the line, and the position it leads to.
        Path Follow(const std::string &line);
        void Set(double px, double py)
        {
            x = px;
            y = py;
            knownX = knownY = true;
        }
    };

private:
    struct Sent {
        int64_t mark = 0; // the file's lines done once this line has run
        Path path;
        bool pauses = false; // M0: the controller holds once it comes to it
    };

    // One run of the job: what its steps share.
    struct Run {
        explicit Run(XF_TickSource tick);
        // The laser as the file switches it; the word it was last switched on with, for a pause's
        // way back.
        void FollowLaser(const std::string &line);

        std::shared_ptr<const NCLines> lines;
        size_t count = 0;
        size_t closing = 0;  // the closing origin move, left to the finish (count when none)
        int repeats = 1, pass = 0;
        bool holds = false;   // the controller holds at once ("!"): 1.1
        bool reports = false; // the controller answers status queries: not the wall machine
        bool stopped = false; // Stop, a refusal, an alarm or the link lost: the finish follows
        bool laserOn = false;     // the file has the laser on
        bool offForPause = false; // the job put it off for a pause (where the controller cannot hold)
        std::string resumeWord = "M3";
        int speed = 0, power = 0; // the job speed and laser power last sent

        // The pass:
        size_t index = 0;     // the next line of the file
        std::string line;     // that line as far as it is prepared
        size_t prepared = 0;  // index of the prepared line, count when none
        int pending = 0;      // lines unanswered at the last poll
        bool holdSent = false;    // paused with a feed hold ("!")
        bool beamStopped = false; // ... and the spindle stop override (0x9E)
        double lastX = 0, lastY = 0; // the position of the last report
        int unchanged = 0;    // reports in a row that showed neither motion nor a new state
        uint64_t reportsAtStart = 0;
        std::chrono::steady_clock::time_point passStart{};
        XC_TimeOut timeout; // mid-file: the oldest unanswered line
        XC_TimeOut stall;   // pass end: neither an answer nor motion
        bool programPause = false; // held by the file's M0
    };

    void RunJob();
    // The steps of a run. SetUpPass: the modes, feeds and power every pass starts with; false once
    // stopping. RunPass: streams the pass's lines until its end or a stop. TakeReports: answers and
    // status reports; true with a new report. Pause: holds the machine. PassEnd: true once every
    // line has run. OwnLine: the job's own lines (laser back on, feed, power); true when one went
    // out or the window is full. PrepareLine: the next file line made ready to send; false when
    // this turn is over. SendLine: queues it. NextPass: false after the last pass.
    bool SetUpPass(Run &r);
    void RunPass(Run &r);
    bool TakeReports(Run &r, MC_GrblReport &report);
    void Pause(Run &r, const MC_GrblReport *report);
    // The file's M0: true while the controller holds at it and the job waits for Continue.
    bool ProgramPause(Run &r, const MC_GrblReport *report);
    bool PassEnd(Run &r);
    bool OwnLine(Run &r);
    bool PrepareLine(Run &r);
    void SendLine(Run &r);
    bool NextPass(Run &r);
    MC_FrameTestParams FrameParams(const NCExtents &e) const;
    void Finish(bool stopped);
    // Queues a line of the job; false (and the job stopping) when the link would not send it.
    // `mark`: the file's lines done once this line has run.
    bool Queue(const std::string &line, int64_t mark);
    void SetProgress(int pass, int64_t done);
    // The answers that came, in order; true when any did.
    bool TakeLineAnswers();
    void Skipped(int64_t done);
    // Asks for a status report when one is due; the answer comes with a later QueuePoll.
    void AskReport();
    // The report that came since the last call, if any.
    bool NewReport(MC_GrblReport &report);
    // Judges from a report which sent lines the machine has run: a line counts as done only
    // then. `answered`: the lines answered before the report was read.
    void Judge(const MC_GrblReport &report, size_t answered);
    // The first `run` sent lines have run: they count as done.
    void RunUpTo(size_t run);
    bool WorkPosition(const MC_GrblReport &report, double &x, double &y) const;
    // "12/300": the line the job had reached, of the file's lines.
    std::string Where() const;

    MC_KernelWork &m_Settings;
    Events m_Events;
    XF_TickSource m_Tick = XF_GetTickCount;
    int m_EndSettleMs = 1000;

    std::shared_ptr<const NCLines> m_Lines;
    std::atomic<bool> m_Testing{false};
    std::atomic<bool> m_TailOnly{false};
    std::atomic<int> m_JobSpeed{20};
    std::atomic<int> m_Repeats{1};
    std::atomic<int64_t> m_LineCount{0};
    std::atomic<int64_t> m_FileCount{0};
    std::atomic<int64_t> m_OwnFront{0};
    std::atomic<int64_t> m_ProgramPauseLine{0};
    std::atomic<double> m_AckX{0}, m_AckY{0};

    mutable XC_CriticalSection m_Lock; // pass and lines done
    int m_Pass = 0;
    int64_t m_LinesDone = 0;

    // The worker's: this pass's lines sent and not yet run, in order; how many of them (from the
    // first) are answered; the path the next line starts on; the status queries.
    std::deque<Sent> m_Sent;
    size_t m_Answered = 0;
    PathTracker m_Tracker;
    uint64_t m_ReportsSeen = 0;
    std::chrono::steady_clock::time_point m_AskedAt{};
    bool m_Asked = false;
    std::chrono::steady_clock::time_point m_ReportAt{}; // the last report came
    int m_IdleReports = 0;        // reports in a row that said Idle at the same place
    double m_IdleX = 0, m_IdleY = 0;
    bool m_IdleAt = false;        // m_IdleX/Y hold a position
    std::string m_State;          // of the last report
};
