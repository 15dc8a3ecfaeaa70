#include "MC_BurnJob.h"

#include "MC_FrameTest.h"
#include "MC_JobText.h"
#include "MC_MyGrbl.h"

#include <algorithm>
#include <climits>
#include <charconv>
#include <memory>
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

MC_BurnJob::MC_BurnJob(MC_MyGrbl& link) : MC_Job(link) {}

MC_BurnJob::~MC_BurnJob()
{
    Join();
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
    const MC_JobKind kind = snapshot.text ? MC_JobKind::TextBurn : MC_JobKind::PictureBurn;
    auto s = std::make_shared<const Snapshot>(std::move(snapshot));
    if (!Launch(kind, [this, s] { RunBurn(*s); }, [this] {
            if (m_Events.jobEnd)
                m_Events.jobEnd();
        }))
        return false;
    m_Elapsed = 0;
    return true;
}

bool MC_BurnJob::Test(FrameSnapshot snapshot)
{
    if (!Refusal(snapshot).empty())
        return false;
    return Launch(
        MC_JobKind::PictureFrameTest,
        [this, snapshot] {
            // No dark dot: there is no frame to trace (and (-ps, -ps) could hit the soft limits).
            if (!snapshot.frame.empty && m_Link.IsConnected())
                MC_RunFrameTest(*this, MC_BurnFrameParams(snapshot));
        },
        [this] {
            if (m_Events.testEnd)
                m_Events.testEnd();
        });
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
    if (m_Events.position)
        m_Events.position(x, y);
}

std::string MC_BurnJob::TickClock()
{
    const bool counting = IsRunning() && !IsHeld();
    const int shown = counting ? m_Elapsed.fetch_add(1) : m_Elapsed.load();
    return ClockText(shown);
}

bool MC_BurnJob::Halted(const std::string& reply) const
{
    return m_Link.JobHalted() || reply.find("ALARM") != std::string::npos || reply.find("Grbl") != std::string::npos;
}

void MC_BurnJob::RunBurn(const Snapshot& s)
{
    m_DotOpen = false;
    const int w = MmToPixels(s.workWidth, s.pixelSize), h = MmToPixels(s.workHeight, s.pixelSize);
    // An empty raster or picture has nothing to burn: it sends nothing and ends at once.
    if (w > 0 && h > 0 && s.picture.IsValid() && m_Link.IsConnected()) {
        // An earlier file or line may have left other work coordinates, a plane, inches or
        // relative moves in force: the burn belongs at the user's origin.
        SendChecked(kNCStartModes);
        SendChecked("M5");
        m_Link.Machine().SendLaserPower();
        const Outcome outcome = s.text ? BurnText(s) : BurnPicture(s);
        // The rows of the raster the burn walks, for where it ended.
        const int rows = s.text ? std::min(h, s.picture.Height()) : h;
        double x = 0, y = 0;
        BurnPosition(x, y);
        EndSequence(outcome, !s.text, std::to_string(std::min(int(y) + 1, rows)) + "/" + std::to_string(rows));
        MC_NoteSettings(m_Link, m_Report);
    }
    SetPosition(0, 0);
}

void MC_BurnJob::TakeAcknowledged(double pixelSize)
{
    TakeAnswers([&](const std::string& command) {
        bool hasX = false, hasY = false;
        const double x = AxisValue(command, 'X', hasX);
        const double y = AxisValue(command, 'Y', hasY);
        if (!hasX && !hasY)
            return;
        double px = 0, py = 0;
        BurnPosition(px, py);
        if (hasX)
            px = x > 0 && pixelSize > 0 ? x / pixelSize : 0;
        if (hasY)
            py = y > 0 && pixelSize > 0 ? y / pixelSize : 0;
        SetPosition(px, py);
    });
}

void MC_BurnJob::HoldPicture(bool& holdSent)
{
    // In laser mode a feed hold stops at once with the laser off. Otherwise a hold would keep the
    // laser on where it stands: the dots already sent are burned first, each ending in its
    // laser-off, and the machine comes to rest by itself.
    if (!holdSent && m_Link.Machine().LaserMode())
        holdSent = m_Link.Realtime('!');
    // Also reads the port, so a port that went is noticed while paused.
    const int pending = m_Link.QueuePoll();
    if (!IsHeld() && (holdSent || pending == 0) && m_Link.RefreshStatus()) {
        const MC_GrblReport report = m_Link.LastReport();
        NoteHeld(report.state == "Idle" || (holdSent && report.state == "Hold:0"));
    }
    Nap(IsHeld() ? 100 : 20);
}

