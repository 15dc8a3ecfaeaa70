#include "MC_Session.h"

#include "MC_KernelWork.h"
#include "XC_Log.h"
#include "XC_MyPort.h"
#include "XC_Xml.h"

#include <QMetaObject>
#include <QTimer>

#include <system_error>
#include <utility>

MC_Session::MC_Session(MC_MyGrbl &link) : m_Link(link)
{
    m_AutoOpen = new QTimer(this);
    m_AutoOpen->setObjectName("Timer_AutoOpen");
    m_AutoOpen->setInterval(500);
    connect(m_AutoOpen, &QTimer::timeout, this, &MC_Session::AutoOpenTimer_Timeout);
    connect(&m_Link.Notifier(), &MC_LinkNotifier::Changed, this, &MC_Session::OnLinkChanged);
}

MC_Session::~MC_Session()
{
    m_Link.CancelConnect();
    if (m_Worker.joinable())
        m_Worker.join();
}

MC_Session &MC_Session::Get()
{
    // Never destroyed: the program ends without unwinding, and its worker may still be on the
    // link when the exit handlers run.
    static MC_Session *session = new MC_Session(g_MyGrbl);
    return *session;
}

MC_Session::Phase MC_Session::State() const
{
    if (m_Busy)
        return m_Closing ? Phase::Closing : Phase::Opening;
    if (m_Link.IsConnected())
        return Phase::Open;
    return m_LostReason.empty() ? Phase::Closed : Phase::Lost;
}

bool MC_Session::StartWorker(std::function<void()> work)
{
    if (m_Worker.joinable() && m_Worker.get_id() != std::this_thread::get_id())
        m_Worker.join();
    try {
        m_Worker = std::thread(std::move(work));
    } catch (const std::system_error &e) {
        g_Log.Printf("Session worker not started: %s", e.what());
        return false;
    }
    return true;
}

bool MC_Session::Open(const Request &request)
{
    if (m_Busy || m_Link.IsConnected() || request.port.empty())
        return false;
    Request r = request;
    // Under a compatibility layer the bridge's device file runs at 115200.
    if (g_MACHelper.m_IsMac && r.port[0] == '/')
        r.baud = "115200";
    m_Busy = true;
    m_Closing = false;
    m_Port = r.port;
    m_Version.clear();
    m_LostReason.clear();
    if (!StartWorker([this, r] { RunAttempt(r); })) {
        m_Busy = false;
        m_Port.clear();
        emit Changed();
        return false;
    }
    emit Changed();
    return true;
}

void MC_Session::RunAttempt(Request request)
{
    Result r;
    r.port = request.port;
    r.quiet = request.quiet;
    const bool weakLight = request.weakLight;
    MC_MyGrbl &link = m_Link;
    // The whole sequence runs before the link says connected, so no job starts in between.
    r.rate = link.OpenWithFallBack(request.port, request.baud, request.autoText, [&r, &link, weakLight] {
        link.ReadSettings();
        link.ReadBuildInfo();  // the G-code the firmware runs depends on how it was built
        link.SendCommand("G92 x0 y0 z0");
        link.RefreshStatus();  // the origin just set, for a stop's reset to keep
        r.homing = link.Machine().IsHomingEnabled();
        r.wallDrawer = link.IsWallDrawer();
        if (r.wallDrawer) {
            r.wallReply = link.SendCommand("+");
            return;
        }
        // Outside G-code jobs the controller runs without laser mode.
        if (link.Machine().LaserCapable())
            link.Machine().SetLaserMode(false);
        link.Machine().ClearSetting81();
        if (weakLight)
            link.Machine().WeakLaserOn();
        r.refused = link.TakeRefusedSetting();
    });
    r.fault = link.OpenFault();
    r.openErrno = link.OpenErrno();
    r.waitMs = link.OpenWaitMs();
    {
        std::lock_guard lock(m_OutcomeMutex);
        m_Attempted = r;
    }
    QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
}

void MC_Session::Deliver()
{
    std::optional<Result> attempted;
    bool closed = false;
    {
        std::lock_guard lock(m_OutcomeMutex);
        attempted.swap(m_Attempted);
        closed = std::exchange(m_Closed, false);
    }
    if (attempted)
        AttemptDone(*attempted);
    if (closed)
        CloseDone();
}

