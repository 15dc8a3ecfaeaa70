/*
 * Tests for the burn job against a fake controller on a link: each test builds a Harness, starts a
 * picture burn, text burn or frame test, waits for the end callback and compares the lines the
 * controller received with an expected stream. The Harness records the job's position, end and
 * held callbacks from the worker thread, so most tests start the job, wait, then inspect. Other
 * tests cover pause and hold, acknowledgement flow control, alarms, lost connections, and inputs
 * refused before any line is sent.
 */
#include "../machine/LinkTestUtil.h"
#include "MC_BurnJob.h"
#include "MC_FrameTest.h"
#include "MC_HandControls.h"
#include "MC_JobText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrblTestHook.h"
#include "../gcode/NCGateCases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Passed to Report().Message as the translator: it returns each text unchanged, so the messages
// can be compared as plain English.
std::string English(const char* text) { return text; }

// A white picture with each listed (x, y) pixel set to the ink colour, which is black unless
// given.
Picture WithDots(int w, int h, const std::vector<std::pair<int, int>>& dark, QRgb ink = qRgb(0, 0, 0))
{
    Picture p(w, h, qRgb(255, 255, 255));
    for (auto [x, y] : dark)
        p.SetColour(x, y, ink);
    return p;
}

// A burn job on a link connected to a fake controller, recording what the job reports.
struct Harness {
    // The events are set before any Start, so every callback of every job run lands in this
    // harness. endConnected is read inside the end callbacks, so a test can tell whether the link
    // was still up at the moment the job ended.
    explicit Harness(FakeGrblOptions options = {}, MC_GrblTiming timing = FastTiming()) : c(std::move(options))
    {
        c.link.SetTiming(timing);
        MC_BurnJob::Events events;
        // Runs on the job's worker thread, so positions is only touched under the mutex, by this
        // callback and by the tests.
        events.position = [this](double x, double y) {
            std::lock_guard<std::mutex> lock(mutex);
            positions.emplace_back(x, y);
        };
        events.jobEnd = [this] {
            endConnected = c.link.IsConnected();
            ++jobEnds;
        };
        events.testEnd = [this] {
            endConnected = c.link.IsConnected();
            ++testEnds;
        };
        job.SetEvents(events);
        // Records IsHeld each time the held state changes; the vector is not locked and is read
        // only after the job has ended.
        job.SetHeldEvent([this] { heldEvents.push_back(job.IsHeld()); });
    }

    // The lines the controller received; each status query ("?" and its CR) shows as one "?".
    std::vector<std::string> Stream() const
    {
        std::vector<std::string> out;
        for (const std::string& line : c.grbl.LineTexts()) {
            // An empty received line is taken as the carriage return after a "?" query. Any run of
            // "?" collapses into one entry, so {"M5", "?", "", "?", ""} becomes {"M5", "?"}, and a
            // stream does not depend on how many status polls happened.
            const std::string text = line.empty() ? "?" : line;
            if (text == "?" && !out.empty() && out.back() == "?")
                continue;
            out.push_back(text);
        }
        return out;
    }

    // Polls until at least one job end has been counted; the default allows ten seconds.
    bool WaitJobEnd(int ms = 10000) { return WaitFor([&] { return jobEnds.load() > 0; }, std::chrono::milliseconds(ms)); }

    Connected c;
    // Members are built in declaration order, and the job takes c.link, so c must stay declared
    // before job.
    MC_BurnJob job{c.link};
    std::mutex mutex;
    std::vector<std::pair<double, double>> positions;
    std::atomic<int> jobEnds{0}, testEnds{0};
    std::atomic<bool> endConnected{true};
    std::vector<bool> heldEvents; // the worker's, read after the end
};

// The golden burn: three dark pixels in a 3x3 picture, 0.125 mm pixels, a 1 x 1 mm work area.
// Pixel (1,1) becomes the move to X0.125 Y0.125, (2,1) is X0.25 on the same row, and (2,2) is
// X0.25 Y0.25.
MC_BurnJob::Snapshot GoldenSnapshot()
{
    MC_BurnJob::Snapshot s;
    s.picture = WithDots(3, 3, {{1, 1}, {2, 1}, {2, 2}});
    s.pixelSize = 0.125;
    s.workWidth = 1;
    s.workHeight = 1;
    return s;
}

// A burn of many dots: seconds of work.
MC_BurnJob::Snapshot LongSnapshot(bool text = false)
{
    // All 10000 pixels are dark. A 10 mm area at 0.125 mm gives 80 raster rows, and each dot takes
    // three lines.
    MC_BurnJob::Snapshot s = GoldenSnapshot();
    s.text = text;
    s.workWidth = s.workHeight = 10;
    s.picture = Picture(100, 100, qRgb(0, 0, 0));
    return s;
}

