#include "MC_MyGrbl.h"

#include "MC_GrblLines.h"
#include "MC_HandControls.h"
#include "MC_KernelWork.h"
#include "XC_DebugTrace.h"
#include "XC_Log.h"
#include "XC_TimeOut.h"
#include "XF_Text.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

MC_MyGrbl g_MyGrbl;

namespace {

using namespace grbl_lines;

// A wait reads in short steps, so a Disconnect from another thread or a Stop is let in soon.
constexpr int kWaitStepMs = 50;
// After a Stop each wait of the job still gives the controller this long to answer, so the
// laser-off lines that follow are acknowledged by a live controller and cut short by a dead one.
constexpr auto kStopGrace = std::chrono::milliseconds(50);

// The answer to a command is complete: an acknowledgement, an alarm or a reset banner.
bool AnswerEnds(const std::string& text)
{
    return AnyLine(text, [](const std::string& l) {
        return IsAck(l) || StartsWith(l, "ALARM:") || l.find("Grbl") != std::string::npos;
    });
}

// How much a failed attempt's reason tells the user, of the reasons of several rates.
int Telling(MC_OpenFault fault)
{
    switch (fault) {
    case MC_OpenFault::None: return 0;
    case MC_OpenFault::NotGrbl: return 2;
    case MC_OpenFault::PortLost: return 3;
    default: return 1;
    }
}

bool IsLockReply(const std::string& text)
{
    return AnyLine(text, [](const std::string& l) {
        return l == "error:9" || StartsWith(l, "error: Alarm lock");
    });
}


}  // namespace

void MC_MyGrbl::Sleep(int ms) const
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool MC_MyGrbl::Admit(const char* what)
{
    if (!MayExchange()) {
        g_Log.Printf("MyGrbl %s refused: a job holds the machine", what);
        return false;
    }
    if (m_JobHalted && m_Holder.load() != MC_JobKind::None) {
        // The controller raised an alarm or reset under the job: it is locked for a reason,
        // and any line now (an unlock, a laser-on) could burn or move in the wrong place.
        g_Log.Printf("MyGrbl %s refused: the controller stopped the job", what);
        return false;
    }
    if (!m_Streaming || m_QueueOwner.load() == std::this_thread::get_id())
        return true;
    // A job that has ended leaves its answered lines behind for nobody to take: only lines still
    // waiting for their answer keep the wire busy. A job busy inside the link holds the lock.
    std::unique_lock lock(m_Lock, std::try_to_lock);
    if (lock.owns_lock() && PollLocked() <= 0)
        return true;
    g_Log.Printf("MyGrbl %s refused while a job streams", what);
    return false;
}

bool MC_MyGrbl::MayExchange() const
{
    return m_Holder.load() == MC_JobKind::None || m_JobThread.load() == std::this_thread::get_id();
}

bool MC_MyGrbl::WaitCut(Clock::time_point& stopAt) const
{
    if (m_Closing)
        return true;
    if (!m_JobStop || m_JobThread.load() != std::this_thread::get_id())
        return false;
    const auto now = Clock::now();
    if (stopAt == Clock::time_point {}) {
        stopAt = now;
        return false;
    }
    return now - stopAt >= kStopGrace;
}

// ---------------------------------------------------------------- state and ownership

MC_LinkStatus MC_MyGrbl::Status() const
{
    MC_LinkStatus status;
    std::lock_guard lock(m_StatusMutex);
    status.state = m_State;
    status.reason = m_LostReason;
    status.job = m_Holder.load();
    return status;
}

void MC_MyGrbl::Announce()
{
    // Posted, never called here: the change may come from a worker, and the listeners may
    // call back into the link.
    if (!QCoreApplication::instance())
        return;
    MC_LinkNotifier* notifier = &m_Notifier;
    QMetaObject::invokeMethod(notifier, [notifier] { emit notifier->Changed(); }, Qt::QueuedConnection);
}

void MC_MyGrbl::SetState(MC_LinkState state, const std::string& reason)
{
    {
        std::lock_guard lock(m_StatusMutex);
        if (m_State == state && m_LostReason == reason)
            return;
        m_State = state;
        m_LostReason = reason;
    }
    Announce();
}

