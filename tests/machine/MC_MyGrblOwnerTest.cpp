/*
 * Tests how the link to the controller shares the machine between the user interface and one job
 * at a time. State changes reach Qt listeners on the UI thread. A claimed ticket shuts every other
 * caller out until the job's own thread enters it, exchanges and releases it. An Action holds the
 * link for a run of lines that no claim can split, and StopJob cuts the link's long waits. The
 * last tests cover the settings and queue reads and the pure helpers that build jog, home and
 * laser-test lines and sort the port list.
 */
#include "LinkTestUtil.h"
#include "MC_HandControls.h"
#include "MC_JobText.h"
#include "MC_MyGrbl.h"
#include "QtTestApp.h"
#include "QtWait.h"

#include <QThread>

#include <future>
#include <gtest/gtest.h>

namespace {

// Everything the link announced, with the thread it arrived on.
struct Listener {
    explicit Listener(MC_MyGrbl& link) : link(link)
    {
        // Called first because the slot below reads QCoreApplication::instance().
        QtTestApp();
        // The slot runs in context's thread, the test's main thread, so a Changed emitted from a
        // worker thread is queued and arrives only while events are processed.
        QObject::connect(&link.Notifier(), &MC_LinkNotifier::Changed, &context, [this] {
            // onUiThread stays true only while every delivery lands on the application's thread; a
            // single call elsewhere turns it false for good.
            onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            // Status is read when the slot runs, not when the signal was emitted, so seen holds
            // the state as it stands at delivery.
            seen.push_back(this->link.Status());
        });
    }
    bool WaitFor(MC_LinkState state, MC_JobKind job = MC_JobKind::None)
    {
        // Only the last status seen is compared, while events are pumped for up to 2000 ms; an
        // earlier match followed by another change does not count.
        return ProcessEventsUntil(
            [&] { return !seen.empty() && seen.back().state == state && seen.back().job == job; }, 2000);
    }
    MC_MyGrbl& link;
    QObject context;
    std::vector<MC_LinkStatus> seen;
    bool onUiThread = true;
};

// A job's worker: claims nothing itself, enters the ticket and runs f on its own thread.
template <class F>
auto OnJobThread(MC_MyGrbl& link, MC_JobTicket ticket, F f)
{
    // The link is captured by reference and must outlive the future. EnterJob binds the ticket to
    // this new thread, so the link serves exchanges made from it.
    return std::async(std::launch::async, [&link, ticket, f] {
        link.EnterJob(ticket);
        return f();
    });
}

}  // namespace

TEST(MC_MyGrblOwner, StateChangesAreAnnouncedOnTheUserInterfaceThread)
{
    FakeGrbl grbl;
    MC_MyGrbl link;
    link.SetTiming(FastTiming());
    Listener listener(link);
    EXPECT_EQ(link.Status().state, MC_LinkState::Disconnected);

    // Opened from a worker, as the page does: the page hears it on its own thread.
    auto opened = std::async(std::launch::async, [&] { return OpenAnswering(link, grbl.SlavePath()); });
    ASSERT_TRUE(opened.get());
    ASSERT_TRUE(listener.WaitFor(MC_LinkState::Connected));

    // A claim is announced as well: still Connected, now with a job kind, and the machine is no
    // longer free.
    const MC_JobTicket ticket = link.ClaimJob(MC_JobKind::NCJob);
    ASSERT_NE(ticket, 0u);
    ASSERT_TRUE(listener.WaitFor(MC_LinkState::Connected, MC_JobKind::NCJob));
    EXPECT_FALSE(link.Status().IsFree());
    // The release comes from the entered job thread, and get() waits for it so the next checks see
    // it done.
    OnJobThread(link, ticket, [&] {
        link.ReleaseJob(ticket);
        return 0;
    }).get();
    ASSERT_TRUE(listener.WaitFor(MC_LinkState::Connected));
    EXPECT_TRUE(link.Status().IsFree());

    // A port that goes away is "lost" with its reason, whatever kind of port it was.
    grbl.Vanish();
    // The send on the vanished port fails with an empty reply and is what discovers the loss; the
    // state becomes Lost with the port path as its reason.
    EXPECT_TRUE(link.SendCommand("G90").empty());
    ASSERT_TRUE(listener.WaitFor(MC_LinkState::Lost));
    EXPECT_EQ(link.Status().reason, grbl.SlavePath());

    // Opening again works without a restart; closing is "disconnected", not "lost".
    FakeGrbl again;
    // The same link object opens onto a second fake port.
    ASSERT_TRUE(link.Open(again.SlavePath(), 115200));
    ASSERT_TRUE(listener.WaitFor(MC_LinkState::Connected));
    link.Disconnect();
    ASSERT_TRUE(listener.WaitFor(MC_LinkState::Disconnected));
    EXPECT_TRUE(link.Status().reason.empty());


    // A controller that never answers: the attempt is seen as "connecting" while it runs.
    FakeGrbl mute({.silentBanner = true});
    auto attempt = std::async(std::launch::async, [&] { return link.Open(mute.SlavePath(), 115200); });
    EXPECT_TRUE(listener.WaitFor(MC_LinkState::Connecting));
    EXPECT_FALSE(attempt.get());
    EXPECT_TRUE(listener.WaitFor(MC_LinkState::Disconnected));
    // Checked once at the end, this covers every announcement in the test.
    EXPECT_TRUE(listener.onUiThread);
}

