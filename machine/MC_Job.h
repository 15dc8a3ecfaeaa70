#pragma once
// The shape every exchange with the controller shares. A job claims the machine on the calling
// (user-interface) thread, runs on a worker of its own that holds the claim, releases the machine
// only after its laser-off is written, and then calls its end (on the worker: a page posts it to
// its own thread and never waits). A Stop (the page's, or the link's on Close) and a refused line
// end the body through Stopping(); a lost link or a halt through LinkLost(). What happened is
// told by Report().

#include "MC_JobReport.h"
#include "MC_MyGrbl.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class MC_Job {
public:
    explicit MC_Job(MC_MyGrbl& link);
    // A derived job calls Join() first in its own destructor: the body uses its members.
    virtual ~MC_Job();
    MC_Job(const MC_Job&) = delete;
    MC_Job& operator=(const MC_Job&) = delete;

    // From a launch until the end has been called.
    bool IsRunning() const { return m_Running.load(); }
    // Asks the body to end; the link's waits on the job's thread give up at once, and the
    // job still writes its laser-off.
    void RequestStop();
    void SetPause(bool on) { m_Pause.store(on); }
    bool IsPaused() const { return m_Pause.load(); }
    // What the last run has to tell the user; read after its end.
    const MC_JobReport& Report() const { return m_Report; }

protected:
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
    // Waits ms; false (at once) when stopping.
    bool Nap(int ms) const;
    // A line sent and waited for at most boundMs; an error in its answer goes into the report,
    // which stops the job. The answer, "" when none came.
    std::string SendChecked(const std::string& line, int boundMs);
    // A queued line; when the link refuses it (not because the job stops or the link is gone)
    // the line is named in the report and the job stops.
    bool QueueChecked(const std::string& line);
    // Notes why the job ended when the connection went away under it, with where it was
    // ("line 12 of 300"), for the user.
    void NoteLinkLoss(const std::string& where);

    MC_MyGrbl& m_Link;
    MC_JobReport m_Report;
    std::atomic<bool> m_Stop {false};
    std::atomic<bool> m_Pause {false};

private:
    std::mutex m_ThreadMutex;  // the launch and the join
    std::thread m_Thread;
    std::atomic<bool> m_Running {false};
    std::atomic<MC_JobTicket> m_Ticket {0};
};
