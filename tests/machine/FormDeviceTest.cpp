// The "Device Settings" page against the fake controller: defaults of a first start, the boxes
// filled from each firmware's settings, the exact lines of Save and of a model's defaults, a frozen
// or refusing controller named without freezing the window, the machine-list links, the weak light
// and the pen and servo boxes.
#include "FormDevice.h"

#include "QtWait.h"
#include "SetupPageTestUtil.h"
#include "TempFolder.h"
#include "XC_Language.h"
#include "XF_Path.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

using Lines = std::vector<std::string>;

// Converts a QString to std::string so page text can be compared with EXPECT_EQ against the
// std::string values of the store, as the silent-save test does with the acceleration box.
std::string Text(const QString &s) { return s.toStdString(); }

// Wraps SetupPageFixture and passes the optional firmware through. std::nullopt gives a page with
// no controller, as the first-start, offline-save and pen tests use. Init runs in the constructor,
// so each test starts from the page as it is first shown.
struct DevicePage : SetupPageFixture {
    explicit DevicePage(std::optional<FakeGrblOptions> firmware = FakeGrblOptions {}) : SetupPageFixture(firmware)
    {
        page = std::make_unique<TForm_Device>();
        page->Init();
    }
    // The page as a connection leaves it: the boxes from the controller's settings.
    void Refresh()
    {
        // Loads the boxes from the controller, waits for the exchange to end, then clears what the
        // fake received. Later Sent() checks then hold only what the test itself caused. grbl is
        // null when no controller was asked for, hence the check.
        page->RefreshFromController();
        Settle();
        if (grbl)
            grbl->ClearReceived();
    }
    // The page's exchange has ended and its outcome is shown.
    void Settle() { EXPECT_TRUE(ProcessEventsUntil([this] { return !page->Exchanging(); }, 20000)); }
    // Resolves a name against XF_GetAppPath and makes a file URL. The link tests use it to hand
    // the page its own local pages and a path that climbs out with "..".
    QUrl Local(const std::string &name) const { return QUrl::fromLocalFile(QString::fromStdString(XF_GetAppPath(name))); }
    std::unique_ptr<TForm_Device> page;
};

// Builds fake options for one firmware kind plus extra numbered settings. Each pair is a setting
// number and its text, so {81, "1"} adds $81=1 to what the fake reports.
FakeGrblOptions Firmware(GrblFirmware kind, std::vector<std::pair<int, std::string>> extra = {})
{
    FakeGrblOptions o;
    o.firmware = kind;
    o.extraSettings = std::move(extra);
    return o;
}

} // namespace

// With std::nullopt nothing is read from a controller. Every shown value comes from the defaults
// written into the empty store: PWM 100, weak light 3, laser mode 1 and machine 2, which the page
// shows as the model with id 2.
TEST(FormDevice, FirstStartWithAnEmptyStoreShowsTheK20AndItsDefaults)
{
    DevicePage p(std::nullopt);
    EXPECT_EQ(g_KernelWork.GetItemInt("PWM", "Value"), 100);
    EXPECT_EQ(g_KernelWork.GetValue("WeakValue"), "3");
    EXPECT_EQ(g_KernelWork.GetValue("LaserMode"), "1");
    EXPECT_EQ(g_KernelWork.GetValue("Machine"), "2");
    EXPECT_EQ(p.page->MachineId(), 2);
    EXPECT_EQ(p.page->ui.Label_MachineName->text(), "Halvex-K20");
    EXPECT_EQ(p.page->ui.Label_DefaultAccel->text(), "Default Acceleration: 500");
    EXPECT_EQ(p.page->ui.Label_DefaultSpeed->text(), "Default Moving Speed: 1000");
    EXPECT_EQ(p.page->ui.Label_XYSteps->text(), "XY Steps: 100");
    EXPECT_EQ(p.page->ui.Label_PWM->text(), "Laser power 100%");
    EXPECT_EQ(p.page->ui.Edit_WeakLight->text(), "3");
    EXPECT_EQ(p.page->ui.Edit_MovingSpeed->text(), "2000");
    EXPECT_TRUE(p.page->ui.Button_Default->isEnabled());
    EXPECT_FALSE(p.page->ui.Image_Machine->pixmap().isNull()) << "the model's picture from the unpacked pages";
    EXPECT_TRUE(p.page->ui.Browser_MachineList->source().toLocalFile().endsWith("ie/machinelist/en.html"));
    EXPECT_TRUE(p.page->ui.Browser_MachineList->toPlainText().contains("Halvex-K30"));
    // The pen-down box is shown only while pen drawing is on, as the pen test below proves; a
    // first start leaves it off.
    EXPECT_TRUE(p.page->ui.Edit_Pendown->isHidden());
    // The stored PWM reaches the machine model held by g_MyGrbl, not only the label.
    EXPECT_EQ(g_MyGrbl.Machine().LaserPower(), 100);
}