// Each dot is a rapid move followed by "M3G4P0.005" and "M5". A move writes only the axes that
// change, so the second dot is just "G0X0.25". The stream opens with a move to the origin at F1500
// and closes with one status query.
const std::vector<std::string> kGoldenDots = {"G0 X0 Y0 F1500", "G0X0.125Y0.125", "M3G4P0.005", "M5",
                                              "G0X0.25",        "M3G4P0.005",     "M5",         "G0X0.25Y0.25",
                                              "M3G4P0.005",     "M5",             "?"};

// Concatenates the parts in order.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(MC_BurnJob, GoldenPictureStreamAndItsVariants)
{
    struct Case {
        const char* what;
        GrblFirmware firmware;
        bool laserMode;
        bool weakLight;
        const char* locale;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain", GrblFirmware::Grbl11, false, false, "C",
         Join({{kNCStartModes, "M5", "S1000", "$1=255"}, kGoldenDots, {"$1=254", "G0 x0 y0"}})},
        {"laser mode", GrblFirmware::Grbl11, true, false, "C",
         Join({{kNCStartModes, "M5", "M4 S1000", "$1=255"}, kGoldenDots, {"$1=254", "G0 x0 y0"}})},
        {"0.8c", GrblFirmware::Grbl08c, false, false, "C",
         Join({{kNCStartModes, "M5", "S1000", "$7=255"}, kGoldenDots, {"$7=254", "G0 x0 y0"}})},
        {"weak light on", GrblFirmware::Grbl11, false, true, "C",
         Join({{kNCStartModes, "M5", "S1000", "$1=255"}, kGoldenDots, {"$1=254", "G0 x0 y0", "M3 S100"}})},
        {"comma locale", GrblFirmware::Grbl11, false, false, "de_DE.UTF-8",
         Join({{kNCStartModes, "M5", "S1000", "$1=255"}, kGoldenDots, {"$1=254", "G0 x0 y0"}})},
    };
    // Set before the cases, so the weak-light case's closing line "M3 S100" is fixed.
    g_KernelWork.SetValueInt("WeakValue", 10);
    for (const Case& c : cases) {
        // Each case runs the whole burn under its locale. In de_DE the decimal separator is a
        // comma, yet the expected stream is the same as in "C", so the numbers in the lines must
        // not follow the locale.
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale;
        FakeGrblOptions options;
        options.firmware = c.firmware;
        Harness h(options);
        MC_MyGrblTestHook::SetLaserMode(h.c.link, c.laserMode);
        MC_MyGrblTestHook::SetWeakLightOn(h.c.link, c.weakLight);
        ASSERT_TRUE(h.job.Start(GoldenSnapshot())) << c.what;
        // While a burn runs, a second Start is turned down.
        EXPECT_FALSE(h.job.Start(GoldenSnapshot())) << "a second start while burning";
        ASSERT_TRUE(h.WaitJobEnd()) << c.what;
        // Put back before the comparisons so that later cases and tests run under "C".
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(h.Stream(), c.expected) << c.what;
        ExpectOwnLinesPass(h.Stream());
        EXPECT_TRUE(h.endConnected.load());
        EXPECT_FALSE(h.job.IsRunning());
        EXPECT_FALSE(h.c.grbl.Overflowed());

        std::lock_guard<std::mutex> lock(h.mutex);
        ASSERT_FALSE(h.positions.empty());
        // The positions are reported in picture pixels: the three dots, plus (0,0) as "no
        // position", which is also the last one reported.
        EXPECT_EQ(h.positions.back(), std::make_pair(0.0, 0.0)) << "the position returns to none at the end";
        for (const auto& p : h.positions) {
            const bool known = p == std::make_pair(0.0, 0.0) || p == std::make_pair(1.0, 1.0)
                || p == std::make_pair(2.0, 1.0) || p == std::make_pair(2.0, 2.0);
            EXPECT_TRUE(known) << c.what << ": position " << p.first << "," << p.second;
        }
        double x = -1, y = -1;
        // BurnPosition reads back the same (0,0) once the job is over.
        h.job.BurnPosition(x, y);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(0.0, 0.0));
    }
}

