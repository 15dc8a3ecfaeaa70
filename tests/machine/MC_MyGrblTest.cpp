/*
 * Exercises the link's connection life cycle against a fake controller: recognising banners when
 * opening, falling back across baud rates, alarm-lock handling, draining stale output, bounded
 * waits, idle polling, and command streaming. Several tests run a wait on a second thread with
 * std::async. The main thread then unplugs the fake or calls Disconnect and checks that the
 * waiting thread returns within a second. This requires that a link's wait can be ended from
 * another thread and that its port is closed afterwards. FastTiming shortens the link's delays.
 * Some tests raise the reply and idle bounds to 20 seconds, so that any quick return must come
 * from the event under test rather than from a timeout.
 */
#include "LinkTestUtil.h"
#include "MC_MyGrbl.h"
#include "MC_MyGrblTestHook.h"

#include <ctime>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace {

// Returns the CPU time this process has used, in milliseconds. For example, 1 s and 500000 ns give
// 1000.5. Comparing two readings shows whether a wait slept or kept the CPU busy.
double ProcessCpuMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

TEST(MC_MyGrbl, OpenRecognisesEachBanner)
{
    struct Case {
        const char* name;
        std::function<void(FakeGrblOptions&)> setup;
        // Runs on the fake after it starts and before Open, for behaviour that is not an option,
        // such as split replies or LF-only line ends.
        std::function<void(FakeGrbl&)> before;  // after the fake started, before Open
        bool connects;
        std::string version;
        bool grbl1x;
        bool wall;
        // Expected true only when the fake starts locked because homing is on.
        bool unlocks;  // "$X" sent by Open
    };
    const Case cases[] = {
        {"1.1h", [](auto&) {}, nullptr, true, "Grbl 1.1h", true, false, false},
        {"1.1f", [](auto& o) { o.version = "1.1f"; }, nullptr, true, "Grbl 1.1f", true, false, false},
        {"0.9j", [](auto& o) { o.firmware = GrblFirmware::Grbl09; }, nullptr, true, "Grbl 0.9j", false, false, false},
        {"0.8c", [](auto& o) { o.firmware = GrblFirmware::Grbl08c; }, nullptr, true, "Grbl 0.8c", false, false, false},
        {"0.9 locked", [](auto& o) { o.firmware = GrblFirmware::Grbl09, o.homing = true; }, nullptr, true,
         "Grbl 0.9j", false, false, true},
        {"1.1 locked", [](auto& o) { o.homing = true; }, nullptr, true, "Grbl 1.1h", true, false, true},
        {"wall", [](auto& o) { o.firmware = GrblFirmware::WallDrawer; }, nullptr, true, "Wall Drawer", false, true,
         false},
        {"#class", [](auto& o) { o.bannerOverride = "\r\nGrbl 1.1h#class ['$' for help]\r\n"; }, nullptr, true,
         "Grbl 1.1h#class", true, false, false},
        {"split", [](auto&) {}, [](FakeGrbl& g) { g.SetSplitReplies(60); }, true, "Grbl 1.1h", true, false, false},
        {"lf only", [](auto&) {}, [](FakeGrbl& g) { g.SetLineEnd("\n"); }, true, "Grbl 1.1h", true, false, false},
        {"garbage", [](auto& o) { o.bannerOverride = "\x8f\xf0 GRB\x07L\r\n"; }, nullptr, false, "", false, false,
         false},
        {"silent", [](auto& o) { o.silentBanner = true; }, nullptr, false, "", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFolder app;
        FakeGrblOptions options;
        c.setup(options);
        FakeGrbl grbl(options);
        if (c.before)
            c.before(grbl);
        MC_MyGrbl link;
        link.SetTiming(FastTiming());
        EXPECT_EQ(link.Open(grbl.SlavePath(), 115200), c.connects);
        EXPECT_EQ(link.IsConnected(), c.connects);
        EXPECT_EQ(MC_MyGrblTestHook::Port(link).IsOpen(), c.connects);
        // Open sends the realtime byte 0x18 exactly once per attempt, whether or not the banner
        // comes.
        EXPECT_EQ(grbl.CountRealtime(0x18), 1);
        EXPECT_EQ(grbl.CountLine("$X"), c.unlocks ? 1 : 0);
        if (c.connects) {
            EXPECT_EQ(link.Version(), c.version);
            EXPECT_EQ(link.IsGrbl1x(), c.grbl1x);
            EXPECT_EQ(link.IsWallDrawer(), c.wall);
            EXPECT_FALSE(grbl.Locked());
        } else {
            EXPECT_NE(app.Log().find("Open ... " + grbl.SlavePath() + " 115200"), std::string::npos);
        }
    }
}

// With the fake at 9600 and 115200 asked for, the link tries 115200, then 57600, then 9600, so the
// fake sees three 0x18 bytes.
TEST(MC_MyGrbl, BaudFallBackFindsTheControllersRate)
{
    AppFolder app;
    FakeGrblOptions options;
    options.baud = 9600;
    FakeGrbl grbl(options);
    MC_MyGrbl link;
    link.SetTiming(FastTiming());
    EXPECT_EQ(link.OpenWithFallBack(grbl.SlavePath(), "115200"), "9600");
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(grbl.CountRealtime(0x18), 3);  // 115200 once, 57600, 9600
    std::string log = app.Log();
    EXPECT_NE(log.find(grbl.SlavePath() + " 115200"), std::string::npos);
    EXPECT_NE(log.find(grbl.SlavePath() + " 57600"), std::string::npos);
    // The first and last occurrences of the 115200 attempt in the log are the same, so that rate
    // was tried only once.
    EXPECT_EQ(log.find(grbl.SlavePath() + " 115200"), log.rfind(grbl.SlavePath() + " 115200"));
    link.Disconnect();

    // A saved rate is tried first; "Auto" starts at 115200.
    EXPECT_EQ(link.OpenWithFallBack(grbl.SlavePath(), "9600"), "9600");
    // A saved rate of 9600 is tried first and matches, which adds just one more 0x18 byte.
    EXPECT_EQ(grbl.CountRealtime(0x18), 4);
    link.Disconnect();
    FakeGrbl fast;
    EXPECT_EQ(link.OpenWithFallBack(fast.SlavePath(), "Auto"), "115200");
    FakeGrbl gone;
    gone.Vanish();
    // A path that cannot be opened gives an empty rate rather than a guess.
    EXPECT_EQ(link.OpenWithFallBack("/nonexistent/serial", "Auto"), "");
}

// The lock is the user's to lift: a line refused for it comes back as it is, the link knows the
// controller is locked, and no "$X" goes out; settings lines ("$RST=*" among them) included.
TEST(MC_MyGrbl, AnAlarmLockComesBackAsItIsAndIsNeverUnlockedByTheLink)
{
    for (const GrblFirmware firmware : {GrblFirmware::Grbl11, GrblFirmware::Grbl09}) {
        Connected c(FakeGrblOptions {.firmware = firmware});
        // The lock reply differs by generation. Whatever line ends the fake uses, the link returns
        // the reply ending in a single "\n".
        const std::string lock = firmware == GrblFirmware::Grbl11 ? "error:9\n" : "error: Alarm lock\n";
        c.grbl.Alarm(1);
        // Waiting until the alarm bytes have arrived makes sure the link has them pending before
        // the command goes out.
        ASSERT_TRUE(WaitFor([&] { return MC_MyGrblTestHook::Port(c.link).BytesWaiting() > 0; }));
        EXPECT_EQ(c.link.SendCommand("G92 x0 y0 z0"), lock);
        EXPECT_TRUE(c.link.AlarmLocked());
        c.grbl.SetReplyFor("$RST=*", lock + "\r");
        EXPECT_EQ(c.link.SendSetting("$RST=*"), lock);
        // Both refused lines reached the fake as written, and no "$X" was added between or after
        // them.
        EXPECT_EQ(c.grbl.LineTexts(), (std::vector<std::string> {"G92 x0 y0 z0", "$RST=*"}));
        EXPECT_TRUE(c.link.Unlock()) << "the user's answer";
        EXPECT_FALSE(c.link.AlarmLocked());
    }
    // A longer code that begins with 9 is not the lock.
    Connected c;
    c.grbl.SetReplyFor("G0 X2", "error:90\r\n");
    // "error:90" is compared as a whole code, so a leading 9 alone does not mark the link as
    // locked.
    EXPECT_EQ(c.link.SendCommand("G0 X2"), "error:90\n");
    EXPECT_FALSE(c.link.AlarmLocked());
}

TEST(MC_MyGrbl, StaleOutputIsDrainedBeforeACommand)
{
    Connected c;
    // A status report and a stray "ok" are queued before the command. If they were not drained
    // first, the stray "ok" would be taken as the answer to G90.
    c.grbl.Send("<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n");
    ASSERT_TRUE(WaitFor([&] { return MC_MyGrblTestHook::Port(c.link).BytesWaiting() > 0; }));
    EXPECT_EQ(c.link.SendCommand("G90"), "ok\n");
    // Errors end the wait as well.
    EXPECT_EQ(c.link.SendCommand("%"), "error:1\n");
    c.link.Disconnect();
    // After Disconnect, SendCommand returns an empty answer and sends nothing, so G90 reached the
    // fake only once.
    EXPECT_EQ(c.link.SendCommand("G90"), "");
    EXPECT_EQ(c.grbl.CountLine("G90"), 1);
}

TEST(MC_MyGrbl, SilentControllerEndsEveryWaitCheaply)
{
    AppFolder app;
    Connected c;
    c.grbl.SetSilent(true);
    auto start = std::chrono::steady_clock::now();
    // Without the long wait, a silent controller costs only the short read time, somewhere between
    // readMs and one second.
    EXPECT_EQ(c.link.SendCommand("G0 X1", false), "");
    EXPECT_GE(MsSince(start), FastTiming().readMs);
    EXPECT_LT(MsSince(start), 1000);

    MC_GrblTiming timing = FastTiming();
    // With the long wait, the wait lasts the reply bound of 2000 ms. The checks bracket it between
    // 2 and 3 seconds and require under 200 ms of CPU time over the whole wait.
    timing.replyBoundMs = 2000;
    c.link.SetTiming(timing);
    double cpu = ProcessCpuMs();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.link.SendCommand("G0 X2", true), "");
    long long wall = MsSince(start);
    EXPECT_GE(wall, 2000);
    EXPECT_LT(wall, 3000);
    EXPECT_LT(ProcessCpuMs() - cpu, 200) << "waiting must sleep, not spin";
    // A timeout alone does not drop the connection.
    EXPECT_TRUE(c.link.IsConnected());
    std::string log = app.Log();
    // The logged timeout text is checked as written, whatever bound was used.
    EXPECT_NE(log.find("MyGrbl SendAndRecv Timeout 60s"), std::string::npos);
}

