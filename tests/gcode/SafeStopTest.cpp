// Stop, Close and the end after a refused line, for every job, against a controller whose moves
// take their real time: the machine is stopped when the controller says so (hold, reset while
// held, banner), keeps the user's origin, and never gets a setting while it moves.

#include "../machine/LinkTestUtil.h"
#include "MC_BurnJob.h"
#include "MC_KernelWork.h"
#include "MC_NCJob.h"
#include "MC_TagJob.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace {

// The spot where the Rig sets the user's work zero. After the G92 there, the controller's work
// offset equals this, so ExpectOrigin can compare each axis with it after a stop.
const FakeGrbl::Axes kOrigin = {10, 5, 0};

// One fake controller with its link and the three jobs that share it. Each test builds its own
// Rig, so every case starts from a fresh controller with nothing left over from the last run.
struct Rig {
    // These default options apply only when no options are passed. A Rig built with its own
    // options (such as the wall machine's) gets the FakeGrblOptions defaults for any field it
    // leaves out.
    explicit Rig(FakeGrblOptions options = {.speed = 1})
        : c(std::move(options))
    {
        MC_GrblTiming t = FastTiming();
        // The link's reply and idle bounds are set to 30 s. Real-time moves and holds of up to
        // several seconds then end on the test's own WaitFor bounds, not on the link giving up.
        t.replyBoundMs = t.idleBoundMs = 30000;
        c.link.SetTiming(t);
        c.link.Machine().SetLaserPower(50);
        // No settle at the end, no start delay for tags, and a 600 mm/min job speed. The mask
        // test's 833 ms slowing down is worked out from this speed.
        nc.SetEndSettleMs(0);
        nc.SetJobSpeed(600);
        tag.SetStartDelayMs(0);
        // The user's origin, away from the machine's zero: a reset clears it.
        if (c.grbl.State() != "Idle")
            return;
        // The machine moves to X10 Y5 and waits for Idle before G92 zeroes it there. RefreshStatus
        // lets the link learn the new origin, and ClearReceived drops the setup lines. Later Raw,
        // LineTexts and CountLine checks then see only what the test caused.
        c.link.SendCommand("G0 X10 Y5");
        EXPECT_TRUE(c.grbl.WaitForState("Idle", 5000));
        c.link.SendCommand("G92 X0 Y0 Z0");
        c.link.RefreshStatus();
        c.grbl.ClearReceived();
    }
    ~Rig()
    {
        // A failed ASSERT can leave a job running. Every job is asked to stop, and the destructor
        // waits up to 20 s before the link and controller are torn down.
        burn.RequestStop();
        nc.RequestStop();
        tag.RequestStop();
        WaitFor([&] { return !Busy(); }, std::chrono::seconds(20));
    }
    // NC jobs report activity through IsBusy, while burn and tag jobs use IsRunning. Busy is true
    // while any of the three is still going.
    bool Busy() const { return burn.IsRunning() || nc.IsBusy() || tag.IsRunning(); }
    // Every error reply the controller gave, "line -> reply".
    std::vector<std::string> Refusals() const
    {
        // The rfind at position 0 is a prefix test, so only replies that start with "error" count.
        // For example, a refused line gives an entry like "G1 X1e3 -> error:20".
        std::vector<std::string> out;
        for (const auto& r : c.grbl.Replies())
            if (r.reply.rfind("error", 0) == 0)
                out.push_back(r.line + " -> " + r.reply);
        return out;
    }

    // Members are built in declaration order. The connection exists before the jobs that hold
    // c.link, and settings exists before nc and tag, which take it by reference.
    AppFolder app;
    Connected c;
    MC_KernelWork settings;
    MC_BurnJob burn {c.link};
    MC_NCJob nc {c.link, settings};
    MC_TagJob tag {c.link, settings};
};

// Dark at both ends of each row: every row has a 40 mm travel.
Picture TwoColumns()
{
    // White 400 by 4 picture with black at columns 0 and 399. At Burn's 0.1 mm pixel size the 400
    // columns span the 40 mm work width, so each row burns at its ends with the long travel
    // between.
    Picture p(400, 4, qRgb(255, 255, 255));
    for (int y = 0; y < 4; ++y) {
        p.SetColour(0, y, qRgb(0, 0, 0));
        p.SetColour(399, y, qRgb(0, 0, 0));
    }
    return p;
}