TEST(MC_MyGrblOwner, WhileAJobHoldsTheMachineEveryoneElseIsRefused)
{
    AppFolder app;
    Connected c;
    // Ticket 0 is the refusal; a claim with kind None is always refused.
    EXPECT_EQ(c.link.ClaimJob(MC_JobKind::None), 0u);
    const MC_JobTicket ticket = c.link.ClaimJob(MC_JobKind::PictureBurn);
    ASSERT_NE(ticket, 0u);
    EXPECT_EQ(c.link.ClaimJob(MC_JobKind::NCJob), 0u) << "one job at a time";
    EXPECT_EQ(c.link.Status().job, MC_JobKind::PictureBurn);

    // Between the claim and the worker's start nobody may slip a line in, the claimer included.
    EXPECT_FALSE(c.link.MayExchange());
    // A refused send returns an empty string, the same as a failed one.
    EXPECT_TRUE(c.link.SendCommand("G90").empty());
    // A multi-line action is refused before its first line; so are the link's own ones.
    EXPECT_FALSE(MC_MyGrbl::Action(c.link, "Jog"));
    EXPECT_FALSE(c.link.Machine().WeakLaserOn());
    EXPECT_FALSE(c.link.Machine().LaserOff());
    EXPECT_FALSE(c.link.Machine().SetLaserMode(false));
    EXPECT_FALSE(c.link.ReadSettings());
    // Every refusal comes before any line is sent, as the controller's line list below shows: only
    // the job's G90 and the jog's two lines.
    EXPECT_FALSE(c.link.WaitIdle());
    EXPECT_FALSE(c.link.Open(c.grbl.SlavePath(), 115200)) << "no reconnect under a job";

    // The job's own thread is served.
    EXPECT_EQ(OnJobThread(c.link, ticket, [&] { return c.link.SendCommand("G90"); }).get(), "ok\n");
    EXPECT_TRUE(c.link.SendCommand("G91").empty()) << "still refused after the job's exchange";
    // A ticket one above the issued one was never issued; release matches the exact value.
    c.link.ReleaseJob(ticket + 1);
    EXPECT_EQ(c.link.Status().job, MC_JobKind::PictureBurn) << "a stale ticket releases nothing";
    c.link.ReleaseJob(ticket);

    {
        // After the release the Action is granted and holds the link for both lines until it
        // leaves scope.
        MC_MyGrbl::Action jog(c.link, "Jog");
        EXPECT_TRUE(jog);
        c.link.SendCommand("G91");
        c.link.SendCommand("G90");
    }
    EXPECT_EQ(c.grbl.LineTexts(), (std::vector<std::string> {"G90", "G91", "G90"}));
    // The earlier refused Jog action left this log line.
    EXPECT_NE(app.Log().find("MyGrbl Jog refused: a job holds the machine"), std::string::npos);

    c.link.Disconnect();
    // With the link closed, only the Firmware kind can be claimed.
    EXPECT_EQ(c.link.ClaimJob(MC_JobKind::PictureBurn), 0u) << "no job without a machine";
    const MC_JobTicket flash = c.link.ClaimJob(MC_JobKind::Firmware);
    EXPECT_NE(flash, 0u) << "the firmware flash works on a closed link";
    c.link.ReleaseJob(flash);
}

