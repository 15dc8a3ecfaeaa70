#include "MC_SetupWorker.h"

#include "MC_GrblText.h"
#include "MC_SetupJob.h"
#include "XC_Log.h"

#include <QMetaObject>

#include <chrono>
#include <cstdlib>

MC_SetupWorker::MC_SetupWorker(MC_MyGrbl& link, QObject* parent) : QObject(parent), m_Link(link) {}

MC_SetupWorker::~MC_SetupWorker()
{
    {
        std::lock_guard lock(m_StopMutex);
        m_Stop = true;
    }
    m_StopChanged.notify_all();
    if (!m_Thread.joinable())
        return;
    // A stale ticket is ignored by the link: the worker may have released it already.
    m_Link.StopJob(m_Ticket);
    m_Thread.join();
}

MC_SetupWorker::Start MC_SetupWorker::Launch(std::function<void()> work, std::function<void()> done)
{
    auto job = std::make_unique<MC_SetupJob>(m_Link);
    if (!job->Held())
        return job->Busy() ? Start::Busy : Start::Closed;
    // The claim passed, so an earlier worker has released the machine and is only ending.
    if (m_Thread.joinable())
        m_Thread.join();
    m_Ticket = job->Ticket();
    m_Thread = std::thread([this, job = std::move(job), work = std::move(work), done = std::move(done)]() mutable {
        job->Enter();
        work();
        job->Release();
        // Posted to this object: the event is dropped with it when the page goes first.
        QMetaObject::invokeMethod(this, [this, done = std::move(done)] { Finish(done); }, Qt::QueuedConnection);
    });
    return Start::Running;
}

void MC_SetupWorker::Finish(const std::function<void()>& done)
{
    if (m_Thread.joinable())
        m_Thread.join();
    done();
}

bool MC_SetupWorker::Pause(int ms)
{
    std::unique_lock lock(m_StopMutex);
    return !m_StopChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Stop; });
}

bool MC_SetupWorker::Stopping() const
{
    std::lock_guard lock(m_StopMutex);
    return m_Stop || m_Link.JobStopRequested();
}

MC_SettingsOutcome MC_WriteSettings(MC_MyGrbl& link, const std::vector<std::string>& lines, bool reread)
{
    MC_SettingsOutcome outcome;
    for (const std::string& line : lines) {
        const std::string reply = link.JobStopRequested() ? std::string() : link.SendSetting(line);
        if (!MC_MyGrbl::HasOkLine(reply)) {
            g_Log.Printf("Settings %s not taken: %s", line.c_str(), reply.empty() ? "no answer" : reply.c_str());
            outcome.failedLine = line;
            outcome.reply = reply;
            break;
        }
        outcome.taken.push_back(line);
    }
    const bool answered = !outcome.Failed() || !outcome.reply.empty();
    if (reread && answered && !link.JobStopRequested())
        outcome.reread = link.ReadSettings();
    return outcome;
}

namespace {

std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

} // namespace

std::string MC_RefusalReason(const std::string& reply)
{
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = reply.size();
        const std::string line = Trimmed(reply.substr(start, end - start));
        start = end + 1;
        if (line.rfind("error", 0) == 0 || line.rfind("ALARM", 0) == 0)
            return MC_DescribeReply(line);
    }
    return Trimmed(reply);
}