void MC_MyGrbl::PortLost()
{
    std::string reason = m_Port.LostReason();
    if (reason.empty())
        reason = "the port closed";
    m_Port.Close();
    m_Connected = false;
    g_Log.Printf("MyGrbl link lost: %s", reason.c_str());
    SetState(MC_LinkState::Lost, reason);
}

MC_JobTicket MC_MyGrbl::ClaimJob(MC_JobKind kind)
{
    const bool needsLink = kind != MC_JobKind::Firmware;
    if (kind == MC_JobKind::None || (needsLink && !m_Connected) || m_Holder.load() != MC_JobKind::None)
        return 0;
    // A page's Action in progress ends first: a job never starts between its lines.
    std::lock_guard lock(m_Lock);
    MC_JobTicket ticket = 0;
    {
        std::lock_guard status(m_StatusMutex);
        if (m_Holder.load() != MC_JobKind::None || (needsLink && m_State != MC_LinkState::Connected))
            return 0;
        ticket = ++m_LastTicket;
        m_JobStop = false;
        m_JobHalted = false;
        m_JobSent = false;
        m_ResetAsked = false;
        m_ClosingStop = false;
        m_JobFeed = 0;
        m_JobRapid = false;
        m_JobThread = std::thread::id {};
        m_Ticket = ticket;
        m_Holder = kind;
    }
    Announce();
    return ticket;
}

void MC_MyGrbl::EnterJob(MC_JobTicket ticket)
{
    bool entered = false;
    {
        std::lock_guard status(m_StatusMutex);
        entered = ticket != 0 && m_Ticket.load() == ticket;
        if (entered)
            m_JobThread = std::this_thread::get_id();
        std::lock_guard report(m_ReportMutex);
        m_HaltLine.clear();
        m_RefusedSetting.clear();
    }
    // A stop resets the controller, which clears the origin: what it was must be known first.
    const MC_JobKind kind = m_Holder.load();
    if (entered && kind != MC_JobKind::Firmware && m_Connected && !m_Closing) {
        std::lock_guard lock(m_Lock);
        if (m_Port.BytesWaiting() > 0) {
            const std::string stale = DropOwnReset(m_Port.ReadLines(0));
            NoteReports(stale);
        }
        SettleOwnResetLocked();
        // Whether the controller is locked by an alarm decides whether the job may move at all.
        if (kind != MC_JobKind::Settings && CheckStateLocked())
            LearnOriginLocked();
    }
}

void MC_MyGrbl::ReleaseJob(MC_JobTicket ticket)
{
    {
        std::lock_guard status(m_StatusMutex);
        if (ticket == 0 || m_Ticket.load() != ticket)
            return;
        m_Holder = MC_JobKind::None;
        m_JobThread = std::thread::id {};
        m_Ticket = 0;
        m_JobStop = false;
        m_JobHalted = false;
    }
    m_Released.notify_all();
    Announce();
}

bool MC_MyGrbl::ConnectCancelled() const
{
    return m_CancelConnect.load() || m_Closing.load();
}

void MC_MyGrbl::CancelConnect()
{
    m_CancelConnect = true;
}

void MC_MyGrbl::StopJob(MC_JobTicket ticket)
{
    std::lock_guard status(m_StatusMutex);
    if (ticket != 0 && m_Ticket.load() == ticket)
        m_JobStop = true;
}

MC_MyGrbl::Action::Action(MC_MyGrbl& link, const char* what) : m_Lock(link.m_Lock, std::defer_lock)
{
    if (!link.m_Connected || link.m_Closing || !link.Admit(what))
        return;
    m_Lock.lock();
    // A job may have claimed the machine while this thread waited for the lock.
    if (!link.m_Connected || !link.Admit(what)) {
        m_Lock.unlock();
        return;
    }
    m_Admitted = true;
}

// ---------------------------------------------------------------- connection

bool MC_MyGrbl::Open(const std::string& portName, int baud)
{
    if (!MayExchange())
        return false;
    m_CancelConnect = false;
    SetState(MC_LinkState::Connecting);
    const bool open = OpenOnce(portName, baud);
    SetState(open ? MC_LinkState::Connected : MC_LinkState::Disconnected);
    return open;
}