TEST(MC_MyGrblOwner, ActionIsNeverSplitByAJobClaim)
{
    Connected c;
    std::promise<void> inside;
    std::future<MC_JobTicket> claim;
    {
        MC_MyGrbl::Action action(c.link, "Home");
        ASSERT_TRUE(action);
        // inside only shows that the thread has begun; the claim itself may not yet be waiting
        // when the main thread goes on.
        claim = std::async(std::launch::async, [&] {
            inside.set_value();
            return c.link.ClaimJob(MC_JobKind::NCJob);
        });
        inside.get_future().wait();
        c.link.SendCommand("$H");
        // Still pending after 50 ms shows the claim blocks on the action rather than failing with
        // 0.
        EXPECT_EQ(claim.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "the claim waits for the action's last line";
        c.link.SendCommand("G92 x0 y0 z0");
    }
    // Once the action's scope ends the claim goes through with a real ticket.
    const MC_JobTicket ticket = claim.get();
    EXPECT_NE(ticket, 0u);
    c.link.ReleaseJob(ticket);
}

TEST(MC_MyGrblOwner, StopEndsEveryWaitOfTheJobPromptly)
{
    // A controller that stopped answering with the cable still in: every wait of the link would
    // last minutes. Stop ends each one soon, and the laser-off lines after it still go out.
    MC_GrblTiming slow = FastTiming();
    // Both bounds are 60 s, so a wait that was not cut would outlast the 2 s check below.
    slow.replyBoundMs = 60000;
    slow.idleBoundMs = 60000;
    struct Case {
        const char* what;
        std::function<void(MC_MyGrbl&)> wait;
    };
    const Case cases[] = {
        {"send-and-wait", [](MC_MyGrbl& l) { l.SendCommand("G1 X10 F600"); }},
        {"settings dump", [](MC_MyGrbl& l) { l.SendCommand("$$"); }},
        {"wait for idle", [](MC_MyGrbl& l) { l.WaitIdle(); }},
        {"room in the queue",
         [](MC_MyGrbl& l) {
             // 40 lines of 24 bytes with their CR are 960 bytes, far over the controller's buffer,
             // so with no acks the sending blocks for room; a false return after the stop ends the
             // loop.
             l.QueueReset();
             for (int i = 0; i < 40; ++i)
                 if (!l.QueueSend("G1 X10.000 Y10.000 F600"))
                     break;
         }},
    };
    for (const Case& k : cases) {
        Connected c;
        c.link.SetTiming(slow);
        const MC_JobTicket ticket = c.link.ClaimJob(MC_JobKind::NCJob);
        ASSERT_NE(ticket, 0u);
        // The idle wait needs a controller that answers but reports Run; the other waits need a
        // silent one.
        if (std::string(k.what) == "wait for idle")
            c.grbl.SetState("Run");
        else
            c.grbl.SetSilent(true);
        std::promise<void> started;
        // The time is taken as soon as the wait returns, before M5, so the measured delay covers
        // only the cut.
        auto job = OnJobThread(c.link, ticket, [&] {
            started.set_value();
            k.wait(c.link);
            const auto stopped = std::chrono::steady_clock::now();
            c.link.SendCommand("M5");  // the laser-off still gets its short wait
            c.link.ReleaseJob(ticket);
            return stopped;
        });
        started.get_future().wait();
        // Still running after 200 ms shows the wait is truly blocked before the stop is asked.
        ASSERT_EQ(job.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << k.what;
        const auto asked = std::chrono::steady_clock::now();
        // The stop comes from the main thread, naming the ticket.
        c.link.StopJob(ticket);
        ASSERT_EQ(job.wait_for(std::chrono::seconds(2)), std::future_status::ready) << k.what;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(job.get() - asked).count(), 1000)
            << k.what;
        // M5 still reaches the silent controller after the stop, and the release leaves the
        // machine free.
        EXPECT_TRUE(c.grbl.WaitForLine("M5", 1000)) << k.what;
        EXPECT_TRUE(c.link.Status().IsFree()) << k.what;
    }
}

TEST(MC_MyGrblOwner, SettingsAndQueueAreReadThroughCopies)
{
    Connected c;
    ASSERT_TRUE(c.link.ReadSettings());
    // The local vector is the test's own snapshot; the checks read the first setting's number, one
    // value by number, and the banner version.
    const std::vector<MC_GrblSetting> settings = c.link.Settings();
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings.front().number, "0");
    EXPECT_EQ(c.link.GetSetting("100"), "250.000");
    EXPECT_EQ(c.link.Version(), "Grbl 1.1h");

    c.link.QueueReset();
    // With acks held back, the sent line stays listed as queued and no reply has arrived.
    c.grbl.WithholdAcks(true);
    ASSERT_TRUE(c.link.QueueSend("G0 X1"));
    EXPECT_EQ(c.link.QueuedCommands(), (std::vector<std::string> {"G0 X1"}));
    EXPECT_TRUE(c.link.QueuedReplies().empty());
}

