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
    if (!bytes.empty())
        port.WriteAll(bytes.data(), bytes.size());
    std::string got;
    char buf[512];
    auto start = std::chrono::steady_clock::now();
    while (got.size() < want && MsSince(start) < boundMs) {
        port.WaitReadable(50);
        ssize_t n = port.ReadSome(buf, sizeof buf);
        if (n < 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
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
        {GrblFirmware::Grbl11, false, "?\r", "<Idle|MPos:0.000,0.000,0.000|FS:0,0>\r\nok\r\n"},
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
    EXPECT_EQ(Exchange(port, std::string(81, 'G') + "\r", "error:11\r\n"), "error:11\r\n");
    std::string dump = Exchange(port, "$$\r", 346);  // the whole factory dump
    EXPECT_EQ(dump.size(), 346u);
    EXPECT_EQ(dump.substr(0, 14), "$0=10\r\n$1=25\r\n");
    EXPECT_NE(dump.find("\r\n$32=0\r\n"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 18), "$132=200.000\r\nok\r\n");
    grbl.SetState("Run");
    EXPECT_EQ(Exchange(port, "$$\r", "error:8\r\n"), "error:8\r\n");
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
        EXPECT_GE(MsSince(start), 45);  // the board boots first
        const std::string banner = "\r\nGrbl 0.9j ['$' for help]\r\n";
        EXPECT_EQ(Exchange(port, "", banner), banner);
    }
    platform::SerialDevice port;
    ASSERT_TRUE(port.Open(grbl.SlavePath(), 9600));
    std::string answer = Exchange(port, "\x18?", 1);
    EXPECT_FALSE(answer.empty());
    EXPECT_EQ(answer.find("Grbl"), std::string::npos);
    EXPECT_EQ(answer.find("Idle"), std::string::npos);
    EXPECT_EQ(Exchange(port, "G0\r", 1, 200), "");
}