bool MC_MyGrbl::OpenOnce(const std::string& portName, int baud)
{
    std::lock_guard lock(m_Lock);
    m_WallDrawer = false;
    // What an earlier connection left outstanding is never acknowledged now, and would
    // have every other thread's exchange refused as if a job still streamed.
    ClearQueue();
    m_OwnResets = 0;
    m_OwnBannerLate = false;
    if (!m_Port.Open(portName, baud)) {
        m_OpenFault = MC_OpenFault::PortRefused;
        return false;
    }
    // Every wait here is short steps, so closing the window or the port ends an attempt at once.
    auto readUntilBanner = [this](std::string& text, int ms) {
        for (Deadline end(ms); !AnyLine(text, IsBanner) && m_Port.IsOpen() && !end.Passed() && !ConnectCancelled();)
            text += m_Port.ReadLines(std::min(end.Left(), kWaitStepMs));
    };
    // A board that resets when its port opens (an Arduino's DTR) sends its start-up banner by itself
    // once its bootloader and start-up are over. Nothing is sent before: a reset sent into the
    // bootloader is lost, and one that comes late restarts the controller after it answered.
    // What waits already was sent before the open.
    std::string heard = m_Port.BytesWaiting() > 0 ? m_Port.ReadLines(0) : std::string();
    std::string banner;
    readUntilBanner(banner, m_Timing.openSettleMs);
    if (!AnyLine(banner, IsBanner) && m_Port.IsOpen() && !ConnectCancelled()) {
        // A board that kept running is reset; what it said before is not its answer.
        heard += std::exchange(banner, std::string());
        if (m_Port.WriteLine("\x18")) {
            // A banner may come in pieces (an early line end, then the rest): keep reading.
            readUntilBanner(banner, std::max(m_Timing.bannerMs, m_Timing.readMs));
            // A board still starting sends its own banner and then the reset's: the last one counts,
            // or the second would be taken for a reset in the middle of the set-up.
            if (AnyLine(banner, IsBanner))
                for (std::string more; m_Port.IsOpen() && !ConnectCancelled();) {
                    more = m_Port.ReadLines(m_Timing.bannerQuietMs);
                    if (more.empty())
                        break;
                    banner += more;
                }
        }
    }
    // The last banner's lines: earlier ones were the start-up's.
    if (const size_t last = banner.rfind("Grbl"); last != std::string::npos && banner.find("Grbl") != last)
        banner.erase(0, banner.rfind('\n', last) == std::string::npos ? 0 : banner.rfind('\n', last) + 1);

    size_t grbl = banner.find("Grbl");
    if (grbl != std::string::npos) {
        // GRBL 0.9 says "['$H'|'$X' to unlock]", 1.1 "[MSG:'$H'|'$X' to unlock]".
        if (banner.find("'$H'|'$X' to unlock") != std::string::npos)
            SendCommand("$X", true);
        m_AlarmLocked = false;
        {
            std::lock_guard report(m_ReportMutex);
            m_OriginKnown = false;
            m_Origin[0] = m_Origin[1] = m_Origin[2] = 0;
            m_G92Known = false;
            m_CoordSystem = 540;
        }
        size_t end = banner.find(' ', grbl);
        if (end != std::string::npos)
            end = banner.find(' ', end + 1);
        std::string version = banner.substr(grbl, end == std::string::npos ? std::string::npos : end - grbl);
        version = version.substr(0, version.find('\n'));
        if (version.size() > 64)
            version.resize(64);
        {
            std::lock_guard data(m_DataMutex);
            m_Version = version;
        }
        m_Grbl1x = XF_WildcardMatch(version, "Grbl 1.*");
        m_Connected = m_Port.IsOpen();
        m_OpenFault = m_Connected ? MC_OpenFault::None : MC_OpenFault::PortLost;
        return m_Connected;
    }
    if (banner.find("Norvask Wall ") != std::string::npos) {
        m_WallDrawer = true;
        {
            std::lock_guard data(m_DataMutex);
            m_Version = "Wall Drawer";
        }
        m_Grbl1x = false;
        m_Connected = true;
        m_OpenFault = MC_OpenFault::None;
        return true;
    }
    heard += banner;
    g_Log.Printf("Open ... %s %d", portName.c_str(), baud);
    g_Log.Write(heard.c_str(), static_cast<int>(heard.size()));
    const bool lost = !m_Port.IsOpen();
    m_Port.Close();
    const bool quiet = heard.find_first_not_of(" \t\r\n") == std::string::npos;
    m_OpenFault = ConnectCancelled() ? MC_OpenFault::Cancelled
                  : lost             ? MC_OpenFault::PortLost
                  : quiet            ? MC_OpenFault::Silent
                                     : MC_OpenFault::NotGrbl;
    return false;
}

