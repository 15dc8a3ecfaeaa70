// The fake controller is the ground truth of every job test: its answers must be the real
// firmware's.

#include "LinkTestUtil.h"
#include "SerialDevice.h"

#include <gtest/gtest.h>

namespace {

// Writes the bytes and collects the answer until `want` bytes came (or the bound passed),
// then what follows within 50 ms, so a longer answer shows.
std::string Exchange(platform::SerialDevice& port, const std::string& bytes, size_t want, int boundMs = 3000)
{
    // Empty bytes only read, as for a boot banner that arrives without any request.
    if (!bytes.empty())
        port.WriteAll(bytes.data(), bytes.size());
    std::string got;
    char buf[512];
    auto start = std::chrono::steady_clock::now();
    // Keeps reading until want bytes have come or boundMs passed; a read of 0 bytes just waits
    // again, and only an error ends it early.
    while (got.size() < want && MsSince(start) < boundMs) {
        port.WaitReadable(50);
        ssize_t n = port.ReadSome(buf, sizeof buf);
        if (n < 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    // Keeps reading as long as more bytes come within 50 ms, so an answer longer than expected
    // appears in the result and fails the comparison.
    while (port.WaitReadable(50)) {
        ssize_t n = port.ReadSome(buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string Exchange(platform::SerialDevice& port, const std::string& bytes, const std::string& expected)
{
    // Only the length of the expected text is used here; the caller compares the content.
    return Exchange(port, bytes, expected.size());
}

}  // namespace

TEST(FakeGrbl, SpeaksEachGeneration)
{
    struct Case {
        GrblFirmware firmware;
        bool homing;
        const char* input;
        const char* answer;
    } cases[] = {
        {GrblFirmware::Grbl11, false, "\x18", "\r\nGrbl 1.1h ['$' for help]\r\n"},
        {GrblFirmware::Grbl11, true, "\x18", "\r\nGrbl 1.1h ['$' for help]\r\n[MSG:'$H'|'$X' to unlock]\r\n"},
        {GrblFirmware::Grbl09, true, "\x18", "\r\nGrbl 0.9j ['$' for help]\r\n['$H'|'$X' to unlock]\r\n"},
        {GrblFirmware::Grbl08c, false, "\x18", "\r\nGrbl 0.8c ['$' for help]\r\n"},
        {GrblFirmware::WallDrawer, false, "\x18", "Norvask Wall 2.0\r\n"},
        {GrblFirmware::Grbl11, false, "?\r", "<Idle|MPos:0.000,0.000,0.000|FS:0,0|WCO:0.000,0.000,0.000>\r\nok\r\n"},
        {GrblFirmware::Grbl09, false, "?", "<Idle,MPos:0.000,0.000,0.000,WPos:0.000,0.000,0.000>\r\n"},
        {GrblFirmware::Grbl11, false, "\r\n", "ok\r\nok\r\n"},
        {GrblFirmware::Grbl11, false, "G0 X1 (move)\rM5\r", "ok\r\nok\r\n"},
        {GrblFirmware::Grbl11, true, "G0 X1\r", "error:9\r\n"},
        {GrblFirmware::Grbl09, true, "G0 X1\r", "error: Alarm lock\r\n"},
        {GrblFirmware::Grbl11, true, "$X\r", "[MSG:Caution: Unlocked]\r\nok\r\n"},
        {GrblFirmware::Grbl09, true, "$X\r", "[Caution: Unlocked]\r\nok\r\n"},
        {GrblFirmware::Grbl11, false, "$H\r", "error:5\r\n"},
        {GrblFirmware::Grbl11, true, "$H\r", "ok\r\n"},
        {GrblFirmware::Grbl11, false, "$32\r", "error:3\r\n"},
        {GrblFirmware::Grbl09, false, "$99=1\r", "error: Invalid statement\r\n"},
        {GrblFirmware::Grbl11, false, "%\r", "error:1\r\n"},
        {GrblFirmware::Grbl11, false, "$I\r", "[VER:1.1h.20190830:]\r\n[OPT:V,15,128]\r\nok\r\n"},
        {GrblFirmware::Grbl11, false, "$22=1\r$22=0\r", "ok\r\nok\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.input);
        FakeGrblOptions o;
        o.firmware = k.firmware;
        o.homing = k.homing;
        FakeGrbl grbl(o);
        platform::SerialDevice port;
        ASSERT_TRUE(port.Open(grbl.SlavePath(), 115200));
        EXPECT_EQ(Exchange(port, k.input, k.answer), k.answer);
    }

    FakeGrbl grbl;
    platform::SerialDevice port;
    ASSERT_TRUE(port.Open(grbl.SlavePath(), 115200));
    // 81 characters plus the carriage return are over the line limit, and 1.1 answers with
    // error:11.
    EXPECT_EQ(Exchange(port, std::string(81, 'G') + "\r", "error:11\r\n"), "error:11\r\n");
    // 346 is the length of the whole factory dump including the closing "ok", so the later substr
    // calls cannot go out of range.
    std::string dump = Exchange(port, "$$\r", 346);  // the whole factory dump
    EXPECT_EQ(dump.size(), 346u);
    EXPECT_EQ(dump.substr(0, 14), "$0=10\r\n$1=25\r\n");
    EXPECT_NE(dump.find("\r\n$32=0\r\n"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 18), "$132=200.000\r\nok\r\n");
    grbl.SetState("Run");
    EXPECT_EQ(Exchange(port, "$$\r", "error:8\r\n"), "error:8\r\n");
    // A reset while in Run state first reports the alarm, then the banner and the unlock message.
    const std::string reset = "ALARM:3\r\n\r\nGrbl 1.1h ['$' for help]\r\n[MSG:'$H'|'$X' to unlock]\r\n";
    EXPECT_EQ(Exchange(port, "\x18", reset), reset);
}

TEST(FakeGrbl, BootBannerAfterEachOpenAndGarbageAtTheWrongSpeed)
{
    FakeGrblOptions o;
    o.bootBannerDelayMs = 50;
    o.firmware = GrblFirmware::Grbl09;
    FakeGrbl grbl(o);
    {
        platform::SerialDevice port;
        ASSERT_TRUE(port.Open(grbl.SlavePath(), 115200));
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(port.WaitReadable(1000));
        // The check allows 5 ms below the 50 ms boot delay for timer granularity.
        EXPECT_GE(MsSince(start), 45);  // the board boots first
        const std::string banner = "\r\nGrbl 0.9j ['$' for help]\r\n";
        EXPECT_EQ(Exchange(port, "", banner), banner);
    }
    platform::SerialDevice port;
    // Opened at 9600 while the fake runs at 115200, so it sees only garbage: neither the banner
    // nor a status answer can be read.
    ASSERT_TRUE(port.Open(grbl.SlavePath(), 9600));
    std::string answer = Exchange(port, "\x18?", 1);
    EXPECT_FALSE(answer.empty());
    EXPECT_EQ(answer.find("Grbl"), std::string::npos);
    EXPECT_EQ(answer.find("Idle"), std::string::npos);
    // A line sent at the wrong speed gets no answer within 200 ms.
    EXPECT_EQ(Exchange(port, "G0\r", 1, 200), "");
}

namespace {

// A port on a fake of the given kind; Send writes and collects the answer like Exchange.
struct Wire {
    // The speed scales the simulated time: per the move test's numbers, 1.2 simulated seconds take
    // 600 ms at speed 2.
    explicit Wire(GrblFirmware firmware = GrblFirmware::Grbl11, double speed = 10) : grbl(Options(firmware, speed))
    {
        EXPECT_TRUE(port.Open(grbl.SlavePath(), 115200));
    }
    static FakeGrblOptions Options(GrblFirmware firmware, double speed)
    {
        FakeGrblOptions o;
        o.firmware = firmware;
        o.speed = speed;
        return o;
    }
    // With the default want of 1, Send returns whatever arrives until the port has been quiet for
    // 50 ms.
    std::string Send(const std::string& bytes, size_t want = 1) { return Exchange(port, bytes, want); }
    std::string Send(const std::string& bytes, const std::string& expected) { return Exchange(port, bytes, expected); }
    // "?" is answered without a line end; asking for 5 bytes waits at least for the start of the
    // report.
    std::string Status() { return Send("?", 5); }
    FakeGrbl grbl;
    platform::SerialDevice port;
};

}  // namespace

TEST(FakeGrbl, MovesTakeTimeAndSpindleChangesWaitForThem)
{
    Wire w(GrblFirmware::Grbl11, 2);
    // 10 mm at F600, limited to $110=500 mm/min: 1.2 simulated seconds, 600 ms at speed 2.
    EXPECT_EQ(w.Send("G1 X10 F600\r", "ok\r\n"), "ok\r\n");
    EXPECT_EQ(w.grbl.State(), "Run");
    std::string running = w.Status();
    EXPECT_EQ(running.rfind("<Run|MPos:", 0), 0u) << running;
    EXPECT_NE(running.find("|FS:500,0"), std::string::npos) << "F600 is limited by $110=500: " << running;
    // The spindle line waits for the planner to empty before it is answered.
    w.port.WriteAll("M3 S300\r", 8);
    ASSERT_TRUE(w.grbl.WaitForLine("M3 S300", 1000));
    EXPECT_EQ(w.grbl.Replies().size(), 1u);
    ASSERT_TRUE(w.grbl.WaitForState("Idle", 2000));
    // Collects the "ok" that the fake sent once the move had ended.
    EXPECT_EQ(w.Send("", 4), "ok\r\n");
    EXPECT_TRUE(w.grbl.SpindleOn());
    EXPECT_EQ(w.grbl.SpindleSpeed(), 300);
    EXPECT_EQ(w.grbl.Position(), (FakeGrbl::Axes {10, 0, 0}));
    EXPECT_EQ(w.Status(), "<Idle|MPos:10.000,0.000,0.000|FS:0,300|Ov:100,100,100|A:S>\r\n");
    // A dwell answers after it ran, in 50 ms steps: P0.01 is 50 ms, 5 ms at speed 10.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(w.Send("G4 P0.01\r", "ok\r\n"), "ok\r\n");
    EXPECT_GE(MsSince(start), 5);
}

TEST(FakeGrbl, HoldSlowsDownThenHoldsWithTheLaserOnOnlyOutsideLaserMode)
{
    for (const char* laserMode : {"0", "1"}) {
        SCOPED_TRACE(laserMode);
        Wire w(GrblFirmware::Grbl11, 1);
        // Three lines, each answered "ok\r\n", make 12 bytes.
        EXPECT_EQ(w.Send(std::string("$32=") + laserMode + "\rM3 S500\rG1 X50 F500\r", 12), "ok\r\nok\r\nok\r\n");
        ASSERT_EQ(w.grbl.State(), "Run");
        w.port.WriteAll("!", 1);
        // "!" first gives Hold:1 while slowing down, then Hold:0 once stopped.
        ASSERT_TRUE(w.grbl.WaitForState("Hold:1", 1000));
        ASSERT_TRUE(w.grbl.WaitForState("Hold:0", 2000));
        auto held = w.grbl.Position();
        EXPECT_GT(held[0], 0);
        EXPECT_LT(held[0], 50);
        std::string status = w.Status();
        // Outside laser mode the held spindle keeps S500 in the status; in laser mode it reports
        // 0.
        EXPECT_NE(status.find(laserMode == std::string("0") ? "|FS:0,500" : "|FS:0,0"), std::string::npos) << status;
        EXPECT_EQ(w.grbl.Position(), held) << "held still";
        // The interrupted move stays in the planner as its only block.
        EXPECT_EQ(w.grbl.PlannerBlocks(), 1u);
        // "~" resumes the move.
        w.port.WriteAll("~", 1);
        EXPECT_TRUE(w.grbl.WaitForState("Run", 1000));
    }
    // Holding an idle machine completes at once; 0.9 has no sub-state.
    Wire idle;
    idle.port.WriteAll("!", 1);
    // Holding an idle machine goes straight to Hold:0.
    EXPECT_TRUE(idle.grbl.WaitForState("Hold:0", 1000));
    Wire old(GrblFirmware::Grbl09, 1);
    EXPECT_EQ(old.Send("G1 X50 F500\r", "ok\r\n"), "ok\r\n");
    old.port.WriteAll("!", 1);
    // 0.9 reports plain "Hold", without the sub-state.
    EXPECT_TRUE(old.grbl.WaitForState("Hold", 1000));
}

TEST(FakeGrbl, ResetAlarmsOnlyWhileTheMachineStillMoves)
{
    const struct {
        GrblFirmware firmware;
        const char* stopBy;  // "" (moving), "!" (slowing down), "!!" (hold complete)
        const char* answer;
    } cases[] = {
        {GrblFirmware::Grbl11, "", "ALARM:3\r\n\r\nGrbl 1.1h ['$' for help]\r\n[MSG:'$H'|'$X' to unlock]\r\n"},
        {GrblFirmware::Grbl11, "!", "ALARM:3\r\n\r\nGrbl 1.1h ['$' for help]\r\n[MSG:'$H'|'$X' to unlock]\r\n"},
        {GrblFirmware::Grbl11, "!!", "\r\nGrbl 1.1h ['$' for help]\r\n"},
        {GrblFirmware::Grbl09, "", "ALARM: Abort during cycle\r\n\r\nGrbl 0.9j ['$' for help]\r\n['$H'|'$X' to unlock]\r\n"},
        {GrblFirmware::Grbl09, "!!", "\r\nGrbl 0.9j ['$' for help]\r\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stopBy);
        FakeGrblOptions o = Wire::Options(k.firmware, 1);
        // 60000 keeps the machine slowing down when the reset comes; 0 makes the hold complete at
        // once for the "!!" case.
        o.holdDecelMs = 60000;  // a hold that is still slowing down when the reset comes
        if (std::string(k.stopBy) == "!!")
            o.holdDecelMs = 0;
        FakeGrbl grbl(o);
        platform::SerialDevice port;
        ASSERT_TRUE(port.Open(grbl.SlavePath(), 115200));
        // G92 sets a work offset, M3 starts the spindle and G1 queues a move, so the reset has
        // state to clear.
        EXPECT_EQ(Exchange(port, "G92 X-10 Y-5\rM3 S400\rG1 X50 F500\r", 12), "ok\r\nok\r\nok\r\n");
        if (*k.stopBy) {
            port.WriteAll("!", 1);
            const bool v11 = k.firmware == GrblFirmware::Grbl11;
            ASSERT_TRUE(grbl.WaitForState(std::string(k.stopBy) == "!" ? "Hold:1" : v11 ? "Hold:0" : "Hold", 1000));
        }
        auto before = grbl.Position();
        EXPECT_EQ(Exchange(port, "\x18", k.answer), k.answer);
        // The alarm comes only when the machine was still moving or slowing down; after a complete
        // hold the reset leaves it Idle.
        EXPECT_EQ(grbl.State(), *k.stopBy && std::string(k.stopBy) == "!!" ? "Idle" : "Alarm");
        // Every reset clears the G92 offset, stops the spindle and empties the planner.
        EXPECT_EQ(grbl.WorkOffset(), (FakeGrbl::Axes {0, 0, 0}));
        EXPECT_FALSE(grbl.SpindleOn());
        EXPECT_EQ(grbl.SpindleSpeed(), 0);
        EXPECT_EQ(grbl.PlannerBlocks(), 0u);
        if (std::string(k.stopBy) == "!!") {
            EXPECT_EQ(grbl.Position(), before) << "a complete hold keeps the position";
        }
    }
}

TEST(FakeGrbl, DollarLinesNeedAnIdleMachine)
{
    const struct {
        GrblFirmware firmware;
        const char* line;
        const char* whileMoving;
    } cases[] = {
        {GrblFirmware::Grbl11, "$$", "error:8"},
        {GrblFirmware::Grbl11, "$32=0", "error:8"},
        {GrblFirmware::Grbl11, "$1=255", "error:8"},
        {GrblFirmware::Grbl11, "$#", "error:8"},
        {GrblFirmware::Grbl11, "$I", "error:8"},
        {GrblFirmware::Grbl11, "$G", "[GC:G1 G54 G17 G21 G90 G94 M5 M9 T0 F500 S0]\r\nok"},
        {GrblFirmware::Grbl11, "$X", "ok"},
        {GrblFirmware::Grbl09, "$$", "error: Not idle"},
        {GrblFirmware::Grbl09, "$1=255", "error: Not idle"},
        {GrblFirmware::Grbl09, "$G", "[G1 G54 G17 G21 G90 G94 M0 M5 M9 T0 F500. S0.]\r\nok"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        Wire w(k.firmware, 1);
        EXPECT_EQ(w.Send("G1 X50 F500\r", "ok\r\n"), "ok\r\n");
        std::string want = std::string(k.whileMoving) + "\r\n";
        // The line is sent while the G1 still runs. Most "$" lines are refused as not idle, while
        // $G and $X are answered.
        EXPECT_EQ(w.Send(std::string(k.line) + "\r", want), want);
    }
    Wire w;
    // The machine is at 0 when G92 X10 Y5 sets the work position, so the offset becomes 0 − 10 =
    // −10 and 0 − 5 = −5.
    EXPECT_EQ(w.Send("G92 X10 Y5\r$#\r", 200),
              "ok\r\n[G54:0.000,0.000,0.000]\r\n[G55:0.000,0.000,0.000]\r\n[G56:0.000,0.000,0.000]\r\n"
              "[G57:0.000,0.000,0.000]\r\n[G58:0.000,0.000,0.000]\r\n[G59:0.000,0.000,0.000]\r\n"
              "[G28:0.000,0.000,0.000]\r\n[G30:0.000,0.000,0.000]\r\n[G92:-10.000,-5.000,0.000]\r\n"
              "[TLO:0.000]\r\n[PRB:0.000,0.000,0.000:0]\r\nok\r\n");
    EXPECT_EQ(w.Send("$32=1\r", "ok\r\n"), "ok\r\n");
    // Setting gives the stored text for $32.
    EXPECT_EQ(w.grbl.Setting(32), "1");
    Wire old(GrblFirmware::Grbl09);
    EXPECT_EQ(old.Send("$32=0\r", "error: Invalid statement\r\n"), "error: Invalid statement\r\n")
        << "0.9 has no laser mode, even when idle";
}

TEST(FakeGrbl, RefusesWhatGrblCannotReadWithItsCodes)
{
    const struct {
        const char* line;
        const char* v11;
        const char* v09;
    } cases[] = {
        {"G1 X1e3 F100", "error:20", "error: Unsupported command"},
        {"G1 X1e-05 F100", "error:20", "error: Unsupported command"},
        {"G1 X1,5 F100", "error:1", "error: Expected command letter"},
        {"G1 X.5.5 F100", "error:1", "error: Expected command letter"},
        {"G1 X--5 F100", "error:2", "error: Bad number format"},
        {"G1 X F100", "error:2", "error: Bad number format"},
        {"G1 X2 F", "error:2", "error: Bad number format"},
        {"S", "error:2", "error: Bad number format"},
        {"M3 M5", "error:21", "error: Modal group violation"},
        {"G0 G1 X1", "error:24", "error: Invalid gcode ID:24"},  // two motion commands conflict first
        {"G90 G91", "error:21", "error: Modal group violation"},
        {"G64", "error:20", "error: Unsupported command"},
        {"M7", "error:20", "error: Unsupported command"},
        {"G1 X1 X2 F100", "error:25", "error: Invalid gcode ID:25"},
        {"G1 X5", "error:22", "error: Undefined feed rate"},
        {"G1 X1 F100 P5", "error:36", "error: Invalid gcode ID:36"},
        {"x 4.168 y -70 (move) ; rest", "ok", "ok"},
        {"/G1 X+1.5 Y-.5 F100", "ok", "ok"},
        {"G21 G90 G17 G40 G49 G54 G94", "ok", "ok"},
        {"G1 X1 F100 (a long comment that makes the line much longer than GRBL's eighty characters)", "ok",
         "ok"},
    };
    for (auto firmware : {GrblFirmware::Grbl11, GrblFirmware::Grbl09}) {
        // Speed 1000 makes the accepted moves end almost at once.
        Wire w(firmware, 1000);
        for (const auto& k : cases) {
            SCOPED_TRACE(k.line);
            // Rows run in order on one connection. "G1 X5" expects error:22 because every earlier
            // row that gives a feed rate is refused, so a new row with F placed above it would
            // change that answer.
            std::string want = std::string(firmware == GrblFirmware::Grbl11 ? k.v11 : k.v09) + "\r\n";
            EXPECT_EQ(w.Send(std::string(k.line) + "\r", want), want);
            // Waits for any accepted move to end, so the next line meets an idle machine.
            w.grbl.WaitForState("Idle", 1000);
        }
    }
    // Eighty characters GRBL keeps are one too many; 0.9 answers the overflow, then the rest.
    const std::string numbers = "G1" + std::string(78, '1');
    Wire w;
    EXPECT_EQ(w.Send(numbers + "\r", "error:11\r\n"), "error:11\r\n");
    Wire old(GrblFirmware::Grbl09);
    // 26 bytes are "error: Line overflow\r\n" (22) plus "ok\r\n" (4).
    EXPECT_EQ(old.Send(numbers + "\r", 26), "error: Line overflow\r\nok\r\n");
}

TEST(FakeGrbl, AFullPlannerWhileHeldReadsNoLine)
{
    Wire w(GrblFirmware::Grbl11, 1);
    for (int i = 1; i <= 16; ++i)  // 100 mm each: none ends while the planner fills
        ASSERT_EQ(w.Send("G1X" + std::to_string(i * 100) + "F500\r", "ok\r\n"), "ok\r\n") << i;
    // The planner is full, so the seventeenth line is not read or answered within 300 ms.
    EXPECT_EQ(Exchange(w.port, "G1X1700\r", 1, 300), "") << "the seventeenth move waits for room";
    w.port.WriteAll("!", 1);
    ASSERT_TRUE(w.grbl.WaitForState("Hold:0", 2000));
    EXPECT_EQ(Exchange(w.port, "$G\r", 1, 300), "") << "nothing is read while held";
    // After 16 accepted moves the planner holds exactly kPlannerBlocks blocks.
    EXPECT_EQ(w.grbl.PlannerBlocks(), FakeGrbl::kPlannerBlocks);
    EXPECT_EQ(w.grbl.Replies().size(), 16u);
    // 29 bytes are the banner alone: the hold had completed, so no alarm comes before it.
    EXPECT_EQ(w.Send("\x18", 29), "\r\nGrbl 1.1h ['$' for help]\r\n") << "the reset throws the waiting lines away";
    // The bytes of lines waiting to be read are gone after the reset.
    EXPECT_EQ(w.grbl.BufferUsed(), 0);
}
