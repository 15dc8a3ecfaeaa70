// The program's link against real GRBL firmware (1.1h and 0.9j): what the fake cannot vouch for.
#include "PeerUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

class PeerStream : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST(PeerLink, ConnectsAndReadsTheFirmwaresSettings)
{
    GRBL_PEER_REQUIRED();
    struct Case {
        const char* version;
        bool resetOnOpen;  // a board that reboots on open: the program's own waits, not the tests'
        size_t settings;
        bool grbl1x;
        bool laserCapable;
    };
    const Case cases[] = {
        {"1.1h", false, 34, true, true},
        {"0.9j", false, 31, false, false},
        {"1.1h", true, 34, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.resetOnOpen ? " reset on open" : ""));
        GrblPeer peer(c.version, {.speed = 10, .resetOnOpen = c.resetOnOpen});
        ASSERT_TRUE(peer.Running());
        MC_MyGrbl link;
        link.SetTiming(c.resetOnOpen ? MC_GrblTiming {} : PeerTiming());
        EXPECT_EQ(link.OpenWithFallBack(peer.Port(), "Auto"), "115200");
        EXPECT_EQ(link.Version(), std::string("Grbl ") + c.version);
        EXPECT_EQ(link.IsGrbl1x(), c.grbl1x);
        ASSERT_TRUE(link.ReadSettings());
        const auto settings = link.Settings();
        EXPECT_EQ(settings.size(), c.settings);
        // Factory settings, read from both dump formats.
        EXPECT_EQ(link.GetSetting("0"), "10");
        EXPECT_EQ(link.GetSetting("10"), c.grbl1x ? "1" : "3");
        EXPECT_EQ(link.GetSetting("110"), "500.000");
        EXPECT_EQ(link.GetSetting("132"), "200.000");
        const auto x = std::find_if(settings.begin(), settings.end(), [](auto& s) { return s.number == "100"; });
        ASSERT_NE(x, settings.end());
        EXPECT_EQ(x->value, "250.000");
        EXPECT_EQ(x->description, "x, step/mm");
        EXPECT_EQ(link.Machine().LaserCapable(), c.laserCapable);
        EXPECT_FALSE(link.Machine().LaserMode());
        EXPECT_FALSE(link.Machine().IsHomingEnabled());
        // The link is usable at once: an exchange after the dump gets its own answer.
        EXPECT_EQ(link.SendCommand("G90"), "ok\n");
        link.Disconnect();
    }
}

TEST_P(PeerStream, JobRunsToItsEndAndStopsAtItsLastPoint)
{
    GRBL_PEER_REQUIRED();
    // Real time: when the simulated clock runs faster, a loaded host lets the simulated stepper run dry
    // while the firmware waits for the planner at the closing M5; it then stays Idle with moves left
    // and never answers the M5, which no real board does.
    GrblPeer peer(GetParam());
    ASSERT_TRUE(peer.Running());
    MC_MyGrbl link;
    link.SetTiming(PeerTiming());
    ASSERT_EQ(link.OpenWithFallBack(peer.Port(), "115200"), "115200");

    // Lines of different lengths, far more than the controller's buffer and planner hold.
    std::vector<std::string> job {"G21", "G90", "G1 F1200", "M3 S300"};
    double x = 0, y = 0;
    for (const std::string& move : SpiralMoves(20, 20, x, y))
        job.push_back(move);
    job.push_back("M5");

    link.QueueReset();
    std::vector<std::pair<std::string, std::string>> answered;
    auto take = [&] {
        std::string command, reply;
        while (link.Queue_GetResult(command, reply))
            answered.emplace_back(command, reply);
    };
    for (const auto& l : job) {
        ASSERT_TRUE(link.QueueSend(l)) << l;
        take();
    }
    ASSERT_TRUE(WaitFor([&] { return link.QueuePoll() == 0; }, std::chrono::seconds(60)))
        << answered.size() << " of " << job.size() << " answered; waiting: " << Joined(link.QueuedCommands())
        << "replies: " << Joined(link.QueuedReplies());
    take();
    EXPECT_EQ(link.StreamFault(), "");
    ASSERT_EQ(answered.size(), job.size());
    for (size_t i = 0; i < job.size(); ++i) {
        EXPECT_EQ(answered[i].first, job[i]);
        EXPECT_EQ(answered[i].second, "ok") << job[i];
    }
    EXPECT_TRUE(link.WaitIdle());
    link.Disconnect();

    // What the firmware itself says once the program has let go of the port.
    GrblSerial direct(peer.Port());
    const std::string status = direct.Status();
    EXPECT_EQ(GrblSerial::State(status), "Idle") << status;
    const auto pos = GrblSerial::Field(status, "MPos");
    ASSERT_EQ(pos.size(), 3u) << status;
    EXPECT_NEAR(pos[0], x, 0.004) << status;  // one step is 1/250 mm
    EXPECT_NEAR(pos[1], y, 0.004) << status;
    if (std::string(GetParam()) == "1.1h") {
        EXPECT_EQ(GrblSerial::Field(status, "FS"), (std::vector<double> {0, 0})) << status;
    }
    const auto modes = ModalWords(direct.Ask("$G"));
    EXPECT_TRUE(modes.count("M5") && modes.count("G1") && modes.count("ok")) << ::testing::PrintToString(modes);
}

INSTANTIATE_TEST_SUITE_P(Firmware, PeerStream, ::testing::Values("1.1h", "0.9j"),
                         [](const auto& info) { return std::string(info.param) == "1.1h" ? "Grbl11h" : "Grbl09j"; });