// The burn keeps to the pixels over the picture: the same dots in the same order as a walk of the
// whole work area, and the end comes with the last of them even on the largest area a burn takes.
TEST(MC_BurnJob, PictureBurnWalksOnlyThePicture)
{
    // Builds the golden burn on a different work area and drag offset. A picture pixel (x, y)
    // lands on raster pixel (x - offsetX, y - offsetY); with offsets -2, -3 pixel (2,1) lands on
    // (4,4), which is X0.5 Y0.5 at 0.125 mm.
    auto moved = [](int w, int h, int offsetX, int offsetY) {
        MC_BurnJob::Snapshot s = GoldenSnapshot();
        s.workWidth = w;
        s.workHeight = h;
        s.offsetX = offsetX;
        s.offsetY = offsetY;
        return s;
    };
    const std::vector<std::string> dots = {"M3G4P0.005", "M5"};
    const struct {
        const char* what;
        MC_BurnJob::Snapshot snapshot;
        std::vector<std::string> expected;
    } cases[] = {
        {"largest area", moved(1000000, 1000000, 0, 0), kGoldenDots},
        // Picture row 1 lies on raster row 4, walked right to left.
        {"dragged down and right", moved(1, 1, -2, -3),
         Join({{"G0 X0 Y0 F1500", "G0X0.5Y0.5"}, dots, {"G0X0.375"}, dots, {"G0X0.5Y0.625"}, dots, {"?"}})},
        {"dragged down and right on the largest area", moved(1000000, 1000000, -2, -3),
         Join({{"G0 X0 Y0 F1500", "G0X0.5Y0.5"}, dots, {"G0X0.375"}, dots, {"G0X0.5Y0.625"}, dots, {"?"}})},
        // Picture row 1 lies on the raster's row 0, which is never walked.
        {"dragged up and left", moved(1, 1, 1, 1), Join({{"G0 X0 Y0 F1500", "G0X0.125Y0.125"}, dots, {"?"}})},
        {"beyond the area", moved(1, 1, -8, 0), {"G0 X0 Y0 F1500", "?"}},
    };
    // The largest area holds 8000000 x 8000000 pixels; the 60 s wait only passes if the burn
    // visits the picture's pixels rather than the whole raster.
    for (const auto& c : cases) {
        Harness h;
        ASSERT_TRUE(h.job.Start(c.snapshot)) << c.what;
        ASSERT_TRUE(h.WaitJobEnd(60000)) << c.what;
        EXPECT_EQ(h.Stream(), Join({{kNCStartModes, "M5", "S1000", "$1=255"}, c.expected, {"$1=254", "G0 x0 y0"}}))
            << c.what;
        // An empty message means the job ended without reporting a problem.
        EXPECT_EQ(h.job.Report().Message(English), "") << c.what;
    }
}

TEST(MC_BurnJob, BurnsThePictureAsItWasAtStart)
{
    Harness h;
    MC_BurnJob::Snapshot s = GoldenSnapshot();
    // Edited below while the burn runs; the stream must still be the golden one.
    Picture kept = s.picture; // the page's own picture, which it goes on editing during the burn
    ASSERT_TRUE(h.job.Start(s));
    for (int i = 0; i < 200; ++i) {
        kept.SetColour(i % 3, (i / 3) % 3, qRgb(0, 0, 0));
        kept.ConvertToGrey();
    }
    ASSERT_TRUE(h.WaitJobEnd());
    EXPECT_EQ(h.Stream(), Join({{kNCStartModes, "M5", "S1000", "$1=255"}, kGoldenDots, {"$1=254", "G0 x0 y0"}}));
}

// In a text burn, moves are G1 at F1200, and a pixel counts as a dot only up to grey 200. Pixel
// (2,1) at grey 220 is skipped, leaving (1,1) and (1,2) in one column. No status query closes the
// stream.
TEST(MC_BurnJob, TextBurnWaitsForEachCommandAndBurnsUpToGrey200)
{
    Harness h;
    MC_BurnJob::Snapshot s = GoldenSnapshot();
    s.text = true;
    s.picture = WithDots(3, 3, {{1, 1}, {1, 2}});
    s.picture.SetColour(2, 1, qRgb(220, 220, 220)); // burned by a picture burn, not by a text burn
    s.offsetX = 5;                                   // a text burn ignores the drag offset
    ASSERT_TRUE(h.job.Start(s));
    ASSERT_TRUE(h.WaitJobEnd());
    EXPECT_EQ(h.Stream(), (std::vector<std::string>{kNCStartModes, "M5", "S1000", "$1=255", "G1 X0 Y0 F1200", "G1X0.125Y0.125",
                                                    "M3G4P0.005", "M5", "G1X0.125Y0.25", "M3G4P0.005", "M5", "$1=254",
                                                    "G0 x0 y0"}));
}