MC_BurnJob::Snapshot Burn(bool text)
{
    MC_BurnJob::Snapshot s;
    s.picture = TwoColumns();
    // The text flag alone separates the "text burn" case from the "picture burn" case. The picture
    // and sizes are the same for both.
    s.text = text;
    s.pixelSize = 0.1;
    s.workWidth = 40;
    s.workHeight = 1;
    return s;
}

// Laser on at S500, one 40 mm square, then the first two sides again, then M5. The job is long
// enough that a stop lands mid-move. The tag program uses CRLF line ends and the M03/M05
// spellings, and it also ends with the laser off.
const char* const kSquares = "M3 S500\nG1 X40 Y0\nG1 X40 Y40\nG1 X0 Y40\nG1 X0 Y0\nG1 X40 Y0\nG1 X40 Y40\nM5\n";
const char* const kTag = "M5\r\nG0 X1 Y1\r\nM03\r\nG1 X40 Y1\r\nG1 X40 Y40\r\nG1 X1 Y40\r\nM05\r\n";

// One row of the job table. start returns whether the job accepted the start, stop asks it to
// stop, and report reads the job's MC_JobReport after it ends.
struct JobCase {
    const char* name;
    std::function<bool(Rig&)> start;
    std::function<void(Rig&)> stop;
    std::function<const MC_JobReport&(Rig&)> report;
};

const std::vector<JobCase>& Jobs()
{
    // Built once and shared by the tests that loop over it. There are six cases: picture burn,
    // text burn, picture frame test, NC job, NC frame test and tag burn. Tests pick cases by name,
    // as the alarm test skips every name containing "frame".
    static const std::vector<JobCase> jobs = {
        {"picture burn", [](Rig& r) { return r.burn.Start(Burn(false)); }, [](Rig& r) { r.burn.RequestStop(); },
         [](Rig& r) -> const MC_JobReport& { return r.burn.Report(); }},
        {"text burn", [](Rig& r) { return r.burn.Start(Burn(true)); }, [](Rig& r) { r.burn.RequestStop(); },
         [](Rig& r) -> const MC_JobReport& { return r.burn.Report(); }},
        {"picture frame test",
         [](Rig& r) {
             MC_BurnJob::FrameSnapshot f;
             f.frame = {40.0, 30.0, 0.0, 0.0, false};
             return r.burn.Test(f);
         },
         [](Rig& r) { r.burn.RequestStop(); }, [](Rig& r) -> const MC_JobReport& { return r.burn.Report(); }},
        {"NC job", [](Rig& r) { return r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1); },
         [](Rig& r) { r.nc.RequestStop(); }, [](Rig& r) -> const MC_JobReport& { return r.nc.Report(); }},
        {"NC frame test", [](Rig& r) { return r.nc.StartTest({40.0, 30.0, 0.0, 0.0}); },
         [](Rig& r) { r.nc.RequestStop(); }, [](Rig& r) -> const MC_JobReport& { return r.nc.Report(); }},
        {"tag burn", [](Rig& r) { return r.tag.Start(kTag, "600"); }, [](Rig& r) { r.tag.RequestStop(); },
         [](Rig& r) -> const MC_JobReport& { return r.tag.Report(); }},
    };
    return jobs;
}

// What went out between the hold and the reset: only status queries.
std::string BetweenHoldAndReset(const std::string& raw)
{
    const size_t hold = raw.find('!');
    const size_t reset = raw.find('\x18', hold == std::string::npos ? 0 : hold);
    if (hold == std::string::npos || reset == std::string::npos)
        return "no hold and reset";
    std::string between = raw.substr(hold + 1, reset - hold - 1);
    std::erase(between, '?');
    return between;
}

// The laser-off of a job's end may be "M3S0": on at no power.
bool LaserOff(const FakeGrbl& grbl)
{
    // True if the spindle is off, or on at speed 0.
    return !grbl.SpindleOn() || grbl.SpindleSpeed() == 0;
}

