#include "MC_SetupWorker.h"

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

// GRBL 1.1 numbers its errors; these are the firmware's own meanings, shown in its words as 0.9
// shows its texts.
const char* ErrorMeaning(int code)
{
    static const char* const meanings[] = {
        nullptr,
        "expected command letter",            // 1
        "bad number format",                  // 2
        "invalid statement",                  // 3
        "negative value",                     // 4
        "homing not enabled",                 // 5
        "step pulse under 3 usec",            // 6
        "settings read failed, defaults restored",  // 7
        "needs the machine idle",             // 8
        "locked out by an alarm or jog",      // 9
        "soft limits need homing",            // 10
        "line too long",                      // 11
        "step rate too high",                 // 12
        "safety door open",                   // 13
        "line too long to store",             // 14
        "jog beyond the travel",              // 15
        "invalid jog command",                // 16
        "laser mode needs PWM",               // 17
        nullptr,                              // 18 unused
        nullptr,                              // 19 unused
        "unsupported command",                // 20
        "modal group violation",              // 21
        "feed rate not set",                  // 22
        "value must be a whole number",       // 23
        "axis command conflict",              // 24
        "word repeated",                      // 25
        "no axis words",                      // 26
        "invalid line number",                // 27
        "value word missing",                 // 28
        "unsupported coordinate system",      // 29
        "G53 needs G0 or G1",                 // 30
        "axis words not used",                // 31
        "no axis words in the plane",         // 32
        "invalid target",                     // 33
        "arc radius error",                   // 34
        "no offsets in the plane",            // 35
        "unused words",                       // 36
        "tool offset on the wrong axis",      // 37
        "tool number too high",               // 38
    };
    constexpr int count = sizeof(meanings) / sizeof(meanings[0]);
    return code > 0 && code < count ? meanings[code] : nullptr;
}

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
        if (line.rfind("error:", 0) == 0) {
            const std::string number = line.substr(6);
            const bool numbered =
                !number.empty() && number.size() <= 3 && number.find_first_not_of("0123456789") == std::string::npos;
            const char* meaning = numbered ? ErrorMeaning(std::atoi(number.c_str())) : nullptr;
            return meaning ? line + " (" + meaning + ")" : line;
        }
        if (line.rfind("error", 0) == 0 || line.rfind("ALARM", 0) == 0)
            return line;
    }
    return Trimmed(reply);
}