TEST(MC_BurnJob, WithheldAcknowledgementsHoldTheStream)
{
    MC_GrblTiming timing = FastTiming();
    // Withholding is switched on only after "$1=255" arrives; the longer settle time keeps the
    // stream from starting before that.
    timing.queueSettleMs = 300; // room to start withholding between the set-up and the stream
    Harness h({}, timing);
    MC_BurnJob::Snapshot s = GoldenSnapshot();
    // With every walked pixel dark, each step is a full dot of three lines.
    s.picture = Picture(10, 10, qRgb(0, 0, 0)); // every walked pixel is a dot
    ASSERT_TRUE(h.job.Start(s));
    ASSERT_TRUE(h.c.grbl.WaitForLine("$1=255", 5000));
    h.c.grbl.WithholdAcks(true);

    // "G0 X0 Y0 F1500" and two dots: 7 lines, 59 characters; then 7 are unacknowledged and the job waits.
    ASSERT_TRUE(h.c.grbl.WaitForHeldAcks(7, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more may come
    auto lines = h.c.grbl.LineTexts();
    // These are raw received lines, not Stream(), so status queries are not folded in here.
    const std::vector<std::string> first(lines.end() - 7, lines.end());
    EXPECT_EQ(first, (std::vector<std::string>{"G0 X0 Y0 F1500", "G0X0.125Y0.125", "M3G4P0.005", "M5", "G0X0.25",
                                               "M3G4P0.005", "M5"}));
    size_t chars = 0;
    for (const auto& l : first)
        chars += l.size();
    // 14 + 14 + 10 + 2 + 7 + 10 + 2 = 59 characters for the origin move and two dots.
    EXPECT_EQ(chars, 59u);
    EXPECT_EQ(h.c.grbl.HeldAcks(), 7u);

    // One "ok" brings the count to 6: exactly one more dot.
    h.c.grbl.ReleaseAcks(1);
    // The next dot goes out only as a whole: three lines, taking the held count from 6 to 9.
    ASSERT_TRUE(h.c.grbl.WaitForHeldAcks(9, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(h.c.grbl.HeldAcks(), 9u);
    lines = h.c.grbl.LineTexts();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"G0X0.375", "M3G4P0.005", "M5"}));

    // Released one at a time, the controller never holds more than nine commands or its buffer.
    for (int i = 0; i < 30; ++i) {
        h.c.grbl.ReleaseAcks(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_LE(h.c.grbl.HeldAcks(), 9u);
    }
    // Checks the character limit as well as the line count.
    EXPECT_LE(h.c.grbl.MaxBufferUsed(), FakeGrbl::kBufferSize);
    h.c.grbl.WithholdAcks(false);
    // All acknowledgements are released before the stop, so the job can drain and end.
    h.c.grbl.ReleaseAcks();
    h.job.RequestStop();
    ASSERT_TRUE(h.WaitJobEnd());
    EXPECT_FALSE(h.c.grbl.Overflowed());
}

TEST(MC_BurnJob, PauseHoldsOnceTheMachineStandsStopsTheClockAndStopEndsTheJob)
{
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text burn" : "picture burn");
        Harness h;
        // A 5 ms reply delay keeps the long burn running while the test pauses it.
        h.c.grbl.SetReplyDelay(5);
        MC_BurnJob::Snapshot s = LongSnapshot(text);
        ASSERT_TRUE(h.job.Start(s));
        // Each call shows the clock and moves it on one second while the job runs; while held it
        // stands.
        EXPECT_EQ(h.job.TickClock(), "0:00");
        EXPECT_EQ(h.job.TickClock(), "0:01");
        // The third argument is the count of occurrences: this waits until the fifth dot has been
        // sent.
        ASSERT_TRUE(h.c.grbl.WaitForLine("M5", 5000, 5));

        h.job.SetPause(true);
        ASSERT_TRUE(WaitFor([&] { return h.job.IsHeld(); }));
        // Held means what went out before the pause is done: every line answered, nothing planned.
        const size_t before = h.c.grbl.LineTexts().size();
        // The hold comes between dots, after an "M5", never between a dot's laser-on and
        // laser-off.
        EXPECT_EQ(h.c.grbl.LineTexts().back(), "M5") << "a dot is never cut in two";
        EXPECT_EQ(h.c.grbl.State(), "Idle");
        EXPECT_EQ(h.c.grbl.PlannerBlocks(), 0u);
        EXPECT_EQ(h.c.grbl.HeldAcks(), 0u);
        EXPECT_EQ(h.job.TickClock(), "0:02");
        EXPECT_EQ(h.job.TickClock(), "0:02") << "the clock stands while held";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(h.c.grbl.LineTexts().size(), before) << "nothing is sent while paused";

        h.job.RequestStop();
        ASSERT_TRUE(h.WaitJobEnd());
        const auto stream = h.Stream();
        // Everything sent after the pause point; std::min keeps the start inside the collapsed
        // stream.
        const std::vector<std::string> tail(stream.begin() + long(std::min(before, stream.size())), stream.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"M5", "$1=254", "G0 x0 y0"}))
            << "stop while paused runs only the safe stop and the end";
        EXPECT_TRUE(h.job.IsPaused()) << "the pause flag survives Stop";
        EXPECT_FALSE(h.job.IsHeld()) << "the end lets go of the hold";
        // Exactly two held changes: into the hold, then out of it when the job ended.
        EXPECT_EQ(h.heldEvents, (std::vector<bool>{true, false}));
        EXPECT_EQ(h.job.Report().Message(English), "");

        // The next Start clears the pause and the clock.
        s.picture = Picture(3, 3, qRgb(255, 255, 255));
        s.workWidth = s.workHeight = 1;
        h.jobEnds = 0;
        ASSERT_TRUE(h.job.Start(s));
        EXPECT_FALSE(h.job.IsPaused());
        EXPECT_EQ(h.job.TickClock(), "0:00");
        ASSERT_TRUE(h.WaitJobEnd());
    }
}

