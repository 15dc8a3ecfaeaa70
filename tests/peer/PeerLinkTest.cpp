// The program's link against real GRBL firmware (1.1h and 0.9j): what the fake cannot vouch for.
#include "PeerUtil.h"

#include "MC_OpenFailure.h"
#include "MC_Session.h"
#include "QtTestApp.h"
#include "QtWait.h"

#include <algorithm>
#include <chrono>
#include <optional>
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

// "Open Laser Device" clicked again and again against a board that restarts when its port opens
// (an Arduino's DTR reset behind a 1.5 s bootloader), with the program's own waits: every click
// connects, or its failure is told with the reason. The figures are printed for a run under load.
TEST(PeerLink, EveryOpenOfABoardThatResetsOnOpenConnectsOrSaysWhy)
{
    GRBL_PEER_REQUIRED();
    QtTestApp();
    AppFolder app;
    GrblPeer peer("1.1h", {.resetOnOpen = true});
    ASSERT_TRUE(peer.Running());
    MC_MyGrbl link;
    MC_Session session {link};
    std::optional<MC_Session::Result> opened, failed;
    QObject::connect(&session, &MC_Session::Opened, [&](const MC_Session::Result& r) { opened = r; });
    QObject::connect(&session, &MC_Session::OpenFailed, [&](const MC_Session::Result& r) { failed = r; });
    int connected = 0;
    long long slowest = 0;
    std::string failures;
    for (int click = 0; click < 10; ++click) {
        SCOPED_TRACE("click " + std::to_string(click + 1));
        opened.reset();
        failed.reset();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(session.Open({peer.Port(), "Auto"}));
        // Bounded only against a hang: every rate's waits end by themselves.
        ASSERT_TRUE(ProcessEventsUntil([&] { return !session.IsBusy(); }, 120000));
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(opened || failed) << "the attempt ended untold after " << ms << " ms\n" << peer.Log();
        if (opened) {
            ++connected;
            slowest = std::max(slowest, ms);
            EXPECT_EQ(session.State(), MC_Session::Phase::Open);
            EXPECT_EQ(session.VersionText(), "Grbl 1.1h");
            EXPECT_EQ(link.GetSetting("110"), "500.000") << "the settings were read";
            EXPECT_EQ(opened->refused, "");
            session.Close();
        } else {
            const std::string why = MC_OpenFailureText(*failed);
            EXPECT_NE(failed->fault, MC_OpenFault::None) << why;
            failures += "\n  after " + std::to_string(ms) + " ms: " + why;
        }
        EXPECT_EQ(session.State(), MC_Session::Phase::Closed);
    }
    std::printf("reset on open: %d of 10 clicks connected, the slowest in %lld ms%s\n", connected, slowest,
                failures.c_str());
    RecordProperty("connected", connected);
    RecordProperty("slowest_ms", static_cast<int>(slowest));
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
