#include "MC_BurnJob.h"

#include "MC_FrameTest.h"
#include "MC_JobText.h"
#include "MC_MyGrbl.h"

#include <algorithm>
#include <climits>
#include <charconv>
#include <chrono>
#include <thread>
#include <utility>

using namespace MC_BurnRaster;

namespace {

// The number after the first `axis` letter of an acknowledged move, read up to a blank as far
// as it is a number ("0.7Y0.3" gives 0.7); `found` false when the command has no such letter.
double AxisValue(const std::string& command, char axis, bool& found)
{
    const auto at = command.find(axis);
    found = at != std::string::npos;
    if (!found)
        return 0;
    const char* begin = command.data() + at + 1;
    const char* end = command.data() + command.size();
    const auto blank = command.find(' ', at + 1);
    if (blank != std::string::npos)
        end = command.data() + blank;
    double value = 0;
    std::from_chars(begin, end, value); // prefix parse; nothing readable leaves 0
    return value;
}

// The move to a dot; Y is written only when the row changes.
std::string DotMove(const char* word, double xmm, double ymm, double& lastY)
{
    std::string move = word + ("X" + FormatNumber(xmm));
    if (ymm != lastY)
        move += "Y" + FormatNumber(ymm);
    lastY = ymm;
    return move;
}

} // namespace

MC_BurnJob::MC_BurnJob(MC_MyGrbl& link) : m_Link(link)
{
    m_TimerWork.SetInterval(100);
    m_TimerTestSize.SetInterval(0);
}

MC_BurnJob::~MC_BurnJob()
{
    m_Stop = true;
    m_TimerWork.Terminate();
    m_TimerTestSize.Terminate();
}

void MC_BurnJob::SetCallbacks(Callbacks callbacks) { m_Callbacks = std::move(callbacks); }

bool MC_BurnJob::Claim(MC_JobKind kind)
{
    bool idle = false;
    if (!m_Busy.compare_exchange_strong(idle, true))
        return false;
    const MC_JobTicket ticket = m_Link.ClaimJob(kind);
    if (ticket == 0) {
        m_Busy = false;
        return false;
    }
    m_Ticket = ticket;
    return true;
}

bool MC_BurnJob::Launch(XC_TimerBase& worker, int intervalMs)
{
    if (m_Link.LaunchJob(m_Ticket, worker, intervalMs))
        return true;
    m_Busy = false;
    return false;
}

std::string MC_BurnJob::Refusal(const Snapshot& s, int burnSpeed)
{
    // The first dot's move and the farthest one: every dot lies between them.
    const std::string first = "G0X" + FormatNumber(s.pixelSize) + "Y" + FormatNumber(s.pixelSize);
    if (!(s.pixelSize > 0) || !MC_LineFits(first, {s.pixelSize}))
        return first;
    const std::string farthest = "G0X" + std::to_string(s.workWidth) + "Y" + std::to_string(s.workHeight);
    // An empty work area is nothing to burn, not a line out of range.
    if (!MC_LineFits(farthest, {double(s.workWidth), double(s.workHeight)}))
        return farthest;
    // The raster is counted in int pixels.
    if (double(s.workWidth) / s.pixelSize > INT_MAX || double(s.workHeight) / s.pixelSize > INT_MAX)
        return first;
    if (DwellText(burnSpeed).empty())
        return "M3G4";
    return {};
}

// The frame test of a burn: the dark dots' bounds at the moving speed.
static MC_FrameTestParams MC_BurnFrameParams(const MC_BurnJob::FrameSnapshot& s)
{
    MC_FrameTestParams p;
    p.minX = s.frame.minX;
    p.minY = s.frame.minY;
    p.maxX = s.frame.maxX;
    p.maxY = s.frame.maxY;
    p.feed = s.movingSpeed;
    return p;
}

std::string MC_BurnJob::Refusal(const FrameSnapshot& s)
{
    if (s.frame.empty)
        return {}; // nothing is traced
    return MC_FrameTestRefusal(MC_BurnFrameParams(s));
}