TEST(MC_MyGrbl, WaitIdlePollsUntilIdle)
{
    Connected c;
    // Three Run reports and then Idle take four "?" polls. The four recorded lines must be at
    // least idlePollMs apart, so polling is paced.
    c.grbl.QueueStates({"Run", "Run", "Run"});
    EXPECT_TRUE(c.link.WaitIdle());
    EXPECT_EQ(c.grbl.CountRealtime('?'), 4);
    auto lines = c.grbl.Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_GE(lines[i].at - lines[i - 1].at, std::chrono::milliseconds(FastTiming().idlePollMs));

    // The status report after the "ok" is still seen.
    c.grbl.SetStatusAfterOk(true);
    EXPECT_TRUE(c.link.WaitIdle());
    c.grbl.SetStatusAfterOk(false);

    // In alarm the machine will never be idle: the wait ends at once.
    c.grbl.Alarm(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.link.WaitIdle());
    EXPECT_LT(MsSince(start), 1000);

    // Forever running: the bound.
    c.link.SendCommand("$X");
    c.grbl.SetState("Run");
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.link.WaitIdle());
    EXPECT_GE(MsSince(start), FastTiming().idleBoundMs);
}

TEST(MC_MyGrbl, UnplugEndsEveryWaitWithinASecond)
{
    // The controller goes away while the link waits; the link must notice.
    struct Case {
        const char* name;
        std::function<void(FakeGrbl&)> prepare;
        std::function<void(MC_MyGrbl&)> wait;
    } cases[] = {
        {"send-and-wait", [](FakeGrbl& g) { g.WithholdAcks(true); },
         [](MC_MyGrbl& l) { EXPECT_EQ(l.SendCommand("G1 X10 F100"), ""); }},
        {"settings dump", [](FakeGrbl& g) { g.SetReplyFor("$$", "$0=10\r\n$1=25\r\n"); },
         [](MC_MyGrbl& l) { EXPECT_FALSE(l.ReadSettings()); }},
        {"wait idle", [](FakeGrbl& g) { g.SetState("Run"); }, [](MC_MyGrbl& l) { EXPECT_FALSE(l.WaitIdle()); }},
        {"stream", [](FakeGrbl& g) { g.WithholdAcks(true); },
         [](MC_MyGrbl& l) {
             // QueueSend keeps accepting lines until the fake's withheld acknowledgements fill the
             // link's buffer. After the unplug, QueuePoll still reports every queued line as
             // outstanding.
             int sent = 0;
             while (l.QueueSend("G1 X10.000 Y20.000 F1000"))
                 ++sent;
             EXPECT_GE(sent, 4);
             EXPECT_EQ(l.QueuePoll(), sent);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected conn;
        MC_GrblTiming timing = FastTiming();
        // Bounds of 20 s make sure only the unplug can end the wait within the one second allowed.
        timing.replyBoundMs = timing.idleBoundMs = 20000;
        conn.link.SetTiming(timing);
        c.prepare(conn.grbl);
        auto waiting = std::async(std::launch::async, [&] { c.wait(conn.link); });
        // The first line reaching the fake shows that the waiting thread has started. The 50 ms
        // sleep lets it settle into its wait before the unplug.
        ASSERT_TRUE(conn.grbl.WaitForLineCount(1, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto start = std::chrono::steady_clock::now();
        conn.grbl.Vanish();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        waiting.get();
        EXPECT_LT(MsSince(start), 1000);
        EXPECT_FALSE(conn.link.IsConnected());
        EXPECT_FALSE(MC_MyGrblTestHook::Port(conn.link).IsOpen());
    }
}

TEST(MC_MyGrbl, ReconnectAfterAnUnplugDuringAStream)
{
    // The cable is pulled while a job has lines outstanding; the user plugs it in again and
    // connects from another thread. Nothing of the old stream may stand in the way.
    Connected c;
    c.grbl.WithholdAcks(true);
    // The job queues two lines while acknowledgements are held, unplugs the fake itself, then
    // polls until the link notices the loss.
    auto job = std::async(std::launch::async, [&] {
        c.link.QueueReset();
        bool sent = c.link.QueueSend("G1 X10 F600") && c.link.QueueSend("G1 X20");
        c.grbl.Vanish();
        while (c.link.IsConnected())
            c.link.QueuePoll();
        return sent;
    });
    ASSERT_EQ(job.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_TRUE(job.get());

    FakeGrbl again;
    ASSERT_TRUE(c.link.Open(again.SlavePath(), 115200));
    EXPECT_TRUE(c.link.IsConnected());
    // After Open on a new fake, neither in-flight bytes nor outstanding queue entries from the old
    // stream remain.
    EXPECT_EQ(c.link.BytesInFlight(), 0);
    EXPECT_EQ(c.link.QueuePoll(), 0);
    EXPECT_TRUE(c.link.ReadSettings());
    EXPECT_EQ(c.link.SendCommand("G90"), "ok\n");
}

TEST(MC_MyGrbl, DisconnectEndsAnotherThreadsWaitAtOnce)
{
    // The user closes the connection while a job waits on a controller that hung (silent,
    // the USB bridge still there) or holds its acknowledgements back with a full buffer.
    struct Case {
        const char* name;
        std::function<void(FakeGrbl&)> prepare;
        std::function<void(MC_MyGrbl&)> wait;
    } cases[] = {
        {"send-and-wait", [](FakeGrbl& g) { g.SetSilent(true); },
         [](MC_MyGrbl& l) { EXPECT_EQ(l.SendCommand("G1 X10 F100"), ""); }},
        {"settings dump", [](FakeGrbl& g) { g.SetSilent(true); },
         [](MC_MyGrbl& l) { EXPECT_FALSE(l.ReadSettings()); }},
        {"wait idle", [](FakeGrbl& g) { g.SetSilent(true); }, [](MC_MyGrbl& l) { EXPECT_FALSE(l.WaitIdle()); }},
        {"a job that sends on", [](FakeGrbl& g) { g.SetSilent(true); },
         [](MC_MyGrbl& l) {
             while (l.IsConnected())
                 l.SendCommand("G1 X1");
         }},
        {"room in the buffer", [](FakeGrbl& g) { g.WithholdAcks(true); },
         [](MC_MyGrbl& l) {
             l.QueueReset();
             while (l.QueueSend("G1 X10.000 Y20.000 F1000")) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected conn;
        MC_GrblTiming timing = FastTiming();
        // A 5 s read time means a single read cannot end on its own within the second that
        // Disconnect is given.
        timing.readMs = 5000;
        timing.replyBoundMs = timing.idleBoundMs = 20000;
        conn.link.SetTiming(timing);
        c.prepare(conn.grbl);
        auto waiting = std::async(std::launch::async, [&] { c.wait(conn.link); });
        ASSERT_TRUE(conn.grbl.WaitForLineCount(1, 2000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        // Disconnect itself must return within a second while the other thread is still blocked.
        conn.link.Disconnect();
        EXPECT_LT(MsSince(start), 1000);
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        waiting.get();
        EXPECT_FALSE(conn.link.IsConnected());
        EXPECT_FALSE(MC_MyGrblTestHook::Port(conn.link).IsOpen());
    }
}

TEST(MC_MyGrbl, SendWhileAJobStreamsIsRefusedAndTheJobKeepsItsAcks)
{
    AppFolder app;
    Connected c;
    c.grbl.WithholdAcks(true);
    // The job's line is sent on its own thread. Its acknowledgement is then held back, so the line
    // stays outstanding.
    auto job = std::async(std::launch::async, [&] { return c.link.QueueSend("G1 X5 F600"); });
    ASSERT_TRUE(job.get());
    ASSERT_TRUE(c.grbl.WaitForHeldAcks(1, 2000));
    // Another thread (a page) tries a synchronous exchange meanwhile.
    EXPECT_EQ(c.link.SendCommand("$$"), "");
    EXPECT_EQ(c.grbl.CountLine("$$"), 0);
    EXPECT_NE(app.Log().find("refused while a job streams"), std::string::npos);
    c.grbl.WithholdAcks(false);
    c.grbl.ReleaseAcks();
    // After the held acknowledgements are released, polling reaches zero outstanding lines.
    ASSERT_TRUE(WaitFor([&] { return c.link.QueuePoll() == 0; }));
    // Once nothing is outstanding, another thread may talk again, even before the job has taken
    // its answers (a job that ended leaves them), and the job still finds its own.
    EXPECT_EQ(c.link.SendCommand("G90"), "ok\n");
    std::string cmd, reply;
    EXPECT_TRUE(c.link.Queue_GetResult(cmd, reply));
    EXPECT_EQ(cmd, "G1 X5 F600");
    EXPECT_EQ(reply, "ok");
}

// The origin learnt from a report holds until an answered line may have moved it: naming the work
// coordinates in force (as every job's start does) moves nothing; other work coordinates, or G92, do.
TEST(MC_MyGrbl, OriginIsForgottenOnlyWhenALineMayHaveMovedIt)
{
    // The 0.9 generation is used here. Before each step, RefreshStatus relearns the origin from a
    // report, so each step is judged on its own.
    Connected c({.firmware = GrblFirmware::Grbl09});
    const struct {
        const char* line;
        bool kept;
    } steps[] = {
        {"G54", true}, {"G17 G21 G40 G54 G90 G94", true}, {"G55", false}, {"G55 G0 X1", true},
        {"G54", false}, {"G92 X0", false}, {"G0 X2", true},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(c.link.RefreshStatus());
        double origin[3];
        ASSERT_TRUE(c.link.Origin(origin)) << s.line;
        EXPECT_EQ(c.link.SendCommand(s.line), "ok\n") << s.line;
        EXPECT_EQ(c.link.Origin(origin), s.kept) << s.line;
    }
}
