#include "MC_Job.h"

#include "XC_Log.h"

#include <chrono>

MC_Job::MC_Job(MC_MyGrbl& link) : m_Link(link) {}

MC_Job::~MC_Job()
{
    Join();
}

void MC_Job::RequestStop()
{
    m_Stop.store(true);
    m_Link.StopJob(m_Ticket.load());
}

bool MC_Job::Launch(MC_JobKind kind, std::function<void()> body, std::function<void()> end)
{
    std::lock_guard lock(m_ThreadMutex);
    bool idle = false;
    if (!m_Running.compare_exchange_strong(idle, true))
        return false;
    const MC_JobTicket ticket = m_Link.ClaimJob(kind);
    if (ticket == 0) {
        m_Running.store(false);
        return false;
    }
    // The earlier run has released the machine and called its end: it is only returning.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
        m_Thread.join();
    else if (m_Thread.joinable())
        m_Thread.detach();
    m_Ticket.store(ticket);
    m_Stop.store(false);
    m_Pause.store(false);
    m_Report.Reset();
    try {
        m_Thread = std::thread([this, body = std::move(body), end = std::move(end)] {
            m_Link.EnterJob(m_Ticket.load());
            body();
            m_Link.ReleaseJob(m_Ticket.exchange(0));
            m_Running.store(false);
            if (end)
                end();
        });
    } catch (const std::system_error& e) {
        g_Log.Printf("Job not started: %s", e.what());
        m_Link.ReleaseJob(m_Ticket.exchange(0));
        m_Running.store(false);
        return false;
    }
    return true;
}

void MC_Job::Join()
{
    std::lock_guard lock(m_ThreadMutex);
    if (!m_Thread.joinable())
        return;
    if (m_Thread.get_id() == std::this_thread::get_id()) {
        m_Thread.detach();  // the end itself let go of the job
        return;
    }
    if (m_Running.load())
        RequestStop();
    m_Thread.join();
}

bool MC_Job::Stopping() const
{
    return m_Stop.load() || m_Link.JobStopRequested() || m_Report.Failed();
}

bool MC_Job::LinkLost() const
{
    return !m_Link.IsConnected() || m_Link.JobHalted() || !m_Link.StreamFault().empty();
}

bool MC_Job::Nap(int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Stopping()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(10)));
    }
    return false;
}

std::string MC_Job::SendChecked(const std::string& line, int boundMs)
{
    std::string reply = m_Link.SendCommandWithin(line, boundMs);
    for (size_t at = reply.find("error"); at != std::string::npos; at = std::string::npos) {
        const size_t end = reply.find_first_of("\r\n", at);
        m_Report.Reply(line, reply.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return reply;
}

bool MC_Job::QueueChecked(const std::string& line)
{
    if (m_Link.QueueSend(line))
        return true;
    // Lost, stopped or halted end the job by themselves; anything else is a line the link
    // refused, and the job never goes on without it.
    if (!LinkLost() && !Stopping()) {
        m_Report.Refused(line);
        m_Stop.store(true);
    }
    return false;
}

void MC_Job::NoteLinkLoss(const std::string& where)
{
    if (m_Link.IsConnected())
        return;
    std::string reason = m_Link.Status().reason;
    m_Report.LinkLost(reason.empty() ? "the port closed" : reason, where);
}