bool MC_BurnJob::Start(Snapshot snapshot)
{
    if (!Refusal(snapshot, m_BurnSpeed.load()).empty())
        return false;
    if (!Claim(snapshot.text ? MC_JobKind::TextBurn : MC_JobKind::PictureBurn))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_SnapshotMutex);
        m_Snapshot = std::move(snapshot);
    }
    m_Elapsed = 0;
    m_Pause = false;
    m_Stop = false;
    return Launch(m_TimerWork, 100);
}

bool MC_BurnJob::Test(FrameSnapshot snapshot)
{
    if (!Refusal(snapshot).empty())
        return false;
    if (!Claim(MC_JobKind::PictureFrameTest))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_SnapshotMutex);
        m_FrameSnapshot = snapshot;
    }
    m_Stop = false;
    return Launch(m_TimerTestSize, 0);
}

bool MC_BurnJob::Pause()
{
    bool was = m_Pause.load();
    while (!m_Pause.compare_exchange_weak(was, !was)) {
    }
    return !was;
}

void MC_BurnJob::Stop()
{
    // Also ends the link's waits on the job's thread.
    m_Stop = true;
    m_Link.StopJob(m_Ticket.load());
}

void MC_BurnJob::BurnPosition(double& x, double& y) const
{
    std::lock_guard<XC_CriticalSection> lock(m_PositionLock);
    x = m_PositionX;
    y = m_PositionY;
}

void MC_BurnJob::SetPosition(double x, double y)
{
    {
        std::lock_guard<XC_CriticalSection> lock(m_PositionLock);
        m_PositionX = x;
        m_PositionY = y;
    }
    if (m_Callbacks.onPosition)
        m_Callbacks.onPosition(x, y);
}

std::string MC_BurnJob::TickClock()
{
    const bool counting = m_Busy.load() && !m_Pause.load();
    const int shown = counting ? m_Elapsed.fetch_add(1) : m_Elapsed.load();
    return ClockText(shown);
}

bool MC_BurnJob::Stopping() const { return m_Stop.load() || m_Link.JobStopRequested() || m_Report.Failed(); }

bool MC_BurnJob::Nap(int ms) const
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

bool MC_BurnJob::LinkUsable() const { return m_Link.IsConnected(); }

bool MC_BurnJob::Halted(const std::string& reply) const
{
    return m_Link.JobHalted() || reply.find("ALARM") != std::string::npos || reply.find("Grbl") != std::string::npos;
}

std::string MC_BurnJob::SendDotLine(const std::string& command)
{
    std::string reply = m_Link.SendCommand(command, true);
    if (const size_t at = reply.find("error"); at != std::string::npos)
        m_Report.Reply(command, reply.substr(at, reply.find('\n', at) - at));
    return reply;
}

bool MC_BurnJob::QueueDotLine(const std::string& command)
{
    if (m_Link.QueueSend(command))
        return true;
    // Lost, stopped or halted end the burn by themselves; anything else is a line the link refused.
    if (LinkUsable() && !Stopping() && m_Link.StreamFault().empty()) {
        m_Report.Refused(command);
        m_Stop = true;
    }
    return false;
}

void MC_BurnJob::RunJob()
{
    m_Link.EnterJob(m_Ticket.load());
    m_Report.Reset();
    m_DotOpen = false;
    Snapshot s;
    {
        std::lock_guard<std::mutex> lock(m_SnapshotMutex);
        s = m_Snapshot;
    }
    Outcome outcome = Outcome::Finished;
    bool waitIdle = false;
    const int w = MmToPixels(s.workWidth, s.pixelSize), h = MmToPixels(s.workHeight, s.pixelSize);
    // An empty raster or picture has nothing to burn: it sends nothing and ends at once.
    if (w > 0 && h > 0 && s.picture.IsValid() && LinkUsable()) {
        m_Link.SendCommand("G90", true);
        m_Link.SendCommand("M5", true);
        m_Link.SendLaserPower();
        if (s.text) {
            outcome = BurnText(s);
        } else {
            outcome = BurnPicture(s);
            waitIdle = true;
        }
        EndSequence(outcome, waitIdle);
        MC_NoteSettings(m_Link, m_Report);
    }
    m_TimerWork.Stop();
    SetPosition(0, 0);
    m_Link.ReleaseJob(m_Ticket.exchange(0));
    m_Busy = false;
    if (m_Callbacks.onJobEnd)
        m_Callbacks.onJobEnd(LinkUsable());
}