// A picture burn never says "held" while the controller may still move: without laser mode the
// dots in flight are burned first (a hold would keep the laser on), in laser mode a feed hold
// counts only once the controller reports it complete.
TEST(MC_BurnJob, PauseIsHeldOnlyWhenTheControllerSaysTheMachineStands)
{
    {
        SCOPED_TRACE("no laser mode: the dots in flight first");
        MC_GrblTiming timing = FastTiming();
        timing.queueSettleMs = 300; // room to start withholding between the set-up and the stream
        Harness h({}, timing);
        ASSERT_TRUE(h.job.Start(LongSnapshot()));
        ASSERT_TRUE(h.c.grbl.WaitForLine("$1=255", 5000));
        h.c.grbl.WithholdAcks(true);
        // Seven unanswered lines are two dots in flight when the pause is asked for.
        ASSERT_TRUE(h.c.grbl.WaitForHeldAcks(7, 5000));
        h.job.SetPause(true);
        // Without laser mode the job waits for every sent line to be answered before it reports
        // held.
        EXPECT_FALSE(WaitFor([&] { return h.job.IsHeld(); }, std::chrono::milliseconds(300)))
            << "lines still unanswered";
        h.c.grbl.WithholdAcks(false);
        h.c.grbl.ReleaseAcks();
        ASSERT_TRUE(WaitFor([&] { return h.job.IsHeld(); }));
        EXPECT_EQ(h.c.grbl.State(), "Idle");
        EXPECT_EQ(h.c.grbl.CountRealtime('!'), 0) << "no hold that would keep the laser on";
        h.job.RequestStop();
        ASSERT_TRUE(h.WaitJobEnd());
    }
    {
        SCOPED_TRACE("laser mode: the feed hold, complete");
        Harness h;
        MC_MyGrblTestHook::SetLaserMode(h.c.link, true);
        ASSERT_TRUE(h.job.Start(GoldenSnapshot()));
        ASSERT_TRUE(h.c.grbl.WaitForLine("$1=255", 5000));
        // The fake keeps reporting Hold:1, an unfinished feed hold, until the state is set again.
        h.c.grbl.SetState("Hold:1"); // still slowing down, however long the job asks
        h.job.SetPause(true);
        ASSERT_TRUE(h.c.grbl.WaitForRealtime('!', 5000));
        const int queries = h.c.grbl.CountRealtime('?');
        // Three more status polls show the job has seen Hold:1 repeatedly and still not reported
        // held.
        ASSERT_TRUE(WaitFor([&] { return h.c.grbl.CountRealtime('?') >= queries + 3; }));
        EXPECT_FALSE(h.job.IsHeld()) << "Hold:1 is not a complete hold";
        h.c.grbl.SetState("Idle"); // the fake's own state again: the hold completes
        ASSERT_TRUE(WaitFor([&] { return h.job.IsHeld(); }));
        EXPECT_EQ(h.c.grbl.State(), "Hold:0");

        h.job.SetPause(false);
        ASSERT_TRUE(h.WaitJobEnd());
        // Releasing the pause sends one "~", and the stream then matches the unpaused golden burn.
        EXPECT_EQ(h.c.grbl.CountRealtime('~'), 1) << "Continue resumes the held moves";
        EXPECT_EQ(h.Stream(), Join({{kNCStartModes, "M5", "M4 S1000", "$1=255"}, kGoldenDots, {"$1=254", "G0 x0 y0"}}));
        EXPECT_EQ(h.job.Report().Message(English), "");
    }
}

