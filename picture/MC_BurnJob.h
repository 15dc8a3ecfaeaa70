#pragma once
// The dot-by-dot burn job and the frame test of the Print Picture page, as an engine without
// widgets: a job of the machine (MC_Job) that runs either the burn or the frame test. Start and
// Test take a snapshot of everything they need; the events run on the job's worker: the page
// turns them into queued calls on the user-interface thread and never blocks in them.

#include "MC_BurnRaster.h"
#include "MC_Job.h"
#include "Picture.h"
#include "XC_CriticalSection.h"

#include <atomic>
#include <functional>
#include <string>

class MC_BurnJob : public MC_Job {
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
    struct Events {
        // The burn reached a new position (raster pixels); also readable through BurnPosition.
        std::function<void(double x, double y)> position;
        // The burn is over and the machine is free again.
        std::function<void()> jobEnd;
        // The frame test is over and the machine is free again.
        std::function<void()> testEnd;
    };

    explicit MC_BurnJob(MC_MyGrbl& link);
    ~MC_BurnJob() override;

    void SetEvents(Events events) { m_Events = std::move(events); } // before the first Start or Test

    // The first line the snapshot would make that the controller could not take (a pixel size,
    // work area, dwell, frame corner or feed out of range); empty when every line can go.
    static std::string Refusal(const Snapshot& s, int burnSpeed);
    static std::string Refusal(const FrameSnapshot& s);

    // False (nothing started) while a burn or frame test runs, or when Refusal finds a line.
    // Stop, pause and the end are the job's (RequestStop, SetPause, IsHeld, IsRunning).
    bool Start(Snapshot snapshot);
    bool Test(FrameSnapshot snapshot);

    // Live while burning: the dwell of each following dot.
    void SetBurnSpeed(int index) { m_BurnSpeed.store(index); }

    // The last dot reached, in raster pixels; (0, 0) when none.
    void BurnPosition(double& x, double& y) const;

    // The burning clock: the text to show for this second; counts on only while a burn runs and
    // the machine is not held, so the page may call it from its one-second timer.
    std::string TickClock();

private:
    void RunBurn(const Snapshot& s);
    Outcome BurnPicture(const Snapshot& s);
    Outcome BurnText(const Snapshot& s);
    // The picture burn while paused: holds the machine and notes when the controller says so.
    void HoldPicture(bool& holdSent);
    // After the body: the shared close, then the burn's own end lines. `where` is the row the
    // burn had reached, for a lost connection.
    void EndSequence(Outcome outcome, bool waitIdle, const std::string& where);
    bool Halted(const std::string& reply) const;
    void SetPosition(double x, double y);
    void TakeAcknowledged(double pixelSize);

    Events m_Events;
    bool m_DotOpen = false; // the worker's: a dot's laser-on is queued without its laser-off
    std::atomic<int> m_BurnSpeed{3};
    std::atomic<int> m_Elapsed{0};

    mutable XC_CriticalSection m_PositionLock;
    double m_PositionX = 0, m_PositionY = 0;
};