MC_Job::Outcome MC_BurnJob::BurnPicture(const Snapshot& s)
{
    const double ps = s.pixelSize;
    // Only the raster's pixels over the picture can be dots: the walk keeps to them, so the burn
    // neither starts nor ends with a walk over an empty work area that reads the port at each pixel.
    MC_SerpentineWalk walk(MmToPixels(s.workWidth, ps), MmToPixels(s.workHeight, ps), -s.offsetX, -s.offsetY,
                           s.picture.Width() - 1 - s.offsetX, s.picture.Height() - 1 - s.offsetY);
    m_Link.Machine().HoldMotors(true);
    m_Link.QueueReset();
    QueueChecked("G0 X0 Y0 F1500");
    double lastY = -1;
    int x = 0, y = 0;
    // A stop from the link (Close, the window closing) counts like the page's own Stop, and a
    // paused burn still ends when its port goes.
    bool holdSent = false; // paused with a feed hold
    while (!Stopping() && !LinkLost()) {
        TakeAcknowledged(ps);
        if (IsPaused()) {
            HoldPicture(holdSent);
            continue;
        }
        if (holdSent)
            holdSent = !m_Link.Realtime('~');
        NoteHeld(false);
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
        if (QueueChecked(DotMove("G0", x * ps, y * ps, lastY)))
            m_DotOpen = QueueChecked("M3G4" + DwellText(m_BurnSpeed.load()));
        if (QueueChecked("M5"))
            m_DotOpen = false;
    }
    return Ending();
}

MC_Job::Outcome MC_BurnJob::BurnText(const Snapshot& s)
{
    const double ps = s.pixelSize;
    const int w = std::min(MmToPixels(s.workWidth, ps), s.picture.Width());
    const int h = std::min(MmToPixels(s.workHeight, ps), s.picture.Height());
    MC_SerpentineWalk walk(w, h);
    m_Link.Machine().HoldMotors(true);
    if (Halted(SendChecked("G1 X0 Y0 F1200")))
        return Outcome::Halted;
    double lastY = -1;
    int x = 0, y = 0;
    while (!Stopping() && !LinkLost()) {
        if (IsPaused()) {
            // Each dot is sent and waited for: once its laser-off is answered and nothing more
            // goes out, the machine stands still.
            NoteHeld(true);
            m_Link.QueuePoll(); // reads the port, so a port that went is noticed while paused
            Nap(100);
            continue;
        }
        NoteHeld(false);
        const auto step = walk.Next(x, y);
        if (step == MC_SerpentineWalk::End)
            break;
        if (step == MC_SerpentineWalk::Turn)
            continue;
        if (!s.picture.Contains(x, y) || s.picture.Grey(x, y) > 200)
            continue;
        // The three commands of a dot always go together, so the laser is never left on.
        // A refused move burns no dot where the laser happens to stand.
        bool halted = Halted(SendChecked(DotMove("G1", x * ps, y * ps, lastY)));
        if (!halted && !m_Report.Failed())
            halted = Halted(SendChecked("M3G4" + DwellText(m_BurnSpeed.load())));
        halted = Halted(SendChecked("M5")) || halted;
        if (halted)
            return Outcome::Halted;
        SetPosition(x, y);
    }
    return Ending();
}

void MC_BurnJob::EndSequence(Outcome outcome, bool waitIdle, const std::string& where)
{
    if (outcome == Outcome::Done && waitIdle) {
        // The last dots may still be planned: a Stop or a Close meanwhile stops them too.
        m_Link.WaitIdle();
        outcome = Ending();
    }
    // A stop ends the open dot with the safe stop's laser-off; after a halt or without a port
    // nothing can be sent.
    const bool dotOpen = std::exchange(m_DotOpen, false);
    if (!CloseOut(outcome, where))
        return;
    if (outcome == Outcome::Stopped) {
        m_Link.Machine().HoldMotors(false);
        if (m_Link.ClosingStop())
            return; // the port closes next: nothing moves, no light comes on
        SendChecked("G0 x0 y0");
        m_Link.Machine().RestoreWeakLaser();
        return;
    }
    if (dotOpen)
        SendChecked("M5");
    if (waitIdle) {
        TakeAnswers();
        m_Link.QueueReset();
    }
    m_Link.Machine().HoldMotors(false);
    SendChecked("G0 x0 y0");
    m_Link.Machine().RestoreWeakLaser();
}