TEST(MC_BurnJob, FrameTestTracesTheDotsAndSendsNothingWithoutOne)
{
    Harness h;
    g_KernelWork.SetValueInt("WeakValue", 10);
    Picture p(20, 12, qRgb(255, 255, 255));
    for (int y = 2; y <= 7; ++y)
        for (int x = 3; x <= 10; ++x)
            p.SetColour(x, y, qRgb(0, 0, 0));
    MC_BurnJob::FrameSnapshot f;
    // The dark block covers pixels x 3..10 and y 2..7. At 0.1 mm the box is X0.3..1.0 and
    // Y0.2..0.7, as the traced corners show.
    f.frame = MC_BurnRaster::CalcBoundingBox(p, 1000, 1000, 0, 0, 0.1);
    f.movingSpeed = 2000;
    ASSERT_TRUE(h.job.Test(f));
    ASSERT_TRUE(WaitFor([&] { return h.testEnds.load() > 0; }));
    // The trace zeroes the position with G92, turns on the weak light and walks the four sides at
    // the moving speed. It then returns to X0 Y0 and switches off with M5, M9 and M3S0.
    EXPECT_EQ(h.Stream(), (std::vector<std::string>{kNCStartModes, "G92 x0 y0 z0", "M3 S100", "G0 X0.3000 Y0.2000 F2000", "?",
                                                    "G0 Y0.7000", "G0 X1.0000", "G0 Y0.2000", "G0 X0.3000", "?",
                                                    "G0 X0 Y0", "?", "M5", "M9", "M3S0"}));
    ExpectOwnLinesPass(h.Stream());
    EXPECT_TRUE(h.endConnected.load());

    // No dark pixel: no frame to trace, and no move to (-ps, -ps).
    h.c.grbl.ClearReceived();
    h.testEnds = 0;
    f.frame = MC_BurnRaster::CalcBoundingBox(Picture(20, 12, qRgb(255, 255, 255)), 1000, 1000, 0, 0, 0.1);
    ASSERT_TRUE(h.job.Test(f));
    ASSERT_TRUE(WaitFor([&] { return h.testEnds.load() > 0; }));
    EXPECT_TRUE(h.c.grbl.LineTexts().empty());
}

// An earlier file left the XZ plane and work coordinates G55 (far from the user's origin at the
// machine's zero) in force. The burn and the frame test run at the user's origin all the same, and a
// jog's zero is the one a burn after it starts from.
TEST(MC_BurnJob, RunsAtTheUsersOriginWhateverModesAFileLeft)
{
    g_KernelWork.SetValueInt("WeakValue", 10);
    MC_BurnJob::FrameSnapshot frame;
    frame.frame = MC_BurnRaster::CalcBoundingBox(WithDots(20, 12, {{3, 2}, {10, 7}}), 1000, 1000, 0, 0, 0.1);
    frame.movingSpeed = 2000;
    const struct {
        const char* what;
        std::vector<std::string> before; // what the user did after the file
        bool frameTest;
        FakeGrbl::Axes end; // where the job's way home ends
    } cases[] = {
        {"picture burn", {}, false, {0, 0, 0}},
        {"frame test", {}, true, {0, 0, 0}},
        {"jog, then picture burn", MC_JogLines("X", "5", 2000), false, {5, 0, 0}},
        {"Home, then picture burn", MC_HomeLines(), false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        Harness h;
        // Sets the G55 offset to 30, 30; with G18 below, the next job starts in the XZ plane on
        // G55 coordinates.
        EXPECT_EQ(h.c.link.SendCommand("G10 L2 P2 X30 Y30"), "ok\n");
        EXPECT_EQ(h.c.link.SendCommand("G18 G55"), "ok\n");
        EXPECT_EQ(h.c.link.SendCommand("$22=1"), "ok\n");
        for (const std::string& line : c.before)
            ASSERT_EQ(h.c.link.SendCommand(line), "ok\n") << line;
        if (c.frameTest) {
            ASSERT_TRUE(h.job.Test(frame));
            ASSERT_TRUE(WaitFor([&] { return h.testEnds.load() > 0; })) << c.what;
        } else {
            ASSERT_TRUE(h.job.Start(GoldenSnapshot()));
            ASSERT_TRUE(h.WaitJobEnd()) << c.what;
        }
        // The machine position, not the work position, must be the origin, or the jog target for
        // the jog case.
        EXPECT_TRUE(WaitFor([&] { return h.c.grbl.State() == "Idle" && h.c.grbl.Position() == c.end; }))
            << c.what << ": ends at " << h.c.grbl.Position()[0] << "," << h.c.grbl.Position()[1];
        const std::string modes = h.c.link.SendCommand("$G");
        // After the job the controller reports G54 and G17 in force, whatever the file set.
        EXPECT_NE(modes.find(" G54 G17 "), std::string::npos) << c.what << ": " << modes;
    }
}

TEST(MC_BurnJob, EmptyPictureOrAreaSendsNothingAndEndsAtOnce)
{
    Harness h;
    MC_BurnJob::Snapshot empty = GoldenSnapshot();
    empty.picture = Picture();
    MC_BurnJob::Snapshot noArea = GoldenSnapshot();
    noArea.workWidth = 0;
    MC_BurnJob::Snapshot emptyText = GoldenSnapshot();
    emptyText.text = true;
    emptyText.picture = Picture();
    // Each start is accepted but sends nothing; jobEnds is reset so every run's end is awaited.
    for (const auto& s : {empty, noArea, emptyText}) {
        h.jobEnds = 0;
        ASSERT_TRUE(h.job.Start(s));
        ASSERT_TRUE(h.WaitJobEnd(2000));
    }
    EXPECT_TRUE(h.c.grbl.LineTexts().empty());
}

TEST(MC_BurnJob, UnpluggedMidBurnEndsWithinASecondAndSaysWhereInWords)
{
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "text burn" : "picture burn");
        Harness h;
        ASSERT_TRUE(h.job.Start(LongSnapshot(text)));
        // Into the second row: 100 dots a row, three lines a dot.
        ASSERT_TRUE(h.c.grbl.WaitForLine("M5", 10000, 150));
        const auto gone = std::chrono::steady_clock::now();
        h.c.grbl.Vanish();
        ASSERT_TRUE(h.WaitJobEnd(3000));
        // The end must follow the lost link within a second.
        EXPECT_LT(MsSince(gone), 1000);
        EXPECT_FALSE(h.endConnected.load());
        EXPECT_FALSE(h.job.IsRunning());
        const std::string message = h.job.Report().Message(English);
        EXPECT_EQ(message.rfind("The connection to the controller was lost (", 0), 0u) << message;
        EXPECT_NE(message.find("Check the cable"), std::string::npos) << message;
        const size_t at = message.find("The job ended at line ");
        ASSERT_NE(at, std::string::npos) << message;
        // The row of the last dot the controller took, of the raster's 80.
        std::lock_guard<std::mutex> lock(h.mutex);
        ASSERT_GE(h.positions.size(), 2u);
        // The last position is the final (0,0), so the one before it is the last dot; its pixel
        // row plus one is the 1-based row.
        const int row = int(h.positions[h.positions.size() - 2].second) + 1;
        EXPECT_GE(row, 2);
        // 22 is the length of "The job ended at line ", so the tail is "row/80.", with 80 the rows
        // of the 10 mm raster at 0.125 mm.
        EXPECT_EQ(message.substr(at + 22), std::to_string(row) + "/80.") << message;
    }
}

