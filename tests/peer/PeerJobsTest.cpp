// The program's jobs end to end against real GRBL firmware (1.1h and 0.9j): a G-code file, the safe
// stop on Stop and on Close, a tag burn in laser mode and a picture burn, each judged by what the
// firmware reports once the program has let go of the port.
//
// Real time throughout: 1.1h's simulated stepper can run dry at a line GRBL answers only once the
// moves before it are done (M3, M5, G4) and never answer it, which no real board does. Faster
// simulated time makes that common; on a heavily loaded host it happens now and then even in real
// time, and the tag and picture burns cannot avoid such lines: a hang there names the line.

#include "PeerUtil.h"

#include "LineTap.h"

#include "MC_BurnJob.h"
#include "MC_HandJob.h"
#include "MC_MyGrblTestHook.h"
#include "MC_KernelWork.h"
#include "MC_NCJob.h"
#include "MC_TagJob.h"
#include "NCLines.h"
#include "NCLoader.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>

namespace {

std::string English(const char* text) { return text; }

// Before the program connects: the status mask the user set ($10, -1: the factory's), and a tap
// on the line that notes when each byte went out.
struct PeerRigOptions {
    int statusMask = -1;
    bool tap = false;
    double speed = 1;  // the firmware's time against real time: below 1 it is slower than its settings say
};

// One peer and the program's link to it, set up as the Print Picture page's connection does.
struct PeerRig {
    explicit PeerRig(const char* version, PeerRigOptions options = {}) : peer(version, {.speed = options.speed})
    {
        if (!peer.Running())
            return;
        if (options.statusMask >= 0) {
            GrblSerial direct(peer.Port());
            EXPECT_EQ(direct.Ask("$10=" + std::to_string(options.statusMask)).back(), "ok");
        }
        if (options.tap)
            tap = std::make_unique<LineTap>(peer.Port());
        const std::string port = tap ? tap->Port() : peer.Port();
        link.SetTiming(PeerTiming());
        link.Machine().SetLaserPower(50);
        nc.SetEndSettleMs(0);
        nc.SetJobSpeed(500);  // the factory maximum rate of X and Y
        tag.SetStartDelayMs(0);
        connected = link.OpenWithFallBack(port, "115200", "Auto", [this] {
            link.ReadSettings();
            link.SendCommand("G92 x0 y0 z0");
            link.RefreshStatus();
            if (link.Machine().LaserCapable())
                link.Machine().SetLaserMode(false);
        }) == "115200";
    }
    ~PeerRig()
    {
        burn.RequestStop();
        nc.RequestStop();
        tag.RequestStop();
        WaitFor([&] { return !Busy(); }, std::chrono::seconds(60));
    }
    bool Busy() const { return burn.IsRunning() || nc.IsBusy() || tag.IsRunning(); }
    // The user's origin away from the machine's zero, where a reset would lose it.
    void SetOrigin()
    {
        EXPECT_EQ(link.SendCommand("G0 X10 Y5"), "ok\n");
        EXPECT_TRUE(link.WaitIdle());
        EXPECT_EQ(link.SendCommand("G92 X0 Y0 Z0"), "ok\n");
        EXPECT_TRUE(link.RefreshStatus());
    }

    AppFolder app;
    GrblPeer peer;
    std::unique_ptr<LineTap> tap;
    MC_MyGrbl link;
    MC_KernelWork settings;
    MC_NCJob nc {link, settings};
    MC_TagJob tag {link, settings};
    MC_BurnJob burn {link};
    bool connected = false;
};

// What a job that never ends still waits for: its unanswered lines and the last state reported.
std::string Waiting(const MC_MyGrbl& link)
{
    return "unanswered: " + JoinedLines(link.QueuedCommands()) + "; last report: " + link.LastReport().state;
}

struct StopCase {
    const char* name;
    bool close;     // the port closes (Disconnect from another thread) instead of Stop
    int laserMode;  // the settings store's: 1.1h runs the job with $32=1
};

// Starts the file at the user's origin X10 Y5, stops it once `answered` lines are answered, and
// asks the firmware how it was left.
void StopWhileMoving(const std::string& version, const std::string& file, int64_t answered, const StopCase& c)
{
    PeerRig r(version.c_str());
    ASSERT_TRUE(r.connected);
    r.settings.SetValueInt("LaserMode", c.laserMode);
    r.SetOrigin();
    ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(file)), 1));
    ASSERT_TRUE(WaitFor([&] { return r.nc.Progress().linesDone >= answered || !r.nc.IsRunning(); },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(r.nc.IsRunning()) << r.nc.Report().Message(English);
    if (c.close) {
        auto closing = std::async(std::launch::async, [&] { r.link.Disconnect(); });
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(60)));
        closing.get();
    } else {
        r.nc.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(60)));
    }
    EXPECT_EQ(r.nc.Report().Message(English), "") << "no alarm, no refused setting";
    r.link.Disconnect();

    GrblSerial direct(r.peer.Port());
    // After a Stop the way home may still be running when the job ends; after a Close nothing moves.
    if (!c.close) {
        ASSERT_TRUE(direct.WaitIdle());
    }
    const std::string status = direct.Status();
    EXPECT_EQ(GrblSerial::State(status), "Idle") << status;
    EXPECT_EQ(LaserOnText(direct, status, true), "");
    const std::vector<std::string> offsets = direct.Ask("$#");
    const std::vector<double> origin = HashField(offsets, "G92");
    ASSERT_EQ(origin.size(), 3u) << JoinedLines(offsets);
    EXPECT_NEAR(origin[0], 10, 0.002) << JoinedLines(offsets);
    EXPECT_NEAR(origin[1], 5, 0.002) << JoinedLines(offsets);
    EXPECT_NEAR(origin[2], 0, 0.002) << JoinedLines(offsets);
    if (!c.close) {
        // The way home after a Stop goes to the user's origin, not the machine's zero.
        EXPECT_EQ(GrblSerial::Field(direct.Status(), "MPos"), (std::vector<double> {10, 5, 0}));
    }
    if (version == "1.1h") {
        EXPECT_EQ(FirmwareSettings(direct)["32"], "0") << "laser mode was the job's only";
    }
}

