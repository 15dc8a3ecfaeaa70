#include "MC_NCJob.h"

#include "../machine/LinkTestUtil.h"
#include "MC_BurnJob.h"
#include "MC_KernelWork.h"
#include "MC_NCPreview.h"
#include "NCGateCases.h"
#include "NCLoader.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace {

using Texts = std::vector<std::string>;

// Sixty seconds of the job's clock pass in a tenth of a second.
uint32_t FastTicks() { return XF_GetTickCount() * 600u; }

// A job on a link to a fake controller. The laser power 37 % makes the pass set-up's power line
// "S370" (or "M4 S370"), which marks where the streamed lines begin.
struct JobRig {
    explicit JobRig(FakeGrblOptions options = {}) : conn(std::move(options))
    {
        conn.link.Machine().SetLaserPower(37);
        job.SetEndSettleMs(0);
        job.SetJobSpeed(1200);
        job.SetEvents({[this](int pass, int64_t done) { passes.push_back({pass, done}); }, nullptr,
                       [this] { ended = true; }, [this] { tested = true; }});
    }
    ~JobRig()
    {
        Answer();
        job.RequestStop();
        WaitFor([&] { return !job.IsBusy(); });
    }

    bool Start(const std::string &text, int repeats = 1)
    {
        conn.grbl.ClearReceived();
        return job.Start(std::make_shared<const NCLines>(NCLines::FromText(text)), repeats);
    }
    // Starts with acknowledgements withheld from the first streamed line on (the pass set-up
    // waits for its answers; the queue's settling pause leaves time to switch).
    bool StartHeld(const std::string &text, int repeats = 1)
    {
        MC_GrblTiming timing = conn.link.Timing();
        timing.queueSettleMs = 300;
        conn.link.SetTiming(timing);
        if (!Start(text, repeats))
            return false;
        if (!conn.grbl.WaitForLine("S370", 5000))
            return false;
        conn.grbl.WithholdAcks(true);
        return true;
    }
    // The controller answers again, the held lines first.
    void Answer()
    {
        conn.grbl.WithholdAcks(false);
        conn.grbl.ReleaseAcks();
    }
    void SetLaserMode(bool on)
    {
        settings.SetValueInt("LaserMode", on ? 1 : 0);
        ASSERT_TRUE(conn.link.ReadSettings());
    }
    bool WaitEnd(int ms = 10000) { return WaitFor([&] { return ended.load(); }, std::chrono::milliseconds(ms)); }

    Texts Received() const { return NonEmptyLines(conn.grbl); }
    // The lines between the first pass set-up's power line and the finish's "S0".
    Texts Streamed() const
    {
        Texts all = Received();
        auto begin = std::find_if(all.begin(), all.end(), [](auto &l) { return l == "S370" || l == "M4 S370"; });
        auto end = std::find(all.rbegin(), all.rend(), "S0").base() - 1;
        if (begin == all.end() || end <= begin)
            return {};
        return Texts(begin + 1, end);
    }

    Connected conn;
    MC_KernelWork settings;
    MC_NCJob job{conn.link, settings};
    std::vector<std::pair<int, int64_t>> passes;
    std::atomic<bool> ended{false}, tested{false};
};

std::string Moves(int n, int from = 1)
{
    std::string text;
    for (int i = from; i < from + n; ++i)
        text += "G1 X" + std::to_string(i) + ".5 Y2.5\n";
    return text;
}

// The moves a controller burns from the lines it got, drawn as the preview draws at `scale`: on from
// M3 or M4 to M5, a rapid never burning in laser mode. Read here on its own, word by word.
Picture BurnedOnTheWire(const Texts &wire, bool laserMode, double scale, int width, int height)
{
    Picture picture(width, height, qRgb(255, 255, 255));
    bool on = false;
    int motion = 1; // the job's set-up ends in G1
    int px = 0, py = 0;
    for (const std::string &line : wire) {
        double x = px / scale, y = py / scale;
        bool moves = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char letter = line[i];
            if (letter < 'A' || letter > 'Z')
                continue;
            char *end = nullptr;
            const double v = std::strtod(line.c_str() + i + 1, &end);
            if (letter == 'G' && v <= 3)
                motion = int(v);
            else if (letter == 'M' && (v == 3 || v == 4 || v == 5))
                on = v != 5;
            else if (letter == 'X' || letter == 'Y') {
                (letter == 'X' ? x : y) = v;
                moves = true;
            }
        }
        if (!moves)
            continue;
        const int nx = int(x * scale), ny = int(y * scale);
        if (on && (motion != 0 || !laserMode))
            MC_NCPreview::DrawLine(picture, px + 10, py + 10, nx + 10, ny + 10, MC_NCPreview::kDrawingColour);
        px = nx;
        py = ny;
    }
    return picture;
}

} // namespace

TEST(MC_NCJob, NumbersOfThePage)
{
    EXPECT_EQ(MC_NCJob::RepeatsFromText("2.9"), 2);
    for (const char *one : {"x", "", "0", "-3", "nan", "-1e12"})
        EXPECT_EQ(MC_NCJob::RepeatsFromText(one), 1) << one;
    EXPECT_EQ(MC_NCJob::RepeatsFromText("1e12"), 9999);
    EXPECT_EQ(MC_NCJob::Percent(0, 0, 0, 1), 0);
    EXPECT_EQ(MC_NCJob::Percent(29, 1000000, 1000000, 30), 100);
    EXPECT_EQ(MC_NCJob::Percent(14, 500000, 1000000, 30), 48);
    EXPECT_EQ(MC_NCJob::ClockText(0), "0:00");
    EXPECT_EQ(MC_NCJob::ClockText(3599), "59:59");
    EXPECT_EQ(MC_NCJob::ClockText(3600 * 25 + 61), "25:01:01");
}