TEST(MC_MyGrblOwner, HandControlLines)
{
    using L = std::vector<std::string>;
    // A jog is relative: the start modes, G91, one G1 with axis, distance and feed, then G92
    // zeroes the position and G90 returns to absolute.
    EXPECT_EQ(MC_JogLines("X", "5.0", 2000), (L {kNCStartModes, "G91", "G1 X5.0 F2000", "G92 x0 y0 z0", "G90"}));
    EXPECT_EQ(MC_JogLines("Z-", "0.1", 300), (L {kNCStartModes, "G91", "G1 Z-0.1 F300", "G92 x0 y0 z0", "G90"}));
    EXPECT_EQ(MC_HomeLines(), (L {"$H", kNCStartModes, "G92 x0 y0 z0"}));
    // With 10 the result is M3 S20 whatever the given line says; with 11 the given line goes out
    // as it is, followed by M3.
    EXPECT_EQ(MC_LaserTestLines(10, "S100"), (L {"M3 S20"}));
    EXPECT_EQ(MC_LaserTestLines(11, "M4 S110"), (L {"M4 S110", "M3"}));
}

TEST(MC_MyGrblOwner, PortListTakesUsbSerialPortsWithTheBridgeInFront)
{
    using L = std::vector<std::string>;
    // Each row is a path, a description and a simulator flag.
    const std::vector<MC_PortRow> rows = {
        {"/dev/ttyS0", "16550A", false},                    // the computer's own: not listed
        {"/dev/ttyACM0", "Arduino Uno", false},
        {"/dev/ttyUSB0", "USB Serial CH340", false},
        {"/dev/rfcomm0-serial", "蓝牙 link", false},          // Bluetooth: never listed
        {"/dev/pts/7", "fake", true},                       // named for a simulator
        {"/dev/serial/by-id/usb-1a86_wch", "wch bridge", false},
        {"/dev/ttyACM0", "Arduino Uno", false},             // already listed
    };
    // ttyS0 and the Bluetooth port are dropped, the second ACM0 row is ignored, pts/7 is kept for
    // its simulator flag, and the by-id bridge goes first.
    EXPECT_EQ(MC_PortsToList(rows, {}),
              (L {"/dev/serial/by-id/usb-1a86_wch", "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/pts/7"}));
    // A rescan keeps what is listed and its order.
    EXPECT_EQ(MC_PortsToList(rows, {"/dev/pts/7", "/dev/ttyUSB0"}),
              (L {"/dev/serial/by-id/usb-1a86_wch", "/dev/pts/7", "/dev/ttyUSB0", "/dev/ttyACM0"}));
    // Built-in ports are recognised under both naming styles: ttyS0 and COM1 are built in, ttyUSB0
    // and COM3 are not.
    for (const auto& [name, builtIn] : std::vector<std::pair<std::string, bool>> {
             {"/dev/ttyS0", true}, {"COM1", true}, {"/dev/ttyUSB0", false}, {"COM3", false}})
        EXPECT_EQ(MC_IsBuiltInPort(name), builtIn) << name;
}