class PeerJob : public ::testing::TestWithParam<const char*> {
protected:
    bool V11() const { return std::string(GetParam()) == "1.1h"; }
};

std::string FirmwareName(const ::testing::TestParamInfo<const char*>& info)
{
    return std::string(info.param) == "1.1h" ? "Grbl11h" : "Grbl09j";
}

}  // namespace

TEST_P(PeerJob, GCodeFileRunsToItsLastPointAndEndsIdleWithTheLaserOff)
{
    GRBL_PEER_REQUIRED();
    PeerRig r(GetParam());
    ASSERT_TRUE(r.connected);
    r.settings.SetValueInt("LaserMode", 1);

    std::string file = "G21\nG90\nM3 S300\n";
    double x = 0, y = 0;
    for (const std::string& move : SpiralMoves(8, 8, x, y))
        file += move + "\n";
    file += "M5\n";
    const auto lines = std::make_shared<const NCLines>(NCLines::FromText(file));

    // The finish takes the machine home; the report the link read before it shows where the file ended.
    // Shared: a failed wait leaves the test while the job still runs, and its finish comes later.
    auto fileEnd = std::make_shared<MC_GrblReport>();
    MC_NCJob::Events events;
    events.clockOff = [fileEnd, &r] { *fileEnd = r.link.LastReport(); };
    r.nc.SetEvents(events);
    ASSERT_TRUE(r.nc.Start(lines, 1));
    ASSERT_TRUE(WaitFor([&] { return !r.nc.IsRunning(); }, std::chrono::seconds(120)));
    EXPECT_EQ(r.nc.Report().Message(English), "");
    EXPECT_EQ(r.nc.Report().Errors(), 0) << r.nc.Report().FirstError();
    EXPECT_EQ(r.nc.Progress().linesDone, int64_t(lines->size()));
    EXPECT_EQ(fileEnd->state, "Idle");
    EXPECT_NEAR(fileEnd->mpos[0], x, 0.004);  // one step is 1/250 mm
    EXPECT_NEAR(fileEnd->mpos[1], y, 0.004);
    r.link.Disconnect();

    GrblSerial direct(r.peer.Port());
    ASSERT_TRUE(direct.WaitIdle());
    const std::string status = direct.Status();
    EXPECT_EQ(GrblSerial::Field(status, "MPos"), (std::vector<double> {0, 0, 0})) << "home: " << status;
    EXPECT_EQ(LaserOnText(direct, status, true), "");
    if (V11()) {
        EXPECT_EQ(FirmwareSettings(direct)["32"], "0") << "laser mode was the job's only";
    }
}

// Stop and Close while a move burns: the firmware stops without an alarm, the laser is off and the
// user's origin is the one the job started with.
TEST_P(PeerJob, StopAndCloseMidFileLeaveTheFirmwareIdleDarkAndAtItsOrigin)
{
    GRBL_PEER_REQUIRED();
    // Half-millimetre moves along X with the laser on: more than the planner holds, so once the
    // twentieth line is answered a few moves are done and the machine runs through the rest.
    std::string file = "M3 S500\n";
    char line[32];
    for (int i = 1; i <= 60; ++i) {
        std::snprintf(line, sizeof line, "G1 X%.1f Y0\n", i * 0.5);
        file += line;
    }
    std::vector<StopCase> cases = {{"Stop", false, 1}, {"Close", true, 1}};
    if (V11())
        cases.push_back({"Stop without laser mode", false, 0});
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        StopWhileMoving(GetParam(), file, 20, c);
    }
}

// The same once every line is answered: the planner holds the rest of the file and runs it while
// the job writes its end.
TEST_P(PeerJob, StopAndCloseInTheFilesLastMovesLeaveTheFirmwareIdleDarkAndAtItsOrigin)
{
    GRBL_PEER_REQUIRED();
    // Moves of 10 mm at 500 mm/min and the factory's 10 mm/s²: about two seconds each. No laser-off
    // at the end: GRBL answers it only once the moves are done.
    const std::string file = "M3 S500\nG1 X10 Y0\nG1 X10 Y10\nG1 X0 Y10\nG1 X0 Y0\n";
    for (const StopCase& c : {StopCase {"Stop", false, 1}, StopCase {"Close", true, 1}}) {
        SCOPED_TRACE(c.name);
        StopWhileMoving(GetParam(), file, 5, c);
    }
}

// Whatever the status mask ($10) says a report carries (the machine position, the work position,
// or on 0.9 none at all), Stop mid-move resets the controller as soon as the machine can have slowed
// down, the laser is off, the user's origin is kept and the mask is left as the user set it.
TEST_P(PeerJob, StopMidMoveWithEachStatusMaskIsResetInTimeDarkAndKeepsTheOrigin)
{
    GRBL_PEER_REQUIRED();
    // Millimetre moves in a line at the factory's top rate, 500 mm/min, which slows down at 10 mm/s² in
    // 833 ms. An answer means planned: once thirty lines are answered more than the planner's sixteen
    // are done, and the machine runs at full speed.
    std::string file = "M3 S500\nG1 X1 Y0 F500\n";
    for (int x = 2; x <= 80; ++x)
        file += "G1 X" + std::to_string(x) + " Y0\n";
    constexpr int kSlowingDownMs = 833;
    for (int mask = 0; mask <= 3; ++mask) {
        SCOPED_TRACE("$10=" + std::to_string(mask));
        PeerRig r(GetParam(), {.statusMask = mask, .tap = true});
        ASSERT_TRUE(r.connected);
        r.settings.SetValueInt("LaserMode", 0);
        r.SetOrigin();
        const int before = r.tap->Answers();
        ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(file)), 1));
        ASSERT_TRUE(WaitFor([&] { return r.tap->Answers() >= before + 30 || !r.nc.IsRunning(); },
                            std::chrono::seconds(30)));
        ASSERT_TRUE(r.nc.IsRunning()) << r.nc.Report().Message(English);
        const auto click = std::chrono::steady_clock::now();
        r.nc.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(60)));
        const auto reset = r.tap->SentAt('\x18', 2);  // the first was the connection's
        ASSERT_TRUE(reset.has_value());
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(*reset - click).count(), kSlowingDownMs + 500);
        EXPECT_EQ(r.nc.Report().Message(English), "") << "no alarm, the origin set again";
        r.link.Disconnect();
        r.tap.reset();  // the test's own questions go to the controller directly

        GrblSerial direct(r.peer.Port());
        ASSERT_TRUE(direct.WaitIdle());
        EXPECT_EQ(LaserOnText(direct, direct.Status(), true), "");
        const std::vector<std::string> offsets = direct.Ask("$#");
        EXPECT_EQ(HashField(offsets, "G92"), (std::vector<double> {10, 5, 0})) << JoinedLines(offsets);
        EXPECT_EQ(FirmwareSettings(direct)["10"], std::to_string(mask)) << "the user's mask is kept";
    }
}