TEST(MC_NCJob, LineFilter)
{
    struct Case {
        const char *name;
        bool laserMode;
        std::string file;
        Texts streamed;
    } cases[] = {
        {"set-up lines are never sent, arcs are", false,
         "G90\nG21\nG92 x0 y0 z0\nG4 P1\nG28\nG2 X1 Y1 I1 J0\ng3 x2 y2 i1 j0\nG1 X0 Y0\n",
         {"G2 X1 Y1 I1 J0", "G3 X2 Y2 I1 J0", "G1 X0 Y0"}},
        {"a move that also names the modes every job starts in is sent", false,
         "G0 G90 X5 Y1\nG1 X6 Y1 G17\nG92 X0 Y0\nG1 G92 X1 Y1\n", {"G0 G90 X5 Y1", "G1 X6 Y1 G17"}},
        {"only the closing origin move is left out", false, "G0 X0 Y0\nG1 X5 Y5\nG00 X0.0 Y0.000\n",
         {"G0 X0 Y0", "G1 X5 Y5"}},
        {"closing origin move with Z", false, "G1 X5 Y5\nG0 X0 Y0 Z1\n\n", {"G1 X5 Y5"}},
        {"comments are never sent", false, "(header\n; note\nG1 X1 Y1 (corner)\n", {"G1 X1 Y1"}},
        {"a move after a leading comment is sent", false, "(c) G1 X50 Y5 F100\n(a) (b) G1 X2 Y2\n",
         {"G1 F1200", "G1 X50 Y5", "G1 X2 Y2"}},
        {"a file's feed gives way to the job's speed, the move stays", false,
         "G1 X10 Y5 F600\nG0 F3000\nF100\nf 600 g1 x1 y1\n",
         {"G1 F1200", "G1 X10 Y5", "G1 F1200", "G0", "G1 F1200", "G1 F1200", "G1 X1 Y1"}},
        {"laser words outside laser mode", false, "M03\nM3 S500\nM5\nM2\n", {"M3", "M3 S500", "M5"}},
        {"laser mode switches where the file does, with dynamic power", true, "M3\nM3 S500\nM5\nM4\nG1 X1 Y1 M03\n",
         {"M4", "M4 S500", "M5", "M4", "G1 X1 Y1 M4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JobRig rig;
        rig.SetLaserMode(c.laserMode);
        ASSERT_TRUE(rig.Start(c.file));
        ASSERT_TRUE(rig.WaitEnd());
        EXPECT_EQ(rig.Streamed(), c.streamed);
        EXPECT_EQ(rig.conn.link.Machine().LaserMode(), false) << "the finish leaves laser mode";
    }
}

// The preview and the job follow one rule for the file's laser: what the preview draws is exactly
// what the lines on the wire burn, in laser mode and without it.
TEST(MC_NCJob, ThePreviewDrawsWhatTheWireBurns)
{
    const struct {
        const char *name;
        std::string file;
    } cases[] = {
        {"never switched on", "G0 X0 Y0\nG1 X50 Y5 F100\nG1 X50 Y0\n"},
        {"on and off in groups", "M3 S500\nG1 X10 Y0\nG1 X10 Y10\nM5\nG1 X20 Y10\nG1 X20 Y20\nM3\nG1 X30 Y20\nG1 X30 Y5\n"},
        {"a rapid with the laser on", "M3\nG1 X10 Y10\nG0 X20 Y10\nG1 X20 Y20\nM5\nG0 X1 Y1\n"},
        {"laser words on move lines", "G1 X5 Y5 M3\nG1 X10 Y5\nG1 X10 Y10 M5\nG1 X1 Y1\nM4 S300 G1 X3 Y3\n"},
        {"the generators' own way", "M5\nG0 X1 Y1\nM3\nG1 X2 Y2\nM5\nG0 X5 Y5\nM3\nG1 X6 Y1\nM5\nG0 X0 Y0\n"},
        {"a feed inside the file", "M3\nG1 X10 Y5 F600\nX12 Y8\nM5\nX2 Y2\n"},
    };
    for (const auto &c : cases)
        for (const bool laserMode : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (laserMode ? ", laser mode" : ""));
            const NCLines lines = NCLines::FromText(c.file);
            MC_NCPreview preview(400, 300);
            NCExtents extents;
            extents.maxX = 50;
            extents.maxY = 20;
            preview.Load(lines, extents, laserMode);
            JobRig rig;
            rig.SetLaserMode(laserMode);
            ASSERT_TRUE(rig.Start(c.file));
            ASSERT_TRUE(rig.WaitEnd());
            const Picture wire = BurnedOnTheWire(rig.Streamed(), laserMode, preview.Scale(), 400, 300);
            int differ = 0, drawn = 0;
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 400; ++x) {
                    differ += wire.Colour(x, y) != preview.Drawing().Colour(x, y);
                    drawn += wire.Colour(x, y) != 0xffffffffu;
                }
            std::string streamed;
            for (const std::string &l : rig.Streamed())
                streamed += l + " | ";
            EXPECT_EQ(differ, 0) << streamed;
            EXPECT_EQ(drawn == 0, c.file.find('M') == std::string::npos) << drawn;
        }
}

