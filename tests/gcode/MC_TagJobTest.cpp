#include "MC_TagJob.h"

#include "../machine/LinkTestUtil.h"
#include "BuiltInFont.h"
#include "MC_KernelWork.h"
#include "NCGateCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using Texts = std::vector<std::string>;

std::string English(const char *text) { return text; }

// Sixty seconds of the job's clock pass in a tenth of a second.
uint32_t FastTicks() { return XF_GetTickCount() * 600u; }

// A tag burn on a link to a fake controller, with no pause before the first line.
struct TagRig {
    explicit TagRig(FakeGrblOptions options = {}) : conn(std::move(options))
    {
        job.SetStartDelayMs(0);
        job.SetEvents({[this] { ended = true; }});
    }
    ~TagRig()
    {
        conn.grbl.WithholdAcks(false);
        conn.grbl.ReleaseAcks();
        job.RequestStop();
        WaitFor([&] { return !job.IsRunning(); });
    }
    bool Start(const std::string &gcode, const std::string &speed = "1000")
    {
        conn.grbl.ClearReceived();
        return job.Start(gcode, speed);
    }
    // Starts with acknowledgements withheld from the first streamed line on (the set-up waits
    // for its answers; the queue's settling pause leaves time to switch).
    bool StartHeld(const std::string &gcode)
    {
        MC_GrblTiming timing = conn.link.Timing();
        timing.queueSettleMs = 300;
        conn.link.SetTiming(timing);
        if (!Start(gcode) || !conn.grbl.WaitForLine(conn.link.Machine().LaserPowerText(), 5000))
            return false;
        conn.grbl.WithholdAcks(true);
        return true;
    }
    bool WaitEnd(int ms = 10000) { return WaitFor([&] { return ended.load(); }, std::chrono::milliseconds(ms)); }
    Texts Received() const { return NonEmptyLines(conn.grbl); }

    Connected conn;
    MC_KernelWork settings;
    MC_TagJob job{conn.link, settings};
    std::atomic<bool> ended{false};
};

// The G-code of a tag in the built-in font.
std::string TagGCode(const std::string &text, double size) { return BuiltInFont().TextToGCode(text, size); }

} // namespace

TEST(MC_TagJob, SendsTheStartTheTagAndTheEndInOrder)
{
    const std::string gcode = "M5\r\nG0 X1.0000 Y1.0000\r\nM03\r\nG1 X2.0000 Y2.0000\r\nG1 F300\r\n\r\nM05\r\nM05\r\n";
    struct Case {
        bool laserMode;
        Texts lines;
    } cases[] = {
        {false,
         {"$1=255", "G17 G21 G40 G54 G90 G94", "M5", "G1F1000", "G0F1000", "S1000",                    // start
          "M5", "G0 X1.0000 Y1.0000", "M3", "G1 X2.0000 Y2.0000", "G0F1000", "M5", "M5", // the tag
          "M5", "S0", "M3", "M5", "$1=254", "G0 X0 Y0", "$32=0"}},                // end
        // In laser mode the tag's own laser words switch the laser, on with dynamic power.
        {true,
         {"$32=1", "$1=255", "G17 G21 G40 G54 G90 G94", "M5", "G1F1000", "G0F1000", "S1000",
          "M5", "G0 X1.0000 Y1.0000", "M4", "G1 X2.0000 Y2.0000", "G0F1000", "M5", "M5",
          "M5", "S0", "M3", "M5", "$1=254", "G0 X0 Y0", "$32=0"}},
    };
    for (const Case &c : cases) {
        TagRig rig;
        rig.settings.SetValueInt("LaserMode", c.laserMode ? 1 : 0);
        ASSERT_TRUE(rig.conn.link.ReadSettings());
        ASSERT_TRUE(rig.Start(gcode));
        ASSERT_TRUE(rig.WaitEnd());
        EXPECT_EQ(rig.Received(), c.lines) << "laser mode " << c.laserMode;
        ExpectOwnLinesPass(rig.Received());
        EXPECT_FALSE(rig.job.IsRunning());
    }
}

TEST(MC_TagJob, KeepsAtMostFiveLinesInFlight)
{
    TagRig rig;
    std::string gcode;
    for (int i = 0; i < 30; ++i)
        gcode += "G1 X" + std::to_string(i % 9) + " Y1\r\n"; // 9 bytes with the CR: the line rule binds
    ASSERT_TRUE(rig.StartHeld(gcode));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(5, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.conn.grbl.HeldAcks(), 5u);
    rig.conn.grbl.WithholdAcks(false);
    rig.conn.grbl.ReleaseAcks();
    ASSERT_TRUE(rig.WaitEnd());
    const Texts received = rig.Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "G1 X8 Y1"), 3);
}