TEST(FormDevice, MachineListPageFollowsSystemLanguageLanguageIdAndEdition)
{
    // Arguments are system language, language id and edition flag. 2052 with no language id gives
    // cn.html, but a language id of 10000 turns it back to en.html. 1028 still gets en.html, and
    // the edition flag with 2052 picks the oem page.
    EXPECT_EQ(TForm_Device::MachineListPage(10000, 0, false), "ie/machinelist/en.html");
    EXPECT_EQ(TForm_Device::MachineListPage(2052, 10000, false), "ie/machinelist/en.html");
    EXPECT_EQ(TForm_Device::MachineListPage(2052, 0, false), "ie/machinelist/cn.html");
    EXPECT_EQ(TForm_Device::MachineListPage(2052, 2052, true), "ie/machinelist/cn_oem.html");
    EXPECT_EQ(TForm_Device::MachineListPage(1028, 0, false), "ie/machinelist/en.html");
}

TEST(FormDevice, RefreshFillsTheBoxesFromEachFirmwareAndSendsNothing)
{
    // Each row gives a firmware, the step and acceleration texts the boxes must show, the three
    // invert flags and whether the laser-mode box is enabled. The fake's own defaults decide the
    // 0.8c texts.
    const struct {
        const char *name;
        FakeGrblOptions firmware;
        const char *x, *y, *z, *accel;
        bool invertX, invertY, invertZ, laserBox;
    } cases[] = {
        {"1.1", Firmware(GrblFirmware::Grbl11, {{81, "1"}, {82, "0"}, {85, "1"}}), "250.000", "80.000", "250.000",
         "10.000", false, false, false, true},
        {"1.1 without $85", Firmware(GrblFirmware::Grbl11, {{81, "1"}}), "250.000", "80.000", "250.000", "10.000",
         false, false, false, true},
        {"0.9", Firmware(GrblFirmware::Grbl09), "250.000", "80.000", "250.000", "10.000", false, true, true, false},
        {"0.8c", Firmware(GrblFirmware::Grbl08c), "755.906", "80.000", "755.906", "10.000", false, false, false, false},
    };
    for (const auto &c : cases) {
        DevicePage p(c.firmware);
        // Y gets its own steps, so a save cannot copy X's into it.
        const std::string ySetting = c.firmware.firmware == GrblFirmware::Grbl08c ? "$1" : "$101";
        // Writes Y's steps straight to the controller and re-reads the list before the page
        // refreshes. The page must then show 80.000 for Y while X and Z keep their own value. Y's
        // steps are $1 on 0.8c and $101 otherwise.
        ASSERT_TRUE(MC_HasOkLine(g_MyGrbl.SendCommand(ySetting + "=80")));
        ASSERT_TRUE(g_MyGrbl.ReadSettings());
        // Clears the set-up traffic so that Sent() after the refresh sees only the page's own
        // lines, and the test demands there are none.
        p.grbl->ClearReceived();
        p.page->RefreshFromController();
        p.Settle();
        EXPECT_EQ(p.Sent(), Lines {}) << c.name << ": the connection's set-up wrote what had to be written";
        EXPECT_EQ(p.page->ui.Edit_XSTEPS->text().toStdString(), c.x) << c.name;
        EXPECT_EQ(p.page->ui.Edit_YSTEPS->text().toStdString(), c.y) << c.name;
        EXPECT_EQ(p.page->ui.Edit_ZSTEPS->text().toStdString(), c.z) << c.name;
        EXPECT_EQ(p.page->ui.Edit_Accel->text().toStdString(), c.accel) << c.name;
        EXPECT_EQ(p.page->ui.Check_InvertX->isChecked(), c.invertX) << c.name;
        EXPECT_EQ(p.page->ui.Check_InvertY->isChecked(), c.invertY) << c.name;
        EXPECT_EQ(p.page->ui.Check_InvertZ->isChecked(), c.invertZ) << c.name;
        // Only 1.1 enables the laser-mode box. The check state must follow the enabled state: the
        // stored LaserMode of 1 shows as checked only where the box is enabled.
        EXPECT_EQ(p.page->ui.CheckBox_LaserMode->isEnabled(), c.laserBox) << c.name;
        EXPECT_EQ(p.page->ui.CheckBox_LaserMode->isChecked(), c.laserBox) << c.name << ": stored LaserMode is 1";
        EXPECT_FALSE(p.page->ui.CheckBox_EndStop->isChecked()) << c.name;
    }
}