// Every line the job would not send as the file has it, through the load, the preview and the job:
// one that moves is refused at load naming its line; one that moves nothing loads, is listed as left
// out, draws nothing and never reaches the controller (but for its laser word).
TEST(MC_NCJob, LinesTheJobLeavesOutAreRefusedOrListedNeverDrawnAndDropped)
{
    const struct {
        const char *line;
        const char *refused;  // the word named at load, or null
        const char *leftOut;  // the word listed at load, or null
        const char *laser;    // what the job sends of the line
    } cases[] = {
        {"G53 G1 X20 Y0", "G53", nullptr, nullptr},
        {"G2 G53 X20 Y0 R5", "G53", nullptr, nullptr},
        {"G28", "G28", nullptr, nullptr},
        {"G30 X1 Y1", "G30", nullptr, nullptr},
        {"G38.2 X1 Y1", "G38.2", nullptr, nullptr},
        {"G1 X20 Y1 G4 P1", "G4", nullptr, nullptr},
        {"G92 X3 Y3", nullptr, "G92", nullptr},
        {"G10 L20 P1 X0 Y0", nullptr, "G10", nullptr},
        {"G4 P1", nullptr, "G4", nullptr},
        {"G49", nullptr, "G49", nullptr},
        {"G28.1", nullptr, "G28.1", nullptr},
        {"G4 P0.5 M5", nullptr, "G4", "M5"},
        {"G90 G21", nullptr, nullptr, nullptr}, // the modes every job starts in: nothing to tell
    };
    for (const auto &c : cases)
        for (const bool laserMode : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + (laserMode ? ", laser mode" : ""));
            const std::string text = "M3\nG1 X5 Y5\n" + std::string(c.line) + "\nG1 X10 Y5\nM5\n";
            TempFolder dir;
            MC_NCLoader loader(dir.File("TempLoadNC"));
            const MC_NCLoader::Result result = loader.LoadGCodeText(text);
            if (c.refused) {
                ASSERT_EQ(result, MC_NCLoader::Result::Failed);
                EXPECT_EQ(loader.Fault().kind, NCLineFault::JobMove);
                EXPECT_EQ(loader.Fault().line, 3u);
                EXPECT_EQ(loader.Fault().word, c.refused);
                EXPECT_EQ(loader.ErrorText().rfind("Line 3 cannot be sent: ", 0), 0u) << loader.ErrorText();
                continue;
            }
            ASSERT_EQ(result, MC_NCLoader::Result::Loaded) << loader.ErrorText();
            std::vector<NCLeftOut> leftOut;
            if (c.leftOut)
                leftOut.push_back({c.leftOut, 3});
            EXPECT_EQ(loader.LeftOut(), leftOut);
            MC_NCPreview preview(400, 300);
            preview.Load(*loader.Lines(), loader.Extents(), laserMode);
            JobRig rig;
            rig.SetLaserMode(laserMode);
            ASSERT_TRUE(rig.job.Start(loader.Lines(), 1));
            ASSERT_TRUE(rig.WaitEnd());
            const char *on = laserMode ? "M4" : "M3";
            Texts expected = {on, "G1 X5 Y5", "G1 X10 Y5", "M5"};
            if (c.laser)
                expected.insert(expected.begin() + 2, c.laser);
            EXPECT_EQ(rig.Streamed(), expected);
            EXPECT_TRUE(BurnedOnTheWire(rig.Streamed(), laserMode, preview.Scale(), 400, 300).Image() ==
                        preview.Drawing().Image());
        }
}

TEST(MC_NCJob, WithheldAcksKeepFourLinesInFlight)
{
    JobRig rig;
    ASSERT_TRUE(rig.StartHeld(Moves(20)));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.conn.grbl.HeldAcks(), 4u);
    rig.Answer();
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.Streamed().size(), 20u);
}

TEST(MC_NCJob, SilentControllerGetsOneLinePerMinuteWithinNinetyBytes)
{
    AppFolder app;
    JobRig rig;
    rig.job.SetTickSource(FastTicks);
    ASSERT_TRUE(rig.StartHeld(Moves(20))); // "G1 X1.5 Y2.5": 12 bytes
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(6, 5000));
    auto lines = rig.conn.grbl.Lines();
    // The fifth and sixth lines each wait out one stall (100 ms here). A late wake-up of the job
    // or of the controller's reader can bunch two arrivals together, so measure both from the
    // fourth line, which went out at once.
    const auto waited = lines[lines.size() - 1].at - lines[lines.size() - 3].at;
    std::string seen;
    for (auto &l : lines)
        seen += l.text + " @" + std::to_string((l.at - lines[0].at) / std::chrono::milliseconds(1)) + "\n";
    EXPECT_GE(waited, std::chrono::milliseconds(150)) << "the fifth and sixth lines wait for the stall time\n" << seen;
    // 7 lines are 84 bytes; an eighth would pass 90.
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(7, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(rig.conn.grbl.HeldAcks(), 7u);
    EXPECT_LE(rig.conn.grbl.MaxBufferUsed() - 7, 90);
    EXPECT_NE(app.Log().find("Cashe line >3 stay more than 1 min"), std::string::npos);
    rig.Answer();
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.Streamed().size(), 20u);
}

TEST(MC_NCJob, LongLineGoesOutAlone)
{
    JobRig rig;
    const std::string longLine = "G1 X1" + std::string(85, ' ') + "Y1";
    ASSERT_TRUE(rig.Start("G1 X1 Y2\n" + longLine + "\nG1 X2 Y2\n"));
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.Streamed(), (Texts{"G1 X1 Y2", longLine, "G1 X2 Y2"}));
}

TEST(MC_NCJob, TwoPassesWithSpeedAndPowerChangedMidJob)
{
    AppFolder app;
    JobRig rig;
    ASSERT_TRUE(rig.StartHeld("M3\n" + Moves(5), 2));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000)); // "M3" and three moves
    rig.job.SetJobSpeed(600);
    rig.conn.link.Machine().SetLaserPower(50);
    rig.conn.grbl.ReleaseAcks(1);
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    rig.conn.grbl.ReleaseAcks(1);
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    rig.Answer();
    ASSERT_TRUE(rig.WaitEnd());

    const Texts expected = {"$1=255", "G17 G21 G40 G54 G90 G94", "G1 F1200", "M5", "S370",
                            "M3", "G1 X1.5 Y2.5", "G1 X2.5 Y2.5", "G1 X3.5 Y2.5", "F600", "S500",
                            "G1 X4.5 Y2.5", "G1 X5.5 Y2.5",
                            "G17 G21 G40 G54 G90 G94", "G1 F600", "M5", "S500",
                            "M3", "G1 X1.5 Y2.5", "G1 X2.5 Y2.5", "G1 X3.5 Y2.5", "G1 X4.5 Y2.5", "G1 X5.5 Y2.5",
                            "S0", "M3", "M5", "$32=0", "$1=254", "G0 X0 Y0 F2000"};
    EXPECT_EQ(rig.Received(), expected);
    ExpectOwnLinesPass(rig.Received());
    ASSERT_EQ(rig.passes.size(), 1u);
    EXPECT_EQ(rig.passes[0], (std::pair<int, int64_t>{0, 6}));
    EXPECT_EQ(rig.job.Progress().pass, 1);
    EXPECT_EQ(rig.job.Progress().linesDone, 6);
    EXPECT_NE(app.Log().find("Job End"), std::string::npos);
}

