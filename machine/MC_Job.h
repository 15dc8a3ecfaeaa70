#pragma once
// The shape every exchange with the controller shares. A job claims the machine on the calling
// (user-interface) thread, runs on a worker of its own that holds the claim, releases the machine
// only after its laser-off is written, and then calls its end (on the worker: a page posts it to
// its own thread and never waits). A Stop (the page's, or the link's on Close) and a refused line
// end the body through Stopping(); a lost link or a halt through LinkLost(). What happened is
// told by Report().
//
// A body goes: its lines (SendChecked, QueueChecked, TakeAnswers), then Ending() says how it
// ended and CloseOut() does what every job does then (the safe stop, or the halt or the lost
// link noted for the user); the job's own end lines follow when CloseOut allows them.

#include "MC_JobReport.h"
#include "MC_MyGrbl.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct MC_FrameTestParams;

class MC_Job {
public:
    explicit MC_Job(MC_MyGrbl& link);
    // A derived job calls Join() first in its own destructor: the body uses its members.
    virtual ~MC_Job();
    MC_Job(const MC_Job&) = delete;
    MC_Job& operator=(const MC_Job&) = delete;

    // From a launch until the body is through; false before the machine is released and the end runs.
    bool IsRunning() const { return m_Running.load(); }
    // Asks the body to end; the link's waits on the job's thread give up at once, and the
    // job still writes its laser-off.
    void RequestStop();
    // The page's Pause (true) and Continue (false). The flag survives the end; a launch clears it.
    void SetPause(bool on) { m_Pause.store(on); }
    bool IsPaused() const { return m_Pause.load(); }
    // The pause has taken hold: the controller reported the hold (or, for a job that sends a
    // line and waits, the last answer came and nothing more is queued). Only then may a page
    // say "paused". False again once the job goes on, and at its end.
    bool IsHeld() const { return m_Held.load(); }
    // Called on the worker whenever IsHeld changes; set before the first launch.
    void SetHeldEvent(std::function<void()> event) { m_HeldEvent = std::move(event); }
    // What the last run has to tell the user; read after its end.
    const MC_JobReport& Report() const { return m_Report; }

    // Asks the user, on the user-interface thread, whether to unlock a controller locked by an
    // alarm; `answer` is called there with the choice. homing: the machine can home instead.
    using UnlockQuestion = std::function<void(bool homing, std::function<void(bool unlock)> answer)>;
    // For every job; without one (the default where there are no windows) a locked controller
    // ends the job unstarted, with the alarm in its report.
    static void SetUnlockQuestion(UnlockQuestion ask);

protected:
    // How a body ended, as every job judges it.
    enum class Outcome {
        Done,     // every line went out and the job was not stopped
        Stopped,  // the page's Stop, the link's (Close) or a refused line
        Halted,   // the controller raised an alarm or reset itself, or the stream broke
        Lost,     // the connection is gone
    };

    // Claims the machine for `kind` and runs body on the worker, then releases the machine and
    // calls end. False (nothing runs, nothing sent) while this job runs, when the machine is
    // not free, or when the thread cannot start.
    bool Launch(MC_JobKind kind, std::function<void()> body, std::function<void()> end = {});
    // Stops the body and waits for the worker; no end is lost, it only runs before this returns.
    void Join();

    // On the worker.
    // The page's Stop, the link's (Close, the window closing) or a line the controller refused.
    bool Stopping() const;
    // The connection is gone, the controller halted the job (alarm, reset) or a stream fault.
    bool LinkLost() const;
    // What the body's end was, from the link's state and the stop.
    Outcome Ending() const;
    // Waits ms; false (at once) when stopping.
    bool Nap(int ms) const;
    // A line sent and waited for at most boundMs (the link's reply bound when not given); an
    // error in its answer goes into the report, which stops the job. The answer, "" when none
    // came.
    std::string SendChecked(const std::string& line);
    std::string SendChecked(const std::string& line, int boundMs);
    // A queued line; when the link refuses it (not because the job stops or the link is gone)
    // the line is named in the report and the job stops.
    bool QueueChecked(const std::string& line);
    // The answers of queued lines that came, in order: each goes through the report, then to
    // `each` with the line it answered. True when any came.
    bool TakeAnswers(const std::function<void(const std::string& line)>& each = {});
    // What every job does once its body ended: Stopped - the safe stop and the line that lifts
    // the laser or pen; Halted - the halt noted, nothing sent, the stream's count dropped;
    // Lost - the loss noted with `where`. True when the job's own end lines may follow (Done,
    // or a stop the controller confirmed); after a Close they must not move or light anything.
    bool CloseOut(Outcome outcome, const std::string& where);
    // Notes why the job ended when the connection went away under it, with where it was
    // ("12/300": line 12 of 300), for the user.
    void NoteLinkLoss(const std::string& where);
    // The pause took hold (true) or the job goes on (false); tells the page when it changed.
    void NoteHeld(bool held);

    // Whether the next launch asks to unlock an alarm before its body (a move or a light would be
    // refused anyway); homing and putting the laser off settle or need no unlock.
    void SetAsksUnlock(bool asks) { m_AsksUnlock = asks; }

    MC_MyGrbl& m_Link;
    MC_JobReport m_Report;
    std::atomic<bool> m_Stop {false};
    std::atomic<bool> m_Pause {false};

private:
    // The frame test is a body any job runs.
    friend bool MC_RunFrameTest(MC_Job& job, const MC_FrameTestParams& p);

    // On the worker: the controller is locked by an alarm. The user is asked; true once they chose
    // to unlock and the controller took "$X". False (nothing sent) when declined or stopped, or
    // with nobody to ask (the lock is in the report then).
    bool SettleAlarm();

    std::mutex m_ThreadMutex;  // the launch and the join
    std::thread m_Thread;
    std::atomic<bool> m_Running {false};
    std::atomic<bool> m_Held {false};
    std::atomic<MC_JobTicket> m_Ticket {0};
    std::function<void()> m_HeldEvent;
    bool m_AsksUnlock = true;
};
