/*
 * Start, Terminate and the worker thread coordinate through three things: atomics for the enabled
 * state and the worker id, m_Control around the thread object, and m_WaitMutex with m_Wake for the
 * pause, which Terminate cuts short.
 */
#include "XC_TimerBase.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace {
constexpr int32_t kPollMs = 80;
}

XC_TimerBase::XC_TimerBase() = default;

XC_TimerBase::~XC_TimerBase()
{
    if (m_Thread.joinable())
        std::fprintf(stderr, "XC_TimerBase: worker destroyed while its thread still runs; "
                             "the derived class must call Terminate() in its destructor\n");
    Terminate();
}

bool XC_TimerBase::Start()
{
    m_Enabled.store(true);
    // Run() may restart its own worker; the thread exists then.
    if (m_WorkerId.load() == std::this_thread::get_id())
        return true;
    std::lock_guard<std::mutex> control(m_Control);
    if (m_Thread.joinable())
        return true;
    {
        std::lock_guard<std::mutex> lock(m_WaitMutex);
        // A leftover stop request would make the new thread exit after its first pass.
        m_StopRequested = false;
    }
    try {
        m_Thread = std::thread(&XC_TimerBase::ThreadLoop, this);
    } catch (const std::system_error &) {
        m_Enabled.store(false);
        return false;
    }
    m_WorkerId.store(m_Thread.get_id());
    return true;
}

void XC_TimerBase::Stop()
{
    m_Enabled.store(false);
}

bool XC_TimerBase::Terminate()
{
    // Joining from the worker's own thread would wait for itself.
    if (m_WorkerId.load() == std::this_thread::get_id())
        return false;
    std::lock_guard<std::mutex> control(m_Control);
    if (!m_Thread.joinable())
        return true;
    // Catches a worker that calls Terminate before Start has stored m_WorkerId. It waits for
    // m_Control and then finds its own id here.
    if (m_Thread.get_id() == std::this_thread::get_id())
        return false;
    m_Enabled.store(false);
    {
        std::lock_guard<std::mutex> lock(m_WaitMutex);
        m_StopRequested = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
    m_WorkerId.store(std::thread::id());
    {
        std::lock_guard<std::mutex> lock(m_WaitMutex);
        m_StopRequested = false;
    }
    m_RunCount.store(0);
    return true;
}

void XC_TimerBase::ThreadLoop()
{
    for (;;) {
        // The interval is read before Run(), so a change made inside Run() applies only to the
        // following pause.
        int32_t wait = m_Interval.load();
        if (m_Enabled.load()) {
            Run();
            m_RunCount.fetch_add(1);
        } else {
            wait = kPollMs;
        }
        if (wait < 0)
            wait = 0;
        std::unique_lock<std::mutex> lock(m_WaitMutex);
        // With the predicate, wait_for returns true only when a stop was requested; a timeout or
        // spurious wake leads into the next pass.
        if (m_Wake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return m_StopRequested; }))
            return;
    }
}
