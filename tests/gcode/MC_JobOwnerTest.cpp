// Every job of every page against a controller that misbehaves: stops answering, vanishes, raises
// an alarm, refuses lines. The machine must end up with its laser off and free for the next job.

#include "../machine/LinkTestUtil.h"
#include "MC_BurnJob.h"
#include "MC_KernelWork.h"
#include "MC_NCJob.h"

#include <future>
#include <gtest/gtest.h>

#include <functional>

namespace {

Picture Black(int w, int h) { return Picture(w, h, qRgb(0, 0, 0)); }

// The five jobs behind one face: start, stop, busy.
struct Rig {
    // Moves at their real pace: a job is mid-move when a test acts.
    Rig() : c(FakeGrblOptions {.speed = 1})
    {
        MC_GrblTiming slow = FastTiming();
        // A controller that stopped answering would hold every wait this long.
        slow.replyBoundMs = slow.idleBoundMs = 60000;
        c.link.SetTiming(slow);
        c.link.Machine().SetLaserPower(37);
        nc.SetEndSettleMs(0);
    }
    ~Rig()
    {
        c.grbl.SetSilent(false);
        c.grbl.ReleaseAcks();
        burn.RequestStop();
        nc.RequestStop();
        WaitFor([&] { return !burn.IsRunning() && !nc.IsBusy(); });
    }
    bool Busy() const { return burn.IsRunning() || nc.IsBusy(); }

    AppFolder app;
    Connected c;
    MC_KernelWork settings;
    MC_BurnJob burn {c.link};
    MC_NCJob nc {c.link, settings};
};

MC_BurnJob::Snapshot BurnSnapshot(bool text)
{
    MC_BurnJob::Snapshot s;
    s.picture = Black(100, 100);
    s.text = text;
    s.pixelSize = 0.1;
    s.workWidth = s.workHeight = 10;
    return s;
}

// The laser is off at the end: the last line that switches it on is followed by one that
// switches it off ("M3S0" is on at no power).
bool LaserLeftOff(const std::vector<std::string>& lines)
{
    bool on = false;
    for (const std::string& l : lines) {
        if (l == "M5" || l == "M5 G4 P0.5" || l == "M3S0" || l == "G1 Z0")
            on = false;
        else if (l.find("M3") != std::string::npos || l.find("M4") != std::string::npos)
            on = true;
    }
    return !on;
}

std::string Moves(int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "G1 X" + std::to_string(i) + ".5 Y2.5\n";
    return text;
}

struct JobCase {
    const char* name;
    std::function<bool(Rig&)> start;
    std::function<void(Rig&)> stop;
};

const std::vector<JobCase>& Jobs()
{
    static const std::vector<JobCase> jobs = {
        {"picture burn", [](Rig& r) { return r.burn.Start(BurnSnapshot(false)); }, [](Rig& r) { r.burn.RequestStop(); }},
        {"text burn", [](Rig& r) { return r.burn.Start(BurnSnapshot(true)); }, [](Rig& r) { r.burn.RequestStop(); }},
        {"picture frame test",
         [](Rig& r) {
             MC_BurnJob::FrameSnapshot f;
             f.frame = {10.0, 8.0, 1.0, 1.0, false};
             return r.burn.Test(f);
         },
         [](Rig& r) { r.burn.RequestStop(); }},
        {"NC job",
         [](Rig& r) { return r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(Moves(300))), 1); },
         [](Rig& r) { r.nc.RequestStop(); }},
        {"NC frame test", [](Rig& r) { return r.nc.StartTest({10.0, 8.0, 1.0, 1.0}); },
         [](Rig& r) { r.nc.RequestStop(); }},
    };
    return jobs;
}

// Runs `check` for every job on a rig of its own, once the job is under way.
void ForEveryRunningJob(size_t linesFirst, const std::function<void(Rig&, const JobCase&)>& check)
{
    for (const JobCase& job : Jobs()) {
        SCOPED_TRACE(job.name);
        Rig r;
        ASSERT_TRUE(job.start(r));
        ASSERT_TRUE(r.c.grbl.WaitForLineCount(linesFirst, 5000));
        check(r, job);
    }
}

}  // namespace

TEST(MC_JobOwner, ASilentControllerNeverHoldsAJobPastItsStop)
{
    // The controller stops answering mid-job, the cable still in: Stop ends each job within a
    // second, the reset (which puts the laser off once taken) is still written, and the machine is
    // free again.
    ForEveryRunningJob(4, [](Rig& r, const JobCase& job) {
        r.c.grbl.SetSilent(true);
        ASSERT_FALSE(WaitFor([&] { return !r.Busy(); }, std::chrono::milliseconds(300))) << "the job waits";
        const auto stopped = std::chrono::steady_clock::now();
        job.stop(r);
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(5)));
        // The stop waits the link's quiet bound for a report and the banner's bound, then gives up.
        EXPECT_LT(MsSince(stopped), 3000);
        EXPECT_TRUE(r.c.link.Status().IsFree());
        EXPECT_TRUE(LaserLeftOff(r.c.grbl.LineTexts()) || r.c.grbl.CountRealtime('\x18') == 1);
    });
}

TEST(MC_JobOwner, AVanishedControllerEndsEveryJobAndTheLinkCanOpenAgain)
{
    ForEveryRunningJob(4, [](Rig& r, const JobCase& job) {
        const auto gone = std::chrono::steady_clock::now();
        r.c.grbl.Vanish();
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(5)));
        EXPECT_LT(MsSince(gone), 1000);
        EXPECT_EQ(r.c.link.Status().state, MC_LinkState::Lost);
        FakeGrbl back;
        EXPECT_TRUE(r.c.link.Open(back.SlavePath(), 115200));
        EXPECT_TRUE(r.c.link.Status().IsFree());
    });
}