// A banner ending in "#class" makes the refresh override the stored model 4 with id 2 and rewrite
// row 2 of the presets to 50 steps and a speed of 1500. The label follows the rewritten row.
TEST(FormDevice, ClassControllerRewritesTheK20Preset)
{
    FakeGrblOptions o;
    o.bannerOverride = "\r\nGrbl 1.1h#class ['$' for help]\r\n";
    DevicePage p(o);
    // Stores and selects model 4 first, so the later MachineId of 2 proves the refresh replaced
    // the selection rather than keeping it.
    g_KernelWork.SetValue("Machine", "4");
    p.page->SelectMachine(4);
    p.Refresh();
    EXPECT_EQ(p.page->MachineId(), 2);
    EXPECT_EQ(p.page->Presets().GetRow(2, "steps"), "50");
    EXPECT_EQ(p.page->Presets().GetRow(2, "speed"), "1500");
    EXPECT_EQ(p.page->ui.Label_XYSteps->text(), "XY Steps: 50");
}

TEST(FormDevice, SaveSendsTheOrderedSettingsOfEachFirmwareAndStoresThePageValues)
{
    const struct {
        const char *name;
        GrblFirmware firmware;
        Lines sent;
    } cases[] = {
        {"1.1", GrblFirmware::Grbl11,
         {"$22=1", "$23=3", "$120=800", "$121=800", "$100=250.000", "$101=250.000", "$102=250.000", "$3=1", "$22=1",
          "$23=3", "$$"}},
        {"0.9", GrblFirmware::Grbl09,
         {"$22=1", "$23=3", "$120=800", "$121=800", "$100=250.000", "$101=250.000", "$102=250.000", "$3=1", "$22=1",
          "$23=3", "$$"}},
        // 0.8c: acceleration is $8, steps $0..$2, homing $17/$18, and there is no direction mask.
        {"0.8c", GrblFirmware::Grbl08c,
         {"$17=1", "$18=3", "$8=800", "$0=755.906", "$1=755.906", "$2=755.906", "$17=1", "$18=3", "$$"}},
    };
    // Lines in order: homing enable and mask, acceleration for X and Y, steps for X, Y and Z,
    // direction mask, the homing pair again, then "$$" to re-read. 1.1 and 0.9 send the same
    // lines. $22=1 follows the checked end-stop box, and $3=1 is the Grbl direction mask with only
    // bit 0, X, inverted.
    for (const auto &c : cases) {
        DevicePage p(Firmware(c.firmware));
        p.Refresh();
        p.page->ui.Edit_Accel->setText("800");
        p.page->ui.Edit_MovingSpeed->setText("1200");
        p.page->ui.CheckBox_EndStop->setChecked(true);
        p.page->ui.Check_InvertX->setChecked(true);
        p.page->ui.Check_InvertY->setChecked(false);
        p.page->ui.Check_InvertZ->setChecked(false);
        p.page->ui.Button_SaveSettings->click();
        p.Settle();
        // The failure text notes that the maximum rates $110 and $111 stay out of a plain save;
        // the model-defaults test below sends them.
        EXPECT_EQ(p.Sent(), c.sent) << c.name << ": no maximum rates on a plain save";
        EXPECT_EQ(g_KernelWork.GetValue("Acceleration"), "800") << c.name;
        EXPECT_EQ(g_KernelWork.GetValue("MovingSpeed"), "1200") << c.name;
        // Servo and PenDrawing are stored as 0 because both boxes stayed unchecked.
        EXPECT_EQ(g_KernelWork.GetValue("Servo"), "0") << c.name;
        EXPECT_EQ(g_KernelWork.GetValue("PenDrawing"), "0") << c.name;
        // The closing "$$" re-reads the settings, so the machine model now reports homing enabled
        // from the $22=1 just written.
        EXPECT_TRUE(g_MyGrbl.Machine().IsHomingEnabled()) << c.name << ": the list was read again";
        EXPECT_EQ(p.messages, QStringList {"The settings were written to the machine."}) << c.name;
    }

    // Without a connection the values are kept and the page says that nothing reached the machine.
    DevicePage p(std::nullopt);
    // Without a connection the acceleration is still stored, and the only message says nothing was
    // written.
    p.page->ui.Edit_Accel->setText("700");
    p.page->ui.Edit_MovingSpeed->setText("1100");
    p.page->ui.Button_SaveSettings->click();
    EXPECT_EQ(g_KernelWork.GetValue("Acceleration"), "700");
    EXPECT_EQ(p.messages,
              QStringList {"The settings are kept. The machine is not connected, so nothing was written to it."});
}

