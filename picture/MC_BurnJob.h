#pragma once
// The dot-by-dot burn job and the frame test of the Print Picture page, as an engine without
// widgets. Start and Test take a snapshot of everything they need; the jobs run on workers of
// their own and report through callbacks, which run on the worker thread: the page turns them
// into queued calls on the user-interface thread and never blocks in them.

#include "MC_BurnRaster.h"
#include "Picture.h"
#include "XC_CriticalSection.h"
#include "XC_TimerBase.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "MC_JobReport.h"
#include "MC_MyGrbl.h"

class MC_BurnJob {
public:
    // What a burn needs, taken when Start is pressed.
    struct Snapshot {
        Picture picture;        // the processed picture, or the text picture for a text burn
        bool text = false;      // the page's text is not empty: burn the text picture
        double pixelSize = 0.1; // mm
        int workWidth = 100;    // mm
        int workHeight = 100;   // mm
        int offsetX = 0;        // drag offset in pixels (picture burn only)
        int offsetY = 0;
    };
    // What the frame test needs, taken when Test Size is pressed.
    struct FrameSnapshot {
        MC_BurnRaster::Frame frame; // from CalcBoundingBox, computed on the user-interface thread
        int movingSpeed = 2000;     // mm/min, the settings store's travel feed
    };
    struct Callbacks {
        // The burn reached a new position (raster pixels); also readable through BurnPosition.
        std::function<void(double x, double y)> onPosition;
        // The burn is over and the machine link is free again: the page returns to idle (Pause
        // caption, Pause and Stop off, Start and Test on when connected, preview and clock
        // timers off), in that order. `connected` is the link's state at the end.
        std::function<void(bool connected)> onJobEnd;
        // The frame test is over: Start and Test on when connected.
        std::function<void(bool connected)> onTestEnd;
    };

    explicit MC_BurnJob(MC_MyGrbl& link);
    ~MC_BurnJob();
    MC_BurnJob(const MC_BurnJob&) = delete;
    MC_BurnJob& operator=(const MC_BurnJob&) = delete;

    void SetCallbacks(Callbacks callbacks); // before the first Start or Test

    // The first line the snapshot would make that the controller could not take (a pixel size,
    // work area, dwell, frame corner or feed out of range); empty when every line can go.
    static std::string Refusal(const Snapshot& s, int burnSpeed);
    static std::string Refusal(const FrameSnapshot& s);

    // False (nothing started) while a job or frame test runs, or when Refusal finds a line.
    bool Start(Snapshot snapshot);
    bool Test(FrameSnapshot snapshot);
    // Toggles pausing; returns true when now paused. The flag survives Stop; Start clears it.
    bool Pause();
    void Stop();

    bool IsBusy() const { return m_Busy.load(); }
    bool IsPaused() const { return m_Pause.load(); }

    // Live while burning: the dwell of each following dot.
    void SetBurnSpeed(int index) { m_BurnSpeed.store(index); }
    int BurnSpeed() const { return m_BurnSpeed.load(); }

    // What the last burn has to tell the user (controller errors, a refused line); read after its end.
    const MC_JobReport& Report() const { return m_Report; }

    // The last dot reached, in raster pixels; (0, 0) when none.
    void BurnPosition(double& x, double& y) const;

    // The burning clock: the text to show for this second; counts on only while a burn runs
    // unpaused, so the page may call it from its one-second timer.
    std::string TickClock();
    int ElapsedSeconds() const { return m_Elapsed.load(); }

    // The jobs themselves, on the worker threads.
    void RunJob();
    void RunTestSize();

private:
    class MC_TimerWork : public XC_TimerBase {
    public:
        explicit MC_TimerWork(MC_BurnJob* owner) : m_Owner(owner) {}
        ~MC_TimerWork() override { Terminate(); }

    protected:
        void Run() override { m_Owner->RunJob(); }

    private:
        MC_BurnJob* m_Owner;
    };
    class MC_TimerTestSize : public XC_TimerBase {
    public:
        explicit MC_TimerTestSize(MC_BurnJob* owner) : m_Owner(owner) {}
        ~MC_TimerTestSize() override { Terminate(); }

    protected:
        void Run() override { m_Owner->RunTestSize(); }

    private:
        MC_BurnJob* m_Owner;
    };

    enum class Outcome { Finished, Stopped, LinkLost, Halted };

    // Takes this job and the machine for one run; false when either is busy.
    bool Claim(MC_JobKind kind);
    // Starts the claimed run on `worker`; gives both claims back when the thread cannot start.
    bool Launch(XC_TimerBase& worker, int intervalMs);

    Outcome BurnPicture(const Snapshot& s);
    Outcome BurnText(const Snapshot& s);
    void EndSequence(Outcome outcome, bool waitIdle);
    // Sleeps up to ms, returning early on Stop; false when stopped.
    bool Stopping() const;
    bool Nap(int ms) const;
    bool LinkUsable() const;
    bool Halted(const std::string& reply) const;
    // A line of a dot, its "error:" reply noted for the report.
    std::string SendDotLine(const std::string& command);
    // Queued; a line the link refuses stops the burn and is noted for the report.
    bool QueueDotLine(const std::string& command);
    void SetPosition(double x, double y);
    void TakeAcknowledged(double pixelSize);

    MC_MyGrbl& m_Link;
    Callbacks m_Callbacks;
    MC_JobReport m_Report;
    bool m_DotOpen = false; // the worker's: a dot's laser-on is queued without its laser-off

    std::mutex m_SnapshotMutex; // Start/Test write, the worker copies at its start
    Snapshot m_Snapshot;
    FrameSnapshot m_FrameSnapshot;

    std::atomic<MC_JobTicket> m_Ticket{0}; // the machine's claim for the run in progress
    std::atomic<bool> m_Busy{false};
    std::atomic<bool> m_Pause{false};
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_BurnSpeed{3};
    std::atomic<int> m_Elapsed{0};

    mutable XC_CriticalSection m_PositionLock;
    double m_PositionX = 0, m_PositionY = 0;

    // Last: the workers are joined before anything above goes away.
    MC_TimerTestSize m_TimerTestSize{this};
    MC_TimerWork m_TimerWork{this};
};