// 1.1 holds at once ("!"), and without laser mode puts the beam off once the hold is complete
// (0x9E); "~" goes on. 0.9 keeps the beam on in a hold: its pause is a laser-off behind the planned
// moves, and the laser word the job last used comes back on Continue. The page hears "held" only
// once the machine stands.
TEST(MC_NCJob, PauseHoldsTheMachineWithTheBeamOffAndContinueGoesOn)
{
    struct Case {
        const char *name;
        GrblFirmware firmware;
        bool laserMode;
        std::string first;
        const char *pauseLine; // what pausing adds, null for nothing
        int hold, beamOff;     // '!' and 0x9E sent
        int m5, m3, m4;        // bare laser words streamed in the whole job
    } cases[] = {
        {"1.1 without laser mode", GrblFirmware::Grbl11, false, "M3 S1000", nullptr, 1, 1, 0, 0, 0},
        {"1.1 in laser mode", GrblFirmware::Grbl11, true, "M3 S1000", nullptr, 1, 0, 0, 0, 0},
        {"0.9 M3 with power", GrblFirmware::Grbl09, false, "M3 S1000", "M5", 0, 0, 1, 1, 0},
        {"0.9 M03", GrblFirmware::Grbl09, false, "M03", "M5", 0, 0, 1, 2, 0},
        {"0.9 dynamic power", GrblFirmware::Grbl09, false, "M4 S500", "M5", 0, 0, 1, 0, 1},
        {"0.9 laser off", GrblFirmware::Grbl09, false, "M5", nullptr, 0, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeGrblOptions options;
        options.firmware = c.firmware;
        JobRig rig(options);
        rig.SetLaserMode(c.laserMode);
        std::atomic<int> heldEvents{0};
        rig.job.SetHeldEvent([&] { ++heldEvents; });
        ASSERT_TRUE(rig.StartHeld(c.first + "\n" + Moves(6)));
        ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
        const size_t before = rig.Received().size();
        rig.job.SetPause(true);
        rig.Answer();
        ASSERT_TRUE(WaitFor([&] { return rig.job.IsHeld(); })) << rig.conn.grbl.State();
        EXPECT_EQ(heldEvents.load(), 1);
        if (c.hold) {
            EXPECT_EQ(rig.conn.grbl.State(), "Hold:0");
        } else {
            EXPECT_EQ(rig.conn.grbl.State(), "Idle");
        }
        // The beam is off while held, as the controller reports it.
        EXPECT_TRUE(WaitFor([&] { return rig.conn.link.LastReport().spindle <= 0; }))
            << rig.conn.link.LastReport().spindle;
        const size_t paused = rig.Received().size();
        rig.job.SetPause(false);
        ASSERT_TRUE(rig.WaitEnd());
        EXPECT_FALSE(rig.job.IsHeld());
        const Texts all = rig.Received();
        // A move already on its way when the pause was asked for may still arrive; only the laser
        // words matter here.
        Texts whilePaused;
        std::copy_if(all.begin() + long(before), all.begin() + long(paused), std::back_inserter(whilePaused),
                     [](const std::string &line) { return line.rfind("G1 ", 0) != 0; });
        EXPECT_EQ(whilePaused, c.pauseLine ? Texts{c.pauseLine} : Texts{});
        const Texts streamed = rig.Streamed();
        EXPECT_EQ(std::count(streamed.begin(), streamed.end(), "M5"), c.m5);
        EXPECT_EQ(std::count(streamed.begin(), streamed.end(), "M3"), c.m3);
        EXPECT_EQ(std::count(streamed.begin(), streamed.end(), "M4"), c.m4);
        EXPECT_EQ(rig.conn.grbl.CountRealtime('!'), c.hold);
        EXPECT_EQ(rig.conn.grbl.CountRealtime('~'), c.hold);
        EXPECT_EQ(rig.conn.grbl.CountRealtime('\x9E'), c.beamOff);
        EXPECT_EQ(rig.job.Progress().linesDone, 7);
    }
}

// The file's M0: the controller holds there and answers it only at the cycle start. The job shows
// the hold as a pause with the line, keeps the beam off, lets no stall bound run out (its clock runs
// 600 times fast here), and Continue sends the cycle start; Stop ends it as any pause.
TEST(MC_NCJob, TheFilesM0PausesUntilContinue)
{
    struct Case {
        const char *name;
        GrblFirmware firmware;
        bool laserMode;
        bool stop;
        const char *held;
        int beamOff; // 0x9E sent
    } cases[] = {
        {"1.1 without laser mode", GrblFirmware::Grbl11, false, false, "Hold:0", 1},
        {"1.1 in laser mode", GrblFirmware::Grbl11, true, false, "Hold:0", 0},
        {"0.9", GrblFirmware::Grbl09, false, false, "Hold", 0},
        {"1.1, stopped while held", GrblFirmware::Grbl11, false, true, "Hold:0", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeGrblOptions options;
        options.firmware = c.firmware;
        JobRig rig(options);
        rig.SetLaserMode(c.laserMode);
        rig.job.SetTickSource(FastTicks);
        ASSERT_TRUE(rig.Start("M3 S1000\nG1 X2 Y0\nM1\nM0 (tool change)\nG1 X4 Y0\nM5"));
        ASSERT_TRUE(WaitFor([&] { return rig.job.IsHeld(); })) << rig.conn.grbl.State();
        EXPECT_TRUE(rig.job.IsPaused());
        EXPECT_EQ(rig.job.ProgramPauseLine(), 4);
        EXPECT_EQ(rig.conn.grbl.State(), c.held);
        if (c.firmware == GrblFirmware::Grbl11) {
            EXPECT_TRUE(WaitFor([&] { return rig.conn.link.LastReport().spindle <= 0; }))
                << rig.conn.link.LastReport().spindle;
        }
        // Ten more reports: minutes of the job's clock, and still held.
        const uint64_t reports = rig.conn.link.ReportsRead();
        ASSERT_TRUE(WaitFor([&] { return rig.conn.link.ReportsRead() >= reports + 10; }));
        EXPECT_TRUE(rig.job.IsBusy());
        EXPECT_TRUE(rig.job.IsHeld());
        EXPECT_EQ(rig.conn.grbl.State(), c.held);
        if (c.stop)
            rig.job.RequestStop();
        else
            rig.job.SetPause(false);
        ASSERT_TRUE(rig.WaitEnd());
        EXPECT_FALSE(rig.job.IsHeld());
        EXPECT_EQ(rig.job.ProgramPauseLine(), 0);
        EXPECT_EQ(rig.job.Report().Message([](const char *e) { return std::string(e); }), "");
        EXPECT_EQ(rig.conn.grbl.CountRealtime('~'), c.stop ? 0 : 1);
        EXPECT_EQ(rig.conn.grbl.CountRealtime('\x9E'), c.beamOff);
        if (c.stop) {
            EXPECT_LT(rig.job.Progress().fileDone, 5) << "the move after the M0 never ran";
        } else {
            EXPECT_EQ(rig.conn.grbl.CountRealtime('!'), 0);
            EXPECT_EQ(rig.job.Progress().fileDone, 6);
        }
    }
}

TEST(MC_NCJob, StopWhilePausedRunsTheWholeFinish)
{
    JobRig rig;
    ASSERT_TRUE(rig.StartHeld(Moves(10), 3));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    rig.job.SetPause(true);
    rig.job.RequestStop();
    rig.Answer();
    ASSERT_TRUE(rig.WaitEnd());
    Texts all = rig.Received();
    EXPECT_EQ(Texts(all.end() - 6, all.end()), (Texts{"S0", "M3", "M5", "$32=0", "$1=254", "G0 X0 Y0 F2000"}));
    EXPECT_TRUE(rig.passes.empty());
    EXPECT_TRUE(rig.job.IsPaused()) << "the next Start clears it";
}

TEST(MC_NCJob, NoLinesRunsEachPassSetUpThenTheFinish)
{
    JobRig rig;
    ASSERT_TRUE(rig.Start("", 3));
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.passes.size(), 2u);
    Texts all = rig.Received();
    EXPECT_EQ(std::count(all.begin(), all.end(), "S370"), 3);
}

TEST(MC_NCJob, UnplugMidJobEndsWithinASecond)
{
    JobRig rig;
    MC_GrblTiming timing = FastTiming();
    timing.replyBoundMs = timing.idleBoundMs = 20000;
    rig.conn.link.SetTiming(timing);
    rig.job.SetEndSettleMs(1000);
    ASSERT_TRUE(rig.StartHeld(Moves(50), 5));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    const auto start = std::chrono::steady_clock::now();
    rig.conn.grbl.Vanish();
    ASSERT_TRUE(rig.WaitEnd(1000));
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(rig.job.IsBusy());
    EXPECT_FALSE(rig.job.Start(nullptr, 1));
}

TEST(MC_NCJob, FrameTest)
{
    for (bool homing : {false, true}) {
        SCOPED_TRACE(homing ? "$22=1" : "$22=0");
        FakeGrblOptions options;
        options.homing = homing;
        JobRig rig(options);
        ASSERT_TRUE(rig.conn.link.ReadSettings());
        rig.conn.grbl.ClearReceived();
        NCExtents e;
        e.minX = 1;
        e.minY = 2;
        e.maxX = 20.25;
        e.maxY = 10;
        // The frame test waits on its first answer while the second start is tried.
        rig.conn.grbl.WithholdAcks(true);
        ASSERT_TRUE(rig.job.StartTest(e));
        ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(1, 5000));
        EXPECT_FALSE(rig.job.Start(std::make_shared<const NCLines>(NCLines::FromText(Moves(1))), 1))
            << "one worker at a time";
        rig.Answer();
        ASSERT_TRUE(WaitFor([&] { return rig.tested.load(); }));
        Texts expected = {kNCStartModes, "G92 x0 y0", "G0 X1.0000 Y2.0000 F2000", "M8", "M5", "M3S0", "M4",
                          "G0 Y10.0000", "G0 X20.2500", "G0 Y2.0000", "G0 X1.0000", "M5", "M9", "M3S0", "G0 X0 Y0"};
        if (homing)
            expected.insert(expected.begin(), "$H");
        EXPECT_EQ(rig.Received(), expected);
        ExpectOwnLinesPass(rig.Received());
        EXPECT_FALSE(rig.job.IsBusy());
    }
}