std::string MC_MyGrbl::OpenWithFallBack(const std::string& portName, const std::string& baudText,
                                        const std::string& autoText, const std::function<void()>& setUp)
{
    std::vector<int> rates;
    if (baudText != autoText && std::atoi(baudText.c_str()) > 0)
        rates.push_back(std::atoi(baudText.c_str()));
    for (int rate : {115200, 57600, 9600})
        if (std::find(rates.begin(), rates.end(), rate) == rates.end())
            rates.push_back(rate);
    m_OpenFault = MC_OpenFault::None;
    if (!MayExchange())
        return {};
    m_CancelConnect = false;
    SetState(MC_LinkState::Connecting);
    // The reason told is the most telling of the rates': a port that went, then an answer that was
    // not GRBL's, then silence.
    MC_OpenFault worst = MC_OpenFault::None;
    for (int rate : rates) {
        if (ConnectCancelled())
            break;
        if (OpenOnce(portName, rate)) {
            if (setUp)
                setUp();
            if (!m_Connected || ConnectCancelled()) {
                if (!m_Connected)
                    m_OpenFault = ConnectCancelled() ? MC_OpenFault::Cancelled : MC_OpenFault::PortLost;
                SetState(m_Connected ? MC_LinkState::Connected : MC_LinkState::Disconnected);
                return m_Connected ? std::to_string(rate) : std::string();
            }
            SetState(MC_LinkState::Connected);
            return std::to_string(rate);
        }
        if (Telling(m_OpenFault) > Telling(worst))
            worst = m_OpenFault;
    }
    m_OpenFault = ConnectCancelled() ? MC_OpenFault::Cancelled : worst;
    SetState(MC_LinkState::Disconnected);
    return {};
}

std::string MC_MyGrbl::SendCommand(const std::string& command, bool wait)
{
    return SendChecked(command, wait, m_Timing.replyBoundMs);
}

std::string MC_MyGrbl::SendCommandWithin(const std::string& command, int boundMs)
{
    return SendChecked(command, true, boundMs);
}

std::string MC_MyGrbl::SendSetting(const std::string& command)
{
    return SendChecked(command, true, m_Timing.settingBoundMs);
}

std::string MC_MyGrbl::SendChecked(const std::string& command, bool wait, int boundMs)
{
    if (m_Closing)
        return {}; // the connection is closing: let Disconnect have the lock
    if (!Admit(command.c_str()))
        return {};
    std::lock_guard lock(m_Lock);
    if (!m_Port.IsOpen()) {
        if (m_Connected)
            PortLost();
        return {};
    }
    if (!Admit(command.c_str()))
        return {};
    // Stale output never counts as this command's answer (an alarm in it still stops a job).
    if (m_Port.BytesWaiting() > 0) {
        const std::string stale = DropOwnReset(m_Port.ReadLines(m_Timing.readMs));
        NoteHalt(stale);
        NoteReports(stale);
        if (!Admit(command.c_str()))
            return {};
    }
    SettleOwnResetLocked();
    // GRBL refuses settings while it moves or holds (error:8): wait until it is at rest.
    if (MC_NeedsIdle(command) && !AwaitIdleLocked(boundMs == m_Timing.replyBoundMs ? m_Timing.idleBoundMs : boundMs, command)) {
        std::lock_guard report(m_ReportMutex);
        m_RefusedSetting = command + ": the machine did not come to rest";
        return {};
    }
    std::string reply = Exchange(command, wait, boundMs);
    if (MC_NeedsIdle(command) && command != "$$" && !MC_HasOkLine(reply))
        NoteRefusal(command, reply);
    if ((command == "$X" || command == "$H") && MC_HasOkLine(reply))
        m_AlarmLocked = false;
    // A job's own "$32=" line changes what the power lines look like, as SetLaserMode does.
    if ((command == "$32=0" || command == "$32=1") && MC_HasOkLine(reply))
        m_Machine.m_LaserMode = command.back() == '1';
    // The lock is the user's to lift: the machine lost its position, and only the user knows
    // whether to home it or to check the origin first.
    if (IsLockReply(reply)) {
        g_Log.Printf("MyGrbl %s: the controller is locked by an alarm", command.c_str());
        m_AlarmLocked = true;
    }
    return reply;
}

