/*
 * Launches a set-up page's exchange as a settings job whose completion is posted back to the page
 * object. Also writes settings lines one by one with an optional re-read, and turns a controller
 * reply into a refusal reason. Begin counts the runs in flight, so Running() holds until done
 * runs.
 */
#include "MC_SetupWorker.h"

#include "MC_GrblText.h"
#include "XC_Log.h"

#include <QMetaObject>

#include <cstdlib>

MC_SetupWorker::MC_SetupWorker(MC_MyGrbl& link, QObject* parent) : QObject(parent), MC_Job(link) {}

MC_SetupWorker::~MC_SetupWorker()
{
    Join();
}

MC_SetupWorker::Start MC_SetupWorker::Begin(std::function<void()> work, std::function<void()> done)
{
    // Posted to this object: the outcome is dropped with it when the page goes first.
    const bool started = Launch(MC_JobKind::Settings, std::move(work), [this, done = std::move(done)] {
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                // Decrementing before done() lets done see Running() false and start another run
                // from there.
                --m_Outstanding;
                done();
            },
            Qt::QueuedConnection);
    });
    if (!started)
        return m_Link.Status().job != MC_JobKind::None ? Start::Busy : Start::Closed;
    ++m_Outstanding;
    return Start::Running;
}

MC_SettingsOutcome MC_WriteSettings(MC_MyGrbl& link, const std::vector<std::string>& lines, bool reread)
{
    MC_SettingsOutcome outcome;
    for (const std::string& line : lines) {
        // Once a stop is asked for, nothing more is sent: the empty reply counts as no answer and
        // ends the loop.
        const std::string reply = link.JobStopRequested() ? std::string() : link.SendSetting(line);
        if (!MC_HasOkLine(reply)) {
            g_Log.Printf("Settings %s not taken: %s", line.c_str(), reply.empty() ? "no answer" : reply.c_str());
            outcome.failedLine = line;
            outcome.reply = reply;
            break;
        }
        outcome.taken.push_back(line);
    }
    // Answered means every line was taken, or the refusal came with a reply; an empty line list
    // counts as answered.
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
