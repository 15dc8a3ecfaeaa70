// A reset the program sent itself (a hand control or a settings line giving up on a controller
// that stopped answering) brings its banner whenever the controller wakes: the program knows it
// for its own, blames nothing on the controller, fails no later exchange over it, and puts the
// user's origin back.
#include "LinkTestUtil.h"
#include "MC_HandJob.h"
#include "MC_MyGrblTestHook.h"
#include "MC_SetupWorker.h"

#include <QCoreApplication>

#include <functional>
#include <string>

namespace {

std::string English(const char* text) { return text; }

const FakeGrbl::Axes kOrigin = {5, 5, 0};

}  // namespace

TEST(MC_OwnReset, ALateBannerOfTheProgramsOwnResetIsNotTheControllersAndTheOriginStays)
{
    struct Case {
        const char* what;
        // Runs against the frozen controller; true when it ended (it has its own bound).
        std::function<bool(MC_MyGrbl&, MC_HandJob&)> frozen;
        int resets;  // the program's own
    };
    const Case cases[] = {
        {"jog",
         [](MC_MyGrbl&, MC_HandJob& hand) {
             if (hand.Jog("X", "1", 600) != MC_HandJob::Start::Running)
                 return false;
             return WaitFor([&] { return !hand.IsRunning(); }, std::chrono::milliseconds(hand.BoundMs() + 5000));
         },
         1},
        {"list read", [](MC_MyGrbl& link, MC_HandJob&) { return !link.ReadSettings(); }, 0},
        {"save",
         [](MC_MyGrbl& link, MC_HandJob&) {
             return MC_WriteSettings(link, {"$110=500.000"}, true).Failed();
         },
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Connected c;
        MC_GrblTiming t = c.link.Timing();
        t.settingBoundMs = 2000;
        c.link.SetTiming(t);
        MC_HandJob hand(c.link);
        // The user's origin, away from the machine's zero.
        c.link.SendCommand("G0 X5 Y5");
        ASSERT_TRUE(c.grbl.WaitForState("Idle", 5000));
        c.link.SendCommand("G92 X0 Y0 Z0");
        ASSERT_TRUE(c.link.RefreshStatus());
        c.grbl.Freeze(true);
        ASSERT_TRUE(k.frozen(c.link, hand));
        c.grbl.Freeze(false);
        // The controller catches up: whatever the program sent goes in, in order.
        ASSERT_TRUE(WaitFor([&] { return c.grbl.CountRealtime(0x18) == k.resets && c.grbl.State() == "Idle"; }))
            << c.grbl.CountRealtime(0x18) << " " << c.grbl.State();
        ASSERT_TRUE(WaitFor([&] { return MC_MyGrblTestHook::Port(c.link).BytesWaiting() > 0; }));

        // The next exchanges work at once: the list read first, which finds the origin set again.
        EXPECT_TRUE(c.link.ReadSettings()) << "the next list read";
        const FakeGrbl::Axes offset = c.grbl.WorkOffset();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(offset[i], kOrigin[i], 0.004) << "axis " << i;
        // No job blames the controller for the reset.
        ASSERT_EQ(hand.Jog("X", "1", 600), MC_HandJob::Start::Running);
        ASSERT_TRUE(WaitFor([&] { return !hand.IsRunning(); }, std::chrono::milliseconds(hand.BoundMs() + 5000)));
        EXPECT_EQ(hand.Report().Message(English), "");
        EXPECT_FALSE(c.link.AlarmLocked());
        EXPECT_EQ(c.grbl.CountLine("$X"), 0);
    }
}