void MC_Session::AttemptDone(const Result &r)
{
    m_Busy = false;
    if (r.rate.empty() || !m_Link.IsConnected()) {
        m_Port.clear();
        emit Changed();
        // Every attempt that did not connect is told, also one whose connection went at its end.
        Result failed = r;
        if (!failed.rate.empty())
            failed.fault = MC_OpenFault::PortLost;
        failed.rate.clear();
        emit OpenFailed(failed);
        return;
    }
    g_KernelWork.SetValue("Com", r.port);
    g_KernelWork.SetValue("BaudRate", r.rate);
    m_Version = r.wallDrawer ? std::string() : m_Link.Version();
    emit Changed();
    emit Opened(r);
}

void MC_Session::Close()
{
    if (m_Busy)
        return;
    // The link stops a running job as the controller sees it and writes its laser-off before the
    // port closes; that takes the controller's answers.
    if (m_Link.Status().job != MC_JobKind::None) {
        m_Busy = true;
        m_Closing = true;
        const bool started = StartWorker([this] {
            m_Link.Disconnect();
            {
                std::lock_guard lock(m_OutcomeMutex);
                m_Closed = true;
            }
            QMetaObject::invokeMethod(this, [this] { Deliver(); }, Qt::QueuedConnection);
        });
        if (started) {
            emit Changed();
            return;
        }
    }
    m_Link.Disconnect();
    CloseDone();
}

void MC_Session::CloseDone()
{
    m_Busy = false;
    m_Closing = false;
    m_Port.clear();
    m_Version.clear();
    emit Changed();
}

void MC_Session::EndAttempt()
{
    m_Link.CancelConnect();
    if (m_Worker.joinable() && m_Worker.get_id() != std::this_thread::get_id())
        m_Worker.join();
    // Told now, so the session is free for the next attempt without another turn of the loop.
    Deliver();
}

void MC_Session::OnLinkChanged()
{
    const MC_LinkStatus status = m_Link.Status();
    switch (status.state) {
    case MC_LinkState::Lost:
        if (m_LostReason.empty())
            m_LostReason = status.reason.empty() ? "the port closed" : status.reason;
        m_Version.clear();
        break;
    case MC_LinkState::Disconnected:
        m_Version.clear();
        break;
    case MC_LinkState::Connecting:
    case MC_LinkState::Connected:
        // Connected again by anyone; a Close under way keeps why it began.
        if (!m_Closing)
            m_LostReason.clear();
        break;
    }
    emit Changed();
}

// ---------------------------------------------------------------- port memory and automatic open

std::string MC_Session::SavedPort() { return g_KernelWork.GetValue("Com"); }

std::string MC_Session::SavedRate() { return g_KernelWork.GetValue("BaudRate"); }

std::vector<MC_PortRow> MC_Session::FindPorts()
{
    XC_Xml rows;
    const int n = EnumPorts(rows);
    std::vector<MC_PortRow> found;
    for (int i = 0; i < n; ++i)
        found.push_back({rows.GetRow(i, "PortName"), rows.GetRow(i, "FriendName"),
                         rows.GetRow(i, "HardwareId") == "VIRTUAL\\SERIAL"});
    if (found.empty())
        if (const std::string name = g_MACHelper.FindPort(); !name.empty())
            found.push_back({name, {}, false});
    return found;
}

void MC_Session::PortsFound(const std::vector<MC_PortRow> &found)
{
    if (!m_Link.IsConnected() || m_Port.empty() || m_Busy)
        return;
    for (const MC_PortRow &row : found)
        if (row.name == m_Port)
            return;
    // A port that went away whatever its kind: closed, and said so until the next open.
    m_LostReason = "the port " + m_Port + " went away";
    Close();
}

void MC_Session::StartAutoOpen()
{
    if (!m_AutoOpen->isActive())
        m_AutoOpen->start();
}

void MC_Session::AutoOpenTimer_Timeout()
{
    m_AutoOpen->stop();
    Request r;
    if (AutoOpenChoice) {
        r = AutoOpenChoice();
    } else {
        r.port = SavedPort();
        r.baud = SavedRate();
    }
    if (r.port.empty() || MC_IsBuiltInPort(r.port) || m_Link.IsConnected())
        return;
    r.quiet = true;
    Open(r);
}