// The origin set again from the report's three decimals: within one step of 1/250 mm (the
// firmware's own position is whole steps, so it gets it exactly).
void ExpectOrigin(const FakeGrbl& grbl)
{
    const FakeGrbl::Axes offset = grbl.WorkOffset();
    // Checks X, Y and Z. Z's expected value is the 0 in kOrigin.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(offset[i], kOrigin[i], 0.004) << "axis " << i << ": the origin is set again after the reset";
}

bool UnderWay(Rig& r)
{
    // A long move is running: the controller has planned more than it has done.
    return r.c.grbl.WaitForState("Run", 10000) && WaitFor([&] { return r.c.grbl.PlannerBlocks() > 0; });
}

}  // namespace

TEST(SafeStop, StopAndCloseHoldThenResetAndKeepTheOrigin)
{
    // Each of the six jobs runs twice, once ended by the job's own stop and once by closing the
    // link, which gives twelve fresh Rigs.
    for (const bool close : {false, true}) {
        for (const JobCase& job : Jobs()) {
            SCOPED_TRACE(std::string(job.name) + (close ? ", Close" : ", Stop"));
            Rig r;
            ASSERT_TRUE(job.start(r));
            ASSERT_TRUE(UnderWay(r));
            if (close) {
                // Disconnect runs on its own thread so this thread can watch Busy while the close
                // goes on. get() waits for it and rethrows anything it threw. If the ASSERT
                // returns early, the future's destructor still blocks until Disconnect returns.
                auto closing = std::async(std::launch::async, [&] { r.c.link.Disconnect(); });
                ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(20)));
                closing.get();
            } else {
                job.stop(r);
                ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
            }
            // Raw is taken once the jobs have ended. The hold and reset checks then see the whole
            // stop, and the single-reset count rules out a second reset.
            const std::string raw = r.c.grbl.Raw();
            EXPECT_EQ(BetweenHoldAndReset(raw), "") << "nothing but status queries between the hold and the reset";
            EXPECT_EQ(r.c.grbl.CountRealtime('\x18'), 1);
            EXPECT_FALSE(r.c.grbl.Locked()) << "the reset came once the hold was complete: no alarm";
            ASSERT_TRUE(r.c.grbl.WaitForState("Idle", 20000));
            EXPECT_TRUE(LaserOff(r.c.grbl));
            ExpectOrigin(r.c.grbl);
            EXPECT_EQ(r.Refusals(), std::vector<std::string> {}) << "no setting while moving, no line refused";
            // Message takes a translator. The identity lambda gives the English text, and an empty
            // message means the report has nothing to tell the user.
            EXPECT_EQ(job.report(r).Message([](const char* english) { return std::string(english); }), "");
            if (close) {
                // Everything from the first hold onward must hold neither a rapid nor a cutting
                // move in X, even though the end of a job may still send its own lines.
                const std::string afterHold = raw.substr(raw.find('!'));
                EXPECT_EQ(afterHold.find("G0"), std::string::npos) << "nothing moves once the port is about to close";
                EXPECT_EQ(afterHold.find("G1 X"), std::string::npos);
            }
        }
    }
}

TEST(SafeStop, StopMidMoveWithEachStatusMaskIsResetInTimeAndKeepsTheOrigin)
{
    // The job's 600 mm/min, which $110 caps at 500, slows down at $120's 10 mm/s² in 833 ms; the
    // controller takes that long.
    constexpr int kSlowingDownMs = 833;
    for (const GrblFirmware firmware : {GrblFirmware::Grbl11, GrblFirmware::Grbl09}) {
        // Two firmwares times four $10 masks gives eight runs. Each run stops an NC job mid-move
        // and times it from RequestStop to the reset byte.
        for (int mask = 0; mask <= 3; ++mask) {
            SCOPED_TRACE((firmware == GrblFirmware::Grbl11 ? "1.1, $10=" : "0.9, $10=") + std::to_string(mask));
            Rig r(FakeGrblOptions {.firmware = firmware, .speed = 1, .holdDecelMs = kSlowingDownMs});
            // The user's mask, as the connection finds it.
            ASSERT_EQ(r.c.link.SendCommand("$10=" + std::to_string(mask)), "ok\n");
            ASSERT_TRUE(r.c.link.ReadSettings());
            r.c.grbl.ClearReceived();
            ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1));
            ASSERT_TRUE(UnderWay(r));
            const auto click = std::chrono::steady_clock::now();
            r.nc.RequestStop();
            ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
            const auto reset = r.c.grbl.RealtimeAt('\x18');
            ASSERT_TRUE(reset.has_value());
            // The reset must come within the 833 ms slowing down plus 500 ms slack. A reset at
            // 1100 ms passes; one at 1400 ms fails.
            EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(*reset - click).count(), kSlowingDownMs + 500);
            EXPECT_EQ(BetweenHoldAndReset(r.c.grbl.Raw()), "");
            EXPECT_FALSE(r.c.grbl.Locked()) << "the reset came once the hold was complete";
            ASSERT_TRUE(r.c.grbl.WaitForState("Idle", 20000));
            EXPECT_TRUE(LaserOff(r.c.grbl));
            ExpectOrigin(r.c.grbl);
            EXPECT_EQ(r.nc.Report().Message([](const char* english) { return std::string(english); }), "");
            // Whatever the stop did, the controller must end with the same $10 the test set.
            EXPECT_EQ(r.c.grbl.Setting(10), std::to_string(mask)) << "the user's mask is kept";
        }
    }
}