void MC_BurnJob::TakeAcknowledged(double pixelSize)
{
    std::string command, reply;
    while (m_Link.Queue_GetResult(command, reply)) {
        m_Report.Reply(command, reply);
        bool hasX = false, hasY = false;
        const double x = AxisValue(command, 'X', hasX);
        const double y = AxisValue(command, 'Y', hasY);
        if (!hasX && !hasY)
            continue;
        double px = 0, py = 0;
        BurnPosition(px, py);
        if (hasX)
            px = x > 0 && pixelSize > 0 ? x / pixelSize : 0;
        if (hasY)
            py = y > 0 && pixelSize > 0 ? y / pixelSize : 0;
        SetPosition(px, py);
    }
}

MC_BurnJob::Outcome MC_BurnJob::BurnPicture(const Snapshot& s)
{
    const double ps = s.pixelSize;
    MC_SerpentineWalk walk(MmToPixels(s.workWidth, ps), MmToPixels(s.workHeight, ps));
    m_Link.HoldMotors(true);
    m_Link.QueueReset();
    m_Link.QueueSend("G0 X0 Y0 F1500");
    double lastY = -1;
    int x = 0, y = 0;
    // A stop from the link (Close, the window closing) counts like the page's own Stop, and a
    // paused burn still ends when its port goes.
    bool held = false; // paused with a feed hold
    while (!Stopping()) {
        if (!LinkUsable())
            return Outcome::LinkLost;
        if (m_Link.JobHalted() || !m_Link.StreamFault().empty())
            return Outcome::Halted;
        if (m_Pause.load()) {
            // In laser mode a feed hold stops at once with the laser off; otherwise the dots
            // already sent are burned first.
            if (!held && m_Link.LaserMode())
                held = m_Link.Realtime('!');
            m_Link.QueuePoll(); // reads the port, so a port that went is noticed while paused
            Nap(100);
            continue;
        }
        if (held)
            held = !m_Link.Realtime('~');
        TakeAcknowledged(ps);
        const int pending = m_Link.QueuePoll();
        // The link counts each line's CR as well; this limit is on the characters of the commands.
        const int characters = m_Link.CharactersInFlight();
        if (pending > 6 || characters > 80) {
            m_Link.WaitForInput(10); // until the next answer comes, or briefly
            continue;
        }
        const auto step = walk.Next(x, y);
        if (step == MC_SerpentineWalk::End)
            break;
        if (step == MC_SerpentineWalk::Turn)
            continue;
        const int px = x + s.offsetX, py = y + s.offsetY;
        if (!s.picture.Contains(px, py) || s.picture.Grey(px, py) > 250)
            continue;
        // A dot is never left half sent: its laser-off follows whatever happened to the move.
        if (QueueDotLine(DotMove("G0", x * ps, y * ps, lastY)))
            m_DotOpen = QueueDotLine("M3G4" + DwellText(m_BurnSpeed.load()));
        if (QueueDotLine("M5"))
            m_DotOpen = false;
    }
    if (!LinkUsable())
        return Outcome::LinkLost;
    if (m_Link.JobHalted() || !m_Link.StreamFault().empty())
        return Outcome::Halted;
    return Stopping() ? Outcome::Stopped : Outcome::Finished;
}