// Where a report puts the machine along a file of straight moves from (0, 0): the lines it has run
// (the one it stands on not counted, unless it stands at its end).
int64_t LinesRunAt(const std::vector<std::pair<double, double>>& ends, double x, double y)
{
    double sx = 0, sy = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        const auto [ex, ey] = ends[i];
        const double dx = ex - sx, dy = ey - sy, length2 = dx * dx + dy * dy;
        const double t = length2 > 0 ? std::clamp(((x - sx) * dx + (y - sy) * dy) / length2, 0.0, 1.0) : 0.0;
        if (std::hypot(x - (sx + t * dx), y - (sy + t * dy)) <= 0.01)
            return std::hypot(x - ex, y - ey) <= 0.01 ? int64_t(i) + 1 : int64_t(i);
        sx = ex;
        sy = ey;
    }
    return -1;
}

std::string Moves(const std::vector<std::pair<double, double>>& ends)
{
    std::string file;
    char line[48];
    for (const auto& [x, y] : ends) {
        std::snprintf(line, sizeof line, "G1 X%g Y%g\n", x, y);
        file += line;
    }
    return file;
}

// Pause once every line of a file of long moves is in the controller. 1.1h holds at once ("!"):
// the position stops, and without laser mode the beam goes off while held (0x9E); Continue ("~")
// gives the beam back and the job ends where the file ends. 0.9j cannot hold: the planned moves run
// on, the job is never held and says so.
TEST_P(PeerJob, PauseAfterTheLastLineIsQueuedHoldsOrSaysItCannot)
{
    GRBL_PEER_REQUIRED();
    const std::vector<std::pair<double, double>> ends = {{15, 0}, {15, 15}, {0, 15}, {10, 10}};
    const std::string file = "M3 S500\n" + Moves(ends);
    const std::vector<int> laserModes = V11() ? std::vector<int> {0, 1} : std::vector<int> {0};
    for (const int laserMode : laserModes) {
        SCOPED_TRACE("$32=" + std::to_string(laserMode));
        PeerRig r(GetParam(), {.tap = true});
        ASSERT_TRUE(r.connected);
        r.settings.SetValueInt("LaserMode", laserMode);
        auto fileEnd = std::make_shared<MC_GrblReport>();
        MC_NCJob::Events events;
        events.clockOff = [fileEnd, &r] { *fileEnd = r.link.LastReport(); };
        r.nc.SetEvents(events);
        const auto lines = std::make_shared<const NCLines>(NCLines::FromText(file));
        // The job ran to its end: every line done, at rest at the file's last point.
        const auto endsClean = [&] {
            ASSERT_TRUE(WaitFor([&] { return !r.nc.IsRunning(); }, std::chrono::seconds(60))) << Waiting(r.link);
            EXPECT_EQ(r.nc.Report().Message(English), "");
            EXPECT_EQ(r.nc.Progress().linesDone, int64_t(lines->size()));
            EXPECT_EQ(fileEnd->state, "Idle");
            EXPECT_NEAR(fileEnd->mpos[0], 10, 0.004);
            EXPECT_NEAR(fileEnd->mpos[1], 10, 0.004);
        };
        ASSERT_TRUE(r.nc.Start(lines, 1));
        // Every line answered while the first move still runs.
        ASSERT_TRUE(WaitFor([&] { return r.link.QueuedCommands().empty() && r.link.LastReport().state == "Run"; },
                            std::chrono::seconds(30)))
            << Waiting(r.link);
        r.nc.SetPause(true);
        if (!V11()) {
            EXPECT_TRUE(r.nc.PauseWaitsForPlannedMoves());
            endsClean();
            EXPECT_FALSE(r.tap->SentAt('!').has_value()) << "0.9 keeps the beam on in a hold";
            continue;
        }
        EXPECT_FALSE(r.nc.PauseWaitsForPlannedMoves());
        ASSERT_TRUE(WaitFor([&] { return r.nc.IsHeld(); }, std::chrono::seconds(10))) << Waiting(r.link);
        EXPECT_EQ(r.link.LastReport().state, "Hold:0");
        EXPECT_TRUE(r.tap->SentAt('!').has_value());
        // The tap sees a byte when the line carries it, a little after the job wrote it.
        if (laserMode == 0)
            EXPECT_TRUE(WaitFor([&] { return r.tap->SentAt('\x9E').has_value(); })) << "the beam is stopped in the hold";
        else
            EXPECT_FALSE(r.tap->SentAt('\x9E').has_value()) << "laser mode puts the beam off in a hold by itself";
        // The position stands over the next reports, with the beam off.
        const MC_GrblReport held = r.link.LastReport();
        const uint64_t seen = r.link.ReportsRead();
        ASSERT_TRUE(WaitFor([&] { return r.link.ReportsRead() >= seen + 3 && r.link.LastReport().spindle == 0; }))
            << "spindle " << r.link.LastReport().spindle;
        const MC_GrblReport later = r.link.LastReport();
        EXPECT_EQ(later.state, "Hold:0");
        EXPECT_EQ(later.mpos[0], held.mpos[0]);
        EXPECT_EQ(later.mpos[1], held.mpos[1]);
        EXPECT_LT(r.nc.Progress().linesDone, int64_t(lines->size()));

        r.nc.SetPause(false);
        // "~": the machine goes on, the beam on again as the file has it.
        ASSERT_TRUE(WaitFor([&] { return r.link.LastReport().state == "Run"; })) << r.link.LastReport().state;
        if (laserMode == 0) {
            EXPECT_TRUE(WaitFor([&] { return r.link.LastReport().spindle == 500 || !r.nc.IsRunning(); }));
            EXPECT_EQ(r.link.LastReport().spindle, 500) << "the beam is back once the machine runs";
        }
        endsClean();
    }
}