TEST(SafeStop, AStopRightAfterTheStartStillKnowsTheOriginNoReportTells)
{
    // 0.9 reporting no position: only "$#" at the job's start tells the origin, and a Stop at once
    // must not cut that short.
    Rig r(FakeGrblOptions {.firmware = GrblFirmware::Grbl09, .speed = 1});
    ASSERT_EQ(r.c.link.SendCommand("$10=0"), "ok\n");
    // The machine has not moved since the Rig's own G92, so this one leaves the work offset at
    // kOrigin. ExpectOrigin below still applies.
    r.c.link.SendCommand("G92 X0 Y0 Z0");  // the link forgets what it knew of the origin
    ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1));
    // No UnderWay here: the stop comes at once, while the job is still reading the origin at its
    // start.
    r.nc.RequestStop();
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(r.c.grbl.Locked());
    ExpectOrigin(r.c.grbl);
    EXPECT_EQ(r.nc.Report().Message([](const char* english) { return std::string(english); }), "");
}

TEST(SafeStop, AnOriginNothingTellsIsLostInWords)
{
    // 0.9 reporting no position, and "$#" refused: nothing tells where the origin was.
    Rig r(FakeGrblOptions {.firmware = GrblFirmware::Grbl09, .speed = 1});
    ASSERT_EQ(r.c.link.SendCommand("$10=0"), "ok\n");
    // The 0.9-style refusal for "$#" leaves the link nothing to learn the origin from. No
    // ExpectOrigin follows, and the report must carry the origin text instead.
    r.c.grbl.SetReplyFor("$#", "error: Unsupported command\r\n");
    r.c.link.SendCommand("G92 X0 Y0 Z0");  // the link forgets what it knew of the origin
    ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1));
    ASSERT_TRUE(UnderWay(r));
    r.nc.RequestStop();
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(r.c.grbl.Locked());
    EXPECT_TRUE(LaserOff(r.c.grbl));
    EXPECT_EQ(r.nc.Report().Message([](const char* english) { return std::string(english); }),
              MC_JobReport::kOriginText);
}

TEST(SafeStop, AStopWhileSlowingDownWaitsForTheCompleteHold)
{
    // Slowing down takes 1.5 s: a reset before it ends would be an alarm (position lost).
    Rig r(FakeGrblOptions {.speed = 1, .holdDecelMs = 1500});
    ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1));
    ASSERT_TRUE(UnderWay(r));
    r.nc.RequestStop();
    // Hold:1 is Grbl's hold still slowing down. While the controller reports it, no reset may have
    // gone out; once the jobs end there must be exactly one.
    ASSERT_TRUE(r.c.grbl.WaitForState("Hold:1", 5000));
    EXPECT_EQ(r.c.grbl.CountRealtime('\x18'), 0) << "no reset while the machine still moves";
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
    EXPECT_EQ(r.c.grbl.CountRealtime('\x18'), 1);
    EXPECT_FALSE(r.c.grbl.Locked());
    ExpectOrigin(r.c.grbl);
}