// The NC Sender and the Print Picture pages each have a job on the same link. A second job
// must not start while the first runs: its reset and moves would land in the first's stream.
TEST(MC_NCJob, TheLinkServesOneJobAtATime)
{
    JobRig rig;
    MC_BurnJob burn(rig.conn.link);
    std::atomic<int> burnEnds{0};
    MC_BurnJob::Events events;
    events.jobEnd = events.testEnd = [&] { ++burnEnds; };
    burn.SetEvents(events);
    MC_BurnJob::Snapshot dot;
    dot.picture = Picture(2, 2, qRgb(0, 0, 0));
    dot.pixelSize = 0.5;
    dot.workWidth = dot.workHeight = 1;
    MC_BurnJob::FrameSnapshot frame;
    frame.frame = {1, 1, 0, 0, false};

    ASSERT_TRUE(rig.StartHeld(Moves(20)));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    const bool burnStarted = burn.Start(dot);
    EXPECT_FALSE(burnStarted) << "a burn while G-code streams";
    if (burnStarted)
        WaitFor([&] { return !burn.IsRunning(); });
    else
        EXPECT_FALSE(burn.Test(frame)) << "a frame test while G-code streams";
    rig.Answer();
    ASSERT_TRUE(rig.WaitEnd());
    const Texts received = rig.Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), "G0 X0 Y0 F1500"), 0) << "burn lines in the stream";
    EXPECT_EQ(rig.Streamed().size(), 20u);

    // The other way round, and each job frees the link at its end.
    rig.conn.grbl.WithholdAcks(true);
    burnEnds = 0;
    ASSERT_TRUE(burn.Start(dot));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(1, 5000));
    rig.ended = false;
    EXPECT_FALSE(rig.job.Start(std::make_shared<const NCLines>(NCLines::FromText(Moves(1))), 1));
    EXPECT_FALSE(rig.job.StartTest(NCExtents{}));
    rig.Answer();
    ASSERT_TRUE(WaitFor([&] { return burnEnds.load() == 1; }));
    ASSERT_TRUE(rig.Start(Moves(2)));
    ASSERT_TRUE(rig.WaitEnd());
}