// A line counts as done when the machine has run it: never while it still burns the file's path,
// the last one only at rest. A file ending in M5 (answered by GRBL only once its moves are done)
// is no different.
TEST_P(PeerJob, ProgressCountsWhatTheMachineRan)
{
    GRBL_PEER_REQUIRED();
    const std::vector<std::pair<double, double>> ends = {{15, 0}, {15, 15}, {0, 15}, {10, 10}};
    for (const char* tail : {"", "M5\n"}) {
        SCOPED_TRACE(*tail ? "ends in M5" : "ends in a move");
        PeerRig r(GetParam());
        ASSERT_TRUE(r.connected);
        r.settings.SetValueInt("LaserMode", 0);
        const auto lines = std::make_shared<const NCLines>(NCLines::FromText("M3 S300\n" + Moves(ends) + tail));
        const int64_t count = int64_t(lines->size());
        ASSERT_TRUE(r.nc.Start(lines, 1));
        bool answeredWhileRunning = false; // every line answered, the machine still on the file
        int64_t shownOnPath = 0;           // the most shown done while the machine was on the file
        std::string seenFull;              // where 100 % was shown on the path
        while (r.nc.IsRunning()) {
            const int64_t done = r.nc.Progress().linesDone;
            const bool answered = r.link.QueuedCommands().empty();
            const MC_GrblReport report = r.link.LastReport();
            // On the file's path, away from its first and last points (where the way home
            // starts and ends).
            const double x = report.mpos[0], y = report.mpos[1];
            if (report.state == "Run" && LinesRunAt(ends, x, y) >= 0 && std::hypot(x - 10, y - 10) > 0.05 &&
                std::hypot(x, y) > 0.05) {
                if (done >= count && seenFull.empty())
                    seenFull = report.state + " at " + std::to_string(x) + "," + std::to_string(y);
                shownOnPath = std::max(shownOnPath, done);
                answeredWhileRunning = answeredWhileRunning || answered;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a sampling rate, not a wait
        }
        EXPECT_LT(shownOnPath, count) << "100 % while the machine still ran the file: " << seenFull;
        if (!*tail) {
            EXPECT_TRUE(answeredWhileRunning);
        }
        EXPECT_EQ(r.nc.Report().Message(English), "");
        EXPECT_EQ(r.nc.Progress().linesDone, count);
    }
}

// Whatever the status mask lets a report carry (a machine position, a work position, or on 0.9 none),
// a job ends only at rest at the file's last point, and only then shows every line done.
TEST_P(PeerJob, AJobEndsAtTheFilesLastPointWhateverTheReportsCarry)
{
    GRBL_PEER_REQUIRED();
    const std::vector<std::pair<double, double>> ends = {{5, 0}, {5, 5}, {0, 5}, {3, 2}};
    for (int mask = 0; mask <= 3; ++mask) {
        SCOPED_TRACE("$10=" + std::to_string(mask));
        PeerRig r(GetParam(), {.statusMask = mask});
        ASSERT_TRUE(r.connected);
        r.settings.SetValueInt("LaserMode", 0);
        r.SetOrigin();
        auto fileEnd = std::make_shared<MC_GrblReport>();
        MC_NCJob::Events events;
        events.clockOff = [fileEnd, &r] { *fileEnd = r.link.LastReport(); };
        r.nc.SetEvents(events);
        const auto lines = std::make_shared<const NCLines>(NCLines::FromText("M3 S300\n" + Moves(ends) + "M5\n"));
        ASSERT_TRUE(r.nc.Start(lines, 1));
        ASSERT_TRUE(WaitFor([&] { return !r.nc.IsRunning(); }, std::chrono::seconds(60))) << Waiting(r.link);
        EXPECT_EQ(r.nc.Report().Message(English), "");
        EXPECT_EQ(r.nc.Progress().linesDone, int64_t(lines->size()));
        EXPECT_EQ(fileEnd->state, "Idle");
        // At the file's last point (the user's origin is X10 Y5), by whichever position the report gave.
        if (fileEnd->hasWPos) {
            EXPECT_NEAR(fileEnd->wpos[0], 3, 0.004);
            EXPECT_NEAR(fileEnd->wpos[1], 2, 0.004);
        } else if (fileEnd->hasMPos) {
            EXPECT_NEAR(fileEnd->mpos[0], 13, 0.004);
            EXPECT_NEAR(fileEnd->mpos[1], 7, 0.004);
        }
    }
}

// Stopped after two of six 40 mm moves: the lines shown done are the ones the machine ran, give or
// take the one under way when it stopped.
TEST_P(PeerJob, AfterAStopTheLinesDoneAreTheLinesRun)
{
    GRBL_PEER_REQUIRED();
    const std::vector<std::pair<double, double>> ends = {{40, 0}, {0, 2}, {40, 4}, {0, 6}, {40, 8}, {0, 10}};
    PeerRig r(GetParam());
    ASSERT_TRUE(r.connected);
    r.settings.SetValueInt("LaserMode", 1);
    auto stoppedAt = std::make_shared<MC_GrblReport>();
    MC_NCJob::Events events;
    // The safe stop's last report, before the way home: where the machine came to rest.
    events.clockOff = [stoppedAt, &r] { *stoppedAt = r.link.LastReport(); };
    r.nc.SetEvents(events);
    const auto lines = std::make_shared<const NCLines>(NCLines::FromText("M3 S300\n" + Moves(ends)));
    ASSERT_TRUE(r.nc.Start(lines, 1));
    // The laser word and two moves.
    ASSERT_TRUE(WaitFor([&] { return r.nc.Progress().linesDone >= 3 || !r.nc.IsRunning(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(r.nc.IsRunning());
    r.nc.RequestStop();
    ASSERT_TRUE(WaitFor([&] { return !r.nc.IsRunning(); }, std::chrono::seconds(60)));
    const int64_t run = LinesRunAt(ends, stoppedAt->mpos[0], stoppedAt->mpos[1]);
    ASSERT_GE(run, 0) << stoppedAt->mpos[0] << "," << stoppedAt->mpos[1];
    EXPECT_NEAR(double(r.nc.Progress().linesDone), double(run + 1), 1.0)
        << "stopped at " << stoppedAt->mpos[0] << "," << stoppedAt->mpos[1];
    EXPECT_EQ(r.nc.Report().Message(English), "");
}

// A refused line at the end of a file longer than the planner holds is answered only once moves
// are done, seconds after the last line went out: it still ends the job, naming the line.
TEST_P(PeerJob, ARefusedLastLineEndsTheJobWithTheMessage)
{
    GRBL_PEER_REQUIRED();
    PeerRig r(GetParam());
    ASSERT_TRUE(r.connected);
    r.settings.SetValueInt("LaserMode", 1);
    std::vector<std::pair<double, double>> ends;
    for (int i = 1; i <= 20; ++i)
        ends.push_back({(i % 2) * 4.0, i * 0.5});
    const auto lines = std::make_shared<const NCLines>(NCLines::FromText(Moves(ends) + "G1 X1E3\n"));
    ASSERT_TRUE(r.nc.Start(lines, 1));
    ASSERT_TRUE(WaitFor([&] { return !r.nc.IsRunning(); }, std::chrono::seconds(60))) << Waiting(r.link);
    EXPECT_EQ(r.nc.Report().FirstError().rfind("G1 X1E3: error", 0), 0u) << r.nc.Report().FirstError();
    EXPECT_NE(r.nc.Report().Message(English).find("G1 X1E3"), std::string::npos) << r.nc.Report().Message(English);
    EXPECT_LT(r.nc.Progress().linesDone, int64_t(lines->size()));
}

// The file's M0 between two moves: the firmware holds there, the job shows the pause with the line and
// the beam off (1.1h), no stall bound runs out while it holds (the job's clock runs 600 times fast),
// and Continue finishes the file clean; a Stop in the hold leaves the firmware Idle and dark.
TEST_P(PeerJob, TheFilesM0HoldsUntilContinueAndTheJobEndsClean)
{
    GRBL_PEER_REQUIRED();
    const std::string file = "M3 S500\nG1 X5 Y0\nM0\nG1 X5 Y5\nM5\n";
    const std::vector<std::pair<int, bool>> cases = V11() ? std::vector<std::pair<int, bool>> {{0, false}, {1, false}, {0, true}}
                                                          : std::vector<std::pair<int, bool>> {{0, false}, {0, true}};
    for (const auto& [laserMode, stop] : cases) {
        SCOPED_TRACE("$32=" + std::to_string(laserMode) + (stop ? ", stopped" : ""));
        PeerRig r(GetParam());
        ASSERT_TRUE(r.connected);
        r.settings.SetValueInt("LaserMode", laserMode);
        r.nc.SetTickSource(+[] { return XF_GetTickCount() * 600u; });
        auto fileEnd = std::make_shared<MC_GrblReport>();
        MC_NCJob::Events events;
        events.clockOff = [fileEnd, &r] { *fileEnd = r.link.LastReport(); };
        r.nc.SetEvents(events);
        const auto lines = std::make_shared<const NCLines>(NCLines::FromText(file));
        ASSERT_TRUE(r.nc.Start(lines, 1));

        ASSERT_TRUE(WaitFor([&] { return r.nc.IsHeld() || !r.nc.IsRunning(); }, std::chrono::seconds(30)))
            << Waiting(r.link);
        ASSERT_TRUE(r.nc.IsRunning()) << r.nc.Report().Message(English);
        EXPECT_TRUE(r.nc.IsPaused());
        EXPECT_EQ(r.nc.ProgramPauseLine(), 3);
        EXPECT_EQ(r.link.LastReport().state, V11() ? "Hold:0" : "Hold");
        if (V11()) {
            EXPECT_TRUE(WaitFor([&] { return r.link.LastReport().spindle == 0; }))
                << "the beam is off in the hold, spindle " << r.link.LastReport().spindle;
        }
        // Over many reports (minutes of the job's clock) the machine stands at the M0, still held.
        const uint64_t seen = r.link.ReportsRead();
        ASSERT_TRUE(WaitFor([&] { return r.link.ReportsRead() >= seen + 10; }, std::chrono::seconds(30)));
        EXPECT_TRUE(r.nc.IsRunning()) << r.nc.Report().Message(English);
        EXPECT_TRUE(r.nc.IsHeld());
        EXPECT_NEAR(r.link.LastReport().mpos[0], 5, 0.004);
        EXPECT_NEAR(r.link.LastReport().mpos[1], 0, 0.004);
        EXPECT_LT(r.nc.Progress().fileDone, 4);

        if (stop) {
            r.nc.RequestStop();
            ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(60))) << Waiting(r.link);
            EXPECT_EQ(r.nc.Report().Message(English), "");
            EXPECT_LT(r.nc.Progress().fileDone, 4) << "the move after the M0 never ran";
            r.link.Disconnect();
            GrblSerial direct(r.peer.Port());
            ASSERT_TRUE(direct.WaitIdle());
            const std::string status = direct.Status();
            EXPECT_EQ(GrblSerial::State(status), "Idle") << status;
            EXPECT_EQ(LaserOnText(direct, status, true), "");
            continue;
        }
        r.nc.SetPause(false);
        ASSERT_TRUE(WaitFor([&] { return !r.nc.IsRunning(); }, std::chrono::seconds(60))) << Waiting(r.link);
        EXPECT_EQ(r.nc.Report().Message(English), "");
        EXPECT_EQ(r.nc.Progress().fileDone, int64_t(lines->size()));
        EXPECT_EQ(fileEnd->state, "Idle");
        EXPECT_NEAR(fileEnd->mpos[0], 5, 0.004);
        EXPECT_NEAR(fileEnd->mpos[1], 5, 0.004);
        EXPECT_FALSE(r.nc.IsHeld());
    }
}

INSTANTIATE_TEST_SUITE_P(Firmware, PeerJob, ::testing::Values("1.1h", "0.9j"), FirmwareName);

// The firmware was left in the XZ plane and work coordinates G55 (far from the user's origin), as an
// earlier file could leave it. A file loaded as the user loads it, whose first move follows a
// comment, then runs as the preview draws it: its arc in XY, at the user's origin. In the XZ plane
// that arc's radius would not fit (error:33), and without its first move neither would it in XY.
TEST(PeerJobs, AJobRunsInTheXYPlaneAtTheUsersOriginWhateverTheModesBefore)
{
    GRBL_PEER_REQUIRED();
    PeerRig r("1.1h");
    ASSERT_TRUE(r.connected);
    r.SetOrigin();
    EXPECT_EQ(r.link.SendCommand("G10 L2 P2 X30 Y30"), "ok\n");
    EXPECT_EQ(r.link.SendCommand("G18 G55"), "ok\n");

    TempFolder dir;
    TempFolder::WriteBytes(dir.File("arc.nc"), "(c) G1 X10 Y5 F100\nG3 X15 Y10 I0 J5\n");
    MC_NCLoader loader(dir.File("TempLoadNC"));
    ASSERT_EQ(loader.LoadNCFile(dir.File("arc.nc")), MC_NCLoader::Result::Loaded) << loader.ErrorText();
    EXPECT_EQ(loader.Extents().maxX, 15);
    EXPECT_EQ(loader.Extents().maxY, 10);

    auto fileEnd = std::make_shared<MC_GrblReport>();
    MC_NCJob::Events events;
    events.clockOff = [fileEnd, &r] { *fileEnd = r.link.LastReport(); };
    r.nc.SetEvents(events);
    ASSERT_TRUE(r.nc.Start(loader.Lines(), 1));
    ASSERT_TRUE(WaitFor([&] { return !r.nc.IsRunning(); }, std::chrono::seconds(120))) << Waiting(r.link);
    EXPECT_EQ(r.nc.Report().Errors(), 0) << r.nc.Report().FirstError();
    EXPECT_EQ(r.nc.Report().Message(English), "");
    EXPECT_EQ(fileEnd->state, "Idle");
    EXPECT_NEAR(fileEnd->mpos[0], 10 + 15, 0.004);
    EXPECT_NEAR(fileEnd->mpos[1], 5 + 10, 0.004);
    r.link.Disconnect();

    GrblSerial direct(r.peer.Port());
    ASSERT_TRUE(direct.WaitIdle());
    const std::set<std::string> modes = ModalWords(direct.Ask("$G"));
    EXPECT_TRUE(modes.count("G17") && modes.count("G54")) << testing::PrintToString(modes);
}

// The laser burns only where the file has it on, in laser mode and without it, as the firmware
// reports it while the job runs: a file that never switches it on burns nothing; a file that
// switches it off between two groups of moves burns the groups and not the moves between.
TEST(PeerJobs, TheFilesLaserStateHoldsOnTheMachine)
{
    GRBL_PEER_REQUIRED();
    struct Segment {
        double x0, y0, x1, y1;
        bool burns;
        bool rapid = false; // a G0: in laser mode it never burns
    };
    // Rapids along X and back under one G0, long enough that a speed change made at the first
    // reports goes out among them.
    std::string rapids;
    std::vector<Segment> rapidMoves;
    for (int i = 0; i < 16; ++i) {
        const double x0 = (i % 2) * 2.0, x1 = ((i + 1) % 2) * 2.0;
        rapids += "X" + std::to_string(int(x1)) + " Y0\n";
        rapidMoves.push_back({x0, 0, x1, 0, false, true});
    }
    rapidMoves.push_back({0, 0, 0, 5, true});
    const struct {
        const char* name;
        std::string file;
        std::vector<Segment> moves; // from the origin on
        int speedAfterReports = 0;  // the page's speed slider moves once this many reports came
    } files[] = {
        // Mid-job the page's new speed must not put G1 back in force: the file's G0 still holds.
        {"a speed change while the file's G0 holds", "M3 S500\nG0 X0 Y0\n" + rapids + "G1 X0 Y5\n", rapidMoves, 2},
        {"never switched on", "G0 X0 Y0\nG1 X10 Y5 F100\nG1 X10 Y0\n", {{0, 0, 10, 5, false}, {10, 5, 10, 0, false}}},
        {"on, off, on", "M3 S500\nG1 X5 Y0\nG1 X5 Y5\nM5\nG1 X10 Y5\nG1 X10 Y10\nM3\nG1 X15 Y10\nG1 X15 Y5\n",
         {{0, 0, 5, 0, true}, {5, 0, 5, 5, true}, {5, 5, 10, 5, false}, {10, 5, 10, 10, false},
          {10, 10, 15, 10, true}, {15, 10, 15, 5, true}}},
    };
    auto distance = [](const Segment& s, double x, double y) {
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, l2 = dx * dx + dy * dy;
        const double t = std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / l2, 0.0, 1.0);
        return std::hypot(x - (s.x0 + t * dx), y - (s.y0 + t * dy));
    };
    for (const int laserMode : {0, 1}) {
        PeerRig r("1.1h");
        ASSERT_TRUE(r.connected);
        r.settings.SetValueInt("LaserMode", laserMode);
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.name) + (laserMode ? ", laser mode" : ""));
            ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(f.file)), 1));
            std::vector<MC_GrblReport> reports;
            uint64_t seen = 0;
            while (r.nc.IsRunning()) {
                if (r.link.ReportsRead() != seen) {
                    seen = r.link.ReportsRead();
                    reports.push_back(r.link.LastReport());
                    if (f.speedAfterReports > 0 && int(reports.size()) == f.speedAfterReports)
                        r.nc.SetJobSpeed(400);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(r.nc.Report().Message(English), "");
            ASSERT_GT(reports.size(), 20u);
            std::vector<int> burning(f.moves.size(), 0);
            for (const MC_GrblReport& report : reports) {
                const double x = report.mpos[0], y = report.mpos[1];
                const std::string where = report.state + " at " + std::to_string(x) + "," + std::to_string(y) +
                                          " power " + std::to_string(report.spindle);
                bool onBurningMove = false;
                for (size_t k = 0; k < f.moves.size(); ++k) {
                    const Segment& m = f.moves[k];
                    if (distance(m, x, y) > 0.01)
                        continue;
                    const bool burns = m.burns || (m.rapid && !laserMode); // without laser mode M3 holds
                    onBurningMove = onBurningMove || burns;
                    // Well inside a move that does not burn, the laser is off.
                    const bool inside = std::hypot(x - m.x0, y - m.y0) > 0.3 && std::hypot(x - m.x1, y - m.y1) > 0.3;
                    if (!burns && inside) {
                        EXPECT_EQ(report.spindle, 0) << where;
                    }
                    if (burns && inside && report.spindle > 0)
                        ++burning[k];
                }
                if (report.spindle > 0) {
                    EXPECT_TRUE(onBurningMove) << "the laser is on only on the file's burning moves: " << where;
                }
            }
            for (size_t k = 0; k < f.moves.size(); ++k) {
                // Short steps may pass between two reports; the longer moves must be seen burning.
                const Segment& m = f.moves[k];
                if (m.burns && std::hypot(m.x1 - m.x0, m.y1 - m.y0) > 2.5) {
                    EXPECT_GT(burning[k], 0) << "move " << k << " burns";
                }
            }
            ASSERT_TRUE(r.link.WaitIdle());
        }
    }
}