std::string MC_MyGrbl::SendAndRecv(const std::string& command, bool wait)
{
    return Exchange(command, wait, m_Timing.replyBoundMs);
}

std::string MC_MyGrbl::Exchange(const std::string& command, bool wait, int boundMs)
{
    if (m_Closing)
        return {}; // the connection is closing: let Disconnect have the lock
    if (!Admit(command.c_str()))
        return {};
    std::lock_guard lock(m_Lock);
    if (!Admit(command.c_str()))
        return {};
    if (!m_Port.WriteLine(command)) {
        if (!m_Port.IsOpen() && m_Connected)
            PortLost();
        return {};
    }
    NoteLineSent(command);
    if (StartsWith(command, "$RST") || StartsWith(command, "\x18"))
        m_ResetAsked = true;
    if (command == "$$")
        return ReadDump(boundMs);

    std::string text;
    XC_TimeOut warn;
    Deadline bound(boundMs);
    Clock::time_point stopAt {};
    WaitCut(stopAt);  // a Stop asked before the wait gives it only the grace
    for (;;) {
        // The banner of the link's own earlier reset is no answer to this line.
        text += DropOwnReset(m_Port.ReadLines(wait ? std::min(m_Timing.readMs, kWaitStepMs) : m_Timing.readMs));
        if (!m_Port.IsOpen()) {
            if (m_Connected)
                PortLost();
            break;
        }
        if (!wait || AnswerEnds(text) || WaitCut(stopAt))
            break;
        if (warn.Check(static_cast<uint32_t>(m_Timing.logEveryMs))) {
            g_Log.Printf("MyGrbl SendAndRecv Timeout 60s");
            g_Log.Write(text.c_str(), static_cast<int>(text.size()));
        }
        if (bound.Passed()) {
            g_Log.Printf("MyGrbl SendAndRecv no answer to %s", command.c_str());
            break;
        }
    }

    NoteHalt(text);
    NoteReports(text);
    NoteLineAnswered(command);
    return text;
}

void MC_MyGrbl::NoteHalt(const std::string& text)
{
    if (text.find("'$X' to unlock") != std::string::npos)
        m_AlarmLocked = true;
    if (m_Holder.load() == MC_JobKind::None || m_JobHalted)
        return;
    AnyLine(text, [&](const std::string& line) {
        if (line.find("'$X' to unlock") != std::string::npos)
            m_AlarmLocked = true;
        if (!StartsWith(line, "ALARM:") && !IsBanner(line))
            return false;
        // Output from before the job's first line tells how the controller is (an alarm locks
        // it, which the job settles with the user first), not that it stopped the job.
        if (!m_JobSent) {
            if (StartsWith(line, "ALARM"))
                m_AlarmLocked = true;
            return false;
        }
        if (!StartsWith(line, "ALARM:") && m_ResetAsked.exchange(false))
            return false;  // the banner of a reset the job asked for itself
        m_JobHalted = true;
        if (StartsWith(line, "ALARM"))
            m_AlarmLocked = true;
        {
            std::lock_guard report(m_ReportMutex);
            m_HaltLine = line;
        }
        g_Log.Printf("MyGrbl the controller stopped the job: %s", line.c_str());
        return true;
    });
}