TEST(MC_BurnJob, AlarmMidBurnStopsWithoutMovingTheMachine)
{
    Harness h;
    MC_BurnJob::Snapshot s = GoldenSnapshot();
    s.workWidth = s.workHeight = 10;
    s.picture = Picture(100, 100, qRgb(0, 0, 0));
    ASSERT_TRUE(h.job.Start(s));
    ASSERT_TRUE(h.c.grbl.WaitForLine("M5", 5000, 5));
    h.c.grbl.Alarm(1);
    ASSERT_TRUE(h.WaitJobEnd(3000));
    // After an alarm the job sends neither the return move nor the closing "$1=254".
    EXPECT_EQ(h.c.grbl.CountLine("G0 x0 y0"), 0);
    EXPECT_EQ(h.c.grbl.CountLine("$1=254"), 0);
    EXPECT_EQ(h.c.grbl.CountLine("$X"), 0) << "an alarm is never unlocked behind the user's back";
}

TEST(MC_BurnJob, FrameTestStopsAtAnAlarm)
{
    Harness h;
    MC_BurnJob::FrameSnapshot f;
    // Filled in member order; the first traced corner is X0.3 Y0.2.
    f.frame = {1.0, 0.7, 0.3, 0.2, false};
    // The fake reports motion, so the job is still waiting on the first move when the alarm
    // arrives.
    h.c.grbl.SetState("Run"); // the first move is still under way
    ASSERT_TRUE(h.job.Test(f));
    ASSERT_TRUE(h.c.grbl.WaitForLine("G0 X0.3000 Y0.2000 F2000", 5000));
    h.c.grbl.Alarm(1);
    ASSERT_TRUE(WaitFor([&] { return h.testEnds.load() > 0; }));
    EXPECT_EQ(h.c.grbl.CountLine("$X"), 0) << "an alarm is never unlocked behind the user's back";
    EXPECT_EQ(h.c.grbl.CountLine("G0 Y0.7000"), 0);
    EXPECT_EQ(h.c.grbl.CountLine("G0 X0 Y0"), 0);
}