// Three refusals in turn, all of which leave the store and the controller untouched. An empty
// acceleration ends without a word. A steps text that is no number is named in one message. A job
// claimed elsewhere turns the buttons off and refuses clicks.
TEST(FormDevice, SaveSendsNothingForAnEmptyAccelerationANonNumberOrWhileAJobHoldsTheMachine)
{
    DevicePage p;
    p.Refresh();
    const std::string stored = g_KernelWork.GetValue("Acceleration");

    p.page->ui.Edit_Accel->clear();
    p.page->ui.Button_SaveSettings->click();
    EXPECT_TRUE(p.messages.isEmpty()) << "an empty acceleration is silently nothing";

    p.page->ui.Edit_Accel->setText("500");
    // A steps text carrying a separator and a second setting is refused as a whole and quoted in
    // the one message, so no line built from it is sent.
    p.page->ui.Edit_XSTEPS->setText("80;$1=0");
    p.page->ui.Button_SaveSettings->click();
    ASSERT_EQ(p.messages.size(), 1);
    EXPECT_TRUE(p.messages[0].contains("80;$1=0"));

    p.page->ui.Edit_XSTEPS->setText("80");
    p.page->ui.Edit_MovingSpeed->setText("1111");
    p.page->ui.Edit_ZSTEPS->setText("77");
    // Records the five boxes before the job, so the comparison afterwards shows that the refused
    // Button_DefaultClick loaded no model's values into them.
    QLineEdit *const boxes[] = {p.page->ui.Edit_Accel, p.page->ui.Edit_MovingSpeed, p.page->ui.Edit_XSTEPS,
                                p.page->ui.Edit_YSTEPS, p.page->ui.Edit_ZSTEPS};
    QStringList before;
    for (const QLineEdit *box : boxes)
        before << box->text();
    // ClaimJob returns a nonzero ticket while a picture burn holds the machine. The page learns of
    // it through events, hence the wait for the Save button to turn off.
    const MC_JobTicket burn = g_MyGrbl.ClaimJob(MC_JobKind::PictureBurn);
    ASSERT_NE(burn, 0u);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.page->ui.Button_SaveSettings->isEnabled(); }, 5000));
    EXPECT_FALSE(p.page->ui.Button_Default->isEnabled());
    EXPECT_FALSE(p.page->ui.Label_Busy->isHidden()) << "the page says why";
    // Calls the handlers directly, as a click already queued before the button turned off would.
    // Each adds one message, three in all with the earlier one, and the second names the running
    // job.
    p.page->Button_SaveSettingsClick(); // a click that was already on its way
    p.page->Button_DefaultClick();
    ASSERT_EQ(p.messages.size(), 3);
    EXPECT_TRUE(p.messages[1].contains("job is running"));
    QStringList after;
    for (const QLineEdit *box : boxes)
        after << box->text();
    EXPECT_EQ(after, before) << "a refused model choice leaves the boxes as they were";
    // Releasing the ticket turns the buttons back on and hides the busy label, again only once
    // events are processed.
    g_MyGrbl.ReleaseJob(burn);
    EXPECT_TRUE(ProcessEventsUntil([&] { return p.page->ui.Button_SaveSettings->isEnabled(); }, 5000));
    EXPECT_TRUE(p.page->ui.Label_Busy->isHidden());

    // Across all three refusals nothing was sent, the stored acceleration is unchanged and the
    // stored model is still 2.
    EXPECT_TRUE(p.Sent().empty());
    EXPECT_EQ(g_KernelWork.GetValue("Acceleration"), stored);
    EXPECT_EQ(g_KernelWork.GetValue("Machine"), "2");
}