// After an alarm (a hard limit, say) the controller is locked for a reason: the job must not
// unlock it behind the user's back and drive it home.
TEST(MC_NCJob, AlarmMidJobEndsWithoutUnlockingOrMoving)
{
    JobRig rig;
    ASSERT_TRUE(rig.Start(Moves(400)));
    ASSERT_TRUE(rig.conn.grbl.WaitForLine("G1 X5.5 Y2.5", 5000));
    rig.conn.grbl.Alarm(1);
    ASSERT_TRUE(rig.WaitEnd(3000));
    EXPECT_FALSE(rig.job.IsBusy());
    EXPECT_EQ(rig.conn.grbl.CountLine("$X"), 0) << "an alarm is never unlocked behind the user's back";
    const Texts received = rig.Received();
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const std::string &l) { return l.rfind("G0 X0 Y0", 0) == 0; }), 0);
    EXPECT_TRUE(MC_HasOkLine(rig.conn.link.SendCommand("$X"))) << "the user can unlock it";
}

// The frame may reach past a limit switch: the move that trips it ends the test, and nothing
// unlocks or moves the controller after the alarm.
TEST(MC_NCJob, FrameTestStopsAtAnAlarm)
{
    JobRig rig;
    NCExtents e;
    e.minX = 1;
    e.minY = 2;
    e.maxX = 20.25;
    e.maxY = 10;
    rig.conn.grbl.SetState("Run"); // the first move is still under way
    ASSERT_TRUE(rig.job.StartTest(e));
    ASSERT_TRUE(rig.conn.grbl.WaitForLine("G0 X1.0000 Y2.0000 F2000", 5000));
    rig.conn.grbl.Alarm(1);
    ASSERT_TRUE(WaitFor([&] { return rig.tested.load(); }));
    EXPECT_EQ(rig.conn.grbl.CountLine("$X"), 0) << "an alarm is never unlocked behind the user's back";
    EXPECT_EQ(rig.conn.grbl.CountLine("G0 Y10.0000"), 0);
    EXPECT_EQ(rig.conn.grbl.CountLine("G0 X0 Y0"), 0);
}

// Lines cleaned at load reach the controller without a control byte, and a comment that mentions F
// is not a feed line.
TEST(MC_NCJob, CleanedLinesReachTheControllerWithoutControlBytes)
{
    JobRig rig;
    static const char text[] = "G1 X5\0 Y6\x18\nG1 X6 Y6 ;F999 note\nG1 X7 Y8 F300 (fast)\n";
    NCLines lines = NCLines::FromText(std::string(text, sizeof text - 1));
    ASSERT_EQ(NC_CleanAndCheck(lines).kind, NCLineFault::None);
    rig.conn.grbl.ClearReceived();
    ASSERT_TRUE(rig.job.Start(std::make_shared<const NCLines>(std::move(lines)), 1));
    ASSERT_TRUE(rig.WaitEnd());
    const std::string raw = rig.conn.grbl.Raw();
    EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](char c) { return (c < 0x20 && c != '\r') || c & 0x80; }), 0);
    const Texts streamed = rig.Streamed();
    EXPECT_NE(std::find(streamed.begin(), streamed.end(), "G1 X5 Y6"), streamed.end()) << testing::PrintToString(streamed);
    EXPECT_EQ(std::count(streamed.begin(), streamed.end(), "G1 F1200"), 1) << testing::PrintToString(streamed);
}