// The stop resets on what the controller reports, not on what its settings predict: a machine
// slower to stop than its $110/$120 say (833 ms here) is still waited for while its reports show
// it moving, up to a bound of twice that and 2 s; one that never stops is reset at that bound,
// with an alarm, and the user is told it was reset while moving.
TEST(SafeStop, TheResetWaitsWhileTheReportsShowMotionUpToItsBound)
{
    // kBoundMs is 2 × 833 + 2000 = 3666 ms. The 2500 ms cases stop before that bound, so their
    // reset must wait at least 2500 ms with no alarm. The 60 s case never stops, so its reset must
    // land between 3566 and 6666 ms.
    constexpr int kPredictedMs = 833, kBoundMs = 2 * kPredictedMs + 2000;
    const struct {
        const char* name;
        GrblFirmware firmware;
        int slowingDownMs;
        bool stops;
    } cases[] = {
        {"1.1 slower than predicted", GrblFirmware::Grbl11, 2500, true},
        {"0.9 slower than predicted", GrblFirmware::Grbl09, 2500, true},
        {"1.1 never stops", GrblFirmware::Grbl11, 60000, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r(FakeGrblOptions {.firmware = k.firmware, .speed = 1, .holdDecelMs = k.slowingDownMs});
        ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1));
        ASSERT_TRUE(UnderWay(r));
        const auto click = std::chrono::steady_clock::now();
        r.nc.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
        const auto reset = r.c.grbl.RealtimeAt('\x18');
        ASSERT_TRUE(reset.has_value());
        const long long resetMs = std::chrono::duration_cast<std::chrono::milliseconds>(*reset - click).count();
        const std::string message = r.nc.Report().Message([](const char* english) { return std::string(english); });
        if (k.stops) {
            EXPECT_GE(resetMs, k.slowingDownMs) << "no reset while the controller reports motion";
            EXPECT_FALSE(r.c.grbl.Locked()) << "the reset came once the hold was complete: no alarm";
            ExpectOrigin(r.c.grbl);
            EXPECT_EQ(message, "");
            continue;
        }
        EXPECT_GE(resetMs, kBoundMs - 100) << "it waited for the bound";
        EXPECT_LE(resetMs, kBoundMs + 3000) << "the bound is twice the slowing down and 2 s, never minutes";
        // Everything after the first reset byte, with status queries removed, must be empty. For a
        // locked machine that means no end lines and no unlock.
        std::string after = r.c.grbl.Raw().substr(r.c.grbl.Raw().find('\x18') + 1);
        std::erase(after, '?');
        EXPECT_EQ(after, "") << "no end line and no $X after the alarm";
        EXPECT_TRUE(r.c.grbl.Locked());
        EXPECT_NE(message.find("was reset while moving"), std::string::npos) << message;
        EXPECT_NE(message.find("ALARM:3: reset while in motion, position lost"), std::string::npos) << message;
        EXPECT_NE(message.find("The position is lost"), std::string::npos) << message;
    }
}

TEST(SafeStop, APenIsLiftedBeforeAnyTravelAndTheWallMachineStopsAsBefore)
{
    {
        SCOPED_TRACE("pen");
        Rig r;
        // With a pen-down depth the job plunges with "G1 Z-2.50", and the test waits for that line
        // before the stop. After the reset the lift must carry an F word and come before the first
        // G0. If no G0 follows, find gives npos and the order check passes.
        r.c.link.Machine().SetPenDownDepth(2.5);
        ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1));
        ASSERT_TRUE(r.c.grbl.WaitForLine("G1 Z-2.50", 5000));
        ASSERT_TRUE(UnderWay(r));
        r.nc.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
        const std::string raw = r.c.grbl.Raw();
        ASSERT_NE(raw.find('\x18'), std::string::npos) << raw << r.app.Log();
        const std::string after = raw.substr(raw.find('\x18'));
        const size_t lift = after.find("G1 Z0 F");
        ASSERT_NE(lift, std::string::npos) << "the pen's lift carries a feed: the reset forgot it";
        EXPECT_LT(lift, after.find("G0")) << "the pen is up before it travels";
        EXPECT_EQ(r.Refusals(), std::vector<std::string> {});
    }
    {
        SCOPED_TRACE("wall machine");
        // The wall-drawer firmware is stopped without '!' or 0x18. The job's own end lines go out
        // instead, with exactly one "S0". Here the test waits for the first square side rather
        // than UnderWay.
        Rig r(FakeGrblOptions {.firmware = GrblFirmware::WallDrawer});
        ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(kSquares)), 1));
        ASSERT_TRUE(r.c.grbl.WaitForLine("G1 X40 Y0", 5000));
        r.nc.RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(10)));
        EXPECT_EQ(r.c.grbl.CountRealtime('!'), 0);
        EXPECT_EQ(r.c.grbl.CountRealtime('\x18'), 0);
        EXPECT_EQ(r.c.grbl.CountLine("S0"), 1) << "its own end lines";
    }
}