TEST(PeerJobs, TagBurnInLaserModeLeavesLaserModeAsItFoundIt)
{
    GRBL_PEER_REQUIRED();
    PeerRig r("1.1h");
    ASSERT_TRUE(r.connected);
    ASSERT_TRUE(r.link.Machine().LaserCapable());
    ASSERT_TRUE(r.link.ReadSettings());
    const std::string before = r.link.GetSetting("32");
    ASSERT_FALSE(before.empty());
    r.settings.SetValueInt("LaserMode", 1);

    const std::string tag = "M5\r\nG0 X1 Y1\r\nM03\r\nG1 X3 Y1\r\nG1 X3 Y3\r\nG1 X1 Y3\r\nG1 X1 Y1\r\nM05\r\n";
    ASSERT_TRUE(r.tag.Start(tag, "500"));
    bool laserMode = false;  // the firmware took $32=1 for the burn
    ASSERT_TRUE(WaitFor(
        [&] {
            laserMode = laserMode || r.link.Machine().LaserMode();
            return !r.tag.IsRunning();
        },
        std::chrono::seconds(60))) << Waiting(r.link);
    EXPECT_TRUE(laserMode);
    EXPECT_EQ(r.tag.Report().Message(English), "");
    r.link.Disconnect();

    GrblSerial direct(r.peer.Port());
    ASSERT_TRUE(direct.WaitIdle());
    EXPECT_EQ(LaserOnText(direct, direct.Status(), true), "");
    EXPECT_EQ(FirmwareSettings(direct)["32"], before);
}

