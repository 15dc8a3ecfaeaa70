#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// A worker: one thread of its own that calls Run() again and again while enabled,
// pausing m_Interval milliseconds after each call, and looks every 80 ms whether it has
// been enabled again while disabled.
//
//   - Start() enables the worker and creates the thread on first use; it never waits.
//     The first Run() on a new thread begins at once.
//   - Stop() only disables it (usually called by Run() itself at the end of its job):
//     the thread stays, one pause of the interval follows, then it polls every 80 ms, so
//     a later Start() runs the job again within about 80 ms on the same thread.
//   - Terminate() disables, wakes the thread at once, waits for a Run() in progress to
//     return and joins the thread. The interval is kept; counters are cleared; a later
//     Start() creates a new thread. It refuses (returns false) on the worker's own thread.
//
// LIFETIME RULE. A running Run() uses the derived object (and usually its owner), so the
// thread must be joined before any of that is destroyed:
//   - every class derived from XC_TimerBase calls Terminate() first in its own destructor;
//   - an owner (a page holding workers as members) calls Terminate() of each of its
//     workers first in its destructor, before its own members go away.
// The base destructor also calls Terminate(), but by then the derived part is already
// gone; it is only a last guard against an unjoined thread.
class XC_TimerBase
{
public:
    XC_TimerBase();
    virtual ~XC_TimerBase();
    XC_TimerBase(const XC_TimerBase &) = delete;
    XC_TimerBase &operator=(const XC_TimerBase &) = delete;

    // False when the thread cannot be created (the worker is then left disabled).
    bool Start();
    void Stop();
    bool Terminate();

    bool IsEnabled() const { return m_Enabled.load(); }
    void SetInterval(int32_t ms) { m_Interval.store(ms); }
    uint32_t GetRunCount() const { return m_RunCount.load(); }

    // Pause after each Run() in ms; read by the thread at the start of every pass.
    std::atomic<int32_t> m_Interval{0};

protected:
    // The job; runs on the worker thread only, never twice at once.
    virtual void Run() = 0;

private:
    void ThreadLoop();

    std::atomic<bool> m_Enabled{false};
    std::atomic<uint32_t> m_RunCount{0};
    std::atomic<std::thread::id> m_WorkerId{};

    std::mutex m_Control;            // serialises Start and Terminate
    std::thread m_Thread;            // guarded by m_Control

    std::mutex m_WaitMutex;
    std::condition_variable m_Wake;
    bool m_StopRequested = false;    // guarded by m_WaitMutex
};

// A worker whose job is the call it was made with (usually a member of its owner).
class XC_TimerCall : public XC_TimerBase
{
public:
    explicit XC_TimerCall(std::function<void()> job) : m_Job(std::move(job)) {}
    ~XC_TimerCall() override { Terminate(); }

protected:
    void Run() override { m_Job(); }

private:
    std::function<void()> m_Job;
};
