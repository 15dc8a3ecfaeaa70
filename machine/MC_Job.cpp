#include "MC_Job.h"

#include "MessageBox.h"
#include "XC_Language.h"
#include "XC_Log.h"

#include <QApplication>
#include <QMetaObject>

#include <chrono>
#include <memory>

namespace {

QString Tr(const char* english)
{
    return QString::fromStdString(g_Language.Translate(english));
}

// The question in a message box of the window in front, in the user's language.
void AskInWindow(bool homing, std::function<void(bool)> answer)
{
    QMetaObject::invokeMethod(
        qApp,
        [homing, answer = std::move(answer)] {
            const QString text = Tr(homing ? MC_JobReport::kAlarmHomeText : MC_JobReport::kAlarmOriginText) + "\n\n" +
                                 Tr(MC_JobReport::kUnlockQuestionText);
            answer(ShowMessage(QApplication::activeWindow(), QMessageBox::Warning, ProgramTitle(), text,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes);
        },
        Qt::QueuedConnection);
}

std::mutex g_QuestionMutex;
bool g_QuestionSet = false;
MC_Job::UnlockQuestion g_Question;

MC_Job::UnlockQuestion Question()
{
    std::lock_guard lock(g_QuestionMutex);
    if (g_QuestionSet)
        return g_Question;
    // Only a program with windows can ask.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return AskInWindow;
    return {};
}

bool MovesMachine(MC_JobKind kind)
{
    return kind != MC_JobKind::None && kind != MC_JobKind::Settings && kind != MC_JobKind::Firmware;
}

}  // namespace

MC_Job::MC_Job(MC_MyGrbl& link) : m_Link(link) {}

void MC_Job::SetUnlockQuestion(UnlockQuestion ask)
{
    std::lock_guard lock(g_QuestionMutex);
    g_Question = std::move(ask);
    g_QuestionSet = true;
}

bool MC_Job::SettleAlarm()
{
    const bool homing = m_Link.Machine().IsHomingEnabled();
    const UnlockQuestion ask = Question();
    if (!ask) {
        m_Report.Locked(homing);
        return false;
    }
    auto answer = std::make_shared<std::atomic<int>>(-1);
    ask(homing, [answer](bool unlock) { answer->store(unlock ? 1 : 0); });
    while (answer->load() < 0 && Nap(20)) {
    }
    if (answer->load() != 1 || Stopping() || LinkLost())
        return false;  // the user's choice: nothing to tell
    g_Log.Printf("Job: the user unlocks the alarm");
    if (m_Link.Unlock())
        return true;
    m_Report.Locked(homing);
    return false;
}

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
    bool idle = false;
    if (!m_Running.compare_exchange_strong(idle, true))
        return false;
    const MC_JobTicket ticket = m_Link.ClaimJob(kind);
    if (ticket == 0) {
        m_Running.store(false);
        return false;
    }
    std::thread earlier;
    {
        std::lock_guard lock(m_ThreadMutex);
        earlier = std::move(m_Thread);
    }
    // The earlier run has released the machine and called its end: it is only returning.
    if (earlier.joinable() && earlier.get_id() != std::this_thread::get_id())
        earlier.join();
    else if (earlier.joinable())
        earlier.detach();
    m_Ticket.store(ticket);
    m_Stop.store(false);
    m_Pause.store(false);
    m_Held.store(false);
    m_Report.Reset();
    std::lock_guard lock(m_ThreadMutex);
    try {
        const bool asks = std::exchange(m_AsksUnlock, true) && MovesMachine(kind);
        m_Thread = std::thread([this, asks, body = std::move(body), end = std::move(end)] {
            m_Link.EnterJob(m_Ticket.load());
            // The banner of an earlier reset of the link's own came late, and the origin it
            // cleared could not be set again.
            if (m_Link.TakeOriginLost())
                m_Report.OriginLost();
            // An alarm is settled before anything moves, by the user. A line refused for the lock
            // (the alarm came to light only then) moved nothing: the job starts again once unlocked.
            for (int round = 0; round < 2; ++round) {
                if (asks && m_Link.AlarmLocked() && !SettleAlarm())
                    break;
                body();
                if (round > 0 || !asks || !m_Report.LockedOnly() || !m_Link.IsConnected() || m_Stop.load())
                    break;
                m_Report.Reset();
            }
            NoteHeld(false);
            // Not running before the machine is free: whoever sees it free may start this job again.
            m_Running.store(false);
            m_Link.ReleaseJob(m_Ticket.exchange(0));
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
    std::thread worker;
    {
        std::lock_guard lock(m_ThreadMutex);
        worker = std::move(m_Thread);
    }
    if (!worker.joinable())
        return;
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();  // the end itself let go of the job
        return;
    }
    if (m_Running.load())
        RequestStop();
    worker.join();
}

bool MC_Job::Stopping() const
{
    return m_Stop.load() || m_Link.JobStopRequested() || m_Report.Failed();
}

bool MC_Job::LinkLost() const
{
    return !m_Link.IsConnected() || m_Link.JobHalted() || !m_Link.StreamFault().empty();
}

MC_Job::Outcome MC_Job::Ending() const
{
    if (!m_Link.IsConnected())
        return Outcome::Lost;
    if (m_Link.JobHalted() || !m_Link.StreamFault().empty())
        return Outcome::Halted;
    return Stopping() ? Outcome::Stopped : Outcome::Done;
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

std::string MC_Job::SendChecked(const std::string& line)
{
    return SendChecked(line, m_Link.Timing().replyBoundMs);
}

std::string MC_Job::SendChecked(const std::string& line, int boundMs)
{
    std::string reply = m_Link.SendCommandWithin(line, boundMs);
    if (const size_t at = reply.find("error"); at != std::string::npos) {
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

bool MC_Job::TakeAnswers(const std::function<void(const std::string& line)>& each)
{
    bool any = false;
    std::string line, reply;
    while (m_Link.Queue_GetResult(line, reply)) {
        m_Report.Reply(line, reply);
        if (each)
            each(line);
        any = true;
    }
    return any;
}

bool MC_Job::CloseOut(Outcome outcome, const std::string& where)
{
    switch (outcome) {
    case Outcome::Lost:
        NoteLinkLoss(where);
        return false;
    case Outcome::Halted:
        // An alarm or a reset dropped what the controller had planned and locks it for a
        // reason: anything sent now would make the link unlock it.
        if (m_Link.IsConnected()) {
            MC_NoteHalt(m_Link, m_Report);
            m_Link.QueueReset();
        }
        return false;
    case Outcome::Stopped:
        // Locked by an alarm, the controller took no move: nothing to stop, and nothing may follow.
        if (m_Report.LockedOnly()) {
            m_Link.QueueReset();
            return false;
        }
        // What was acknowledged is still planned: the controller stops it, then the laser is lifted.
        return MC_StopMachine(m_Link, m_Report);
    case Outcome::Done:
        break;
    }
    return m_Link.IsConnected();
}

void MC_Job::NoteLinkLoss(const std::string& where)
{
    if (m_Link.IsConnected())
        return;
    std::string reason = m_Link.Status().reason;
    m_Report.LinkLost(reason.empty() ? "the port closed" : reason, where);
}

void MC_Job::NoteHeld(bool held)
{
    if (m_Held.exchange(held) != held && m_HeldEvent)
        m_HeldEvent();
}