// A relative file leaves nothing behind: each pass starts from the same modes, so a square run after it is
// streamed, and ends, as if it ran alone.
TEST(MC_NCJob, ModesOfAFileNeverCarryOverToTheNextJob)
{
    TempFolder dir;
    TempFolder::WriteBytes(dir.File("rel.nc"), "G91 (Incremental programming)\nG20\nG0 X0.5 Y0.5\nM3 S500\n"
                                               "G1 X1 Y0 F10\nG2 X0.5 Y0.5 I0 J0.5\nM5\n");
    MC_NCLoader loader(dir.File("TempLoadNC"));
    ASSERT_EQ(loader.LoadNCFile(dir.File("rel.nc")), MC_NCLoader::Result::Loaded) << loader.ErrorText();
    const std::string square = "G1 X10 Y0\nG1 X10 Y10\nG1 X0 Y10\n";

    JobRig alone;
    ASSERT_TRUE(alone.Start(square));
    ASSERT_TRUE(alone.WaitEnd());
    const Texts aloneStream = alone.Streamed();
    ASSERT_TRUE(alone.conn.grbl.WaitForState("Idle", 5000));

    JobRig after;
    ASSERT_TRUE(after.job.Start(loader.Lines(), 1));
    ASSERT_TRUE(after.WaitEnd());
    const Texts relative = after.Streamed();
    EXPECT_NE(std::find(relative.begin(), relative.end(), "G2 X50.8 Y25.4 I0 J12.7"), relative.end())
        << testing::PrintToString(relative);
    after.ended = false;
    ASSERT_TRUE(after.Start(square));
    ASSERT_TRUE(after.WaitEnd());
    EXPECT_EQ(after.Streamed(), aloneStream);
    const Texts received = after.Received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(std::find(received.begin(), received.end(), kNCStartModes) + 1,
              std::find(received.begin(), received.end(), "G1 F1200"))
        << "set-up: the modes first, then the feed";
    ASSERT_TRUE(after.conn.grbl.WaitForState("Idle", 5000));
    EXPECT_EQ(after.conn.grbl.Position(), alone.conn.grbl.Position());
    EXPECT_TRUE(after.job.Report().Message([](const char *e) { return std::string(e); }).empty());
}

// The job's own feed lines are made from the page's speeds: a speed the controller cannot read
// refuses the job and its frame test before anything is sent, naming the line.
TEST(MC_NCJob, SpeedsThatWouldMakeUnreadableLinesAreRefusedBeforeAnythingIsSent)
{
    NCExtents e;
    e.maxX = e.maxY = 10;
    const struct {
        int jobSpeed, movingSpeed;
        const char *refused;
        const char *testRefused;
    } cases[] = {
        {1200, 2000, "", ""},
        {1200, 1000000, "", ""},
        {1200, 1000001, "G0 X0 Y0 F1000001", "G0 X0.0000 Y0.0000 F1000001"},
        {2000000, 2000, "G1 F2000000", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.jobSpeed) + " " + std::to_string(c.movingSpeed));
        JobRig rig;
        rig.settings.SetValueInt("MovingSpeed", c.movingSpeed);
        rig.job.SetJobSpeed(c.jobSpeed);
        EXPECT_EQ(rig.job.Refusal(), c.refused);
        EXPECT_EQ(rig.job.TestRefusal(e), c.testRefused);
        if (*c.refused) {
            EXPECT_FALSE(rig.Start(Moves(2)));
        }
        if (*c.testRefused) {
            EXPECT_FALSE(rig.job.StartTest(e));
        }
        if (*c.refused && *c.testRefused) {
            EXPECT_TRUE(rig.conn.grbl.LineTexts().empty()) << "nothing was sent";
        }
    }
    NCExtents far = e;
    far.maxX = 1e300;
    JobRig rig;
    EXPECT_NE(rig.job.TestRefusal(far), "");
}

// A refused line of the job's own, wherever it stands, ends the job with the line named, and once
// the refusal is read nothing more of the file goes out before the stop.
TEST(MC_NCJob, ARefusedSetUpOrEndLineEndsTheJobNamingIt)
{
    struct Case {
        const char *name;
        const char *refused;
        const char *neverSent; // "" for none
    } cases[] = {
        {"a pass's set-up line", kNCStartModes, "G1 X1.5 Y2.5"},
        {"the way home", "G0 X0 Y0 F2000", ""},
        {"the laser-off of the end", "M5", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JobRig rig;
        rig.conn.grbl.SetReplyFor(c.refused, "error:20\r\n");
        ASSERT_TRUE(rig.Start(Moves(3)));
        ASSERT_TRUE(rig.WaitEnd());
        EXPECT_EQ(rig.job.Report().FirstError(), std::string(c.refused) + ": error:20");
        const std::string message = rig.job.Report().Message([](const char *e) { return std::string(e); });
        EXPECT_NE(message.find(c.refused), std::string::npos) << message;
        if (*c.neverSent) {
            EXPECT_EQ(rig.conn.grbl.CountLine(c.neverSent), 0);
        }
        EXPECT_EQ(rig.conn.grbl.CountLine("S0"), 1) << "the end's laser-off still goes out";
    }
}

TEST(MC_NCJob, NoFileLineFollowsARefusalOnceItIsRead)
{
    JobRig rig;
    rig.conn.grbl.SetReplyFor("G1 X2.5 Y2.5", "error:20\r\n");
    ASSERT_TRUE(rig.StartHeld(Moves(10)));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    rig.conn.grbl.ReleaseAcks(1); // the first line's "ok": one more line has room
    ASSERT_TRUE(rig.conn.grbl.WaitForLine("G1 X5.5 Y2.5", 5000));
    ASSERT_TRUE(rig.conn.grbl.WaitForHeldAcks(4, 5000));
    rig.conn.grbl.ReleaseAcks(1); // the refusal
    ASSERT_TRUE(rig.conn.grbl.WaitForRealtime('!', 5000));
    rig.Answer();
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.conn.grbl.CountLine("G1 X6.5 Y2.5"), 0);
    EXPECT_EQ(rig.job.Report().FirstError(), "G1 X2.5 Y2.5: error:20");
}