TEST(FormDevice, SaveAgainstASilentControllerLeavesTheWindowFreeAndNamesTheLineWithoutAnAnswer)
{
    DevicePage p;
    p.Refresh();
    MC_GrblTiming timing = FastTiming();
    // Longer than the quiet rule's wait for a report, as in the program: the line then goes out
    // whatever the load, instead of the wait for rest running out first.
    timing.settingBoundMs = 1000;
    g_MyGrbl.SetTiming(timing);
    // The silent fake answers nothing, so the first line can end only when settingBoundMs runs
    // out.
    p.grbl->SetSilent(true);
    bool postedRanFirst = false;
    p.page->ui.Button_SaveSettings->click();
    // The queued lambda runs on a later turn of the event loop. It records true only if no message
    // exists yet and the exchange is still running, which holds only if the click returned without
    // waiting for the controller.
    QMetaObject::invokeMethod(
        qApp, [&] { postedRanFirst = p.messages.isEmpty() && p.page->Exchanging(); }, Qt::QueuedConnection);
    EXPECT_FALSE(p.page->ui.Button_SaveSettings->isEnabled()) << "no second save while the first runs";
    // The busy label is for jobs held by others. The page's own exchange only turns Save off.
    EXPECT_TRUE(p.page->ui.Label_Busy->isHidden()) << "the page's own save is no foreign job";
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.messages.isEmpty(); }, 10000));
    EXPECT_TRUE(postedRanFirst) << "the window went on while the controller said nothing";
    // The refresh left the end-stop box unchecked, so the first line is $22=0. It is named with
    // "no answer", nothing follows it, and there is no "$$" re-read.
    EXPECT_EQ(p.messages[0].toStdString(), "The controller did not take these settings:\n$22=0: no answer");
    EXPECT_EQ(p.Sent(), Lines {"$22=0"}) << "nothing after the line without an answer, no re-read";
    p.Settle();
    EXPECT_TRUE(p.page->ui.Button_SaveSettings->isEnabled());
    // After the bound the machine status is free again. The stored acceleration equals the box's
    // text, so the values were kept although the controller took none.
    EXPECT_TRUE(g_MyGrbl.Status().IsFree()) << "the machine is free again";
    EXPECT_EQ(g_KernelWork.GetValue("Acceleration"), Text(p.page->ui.Edit_Accel->text())) << "the page kept its values";
}

TEST(FormDevice, TheWeakLightTestAgainstASilentControllerNamesTheLineAndFreesTheMachine)
{
    DevicePage p;
    p.Refresh();
    MC_GrblTiming timing = FastTiming();
    // A shorter bound than in the save test, so the unanswered first line of the light test ends
    // sooner.
    timing.settingBoundMs = 300;
    g_MyGrbl.SetTiming(timing);
    p.grbl->SetSilent(true);
    p.page->ui.Edit_WeakLight->setText("10");
    // Starting Timer_Test directly runs the weak-light test at once. Its first line, M5, gets no
    // answer, so the later lines of the test never go out.
    p.page->Timer_Test->start();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.messages.isEmpty(); }, 10000));
    EXPECT_EQ(p.messages[0].toStdString(), "The controller did not take these settings:\nM5: no answer");
    EXPECT_EQ(p.Sent(), Lines {"M5"}) << "nothing after the line without an answer";
    p.Settle();
    EXPECT_TRUE(g_MyGrbl.Status().IsFree()) << "the machine is free again";
}

TEST(FormDevice, ARefusedSaveNamesTheLineWithTheFirmwaresReasonAndSendsNothingAfterIt)
{
    const struct {
        const char *name;
        GrblFirmware firmware;
        const char *reply, *shown;
    } cases[] = {
        {"1.1", GrblFirmware::Grbl11, "error:6\r\n", "$120=800: error:6 (step pulse below 3 usec)"},
        {"0.9", GrblFirmware::Grbl09, "error: Bad number format\r\n", "$120=800: error: Bad number format"},
    };
    for (const auto &c : cases) {
        // SetReplyFor makes the fake refuse $120=800. For 1.1 the numeric code is shown with its
        // reason text; for 0.9 the text is shown as received. Unlike silence, an answer still lets
        // the page re-read with "$$", but nothing else follows the refused line, so the steps
        // never go out.
        DevicePage p(Firmware(c.firmware));
        p.Refresh();
        p.grbl->SetReplyFor("$120=800", c.reply);
        p.page->ui.Edit_Accel->setText("800");
        p.page->ui.Button_SaveSettings->click();
        p.Settle();
        ASSERT_EQ(p.messages.size(), 1) << c.name;
        EXPECT_EQ(p.messages[0].toStdString(), std::string("The controller did not take these settings:\n") + c.shown)
            << c.name;
        EXPECT_EQ(p.Sent(), (Lines {"$22=0", "$120=800", "$$"})) << c.name << ": the list is read again after an answer";
    }
}

