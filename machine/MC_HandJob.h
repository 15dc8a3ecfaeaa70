#pragma once
// The hand controls of the Print Picture page (jog, Home, the strong and the weak laser test) as
// jobs of the machine. A click claims the machine and returns at once; the lines go out on the
// job's worker, each waiting at most its bound, and the page hears the end through its own event
// loop. A line left unanswered ends the run with the safe stop and is named in Report(); the
// machine is free again afterwards.

#include "MC_Job.h"

#include <functional>
#include <string>
#include <vector>

class MC_HandJob : public MC_Job {
public:
    enum class Start {
        Running,  // the worker holds the machine; the end event follows
        Busy,     // another job holds the machine: nothing was sent
        Closed,   // no connection
    };
    // One line and how long its answer may take.
    struct Step {
        std::string line;
        int boundMs;
    };

    explicit MC_HandJob(MC_MyGrbl& link);
    ~MC_HandJob() override;

    // Called on the worker once a run has ended and the machine is free; set before the first run.
    void SetEndEvent(std::function<void()> event) { m_EndEvent = std::move(event); }

    // A relative move of one axis by `step` mm; the point reached becomes the origin. Its origin
    // line waits for the move, so its bound grows with the move's length.
    Start Jog(const std::string& axis, const std::string& step, int speed);
    Start Home();
    // The strong laser test: on at the page's power (laser mode off first), or off.
    Start LaserTest(bool on);
    // The weak light: on at the weak value (laser mode off first), or off.
    Start WeakLight(bool on);
    // Lines sent as they are, each with the plain line bound.
    Start Lines(const std::vector<std::string>& lines);

    // What the run launched last may take at most on a controller that stopped answering: its
    // lines' bounds and the safe stop after the first unanswered one.
    int BoundMs() const { return m_BoundMs; }
    // The run launched last switched a laser on and it came on.
    bool LightOn() const { return m_LightOn.load(); }

private:
    // Claims the machine and runs `body` on the worker; `steps` are the lines it may send, for the
    // bound. asksUnlock: a controller locked by an alarm is first the user's to unlock.
    Start Begin(const std::vector<Step>& steps, std::function<void()> body, bool asksUnlock = true);
    // One line within its bound; false when the run is to end (refused, unanswered, stopped, lost).
    bool Send(const Step& step);
    bool SendAll(const std::vector<Step>& steps);
    // The bound of a line that moves nothing, and of one that waits for a move of `ms`.
    int LineMs() const;
    // The laser mode off before a test (GRBL 1.1 only).
    std::vector<Step> LaserModeOff() const;

    std::function<void()> m_EndEvent;
    int m_BoundMs = 0;
    std::atomic<bool> m_LightOn {false};
};

// How long a jog of `step` mm on `axis` at `speed` mm/min may take with the controller's settings
// (its rate and acceleration of that axis): the time at full speed plus the speeding up and
// slowing down.
int MC_JogMoveMs(const MC_MyGrbl& link, const std::string& axis, const std::string& step, int speed);