TEST(SafeStop, AnAlarmMidJobEndsItWithTheAlarmsMeaningAndNothingMoreIsSent)
{
    // Only the four non-frame jobs run here. Each meets ALARM:1 while under way.
    for (const JobCase& job : Jobs()) {
        if (std::string(job.name).find("frame") != std::string::npos)
            continue;
        SCOPED_TRACE(job.name);
        Rig r;
        ASSERT_TRUE(job.start(r));
        ASSERT_TRUE(UnderWay(r));
        r.c.grbl.Alarm(1);
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(10)));
        // The line count is taken once the jobs are idle and compared at the end, so nothing goes
        // out after the alarm ended the job.
        const size_t sent = r.c.grbl.LineTexts().size();
        EXPECT_TRUE(LaserOff(r.c.grbl));
        EXPECT_EQ(r.c.grbl.CountLine("$X"), 0);
        EXPECT_EQ(r.c.grbl.CountRealtime('\x18'), 0) << "the alarm already stopped it";
        const std::string message = job.report(r).Message([](const char* english) { return std::string(english); });
        EXPECT_NE(message.find("ALARM:1: hard limit triggered, position lost"), std::string::npos) << message;
        EXPECT_NE(message.find("locked"), std::string::npos) << message;
        EXPECT_EQ(r.c.grbl.LineTexts().size(), sent);
    }
}

TEST(SafeStop, NoJobStartsWhileTheConnectionSetsUp)
{
    FakeGrbl grbl;
    MC_MyGrbl link;
    link.SetTiming(FastTiming());
    bool refused = false;
    // The callback runs while the link is still setting up. A job claim made there must return 0
    // while the state reads Connecting. Afterwards the link must be free, so the refused claim
    // left nothing held.
    const std::string rate = link.OpenWithFallBack(grbl.SlavePath(), "115200", "Auto", [&] {
        link.ReadSettings();
        refused = link.ClaimJob(MC_JobKind::NCJob) == 0 && link.Status().state == MC_LinkState::Connecting;
    });
    EXPECT_EQ(rate, "115200");
    EXPECT_TRUE(refused);
    EXPECT_TRUE(link.Status().IsFree());
}

TEST(SafeStop, TheReportSaysWhatEndedTheJobInTheUsersWords)
{
    const auto english = [](const char* text) { return std::string(text); };
    const struct {
        const char* name;
        std::function<void(MC_JobReport&)> fill;
        std::string message;
    } cases[] = {
        {"nothing", [](MC_JobReport&) {}, ""},
        {"a refused line", [](MC_JobReport& r) { r.Reply("G1 X1e3", "error:20"); },
         "The job stopped: the controller refused the line G1 X1e3: error:20 (unsupported or invalid g-code command)"},
        {"0.9 says why itself", [](MC_JobReport& r) { r.Reply("G1 X--5", "error: Bad number format"); },
         "The job stopped: the controller refused the line G1 X--5: error: Bad number format"},
        {"an alarm", [](MC_JobReport& r) { r.Halted("ALARM:2", false); },
         "The controller stopped the job: ALARM:2: soft limit: the move is outside the machine's travel. It is locked "
         "now; the next job or jog asks you before it unlocks it ($X)."},
        {"an alarm at the stop", [](MC_JobReport& r) { r.Halted("ALARM:3", true); },
         "The controller raised an alarm when it was stopped: ALARM:3: reset while in motion, position lost. The "
         "position is lost: home the machine or set the origin again."},
        {"a reset nobody asked for", [](MC_JobReport& r) { r.Halted("Grbl 1.1h ['$' for help]", false); },
         "The controller reset itself during the job (Grbl 1.1h ['$' for help]) and dropped what it had planned; the "
         "job stopped."},
        {"a refused setting", [](MC_JobReport& r) { r.SettingRefused("$32=0: error:8"); },
         "The controller refused a setting: $32=0: error:8"},
    };
    for (const auto& c : cases) {
        MC_JobReport report;
        c.fill(report);
        EXPECT_EQ(report.Message(english), c.message) << c.name;
        // Failed must be true only for the two refused-line cases, picked by names containing
        // "refused line" or "0.9". Alarms, a self-reset and "a refused setting" are expected not
        // to count as failed.
        EXPECT_EQ(report.Failed(), std::string(c.name).find("refused line") != std::string::npos ||
                                       std::string(c.name).find("0.9") != std::string::npos)
            << c.name;
    }
}