std::string MC_MyGrbl::ReadDump(int boundMs)
{
    Sleep(m_Timing.dumpSettleMs);
    std::string text;
    XC_TimeOut warn;
    Deadline bound(boundMs);
    Clock::time_point stopAt {};
    WaitCut(stopAt);  // a Stop asked before the wait gives it only the grace
    for (;;) {
        text += DropOwnReset(m_Port.ReadLine(std::min(m_Timing.readMs, kWaitStepMs)));
        if (!m_Port.IsOpen()) {
            if (m_Connected)
                PortLost();
            break;
        }
        // "error:8" (busy) ends it as well as the final "ok".
        if (AnswerEnds(text) || WaitCut(stopAt))
            break;
        if (warn.Check(static_cast<uint32_t>(m_Timing.logEveryMs)))
            g_Log.Printf("MyGrbl SendAndRecv Timeout 60s");
        if (bound.Passed()) {
            g_Log.Printf("MyGrbl $$ no complete answer");
            break;
        }
    }
    g_Log.Write(text.c_str(), static_cast<int>(text.size()));
    return text;
}

bool MC_MyGrbl::WaitIdle()
{
    if (!Admit("WaitIdle"))
        return false;
    XC_TimeOut warn;
    Deadline bound(m_Timing.idleBoundMs);
    for (;;) {
        if (m_Closing || (m_JobHalted && m_Holder.load() != MC_JobKind::None))
            return false;
        {
            std::lock_guard lock(m_Lock);
            if (!m_Connected || !m_Port.IsOpen()) {
                if (m_Connected)
                    PortLost();
                return false;
            }
        }
        std::string reply = SendCommand("?", true);
        if (reply.find("Idle") != std::string::npos)
            return true;
        bool stuck = AnyLine(reply, [](const std::string& l) {
            return StartsWith(l, "error:") || StartsWith(l, "ALARM:") || StartsWith(l, "<Alarm");
        });
        if (stuck) {
            g_Log.Printf("MyGrbl Wait ends: %s", reply.c_str());
            return false;
        }
        if (warn.Check(static_cast<uint32_t>(m_Timing.logEveryMs))) {
            g_Log.Printf("MyGrbl Wait Timeout 60s");
            g_Log.Write(reply.c_str(), static_cast<int>(reply.size()));
        }
        if (bound.Passed()) {
            g_Log.Printf("MyGrbl Wait gave up");
            return false;
        }
        if (m_JobStop && m_JobThread.load() == std::this_thread::get_id())
            return false;  // the job was stopped: it does not wait for the machine
        // Between queries in short naps, so a Stop or a Disconnect is heard at once.
        for (Deadline nap(m_Timing.idlePollMs); !nap.Passed() && !m_Closing && !m_JobStop;)
            Sleep(std::min(nap.Left(), kWaitStepMs));
    }
}

void MC_MyGrbl::Disconnect()
{
    // A job first stops and writes its laser-off: the port closes only after it lets go.
    if (m_Holder.load() != MC_JobKind::None && m_JobThread.load() != std::this_thread::get_id()) {
        m_ClosingStop = true;
        StopJob(m_Ticket.load());
        std::unique_lock status(m_StatusMutex);
        if (!m_Released.wait_for(status, std::chrono::milliseconds(m_Timing.jobEndBoundMs),
                                 [this] { return m_Holder.load() == MC_JobKind::None; }))
            g_Log.Printf("MyGrbl Disconnect: the job did not end in time");
    }
    // A connect attempt or a wait on another thread holds the lock; this asks it to let go.
    m_CancelConnect = true;
    m_Closing = true;
    {
        std::lock_guard lock(m_Lock);
        m_Port.Close();
        m_Connected = false;
        m_Closing = false;
    }
    SetState(MC_LinkState::Disconnected);
}

// ---------------------------------------------------------------- streaming queue


int MC_MyGrbl::UnackedBytes() const
{
    // Acknowledged commands still waiting for Queue_GetResult no longer take controller room.
    size_t acked = std::min(m_RetQueue.size(), m_CmdQueue.size());
    int bytes = 0;
    for (size_t i = acked; i < m_CmdQueue.size(); ++i)
        bytes += static_cast<int>(m_CmdQueue[i].size()) + 1;
    return bytes;
}