// A line is done when the machine has run it, not when it is answered: with every line of a file of
// long moves answered, the job is still short of its end while the machine runs, and reaches it only
// at rest. A file ending in M5 (answered only once the moves are done) is no different.
TEST(MC_NCJob, DoneMeansRunNotAnswered)
{
    for (const char *tail : {"", "M5\n"}) {
        SCOPED_TRACE(*tail ? "ends in M5" : "ends in a move");
        FakeGrblOptions options;
        options.speed = 4; // 20 mm at 1200 mm/min: a quarter second each
        JobRig rig(options);
        const std::string file = "M3 S500\nG1 X20 Y0\nG1 X20 Y20\nG1 X0 Y20\nG1 X10 Y10\n" + std::string(tail);
        const int64_t count = int64_t(NCLines::FromText(file).size());
        ASSERT_TRUE(rig.Start(file));
        if (!*tail) {
            ASSERT_TRUE(WaitFor([&] { return rig.conn.grbl.CountLine("G1 X10 Y10") == 1 && rig.conn.link.QueuedCommands().empty(); }));
            EXPECT_EQ(rig.conn.grbl.State(), "Run");
        }
        // While the machine runs, never the whole file.
        while (!rig.ended) {
            const int64_t done = rig.job.Progress().linesDone;
            const std::string state = rig.conn.grbl.State();
            if (state == "Run" && rig.conn.grbl.PlannerBlocks() > 0 && rig.conn.grbl.CountLine("S0") == 0) {
                EXPECT_LT(done, count);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a sampling rate, not a wait
        }
        EXPECT_EQ(rig.job.Progress().linesDone, count);
        EXPECT_EQ(rig.job.Report().Message([](const char *e) { return std::string(e); }), "");
    }
}

// Stopped mid-file, the lines shown done are the ones the machine ran: the stop's report shows where
// it stood, at most one line off.
TEST(MC_NCJob, AfterAStopTheLinesDoneAreTheLinesRun)
{
    FakeGrblOptions options;
    options.speed = 4;
    JobRig rig(options);
    MC_GrblReport stoppedAt;
    rig.job.SetEvents({nullptr, [&] { stoppedAt = rig.conn.link.LastReport(); }, [&] { rig.ended = true; }, nullptr});
    // Forty 1 mm moves up Y: the machine runs several of them while it slows down.
    std::string file;
    for (int i = 1; i <= 40; ++i)
        file += "G1 X0 Y" + std::to_string(i) + "\n";
    ASSERT_TRUE(rig.Start(file));
    ASSERT_TRUE(WaitFor([&] { return rig.job.Progress().linesDone >= 5; }));
    rig.job.RequestStop();
    ASSERT_TRUE(rig.WaitEnd());
    // Line i runs from Y = i - 1 to Y = i.
    const double run = stoppedAt.mpos[1];
    EXPECT_NEAR(double(rig.job.Progress().linesDone), run, 1.0) << stoppedAt.mpos[0] << "," << stoppedAt.mpos[1];
    EXPECT_LT(rig.job.Progress().linesDone, 40);
    // The marker shows where the machine stands once the job ended: back at the origin.
    const MC_GrblReport end = rig.conn.link.LastReport();
    EXPECT_NEAR(rig.job.AckX(), end.mpos[0], 0.01);
    EXPECT_NEAR(rig.job.AckY(), end.mpos[1], 0.01);
    EXPECT_NEAR(rig.job.AckY(), 0, 0.01);
}

// Progress and the line the lost-link message names count the file's own lines only: the header
// and closing move the loader adds are not lines of the file, so a four-move file reads 0 % until
// its first move has run.
TEST(MC_NCJob, ProgressCountsTheFilesOwnLines)
{
    FakeGrblOptions options;
    options.speed = 4;
    JobRig rig(options);
    TempFolder dir;
    TempFolder::WriteBytes(dir.File("four.nc"), "G1 X10 Y1\nG1 X10 Y2\nG1 X0 Y3\nG1 X0 Y4\n");
    MC_NCLoader loader(dir.File("TempLoadNC"));
    ASSERT_EQ(loader.LoadNCFile(dir.File("four.nc")), MC_NCLoader::Result::Loaded);
    ASSERT_EQ(loader.Lines()->size(), 3u + 4u + 1u) << "the header and the closing move";
    rig.conn.grbl.ClearReceived();
    ASSERT_TRUE(rig.job.Start(loader.Lines(), 1, loader.OwnFront(), loader.OwnBack()));
    EXPECT_EQ(rig.job.LineCount(), 4);
    std::vector<int64_t> seen;
    while (!rig.ended.load()) {
        const MC_NCJob::Snapshot s = rig.job.Progress();
        if (seen.empty() || seen.back() != s.fileDone)
            seen.push_back(s.fileDone);
        // Nothing counts as done before the first move has run, which ends at X10 Y1 (the way
        // home comes after the last).
        if (s.fileDone > 0 && s.fileDone < 4) {
            EXPECT_TRUE(rig.conn.link.LastReport().mpos[1] >= 1 - 0.01) << rig.conn.link.LastReport().mpos[1];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 4);
    EXPECT_EQ(MC_NCJob::Percent(0, seen.back(), rig.job.LineCount(), 1), 100);
}

// A refused line that only gets its answer once the planner has room, after the last line went out,
// still ends the job as a refusal mid-file does: the safe stop, and the line named.
TEST(MC_NCJob, ARefusalAtThePassEndStopsTheJobNamingIt)
{
    FakeGrblOptions options;
    options.speed = 4;
    JobRig rig(options);
    std::string file;
    for (int i = 1; i <= 20; ++i)
        file += "G1 X" + std::to_string(i % 2 * 4) + " Y" + std::to_string(i) + "\n";
    file += "G1 X1E3\n";
    ASSERT_TRUE(rig.Start(file));
    ASSERT_TRUE(rig.WaitEnd());
    EXPECT_EQ(rig.job.Report().FirstError().rfind("G1 X1E3: error:", 0), 0u) << rig.job.Report().FirstError();
    EXPECT_EQ(rig.conn.grbl.CountRealtime('!'), 1) << "the safe stop";
    EXPECT_LT(rig.job.Progress().linesDone, 21);
}