// After an alarm mid-job (a reset, say: the position is lost) the next Start moves nothing: the
// user is told first, and "$X" goes out only when they answer that it should, before the job's
// first line; without anyone to ask, the job ends unstarted and says why.
TEST(SafeStop, AfterAnAlarmTheNextStartAsksBeforeAnythingMoves)
{
    // Each of the six jobs is stopped by ALARM:3, leaving the link alarm-locked. The three answers
    // then run in order on the same Rig. Only the last, Yes, unlocks, so Nobody and No both meet a
    // locked machine.
    for (const JobCase& job : Jobs()) {
        SCOPED_TRACE(job.name);
        Rig r;
        ASSERT_TRUE(job.start(r));
        ASSERT_TRUE(UnderWay(r));
        r.c.grbl.Alarm(3);
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(r.c.link.AlarmLocked());
        enum class Answer { Nobody, No, Yes };
        for (const Answer answer : {Answer::Nobody, Answer::No, Answer::Yes}) {
            SCOPED_TRACE(answer == Answer::Nobody ? "nobody to ask" : answer == Answer::No ? "no" : "yes");
            r.c.grbl.ClearReceived();
            std::atomic<int> asked {0};
            std::atomic<size_t> sentBefore {0};
            if (answer == Answer::Nobody)
                MC_Job::SetUnlockQuestion({});
            else
                MC_Job::SetUnlockQuestion([&](bool homing, std::function<void(bool)> reply) {
                    EXPECT_FALSE(homing);
                    sentBefore = r.c.grbl.LineTexts().size();
                    ++asked;
                    reply(answer == Answer::Yes);
                });
            ASSERT_TRUE(job.start(r));
            if (answer == Answer::Yes) {
                ASSERT_TRUE(UnderWay(r)) << "the job starts from the user's answer";
                job.stop(r);
            }
            ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(30)));
            // The static question is cleared before the loop moves on, because its lambda holds
            // references to this iteration's atomics and Rig.
            MC_Job::SetUnlockQuestion({});
            const std::vector<std::string> sent = r.c.grbl.LineTexts();
            const std::string message = job.report(r).Message([](const char* english) { return std::string(english); });
            EXPECT_EQ(asked.load(), answer == Answer::Nobody ? 0 : 1);
            EXPECT_EQ(sentBefore.load(), 0u) << "nothing went out before the question";
            if (answer == Answer::Yes) {
                ASSERT_FALSE(sent.empty());
                // On Yes the unlock is the first line sent and is sent only once. The job then
                // runs until the test stops it, and the report stays empty.
                EXPECT_EQ(sent.front(), "$X");
                EXPECT_EQ(r.c.grbl.CountLine("$X"), 1);
                EXPECT_EQ(message, "");
            } else {
                EXPECT_EQ(sent, std::vector<std::string> {}) << "nothing moves, nothing is unlocked";
                EXPECT_EQ(r.c.grbl.CountRealtime('!') + r.c.grbl.CountRealtime('\x18'), 0);
                // On No the user chose, so the report stays silent. With nobody to ask, the job
                // ends unstarted, and the message is the alarm-origin text and the not-started
                // text joined by a newline.
                EXPECT_EQ(message, answer == Answer::No ? ""
                                                        : std::string(MC_JobReport::kAlarmOriginText) + "\n" +
                                                              MC_JobReport::kNotStartedText);
            }
        }
    }
}
