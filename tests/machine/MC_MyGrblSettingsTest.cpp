/*
 * Checks how the link reads a controller's settings dump for each firmware generation, and how the
 * machine-level calls turn into exact lines on the wire. Each test starts a fake controller,
 * connects a link to it, and usually calls ReadSettings first, because the firmware generation and
 * the settings read decide which setting numbers later commands use. Test hooks preset private
 * state such as the laser maximum or the weak-light flag, so the tests can see whether a read or a
 * command overwrote it. The tests read the link's outgoing traffic back from the fake and compare
 * it line by line.
 */
#include "LinkTestUtil.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MC_MyGrblTestHook.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Builds fake-controller options that differ from the defaults only in the firmware generation.
FakeGrblOptions Firmware(GrblFirmware firmware)
{
    FakeGrblOptions o;
    o.firmware = firmware;
    return o;
}

// Finds the description the link gave a setting number by scanning the parsed list, and returns
// "(none)" when that number was not in the dump.
std::string Description(const MC_MyGrbl& link, const std::string& number)
{
    for (const MC_GrblSetting& s : link.Settings())
        if (s.number == number)
            return s.description;
    return "(none)";
}

}  // namespace

TEST(MC_MyGrblSettings, ReadsTheDumpOfEachGeneration)
{
    {
        SCOPED_TRACE("1.1 with the maker's settings");
        FakeGrblOptions o;
        o.extraSettings = {{80, "0"}, {81, "5"}, {85, "1"}};
        Connected c(o);
        // Preset to 255 so the check below shows that ReadSettings replaced it with the dump's
        // value of 1000.
        MC_MyGrblTestHook::SetLaserMax(c.link, 255);
        ASSERT_TRUE(c.link.ReadSettings());
        EXPECT_EQ(c.link.Settings().size(), 37u);
        EXPECT_EQ(c.link.Settings().front().number, "0");
        EXPECT_EQ(c.link.GetSetting("110"), "500.000");
        EXPECT_EQ(Description(c.link, "100"), "x, step/mm");
        EXPECT_EQ(Description(c.link, "81"), "halvex data2,int");
        // A number the link has no description for is named "Unknow:" plus the number.
        EXPECT_EQ(Description(c.link, "85"), "Unknow:85");
        EXPECT_TRUE(c.link.Machine().LaserCapable());
        EXPECT_FALSE(c.link.Machine().LaserMode());  // $32=0 in the defaults
        EXPECT_EQ(c.link.Machine().LaserMax(), 1000);
        EXPECT_FALSE(c.link.Machine().IsHomingEnabled());
    }
    // Both 0 and 5000 are refused as a laser maximum, so the 255 preset by the hook stays. The
    // $32=1 sent just before is still read back as laser mode on.
    for (const char* max : {"0", "5000"}) {
        SCOPED_TRACE(std::string("$30=") + max);
        Connected c;
        c.link.SendCommand(std::string("$30=") + max);
        c.link.SendCommand("$32=1");
        MC_MyGrblTestHook::SetLaserMax(c.link, 255);
        ASSERT_TRUE(c.link.ReadSettings());
        EXPECT_EQ(c.link.Machine().LaserMax(), 255);
        EXPECT_TRUE(c.link.Machine().LaserMode());
    }
    {
        SCOPED_TRACE("1.1 build without laser mode");
        FakeGrblOptions o;
        o.laserCapable = false;
        Connected c(o);
        // The hook claims laser support first, so the false result can only come from ReadSettings
        // reading a build without laser mode.
        MC_MyGrblTestHook::SetLaserCapable(c.link, true);
        ASSERT_TRUE(c.link.ReadSettings());
        EXPECT_FALSE(c.link.Machine().LaserCapable());
    }
    {
        SCOPED_TRACE("0.9");
        Connected c(Firmware(GrblFirmware::Grbl09));
        ASSERT_TRUE(c.link.ReadSettings());
        EXPECT_EQ(c.link.GetSetting("3"), "6");
        EXPECT_EQ(Description(c.link, "3"), "dir port invert mask:00000110");
        EXPECT_EQ(Description(c.link, "120"), "x accel, mm/sec^2");
        EXPECT_EQ(c.link.Settings().size(), 31u);
    }
    {
        SCOPED_TRACE("0.8c, homing on");
        FakeGrblOptions o = Firmware(GrblFirmware::Grbl08c);
        o.homing = true;
        Connected c(o);
        ASSERT_TRUE(c.link.ReadSettings());
        EXPECT_EQ(c.link.GetSetting("8"), "10.000");
        EXPECT_EQ(Description(c.link, "8"), "acceleration, mm/sec^2");
        EXPECT_EQ(Description(c.link, "22"), "homing pull-off, mm");
        // On 0.8c, $22 is the homing pull-off (1.000 here), so reading it as the homing switch
        // would wrongly give true.
        EXPECT_TRUE(c.link.Machine().IsHomingEnabled());  // $17 there, not $22 = 1.000
    }
    {
        SCOPED_TRACE("wall drawer");
        Connected c(Firmware(GrblFirmware::WallDrawer));
        EXPECT_TRUE(c.link.ReadSettings());
        EXPECT_TRUE(c.link.Settings().empty());
        // The wall drawer has no dump to read: ReadSettings succeeds at once without sending any
        // line, and the list stays empty.
        EXPECT_TRUE(c.grbl.Lines().empty());
    }
    {
        SCOPED_TRACE("no setting lines, and busy");
        Connected c;
        // A bare "ok" with no setting lines counts as a failed read.
        c.grbl.SetReplyFor("$$", "ok\r\n");
        EXPECT_FALSE(c.link.ReadSettings());
        FakeGrbl moving;
        MC_MyGrbl link;
        link.SetTiming(FastTiming());
        ASSERT_TRUE(OpenAnswering(link, moving.SlavePath()));
        // With the fake reporting Run, the link waits for rest before asking. Because rest never
        // comes, "$$" is never sent.
        moving.SetState("Run");
        moving.ClearReceived();
        EXPECT_FALSE(link.ReadSettings());  // the machine never came to rest: nothing read
        EXPECT_EQ(moving.CountLine("$$"), 0) << "GRBL refuses it while moving";
        EXPECT_TRUE(link.Settings().empty());
    }
}