bool MC_MyGrbl::QueueSend(const std::string& command)
{
    if (m_Closing)
        return false;
    std::unique_lock lock(m_Lock);
    if (!m_Port.IsOpen() || !m_StreamFault.empty() || !Admit(command.c_str()))
        return false;
    const std::string text = m_Machine.RewriteCommand(command);
    const int size = static_cast<int>(text.size()) + 1;
    if (size > kReceiveBuffer) {
        g_Log.Printf("MyGrbl QueueSend line too long: %s", text.c_str());
        return false;
    }
    // Hold the line until the controller's receive buffer has room for it.
    Deadline bound(m_Timing.replyBoundMs);
    Clock::time_point stopAt {};
    WaitCut(stopAt);  // a Stop asked before the wait gives it only the grace
    while (UnackedBytes() + size > kReceiveBuffer) {
        PollLocked();
        if (UnackedBytes() + size <= kReceiveBuffer)
            break;
        if (!m_Port.IsOpen() || !m_StreamFault.empty() || WaitCut(stopAt))
            return false;
        if (bound.Passed()) {
            g_Log.Printf("MyGrbl QueueSend no room for: %s", text.c_str());
            return false;
        }
        m_Port.WaitInput(std::min(bound.Left(), 20));
        // Let a Disconnect from another thread in between.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    if (!m_Port.WriteLine(text)) {
        if (!m_Port.IsOpen() && m_Connected)
            PortLost();
        return false;
    }
    NoteLineSent(text);
    m_QueueOwner = std::this_thread::get_id();
    m_CmdQueue.push_back(text);
    QueueChanged();
    m_BytesInFlight += size;
    return true;
}

int MC_MyGrbl::PollLocked()
{
    while (m_Port.BytesWaiting() > 0) {
        std::string text = DropOwnReset(m_Port.ReadLines(0));
        AnyLine(text, [&](const std::string& line) {
            if (IsAck(line)) {
                m_RetQueue.push_back(line);
            } else if (StartsWith(line, "ALARM:") || IsBanner(line)) {
                // The controller flushed its buffer: the outstanding lines will never be answered.
                if (m_StreamFault.empty() && !m_CmdQueue.empty()) {
                    m_StreamFault = line;
                    g_Log.Printf("MyGrbl stream interrupted: %s", line.c_str());
                }
                NoteHalt(line + '\n');
            } else if (!line.empty() && line[0] == '<') {
                // A status report a streaming job asked for with Realtime('?').
                NoteReports(line + '\n');
                ++m_ReportsRead;
            }
            return false;
        });
    }
    if (!m_Port.IsOpen() && m_Connected)
        PortLost();
    return static_cast<int>(m_CmdQueue.size()) - static_cast<int>(m_RetQueue.size());
}

bool MC_MyGrbl::WaitBanner(int ms)
{
    if (!MayExchange())
        return false;
    std::lock_guard lock(m_Lock);
    std::string text;
    for (Deadline end(ms); !AnyLine(text, IsBanner) && m_Port.IsOpen() && !m_Closing && !end.Passed();)
        text += m_Port.ReadLines(std::min(end.Left(), kWaitStepMs));
    if (!m_Port.IsOpen() && m_Connected)
        PortLost();
    return AnyLine(text, IsBanner);
}

void MC_MyGrbl::WaitForInput(int ms)
{
    if (m_Port.IsOpen() && !m_Closing)
        m_Port.WaitInput(std::max(ms, 1));
    else
        Sleep(std::max(ms, 1));
}

int MC_MyGrbl::QueuePoll()
{
    std::lock_guard lock(m_Lock);
    return std::max(PollLocked(), 0);
}

int MC_MyGrbl::CharactersInFlight() const
{
    std::lock_guard lock(m_Lock);
    return m_BytesInFlight.load() - static_cast<int>(m_CmdQueue.size());
}

bool MC_MyGrbl::Queue_GetResult(std::string& command, std::string& reply)
{
    std::lock_guard lock(m_Lock);
    if (!m_RetQueue.empty() && m_CmdQueue.empty()) {
        // A reply without a command would later be matched to the next command sent.
        g_Log.Printf("Queue_GetResult empty!");
        m_RetQueue.clear();
        return false;
    }
    if (m_RetQueue.empty())
        return false;
    command = m_CmdQueue.front();
    reply = m_RetQueue.front();
    NoteLineAnswered(command);
    m_CmdQueue.pop_front();
    m_RetQueue.pop_front();
    QueueChanged();
    m_BytesInFlight -= static_cast<int>(command.size()) + 1;
    return true;
}