TEST(FormDevice, ModelDefaultsSendTheModelsSettingsThenSaveWithTheMaximumRates)
{
    const struct {
        int model;
        Lines sent;
        const char *z;
    } cases[] = {
        // K20: idle delay and 8000 first, Z steps and Z acceleration, then the save's 5000.
        {2,
         {"$1=250", "$110=8000", "$111=8000", "$102=800", "$122=200", "$22=0", "$120=500", "$121=500", "$100=100",
          "$101=100", "$102=800", "$110=5000", "$111=5000", "$3=0", "$22=0", "$$"},
         "800"},
        // K30 has no Z values: Z takes Y's steps and nothing is sent before the save.
        {3,
         {"$22=0", "$120=100", "$121=100", "$100=53.333", "$101=53.333", "$102=53.333", "$110=5000", "$111=5000",
          "$3=0", "$22=0", "$$"},
         "53.333"},
    };
    // Model 2 first sends its own settings ($1, $110 and $111 at 8000, $102 and $122), then the
    // save with acceleration 500, steps 100, Z 800 and rates of 5000. Model 3 has no Z values, so
    // Z takes Y's 53.333.
    for (const auto &c : cases) {
        DevicePage p;
        p.Refresh();
        // LaserMode is set to 0 first, so the check below proves that model 2 stores 1 while model
        // 3 leaves it at 0.
        g_KernelWork.SetValueInt("LaserMode", 0);
        p.page->SelectMachine(c.model);
        p.page->ui.Button_Default->click();
        p.Settle();
        EXPECT_EQ(p.Sent(), c.sent) << c.model;
        EXPECT_EQ(g_KernelWork.GetValue("Machine"), std::to_string(c.model));
        EXPECT_EQ(p.page->ui.Edit_ZSTEPS->text().toStdString(), c.z);
        EXPECT_EQ(g_KernelWork.GetValueInt("LaserMode"), c.model == 2 ? 1 : 0) << c.model;
        // Sent() returns only the lines since its last call: the check above succeeded with a full
        // list, so an empty result here shows nothing went out after the re-read.
        EXPECT_EQ(p.Sent(), Lines {}) << "nothing after the re-read";
    }
}

TEST(FormDevice, MachineListLinksSelectTheModelSendOnlyItsNumberAndStayOnOwnPages)
{
    // The fake reports $82=0, so picking a model writes $82 and nothing more.
    DevicePage p(Firmware(GrblFirmware::Grbl11, {{82, "0"}}));
    QUrl opened;
    p.page->OpenExternal = [&](const QUrl &url) { opened = url; };

    // False means the browser does not navigate. The machineid in the query selects model 3, and
    // only $82=3 is sent.
    EXPECT_FALSE(p.page->Browser_MachineListBeforeNavigate2(QUrl("https://machines.corvane.net/select?machineid=3")));
    p.Settle();
    EXPECT_EQ(p.page->MachineId(), 3);
    EXPECT_EQ(p.page->ui.Label_MachineName->text(), "Halvex-K30");
    EXPECT_EQ(p.Sent(), Lines {"$82=3"});

    // The rest of the address never reaches the controller; numbers without a model send nothing.
    EXPECT_FALSE(p.page->Browser_MachineListBeforeNavigate2(QUrl("https://x.net/?machineid=4&a=1%0D$100=1")));
    p.Settle();
    // Only the parsed number 4 goes out. The encoded line break and the setting after it in the
    // query are dropped.
    EXPECT_EQ(p.Sent(), Lines {"$82=4"});
    // An id with no model (9), an empty id and a negative id select nothing: MachineId becomes 0
    // and no line is sent.
    for (const char *url : {"https://x.net/?machineid=9", "https://x.net/?machineid=", "https://x.net/?machineid=-1"}) {
        EXPECT_FALSE(p.page->Browser_MachineListBeforeNavigate2(QUrl(url))) << url;
        EXPECT_EQ(p.page->MachineId(), 0) << url;
    }
    EXPECT_EQ(p.Sent(), Lines {});

    // Only the page's own local files return true. Other hosts, other schemes and a path that
    // leaves the pages folder through ".." return false, and on this non-Chinese system
    // OpenExternal is never called.
    EXPECT_TRUE(p.page->Browser_MachineListBeforeNavigate2(p.Local("ie/machinelist/cn.html")));
    for (const QUrl &url : {QUrl("https://example.com/"), QUrl("https://shop.corvane.net/item?model=K10"),
                            QUrl("file:///etc/passwd"), p.Local("ie/../Setting.xml"), QUrl("javascript:alert(1)")})
        EXPECT_FALSE(p.page->Browser_MachineListBeforeNavigate2(url)) << url.toString().toStdString();
    EXPECT_TRUE(opened.isEmpty()) << "shop links open only for the Chinese edition";

    // A click on the page: its own relative link navigates, a model link does not.
    emit p.page->ui.Browser_MachineList->anchorClicked(QUrl("cn.html"));
    EXPECT_TRUE(p.page->ui.Browser_MachineList->source().toLocalFile().endsWith("ie/machinelist/cn.html"));
    emit p.page->ui.Browser_MachineList->anchorClicked(QUrl("https://machines.corvane.net/select?machineid=1"));
    p.Settle();
    EXPECT_TRUE(p.page->ui.Browser_MachineList->source().toLocalFile().endsWith("ie/machinelist/cn.html"));
    EXPECT_EQ(p.page->MachineId(), 1);
    EXPECT_EQ(p.Sent(), Lines {"$82=1"});
}