// The controller answers one line at a time, slower than the job sends. From when each line
// arrived and when each answer was let go, the lines in flight at each arrival are known: laser-on
// lines find none, and no line finds more than four lines or 90 bytes before it.
TEST(MC_TagJob, LaserOnWaitsForAnEmptyQueueAndNinetyBytesAreNeverPassed)
{
    TagRig rig;
    const std::string gcode = TagGCode("SN-20261212", 5);
    ASSERT_TRUE(rig.StartHeld(gcode));
    std::vector<FakeGrbl::Clock::time_point> released;
    while (!rig.ended.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (rig.conn.grbl.HeldAcks() > 0) {
            released.push_back(FakeGrbl::Clock::now()); // taken before: never too late
            rig.conn.grbl.ReleaseAcks(1);
        }
    }
    const auto lines = rig.conn.grbl.Lines();
    auto first = std::find_if(lines.begin(), lines.end(), [&](auto &l) { return l.text == "S1000"; });
    ASSERT_NE(first, lines.end());
    auto last = std::find_if(first, lines.end(), [](auto &l) { return l.text == "S0"; });
    ASSERT_NE(last, lines.end());
    std::vector<FakeGrbl::Line> streamed(first + 1, last);
    ASSERT_GT(streamed.size(), 100u);
    // Set-up lines were answered before the answers were held.
    int laserOn = 0;
    size_t maxLines = 0;
    for (size_t k = 0; k < streamed.size(); ++k) {
        const size_t answered =
            std::count_if(released.begin(), released.end(), [&](auto t) { return t < streamed[k].at; });
        size_t inFlight = 0, bytes = streamed[k].text.size() + 1;
        for (size_t j = std::min(answered, k); j < k; ++j) {
            ++inFlight;
            bytes += streamed[j].text.size() + 1;
        }
        if (streamed[k].text == "M3") {
            ++laserOn;
            EXPECT_EQ(inFlight, 0u) << "line " << k;
        }
        EXPECT_LE(inFlight, 4u) << "line " << k;
        EXPECT_LE(bytes, 90u) << "line " << k;
        maxLines = std::max(maxLines, inFlight + 1);
    }
    EXPECT_GT(laserOn, 10);
    EXPECT_GE(maxLines, 4u) << "the font's lines fill the byte window";
    EXPECT_LE(rig.conn.grbl.MaxBufferUsed(), 90);
}

TEST(MC_TagJob, SilentControllerEndsTheBurnWithTheLaserOff)
{
    AppFolder app;
    TagRig rig;
    rig.job.SetTickSource(FastTicks);
    ASSERT_TRUE(rig.StartHeld(TagGCode("12", 5)));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(1, 5000));
    ASSERT_TRUE(rig.WaitEnd(3000));
    EXPECT_NE(app.Log().find("Tag burn: no answer for 60 s"), std::string::npos);
    // The oldest line still waiting for its answer is named.
    EXPECT_EQ(rig.job.Report().Message(English),
              "The controller did not answer the line " + rig.Received()[6] + " in time; the job stopped.");
    const Texts received = rig.Received();
    EXPECT_EQ(received.back(), "M5");
    EXPECT_EQ(std::count(received.begin(), received.end(), "G0 X0 Y0"), 0) << "nothing moves";
    EXPECT_FALSE(rig.job.IsRunning());
    EXPECT_TRUE(rig.conn.link.Status().IsFree()) << "the machine is free again";
}

TEST(MC_TagJob, UnplugMidBurnEndsWithinASecondAndSaysAtWhichLine)
{
    TagRig rig;
    MC_GrblTiming timing = FastTiming();
    timing.replyBoundMs = timing.idleBoundMs = 20000;
    rig.conn.link.SetTiming(timing);
    const std::string gcode =
        "G0 X1 Y1\r\nG1 X2 Y1\r\n\r\nG1 X3 Y1\r\nG1 X4 Y1\r\nG1 X5 Y1\r\nG1 X6 Y1\r\nG1 X7 Y1\r\n";
    ASSERT_TRUE(rig.StartHeld(gcode));
    // The first three lines (the blank one included) answered, the fourth in flight.
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(3, 5000));
    rig.conn.grbl.ReleaseAcks(2);
    // Seven lines sent with at most five in flight: the job has taken both answers.
    ASSERT_TRUE(rig.conn.grbl.WaitForLine("G1 X7 Y1", 5000));
    const auto start = std::chrono::steady_clock::now();
    rig.conn.grbl.Vanish();
    ASSERT_TRUE(rig.WaitEnd(1000));
    EXPECT_LT(MsSince(start), 1000);
    const std::string message = rig.job.Report().Message(English);
    EXPECT_EQ(message.rfind("The connection to the controller was lost (", 0), 0u) << message;
    EXPECT_NE(message.find("\nThe job ended at line 4/8."), std::string::npos) << message;
    EXPECT_FALSE(rig.job.Start("M5\r\n", "100")) << "no burn without a connection";
}