TEST(MC_MyGrblSettings, CommandsSendTheirExactTexts)
{
    // Each case names a firmware, an action on the machine and the exact lines that action must
    // send, in order.
    struct Case {
        const char* name;
        GrblFirmware firmware;
        std::function<void(MC_MyGrbl&)> act;
        std::vector<std::string> sent;
    } cases[] = {
        {"homing on", GrblFirmware::Grbl11, [](MC_MyGrbl& l) { l.Machine().SetHoming(true); }, {"$22=1", "$23=3"}},
        {"homing off", GrblFirmware::Grbl11, [](MC_MyGrbl& l) { l.Machine().SetHoming(false); }, {"$22=0"}},
        {"homing on 0.8c", GrblFirmware::Grbl08c, [](MC_MyGrbl& l) { l.Machine().SetHoming(true); }, {"$17=1", "$18=3"}},
        {"hold", GrblFirmware::Grbl11, [](MC_MyGrbl& l) { l.Machine().HoldMotors(true); }, {"$1=255"}},
        {"release", GrblFirmware::Grbl11, [](MC_MyGrbl& l) { l.Machine().HoldMotors(false); }, {"$1=254"}},
        {"hold 0.8c", GrblFirmware::Grbl08c, [](MC_MyGrbl& l) { l.Machine().HoldMotors(true); }, {"$7=255"}},
        {"release 0.8c", GrblFirmware::Grbl08c, [](MC_MyGrbl& l) { l.Machine().HoldMotors(false); }, {"$7=254"}},
        {"laser mode", GrblFirmware::Grbl11, [](MC_MyGrbl& l) { EXPECT_TRUE(l.Machine().SetLaserMode(true)); }, {"$32=1"}},
        {"laser mode 0.9", GrblFirmware::Grbl09, [](MC_MyGrbl& l) { EXPECT_FALSE(l.Machine().SetLaserMode(true)); }, {}},
        {"power", GrblFirmware::Grbl11, [](MC_MyGrbl& l) { l.Machine().SetLaserPower(50); EXPECT_TRUE(l.Machine().SendLaserPower()); },
         {"S500"}},
        {"weak 3", GrblFirmware::Grbl11,
         [](MC_MyGrbl& l) {
             // WeakValue 3 is sent as S3. The 10 case below is sent as S100, so the value is
             // scaled before it is sent.
             g_KernelWork.SetValueInt("WeakValue", 3);
             EXPECT_TRUE(l.Machine().WeakLaserOn());
             EXPECT_TRUE(l.Machine().WeakLightOn());
         },
         {"M3 S3"}},
        {"weak 10", GrblFirmware::Grbl11,
         [](MC_MyGrbl& l) {
             g_KernelWork.SetValueInt("WeakValue", 10);
             // RestoreWeakLaser fails while no weak laser was turned on, then sends the same "M3
             // S100" line again once one was.
             EXPECT_TRUE(l.Machine().RestoreWeakLaser() == false && l.Machine().WeakLaserOn() && l.Machine().RestoreWeakLaser());
         },
         {"M3 S100", "M3 S100"}},
        {"weak 0", GrblFirmware::Grbl11,
         [](MC_MyGrbl& l) {
             // A weak value of 0 still turns the laser on, through M8, M5, M3S0 and M4, but leaves
             // the weak-light flag off.
             g_KernelWork.SetValueInt("WeakValue", 0);
             EXPECT_TRUE(l.Machine().WeakLaserOn());
             EXPECT_FALSE(l.Machine().WeakLightOn());
         },
         {"M8", "M5", "M3S0", "M4"}},
        {"laser off", GrblFirmware::Grbl11,
         [](MC_MyGrbl& l) {
             // The flag is forced on so the case shows that a successful LaserOff clears it.
             MC_MyGrblTestHook::SetWeakLightOn(l, true);
             EXPECT_TRUE(l.Machine().LaserOff());
             EXPECT_FALSE(l.Machine().WeakLightOn());
         },
         {"M5", "M9", "M3S0"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Connected c(Firmware(k.firmware));
        // Reading the settings first fixes the generation, which chooses between the $22/$1 and
        // $17/$7 numbers. Clearing the record afterwards leaves only the action's own lines for
        // the comparison.
        ASSERT_TRUE(c.link.ReadSettings());
        c.grbl.ClearReceived();
        k.act(c.link);
        EXPECT_EQ(c.grbl.LineTexts(), k.sent);
    }
}

TEST(MC_MyGrblSettings, FailedLaserCommandsAreReported)
{
    AppFolder app;
    Connected c;
    // Error replies are set for two lines: the laser-mode switch and the M3S0 step that LaserOff
    // sends.
    c.grbl.SetReplyFor("$32=1", "error:3\r\n");
    c.grbl.SetReplyFor("M3S0", "error:20\r\n");
    EXPECT_FALSE(c.link.Machine().SetLaserMode(true));
    EXPECT_FALSE(c.link.Machine().LaserMode());
    MC_MyGrblTestHook::SetWeakLightOn(c.link, true);
    // LaserOff fails when its M3S0 step is refused, and then the weak-light flag is left on.
    EXPECT_FALSE(c.link.Machine().LaserOff());
    EXPECT_TRUE(c.link.Machine().WeakLightOn());
    EXPECT_NE(app.Log().find("$32=1: error:3"), std::string::npos);
    // A stale line before the answer does not hide the "ok".
    c.grbl.SetReplyFor("$32=0", "[MSG:stale]\r\nok\r\n");
    EXPECT_TRUE(c.link.Machine().SetLaserMode(false));
}

TEST(MC_MyGrblSettings, ClearSetting81OnlyOnTheMakersFirmware)
{
    // Each case holds the extra settings the fake reports and how many times "$81=0" must then be
    // sent.
    struct Case {
        std::vector<std::pair<int, std::string>> extra;
        int sent;
    } cases[] = {
        {{{81, "7"}, {85, "1"}}, 1},
        {{{81, "0"}, {85, "1"}}, 0},
        {{{81, "7"}}, 0},
    };
    for (const auto& k : cases) {
        FakeGrblOptions o;
        o.extraSettings = k.extra;
        Connected c(o);
        ASSERT_TRUE(c.link.ReadSettings());
        // Per the cases above, "$81=0" is sent only when $81 is nonzero and $85 is also present.
        // Without $85 nothing is sent, even for a nonzero $81.
        c.link.Machine().ClearSetting81();
        EXPECT_EQ(c.grbl.CountLine("$81=0"), k.sent);
    }
}

TEST(MC_MyGrblSettings, LaserPowerText)
{
    // The power is a percentage of the laser maximum: 50 of 1000 gives S500, and 33 of 255 gives
    // S84 (84.15, truncated). With laser mode on, the text starts with "M4 ". The table also
    // expects 2 of 1000 to give S2 and 1 of 255 to give S1, unscaled.
    struct Case {
        int power, max;
        bool mode;
        const char* text;
    } cases[] = {
        {50, 1000, false, "S500"}, {50, 1000, true, "M4 S500"}, {2, 1000, false, "S2"},
        {1, 255, true, "M4 S1"}, {3, 1000, false, "S30"}, {100, 255, false, "S255"}, {33, 255, false, "S84"},
    };
    // No controller is connected. LaserPowerText depends only on the power, the maximum and the
    // mode, and the hooks set the last two directly.
    MC_MyGrbl link;
    for (const auto& k : cases) {
        link.Machine().SetLaserPower(k.power);
        MC_MyGrblTestHook::SetLaserMax(link, k.max);
        MC_MyGrblTestHook::SetLaserMode(link, k.mode);
        EXPECT_EQ(link.Machine().LaserPowerText(), k.text) << k.power << " of " << k.max;
    }
}