TEST(FormDevice, ShopLinksOpenInTheDesktopBrowserOnAChineseSystem)
{
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    DevicePage p(std::nullopt);
    ::unsetenv("LC_ALL");
    QUrl opened;
    p.page->OpenExternal = [&](const QUrl &url) { opened = url; };
    EXPECT_TRUE(p.page->ui.Browser_MachineList->source().toLocalFile().endsWith("ie/machinelist/cn.html"));
    EXPECT_FALSE(p.page->Browser_MachineListBeforeNavigate2(QUrl("https://shop.corvane.net/item?model=K10")));
    EXPECT_EQ(opened, QUrl("https://shop.corvane.net/item?model=K10"));
}

TEST(FormDevice, WeakLightButtonsStopAt0And50AndTheTestSendsOffThenTheNewStrength)
{
    DevicePage p;
    auto &edit = *p.page->ui.Edit_WeakLight;
    edit.setText("1");
    // Decrease stops at 0 and increase at 50. The last increase stores WeakValue 50 and starts
    // Timer_Test instead of sending, so nothing goes out yet.
    p.page->Button_WeakDecClick();
    p.page->Button_WeakDecClick();
    EXPECT_EQ(edit.text(), "0");
    edit.setText("49");
    p.page->Button_WeakAddClick();
    p.page->Button_WeakAddClick();
    EXPECT_EQ(edit.text(), "50");
    EXPECT_EQ(g_KernelWork.GetValue("WeakValue"), "50");
    EXPECT_TRUE(p.page->Timer_Test->isActive());
    EXPECT_TRUE(p.Sent().empty()) << "nothing before the timer";

    edit.setText("10");
    // Restarts the timer with a strength of 10. The fake then receives M5, M9 and M3S0, and a
    // strength of 10 goes out as M3 S100.
    p.page->Timer_Test->start();
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.grbl->CountLine("M3 S100") > 0; }, 5000));
    const auto lines = p.grbl->Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "M5");
    EXPECT_EQ(lines[1].text, "M9");
    EXPECT_EQ(lines[2].text, "M3S0");
    EXPECT_EQ(lines[3].text, "M3 S100");
    // The fake's receive times must show at least 250 ms between M3S0 and the new strength.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lines[3].at - lines[2].at).count(), 250);

    edit.setText("abc"); // typed text is held to digits; a text set otherwise is refused
    // The refused text is not stored: WeakValue stays 10, one message is shown, and a later
    // increase leaves the text as it was.
    EXPECT_EQ(g_KernelWork.GetValue("WeakValue"), "10");
    EXPECT_EQ(p.messages.size(), 1);
    p.page->Button_WeakAddClick();
    EXPECT_EQ(edit.text(), "abc");
}