// Also after an earlier file left the XZ plane and work coordinates G55 (far from the user's origin)
// in force: the burn runs at the user's origin all the same.
TEST(PeerJobs, PictureBurnRunsToItsLastDotWithoutAnErrorReply)
{
    GRBL_PEER_REQUIRED();
    const struct {
        const char* what;
        std::vector<std::string> before;
    } cases[] = {
        {"modes as the firmware starts", {}},
        {"after a file left G55 and G18", {"G10 L2 P2 X30 Y30", "G18 G55"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PeerRig r("1.1h");
        ASSERT_TRUE(r.connected);
        for (const std::string& line : c.before)
            EXPECT_EQ(r.link.SendCommand(line), "ok\n") << line;
        // 2.4 x 0.6 mm (the burn starts at row and column 1): two dozen dots in diagonals, and one
        // alone in the last row, which only the end reaches.
        Picture picture(24, 6, qRgb(255, 255, 255));
        for (int y = 1; y < 5; ++y)
            for (int x = 1; x < 24; ++x)
                if ((x + y) % 4 == 0)
                    picture.SetColour(x, y, qRgb(0, 0, 0));
        picture.SetColour(10, 5, qRgb(0, 0, 0));
        MC_BurnJob::Snapshot s;
        s.picture = picture;
        s.pixelSize = 0.1;
        s.workWidth = 3;
        s.workHeight = 1;

        // The burn waits for the machine to stand still after its last dot, then goes home: the last
        // report the link read by then shows where the burn ended.
        // Shared: a failed wait leaves the test while the burn still runs, and its end comes later.
        auto ended = std::make_shared<std::promise<MC_GrblReport>>();
        MC_BurnJob::Events events;
        events.jobEnd = [ended, &r] { ended->set_value(r.link.LastReport()); };
        r.burn.SetEvents(events);
        auto end = ended->get_future();
        ASSERT_TRUE(r.burn.Start(s));
        ASSERT_EQ(end.wait_for(std::chrono::seconds(120)), std::future_status::ready) << Waiting(r.link);
        const MC_GrblReport atLastDot = end.get();
        EXPECT_EQ(r.burn.Report().Errors(), 0) << r.burn.Report().FirstError();
        EXPECT_EQ(r.burn.Report().Message(English), "");
        EXPECT_EQ(atLastDot.state, "Idle");
        EXPECT_NEAR(atLastDot.mpos[0], 1.0, 0.004);
        EXPECT_NEAR(atLastDot.mpos[1], 0.5, 0.004);
        r.link.Disconnect();

        GrblSerial direct(r.peer.Port());
        ASSERT_TRUE(direct.WaitIdle());
        const std::string status = direct.Status();
        EXPECT_EQ(GrblSerial::Field(status, "MPos"), (std::vector<double> {0, 0, 0})) << status;
        EXPECT_EQ(LaserOnText(direct, status, false), "");
        const std::set<std::string> modes = ModalWords(direct.Ask("$G"));
        EXPECT_TRUE(modes.count("G17") && modes.count("G54")) << testing::PrintToString(modes);
    }
}

// A reset mid-job (ALARM:3: the position is lost), then Start: the user is asked before anything
// goes out, "$X" goes on the wire only after the question, and the job starts from the answer.
TEST(PeerJobs, AfterAnAlarmMidJobTheNextStartAsksBeforeAnythingMoves)
{
    GRBL_PEER_REQUIRED();
    for (const char* version : {"1.1h", "0.9j"}) {
        SCOPED_TRACE(version);
        PeerRig r(version, {.tap = true});
        ASSERT_TRUE(r.connected);
        r.SetOrigin();
        const char* file = "G1 X30 Y0\nG1 X30 Y30\nG1 X0 Y30\nG1 X0 Y0\nG1 X30 Y0\nG1 X30 Y30\n";
        ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(file)), 1));
        ASSERT_TRUE(WaitFor([&] { return r.link.LastReport().state == "Run" || !r.nc.IsRunning(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(r.nc.IsRunning()) << r.nc.Report().Message(English);
        // A soft reset nobody in the program asked for.
        ASSERT_TRUE(MC_MyGrblTestHook::Port(r.link).WriteByte(0x18));
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
        EXPECT_NE(r.nc.Report().Message(English).find("ALARM"), std::string::npos) << r.nc.Report().Message(English);
        ASSERT_TRUE(r.link.AlarmLocked());

        const size_t before = r.tap->Sent().size();
        std::string atQuestion;
        int asked = 0;
        MC_Job::SetUnlockQuestion([&](bool, std::function<void(bool)> answer) {
            ++asked;
            if (asked == 1)
                atQuestion = r.tap->Sent().substr(before);
            answer(true);
        });
        ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(file)), 1));
        ASSERT_TRUE(WaitFor([&] { return r.nc.Progress().linesDone >= 1 || !r.nc.IsRunning(); }, std::chrono::seconds(30)));
        EXPECT_TRUE(r.nc.IsRunning()) << "the job starts from the user's answer: " << r.nc.Report().Message(English) ;
        r.nc.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(60)));
        MC_Job::SetUnlockQuestion({});
        std::string lines = atQuestion;
        std::erase(lines, '?');
        EXPECT_EQ(lines.find_first_of("GMS$"), std::string::npos) << "nothing but status queries before the question: " << lines;
        const std::string after = r.tap->Sent().substr(before + atQuestion.size());
        EXPECT_EQ(after.find("$X"), after.find_first_of("GMS$")) << "the unlock is the first line after the answer";
        EXPECT_EQ(r.nc.Report().Message(English), "");
    }
}