MC_BurnJob::Outcome MC_BurnJob::BurnText(const Snapshot& s)
{
    const double ps = s.pixelSize;
    const int w = std::min(MmToPixels(s.workWidth, ps), s.picture.Width());
    const int h = std::min(MmToPixels(s.workHeight, ps), s.picture.Height());
    MC_SerpentineWalk walk(w, h);
    m_Link.HoldMotors(true);
    if (Halted(m_Link.SendCommand("G1 X0 Y0 F1200", true)))
        return Outcome::Halted;
    double lastY = -1;
    int x = 0, y = 0;
    while (!Stopping()) {
        if (!LinkUsable())
            return Outcome::LinkLost;
        if (m_Link.JobHalted())
            return Outcome::Halted;
        if (m_Pause.load()) {
            m_Link.QueuePoll(); // reads the port, so a port that went is noticed while paused
            Nap(100);
            continue;
        }
        const auto step = walk.Next(x, y);
        if (step == MC_SerpentineWalk::End)
            break;
        if (step == MC_SerpentineWalk::Turn)
            continue;
        if (!s.picture.Contains(x, y) || s.picture.Grey(x, y) > 200)
            continue;
        // The three commands of a dot always go together, so the laser is never left on.
        // A refused move burns no dot where the laser happens to stand.
        bool halted = Halted(SendDotLine(DotMove("G1", x * ps, y * ps, lastY)));
        if (!halted && !m_Report.Failed())
            halted = Halted(SendDotLine("M3G4" + DwellText(m_BurnSpeed.load())));
        halted = Halted(SendDotLine("M5")) || halted;
        if (halted)
            return Outcome::Halted;
        SetPosition(x, y);
    }
    if (!LinkUsable())
        return Outcome::LinkLost;
    return Stopping() ? Outcome::Stopped : Outcome::Finished;
}

void MC_BurnJob::EndSequence(Outcome outcome, bool waitIdle)
{
    if (outcome == Outcome::LinkLost || !LinkUsable())
        return; // nothing can be sent
    if (outcome == Outcome::Finished && waitIdle) {
        // The last dots may still be planned: a Stop or a Close meanwhile stops them too.
        m_Link.WaitIdle();
        if (Stopping())
            outcome = Outcome::Stopped;
    }
    if (outcome == Outcome::Stopped) {
        // The dots already acknowledged are still planned: stop them as the controller sees it.
        m_DotOpen = false;
        if (!MC_StopMachine(m_Link, m_Report))
            return;
        m_Link.HoldMotors(false);
        if (m_Link.ClosingStop())
            return; // the port closes next: nothing moves, no light comes on
        m_Link.SendCommand("G0 x0 y0", true);
        m_Link.RestoreWeakLaser();
        return;
    }
    if (m_DotOpen && !m_Link.JobHalted()) {
        // A Stop cut the wait for room before the last dot's laser-off was queued.
        m_Link.SendCommand("M5", true);
        m_DotOpen = false;
    }
    if (outcome == Outcome::Halted) {
        // The controller stopped on its own (alarm or reset): it has dropped what was queued and
        // moving it now could unlock it; only the count is cleared.
        MC_NoteHalt(m_Link, m_Report);
        m_Link.QueueReset();
        return;
    }
    if (waitIdle) {
        m_Link.WaitIdle();
        std::string command, reply;
        while (m_Link.Queue_GetResult(command, reply))
            m_Report.Reply(command, reply);
        m_Link.QueueReset();
    }
    m_Link.HoldMotors(false);
    m_Link.SendCommand("G0 x0 y0", true);
    m_Link.RestoreWeakLaser();
}

void MC_BurnJob::RunTestSize()
{
    m_Link.EnterJob(m_Ticket.load());
    FrameSnapshot s;
    {
        std::lock_guard<std::mutex> lock(m_SnapshotMutex);
        s = m_FrameSnapshot;
    }
    // No dark dot: there is no frame to trace (and (-ps, -ps) could hit the soft limits).
    if (!s.frame.empty && LinkUsable()) {
        MC_RunFrameTest(m_Link, MC_BurnFrameParams(s), m_Stop, m_Report);
    }
    m_TimerTestSize.Stop();
    m_Link.ReleaseJob(m_Ticket.exchange(0));
    m_Busy = false;
    if (m_Callbacks.onTestEnd)
        m_Callbacks.onTestEnd(LinkUsable());
}