// The burn checks its lines itself, whoever built them, as the controller connected reads them: one
// line the gate refuses, in the tag or in the feed made from the typed speed, and nothing at all is
// sent.
TEST(MC_TagJob, ALineTheGateRefusesSendsNothing)
{
    const struct {
        const char *gcode, *speed;
        GrblFirmware firmware = GrblFirmware::Grbl11;
    } cases[] = {
        {"M5\r\nG0 X1 Y1\r\nM3 S-5\r\nG1 X2 Y2\r\n", "1000"},
        {"M5\r\nG2 X5 Y5\r\n", "1000"},
        {"M5\r\nG0 X1 Y1\r\n", "-5"},
        {"M5\r\nG0 X1 Y1\r\n", "1e9"},
        {"M5\r\nN10000000 G0 X1 Y1\r\n", "1000", GrblFirmware::Grbl09},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.gcode) + " at " + c.speed);
        TagRig rig(FakeGrblOptions {.firmware = c.firmware});
        EXPECT_FALSE(rig.Start(c.gcode, c.speed));
        EXPECT_FALSE(rig.job.IsRunning());
        EXPECT_TRUE(rig.conn.grbl.LineTexts().empty());
    }
}

TEST(MC_TagJob, OneJobAtATimeAndAStopRightAfterTheStartIsKept)
{
    TagRig rig;
    const MC_JobTicket other = rig.conn.link.ClaimJob(MC_JobKind::NCJob);
    ASSERT_NE(other, 0u);
    EXPECT_FALSE(rig.Start("M5\r\n")) << "another job holds the machine";
    rig.conn.link.ReleaseJob(other);

    rig.job.SetStartDelayMs(500);
    ASSERT_TRUE(rig.Start(TagGCode("1", 5)));
    EXPECT_FALSE(rig.Start("M5\r\n")) << "a second burn while one runs";
    rig.job.RequestStop();
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.Received(), Texts{}) << "stopped before its first line: nothing is sent";
}

TEST(MC_TagJob, DisconnectStopsTheBurnAndWaitsForItsLaserOff)
{
    TagRig rig;
    rig.conn.grbl.SetReplyDelay(20); // the whole tag would take seconds
    ASSERT_TRUE(rig.Start(TagGCode("SN-20261212", 5)));
    ASSERT_TRUE(rig.conn.grbl.WaitForLine("M3", 5000));
    const auto start = std::chrono::steady_clock::now();
    rig.conn.link.Disconnect();
    EXPECT_LT(MsSince(start), 2000);
    ASSERT_TRUE(rig.WaitEnd(1000));
    // The port closed only after the burn let go: its whole end sequence reached the controller.
    const Texts received = rig.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), "$32=0");
    EXPECT_EQ(std::count(received.begin(), received.end(), "G0 X0 Y0"), 0) << "nothing moves once the port closes";
    const auto off = std::find(received.begin(), received.end(), "S0");
    ASSERT_NE(off, received.end()) << "the end sequence ran";
    EXPECT_EQ(*(off - 1), "M5") << "the safe stop's laser-off before it";
    EXPECT_EQ(rig.conn.grbl.CountRealtime('!'), 1);
    EXPECT_EQ(rig.conn.grbl.CountRealtime('\x18'), 1);
    EXPECT_LT(std::count(received.begin(), received.end(), "M3"), 20) << "the tag was cut short";
}

TEST(MC_TagJob, AlarmMidBurnEndsWithoutUnlockingOrMoving)
{
    TagRig rig;
    ASSERT_TRUE(rig.StartHeld(TagGCode("2026", 5)));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(1, 5000));
    rig.conn.grbl.Alarm(1);
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.conn.grbl.CountLine("$X"), 0) << "an alarm is never unlocked behind the user's back";
    EXPECT_EQ(rig.conn.grbl.CountLine("G0 X0 Y0"), 0);
    EXPECT_EQ(rig.conn.grbl.CountLine("S0"), 0);
    EXPECT_TRUE(rig.conn.link.Status().IsFree());
}