// The lines of fixed form (dots, frame, jog) are checked through their inputs before anything goes:
// inputs that would make a line the controller cannot read are refused with that line, and the
// lines of usable inputs, up to the largest, pass the gate as made.
TEST(MC_BurnJob, InputsThatWouldMakeUnreadableLinesAreRefusedBeforeAnythingIsSent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        double pixelSize;
        int workWidth, workHeight, burnSpeed;
    } burns[] = {
        {"pixel size 1e9", 1e9, 10, 10, 3},
        {"pixel size nan", nan, 10, 10, 3},
        {"pixel size -0.1", -0.1, 10, 10, 3},
        {"pixel size 0", 0, 10, 10, 3},
        {"pixel size 1e-9 (a raster beyond counting)", 1e-9, 100, 100, 3},
        {"work area 2000000 mm", 0.1, 2000000, 10, 3},
        {"work area 10 x 1000001 mm", 0.1, 10, 1000001, 3},
        {"burn speed -1", 0.1, 10, 10, -1},
        {"burn speed 20", 0.1, 10, 10, 20},
    };
    Harness h;
    for (const auto& b : burns) {
        MC_BurnJob::Snapshot s = GoldenSnapshot();
        s.pixelSize = b.pixelSize;
        s.workWidth = b.workWidth;
        s.workHeight = b.workHeight;
        // Refusal takes the burn speed separately; a non-empty text means refused, and Start turns
        // down the same inputs.
        EXPECT_FALSE(MC_BurnJob::Refusal(s, b.burnSpeed).empty()) << b.what;
        h.job.SetBurnSpeed(b.burnSpeed);
        EXPECT_FALSE(h.job.Start(s)) << b.what;
    }
    MC_BurnJob::FrameSnapshot frames[4];
    for (auto& f : frames) {
        f.frame.empty = false;
        f.frame.maxX = f.frame.maxY = 5;
        f.movingSpeed = 2000;
    }
    // Each frame breaks one input: a too-large X, a NaN, a Y of 1e300, or a speed of 2000000.
    frames[0].frame.maxX = 2e6;
    frames[1].frame.minY = nan;
    frames[2].frame.maxY = 1e300;
    frames[3].movingSpeed = 2000000;
    for (const auto& f : frames) {
        EXPECT_FALSE(MC_BurnJob::Refusal(f).empty()) << f.frame.maxX << " " << f.frame.minY << " " << f.movingSpeed;
        EXPECT_FALSE(h.job.Test(f));
    }
    // 1e300 written in full has 301 digits, so the refusal line exceeds 300 characters.
    const std::string huge = MC_BurnJob::Refusal(frames[2]);
    EXPECT_EQ(huge.rfind("G0 Y1", 0), 0u) << huge;
    EXPECT_GT(huge.size(), 300u) << "a huge value is shown as it is, never as 0";
    EXPECT_EQ(h.jobEnds.load() + h.testEnds.load(), 0);
    EXPECT_TRUE(h.c.grbl.LineTexts().empty()) << "nothing was sent";

    const struct {
        const char* axis;
        std::string step;
        int speed;
        bool refused;
    } jogs[] = {
        {"X", "5", 2000, false},
        {"Z-", "0.1", 100, false},
        {"Y-", "1000000", 1000000, false},
        {"X", "1000001", 2000, true},
        {"X", "99999999999", 2000, true},
        {"X", "0." + std::string(80, '0') + "1", 2000, true},
        {"Y", "5", 2000000, true},
    };
    for (const auto& j : jogs) {
        const std::string refused = MC_JogRefusal(j.axis, j.step, j.speed);
        EXPECT_EQ(!refused.empty(), j.refused) << j.step << " F" << j.speed;
        if (!j.refused)
            ExpectOwnLinesPass(MC_JogLines(j.axis, j.step, j.speed));
    }

    // Usable inputs, up to the largest: every dwell, the farthest dot, the frame's corners.
    MC_BurnJob::Snapshot largest = GoldenSnapshot();
    // The largest accepted area; its farthest dot centre is 1000000 - 0.5 = 999999.5 mm.
    largest.workWidth = largest.workHeight = 1000000;
    largest.pixelSize = 0.5;
    // Burn speeds 0 to 19 are all accepted, and each speed's dwell line passes the gate.
    for (int speed = 0; speed < 20; ++speed) {
        EXPECT_EQ(MC_BurnJob::Refusal(largest, speed), "") << speed;
        ExpectOwnLinesPass({"M3G4" + MC_BurnRaster::DwellText(speed)});
    }
    ExpectOwnLinesPass({"G0X" + MC_BurnRaster::FormatNumber(999999.5) + "Y" + MC_BurnRaster::FormatNumber(999999.5)});
    MC_FrameTestParams p;
    p.minX = p.minY = 0.1;
    p.maxX = p.maxY = 1000000;
    p.feed = 1000000;
    EXPECT_EQ(MC_FrameTestRefusal(p), "");
    // Checks the frame test's first and farthest corner lines at the largest inputs.
    ExpectOwnLinesPass({"G0 X" + MC_Fixed4(p.minX) + " Y" + MC_Fixed4(p.minY) + " F" + std::to_string(p.feed),
                        "G0 X" + MC_Fixed4(p.maxX)});
}