TEST(MC_JobOwner, APausedBurnEndsWhenItsPortGoesOrCloseIsPressed)
{
    for (const bool text : {false, true}) {
        for (const bool vanish : {true, false}) {
            SCOPED_TRACE(std::string(text ? "text" : "picture") + (vanish ? ", port gone" : ", Close"));
            Rig r;
            ASSERT_TRUE(r.burn.Start(BurnSnapshot(text)));
            ASSERT_TRUE(r.c.grbl.WaitForLineCount(6, 5000));
            r.burn.SetPause(true);
            if (vanish) {
                r.c.grbl.Vanish();
            } else {
                auto closing = std::async(std::launch::async, [&] { r.c.link.Disconnect(); });
                EXPECT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(2)));
                closing.get();
            }
            EXPECT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(2)));
            EXPECT_NE(r.c.link.Status().state, MC_LinkState::Connected);
            EXPECT_EQ(r.c.link.Status().job, MC_JobKind::None);
        }
    }
}

TEST(MC_JobOwner, DisconnectDuringAJobWritesTheLaserOffBeforeThePortCloses)
{
    ForEveryRunningJob(6, [](Rig& r, const JobCase& job) {
        r.c.grbl.SetState("Idle");
        r.c.grbl.ClearReceived();
        // As "Close" does. Disconnect waits up to its bound for the job; the job must end well
        // before that, by itself, having seen the stop.
        auto closing = std::async(std::launch::async, [&] { r.c.link.Disconnect(); });
        EXPECT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(2)));
        closing.get();
        EXPECT_EQ(r.c.link.Status().state, MC_LinkState::Disconnected);
        // What arrived after the job was asked to stop: its own laser-off, nothing half sent.
        const std::vector<std::string> after = r.c.grbl.LineTexts();
        EXPECT_FALSE(after.empty());
        EXPECT_TRUE(LaserLeftOff(after));
        // A stop is no refusal: the job's report has nothing to say.
        const auto same = [](const char* english) { return std::string(english); };
        EXPECT_EQ(r.burn.Report().Message(same) + r.nc.Report().Message(same), "");
    });
}

TEST(MC_JobOwner, AfterAnAlarmNoJobUnlocksOrSwitchesTheLaserOn)
{
    // Lines already on the wire when the alarm comes are the controller's to drop; what matters
    // is that no job unlocks it or goes on, and that the machine is free afterwards.
    ForEveryRunningJob(6, [](Rig& r, const JobCase& job) {
        r.c.grbl.Alarm(1);
        ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(5)));
        EXPECT_EQ(r.c.grbl.CountLine("$X"), 0);
        EXPECT_TRUE(r.c.link.Status().IsFree());
    });

    // The text burn waits for each answer, so the line the alarm answers is known: after it the
    // dot's laser-on and anything else stay unsent.
    Rig r;
    r.c.grbl.SetReplyFor("G1X0.2", "ALARM:1\r\n");  // the second dot's move
    MC_BurnJob::Snapshot small = BurnSnapshot(true);
    small.workWidth = small.workHeight = 1;
    ASSERT_TRUE(r.burn.Start(small));
    ASSERT_TRUE(WaitFor([&] { return !r.Busy(); }, std::chrono::seconds(5)));
    const std::vector<std::string> lines = r.c.grbl.LineTexts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "G1X0.2");
    EXPECT_EQ(r.c.grbl.CountLine("M3G4P0.005"), 1) << "the first dot's only";
}

TEST(MC_JobOwner, ARefusedLineEndsTheJobWithTheSafeStopAndIsNamedWithItsReason)
{
    // A skipped move would make the next one burn a path that is not in the file.
    Rig r;
    r.c.grbl.SetReplyFor("G1 X2.5 Y2.5", "error:20\r\n");
    ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(Moves(40))), 1));
    ASSERT_TRUE(WaitFor([&] { return !r.nc.IsBusy(); }, std::chrono::seconds(10)));
    EXPECT_EQ(r.c.grbl.CountLine("G1 X40.5 Y2.5"), 0) << "the stream stops";
    EXPECT_EQ(r.c.grbl.CountRealtime('!'), 1);
    EXPECT_EQ(r.c.grbl.CountRealtime('\x18'), 1);
    EXPECT_EQ(r.nc.Report().FirstError(), "G1 X2.5 Y2.5: error:20");
    EXPECT_EQ(r.nc.Report().Message([](const char* english) { return std::string(english); }),
              "The job stopped: the controller refused the line G1 X2.5 Y2.5: error:20 (unsupported or invalid g-code "
              "command)");
    EXPECT_NE(r.app.Log().find("G1 X2.5 Y2.5 -> error:20"), std::string::npos);

    // A line longer than the controller's buffer is never skipped in silence: the job stops there.
    const std::string tooLong = "G1 X1.5" + std::string(130, ' ') + "Y2.5";
    r.c.grbl.SetReplyFor("G1 X2.5 Y2.5", "ok\r\n");
    r.c.grbl.ClearReceived();
    ASSERT_TRUE(r.nc.Start(std::make_shared<const NCLines>(NCLines::FromText(Moves(2) + tooLong + "\n" + Moves(3))), 1));
    ASSERT_TRUE(WaitFor([&] { return !r.nc.IsBusy(); }));
    EXPECT_EQ(r.c.grbl.CountLine("G1 X3.5 Y2.5"), 0) << "nothing after the refused line";
    EXPECT_EQ(r.c.grbl.CountLine("S0"), 1) << "the finish still runs";
    EXPECT_EQ(r.nc.Report().RefusedLine(), tooLong);
    EXPECT_EQ(r.nc.Report().Errors(), 0) << "a new job starts a new report";
}