TEST(FormDevice, PenAndServoBoxesExcludeEachOtherOnlyOnAUsersClick)
{
    // After Init, the stored pen drawing, depth 2.5 and servo 1 are all shown and passed to the
    // machine model, even though the two boxes are both checked.
    DevicePage p(std::nullopt);
    g_KernelWork.SetValue("PenDrawing", "1");
    g_KernelWork.SetValue("PenDown", "2.5");
    g_KernelWork.SetValueInt("Servo", 1);
    p.page->Init();
    EXPECT_TRUE(p.page->ui.CheckBox_PenDrawing->isChecked());
    EXPECT_TRUE(p.page->ui.CheckBox_Servo->isChecked()) << "stored settings are shown as they were saved";
    EXPECT_FALSE(p.page->ui.Edit_Pendown->isHidden());
    EXPECT_EQ(p.page->ui.Edit_Pendown->text(), "2.5");
    EXPECT_EQ(g_MyGrbl.Machine().PenDownDepth(), 2.5);
    EXPECT_TRUE(g_MyGrbl.Machine().Servo());

    // A user's click that unchecks the pen also unchecks the servo and hides the depth box. A
    // click that checks the servo then unchecks the pen.
    p.page->ui.CheckBox_PenDrawing->click(); // the user unchecks the pen
    EXPECT_FALSE(p.page->ui.CheckBox_Servo->isChecked());
    EXPECT_TRUE(p.page->ui.Edit_Pendown->isHidden());
    p.page->ui.CheckBox_PenDrawing->click();
    p.page->ui.CheckBox_Servo->click();
    EXPECT_TRUE(p.page->ui.CheckBox_Servo->isChecked());
    EXPECT_FALSE(p.page->ui.CheckBox_PenDrawing->isChecked());

    // Qt's setChecked does not emit clicked, so a change made by the program leaves the servo box
    // checked.
    p.page->ui.CheckBox_PenDrawing->setChecked(true); // the program's change
    EXPECT_TRUE(p.page->ui.CheckBox_Servo->isChecked());
}

// The English machine list stands for every language without a page of its own: in Spanish and
// Traditional Chinese its texts are the language file's, its links and the models' names stay,
// and the file gets none of the page's names added.
TEST(TForm_DeviceList, TheEnglishPageReadsInTheLanguageOfTheInterface)
{
    // The documents below need the application object that QtTestApp provides.
    QtTestApp();
    const struct {
        int id;
        const char *choose, *hint;
    } cases[] = {
        {XC_Language::Spanish, "Elegir esta máquina", "Haga clic en su máquina para usar sus ajustes."},
        {XC_Language::ChineseTraditional, "選擇這台機器", "點擊您的機器以使用它的設定。"},
    };
    // The shipped English page is read from the source tree and translated into each case's
    // language.
    const std::string page = CORVANE_SOURCE_DIR "/resources/corvane/MYDATA/IE/ie/machinelist/en.html";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // Copies the shipped language file into a temporary folder, so the final check can prove
        // that TranslateDocument wrote none of the page's texts back into it.
        TempFolder folder;
        const std::string name = "Language_" + std::to_string(c.id) + ".txt";
        const std::string shipped = TempFolder::ReadBytes(CORVANE_SOURCE_DIR "/resources/corvane/MYDATA/MYLAN/Language/" + name);
        TempFolder::WriteBytes(folder.File(name), shipped);
        g_Language.SetLanguageId(c.id);
        g_Language.Load(folder.Path());
        QTextDocument document;
        document.setHtml(QString::fromStdString(TempFolder::ReadBytes(page)));
        // TranslateDocument replaces the page's texts with the loaded language's. The checks
        // demand four translated choose links, the hint text, and none of the English choose text
        // left.
        TForm_Device::TranslateDocument(&document);
        const QString text = document.toPlainText();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.hint))) << text.toStdString();
        EXPECT_EQ(text.count(QString::fromUtf8(c.choose)), 4) << text.toStdString();
        EXPECT_FALSE(text.contains("Choose this machine"));
        // The name, what it is and the link keep their lines.
        EXPECT_TRUE(text.contains(QString("Halvex-K30\n")));
        EXPECT_TRUE(text.contains("\n" + QString::fromUtf8(c.choose)));
        // Each model's link still leads to its number.
        QStringList links;
        // Walks every text fragment and keeps the anchor of each fragment equal to the translated
        // choose text. The i-th link must end with machineid=i+1, so the translation moved no
        // link.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().text() == QString::fromUtf8(c.choose))
                    links << it.fragment().charFormat().anchorHref();
        EXPECT_EQ(links.size(), 4);
        for (int i = 0; i < links.size(); ++i)
            EXPECT_TRUE(links[i].endsWith("machineid=" + QString::number(i + 1))) << links[i].toStdString();
        EXPECT_EQ(TempFolder::ReadBytes(folder.File(name)), shipped);
    }
    // Loads English again from a new temporary folder, so later tests do not inherit the last
    // case's language.
    TempFolder english;
    g_Language.SetLanguageId(XC_Language::English);
    g_Language.Load(english.Path());
}