void MC_MyGrbl::QueueReset()
{
    Sleep(m_Timing.queueSettleMs);
    std::lock_guard lock(m_Lock);
    PollLocked();
    ClearQueue();
}

void MC_MyGrbl::ClearQueue()
{
    m_CmdQueue.clear();
    m_RetQueue.clear();
    QueueChanged();
    m_BytesInFlight = 0;
    m_StreamFault.clear();
}

void MC_MyGrbl::QueueDump()
{
    std::lock_guard lock(m_Lock);
    while (!m_CmdQueue.empty()) {
        g_Log.Printf("QueueCmd %s", m_CmdQueue.front().c_str());
        g_DebugTrace.Print("QueueCmd %s", m_CmdQueue.front().c_str());
        m_CmdQueue.pop_front();
    }
    QueueChanged();
    if (!m_RetQueue.empty()) {
        g_Log.Printf("QueueRet %s", m_RetQueue.front().c_str());
        g_DebugTrace.Print("QueueRet %s", m_RetQueue.front().c_str());
        m_RetQueue.pop_front();
    }
}

std::vector<std::string> MC_MyGrbl::QueuedCommands() const
{
    std::lock_guard lock(m_Lock);
    return {m_CmdQueue.begin(), m_CmdQueue.end()};
}

std::vector<std::string> MC_MyGrbl::QueuedReplies() const
{
    std::lock_guard lock(m_Lock);
    return {m_RetQueue.begin(), m_RetQueue.end()};
}

std::string MC_MyGrbl::StreamFault() const
{
    std::lock_guard lock(m_Lock);
    return m_StreamFault;
}

// ---------------------------------------------------------------- settings and laser

bool MC_MyGrbl::ReadSettings(std::string* reply)
{
    Action action(*this, "$$");
    if (!action)
        return false;
    m_Machine.Learn({});
    {
        std::lock_guard data(m_DataMutex);
        m_Settings.clear();
    }
    if (m_WallDrawer)
        return true;
    // A dump takes a fraction of a second: a controller that sends none within the settings
    // bound is not going to, and the machine must not stay claimed for it.
    const std::string dump = SendSetting("$$");
    if (reply)
        *reply = dump;
    if (!MC_HasOkLine(dump))
        return false;  // refused (busy), cut short or lost: no half lists
    std::vector<MC_GrblSetting> settings = MC_ParseSettings(dump, m_Grbl1x);
    m_Machine.Learn(settings);
    const bool any = !settings.empty();
    {
        std::lock_guard data(m_DataMutex);
        m_Settings = std::move(settings);
    }
    Announce();  // pages that show what the controller reported read it now
    return any;
}

// The settings and the version have a lock of their own: a page reads them at once even while a
// job's thread holds the link in a long wait.
std::string MC_MyGrbl::SettingValue(const std::string& number) const
{
    for (const MC_GrblSetting& setting : m_Settings)
        if (setting.number == number)
            return setting.value;
    return {};
}

std::string MC_MyGrbl::GetSetting(const std::string& number) const
{
    std::lock_guard data(m_DataMutex);
    return SettingValue(number);
}

std::vector<MC_GrblSetting> MC_MyGrbl::Settings() const
{
    std::lock_guard data(m_DataMutex);
    return m_Settings;
}

std::string MC_MyGrbl::Version() const
{
    std::lock_guard data(m_DataMutex);
    return m_Version;
}

bool MC_MyGrbl::ReadBuildInfo()
{
    std::string options;
    bool known = false;
    if (!m_WallDrawer && m_Grbl1x) {
        Action action(*this, "$I");
        if (!action)
            return false;
        known = MC_ParseBuildOptions(SendCommand("$I"), options);
    }
    std::lock_guard data(m_DataMutex);
    m_BuildOptions = options;
    m_BuildKnown = known;
    return known;
}

std::string MC_MyGrbl::BuildOptions() const
{
    std::lock_guard data(m_DataMutex);
    return m_BuildOptions;
}

bool MC_MyGrbl::BuildKnown() const
{
    std::lock_guard data(m_DataMutex);
    return m_BuildKnown;
}