// The controller stops running (a frozen process) while a jog waits for it: the jog gives up
// within its bound with a safe stop. When the controller runs again its banner comes: no job
// blames the controller for it, the list reads at once, and the user's origin is where it was.
TEST(PeerJobs, AResetIntoAFrozenControllerIsKnownForTheProgramsOwnWhenItsBannerComes)
{
    GRBL_PEER_REQUIRED();
    PeerRig r("1.1h");
    ASSERT_TRUE(r.connected);
    r.SetOrigin();
    MC_HandJob hand(r.link);
    ASSERT_TRUE(r.peer.Freeze(true));
    const auto click = std::chrono::steady_clock::now();
    ASSERT_EQ(hand.Jog("X", "1", 600), MC_HandJob::Start::Running);
    const bool ended = WaitFor([&] { return !hand.IsRunning(); }, std::chrono::milliseconds(hand.BoundMs() + 10000));
    const long long took = MsSince(click);
    ASSERT_TRUE(r.peer.Freeze(false));
    ASSERT_TRUE(ended);
    EXPECT_LE(took, hand.BoundMs() + 1000);
    EXPECT_NE(hand.Report().Message(English).find("did not answer"), std::string::npos) << hand.Report().Message(English);
    // The controller catches up: the reset's banner comes now.
    ASSERT_TRUE(WaitFor([&] { return MC_MyGrblTestHook::Port(r.link).BytesWaiting() > 0; }, std::chrono::seconds(20)));

    std::string dump;
    EXPECT_TRUE(r.link.ReadSettings(&dump)) << dump;
    const std::string hash = r.link.SendCommand("$#");
    EXPECT_NE(hash.find("[G92:10.000,5.000,0.000]"), std::string::npos) << "the user's origin again: " << hash;
    ASSERT_EQ(hand.Jog("X", "1", 600), MC_HandJob::Start::Running);
    ASSERT_TRUE(WaitFor([&] { return !hand.IsRunning(); }, std::chrono::milliseconds(hand.BoundMs() + 10000)));
    EXPECT_EQ(hand.Report().Message(English), "") << "nothing blamed on the controller";
    EXPECT_FALSE(r.link.AlarmLocked());
}

// A controller slower to stop than its settings predict (the firmware at half speed): Stop at
// F3000 waits for the complete hold the reports show, and ends without an alarm.
TEST(PeerJobs, AStopOnASlowControllerWaitsForItsHoldAndRaisesNoAlarm)
{
    GRBL_PEER_REQUIRED();
    PeerRig r("1.1h", {.speed = 0.5});
    ASSERT_TRUE(r.connected);
    r.SetOrigin();
    r.nc.SetJobSpeed(3000);
    ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText("G1 X60 Y0\nG1 X60 Y60\nG1 X0 Y60\n")), 1));
    ASSERT_TRUE(WaitFor([&] { return r.link.LastReport().state == "Run" || !r.nc.IsRunning(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(WaitFor([&] { return r.link.LastReport().mpos[0] > 14 || !r.nc.IsRunning(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(r.nc.IsRunning()) << r.nc.Report().Message(English);
    r.nc.RequestStop();
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(60)));
    EXPECT_EQ(r.nc.Report().Message(English), "") << "no alarm";
    EXPECT_FALSE(r.link.AlarmLocked());
}
