// The program's pages end to end against real GRBL firmware (1.1h and 0.9j), offscreen: Print
// Picture finds and opens the controller by itself, and what Device Settings and the GRBL settings
// list write is what the firmware then holds, across a power cycle too.

#include "PeerUtil.h"

#include "../machine/SetupPageTestUtil.h"
#include "FormDevice.h"
#include "FormGrblSettings.h"
#include "FormHost.h"
#include "FormWork.h"
#include "XF_Text.h"

#include <QLabel>
#include <QTreeWidgetItem>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test runs once per firmware in this list, and SCOPED_TRACE names the version in any
// failure.
const char* const kVersions[] = {"1.1h", "0.9j"};

// The main window as far as Print Picture sees it: the panel and the status bar's version label.
class LabelHost : public FormHost {
public:
    // Declared before panel and version, so it is built before their initialisers make them its Qt
    // children; Qt then deletes them along with the window.
    QWidget window;
    QWidget* panel = new QWidget(&window);
    QLabel* version = new QLabel(&window);
    QWidget* HostWindow() override { return &window; }
    QWidget* HostPanel() override { return panel; }
    QLabel* GrblVersionLabel() override { return version; }
    // Does nothing, since no test here checks the status text.
    void SetStatusText() override {}
};

// The set-up pages' program folder and message boxes, with the global link on a peer.
struct PeerSetup : SetupPageFixture {
    // The fixture base is built first, then the peer for the given firmware version.
    explicit PeerSetup(const char* version) : SetupPageFixture(std::nullopt), peer(version, {.speed = 10})
    {
        // The timing is set before opening, so the open and the settings read use the peer's
        // longer waits.
        g_MyGrbl.SetTiming(PeerTiming());
        // True only when the peer runs, the program's link opens its port at 115200, and the
        // settings read succeeds. Short-circuiting skips the open when the peer did not start.
        // Each test asserts this before it touches a page.
        connected = peer.Running() && g_MyGrbl.OpenWithFallBack(peer.Port(), "115200") == "115200" &&
                    g_MyGrbl.ReadSettings();
    }
    GrblPeer peer;
    bool connected = false;
};

// Compares settings as numbers, so the page's "80" matches the firmware's "80.000".
double Number(const QString& text) { return XF_ToFloat(text.toStdString(), -1); }
double Number(const std::string& text) { return XF_ToFloat(text, -1); }

}  // namespace

TEST(PeerPages, PrintPictureOpensEachFirmwareByItselfAndReadsItsSettings)
{
    GRBL_PEER_REQUIRED();
    QtTestApp();
    LabelHost host;
    // Print Picture reaches the window, panel and version label through this host; it is cleared
    // after the loop.
    FormHost::Set(&host);
    for (const char* version : kVersions) {
        SCOPED_TRACE(version);
        GrblPeer peer(version, {.speed = 10});
        ASSERT_TRUE(peer.Running());
        AppFolder app;
        g_MyGrbl.SetTiming(PeerTiming());
        ::setenv("CORVANE_SERIAL_PORTS", (peer.Port() + "=USB-SERIAL CH340").c_str(), 1);
        // The variable set just above names the peer's port as a USB serial device, for the scan
        // to find.
        auto page = std::make_unique<TForm_Work>();
        page->Init();
        page->ScanPorts();  // what a plugged-in device starts
        // Waits up to 30 s until the link is up and no longer connecting. Then the label, the
        // link's version and the stored Com value are checked against the peer.
        ASSERT_TRUE(ProcessEventsUntil([&] { return page->IsConnected() && !page->IsConnecting(); }, 30000));
        EXPECT_EQ(host.version->text().toStdString(), std::string("Grbl ") + version);
        EXPECT_EQ(g_MyGrbl.Version(), std::string("Grbl ") + version);
        EXPECT_EQ(g_KernelWork.GetValue("Com"), peer.Port());
        // A snapshot of what the program read, taken while still connected, for comparison with
        // what the firmware itself reports.
        std::map<std::string, std::string> read;
        for (const MC_GrblSetting& s : g_MyGrbl.Settings())
            read[s.number] = s.value;
        // With the link open, this button closes it; the wait below confirms the close.
        page->Button_OpenClick();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !page->IsConnected() && !page->IsConnecting(); }, 30000));
        // The page is destroyed and the variable removed before a direct link opens the same port.
        page.reset();
        ::unsetenv("CORVANE_SERIAL_PORTS");

        // This direct link asks the firmware without going through the program's link.
        GrblSerial direct(peer.Port());
        const auto held = FirmwareSettings(direct);
        EXPECT_EQ(read, held) << "every setting, as the firmware holds it";
        // This keeps both maps from being equally short: 1.1h lists 34 settings and 0.9j lists 31.
        EXPECT_EQ(held.size(), std::string(version) == "1.1h" ? 34u : 31u);
    }
    // Cleared so later tests cannot reach this host after it is destroyed.
    FormHost::Set(nullptr);
}

TEST(PeerPages, DeviceSaveLeavesTheFirmwareHoldingWhatThePageShows)
{
    GRBL_PEER_REQUIRED();
    for (const char* version : kVersions) {
        SCOPED_TRACE(version);
        PeerSetup setup(version);
        ASSERT_TRUE(setup.connected);
        TForm_Device page;
        page.Init();
        // The fields are loaded from the settings just read; settle waits up to 30 s until the
        // page stops exchanging with the controller.
        page.RefreshFromController();
        auto settle = [&] { return ProcessEventsUntil([&] { return !page.Exchanging(); }, 30000); };
        ASSERT_TRUE(settle());
        // Each axis its own steps, so a save that writes one axis's value into another shows.
        page.ui.Edit_XSTEPS->setText("80");
        page.ui.Edit_YSTEPS->setText("100.5");
        // Acceleration is one field, and the checks below expect it in both $120 and $121.
        page.ui.Edit_Accel->setText("800");
        page.ui.CheckBox_EndStop->setChecked(true);
        // X and Z are inverted and Y is not, so the mask expected below is 1 | 4 = 5.
        page.ui.Check_InvertX->setChecked(true);
        page.ui.Check_InvertY->setChecked(false);
        page.ui.Check_InvertZ->setChecked(true);
        page.ui.Button_SaveSettings->click();
        ASSERT_TRUE(settle());
        // Exactly one message box appears, and it is the success one.
        EXPECT_EQ(setup.messages, QStringList {"The settings were written to the machine."});
        // The program's link is closed so the direct link can have the port.
        g_MyGrbl.Disconnect();

        GrblSerial direct(setup.peer.Port());
        auto held = FirmwareSettings(direct);
        EXPECT_EQ(Number(held["100"]), Number(page.ui.Edit_XSTEPS->text()));
        EXPECT_EQ(Number(held["101"]), Number(page.ui.Edit_YSTEPS->text()));
        // Z steps were never typed, so the firmware must still hold what the page read.
        EXPECT_EQ(Number(held["102"]), Number(page.ui.Edit_ZSTEPS->text()));
        EXPECT_EQ(Number(held["120"]), Number(page.ui.Edit_Accel->text()));
        EXPECT_EQ(Number(held["121"]), Number(page.ui.Edit_Accel->text()));
        EXPECT_EQ(held["22"], page.ui.CheckBox_EndStop->isChecked() ? "1" : "0");
        // The direction-invert mask is rebuilt from the boxes: X adds 1, Y adds 2, Z adds 4.
        const int mask = (page.ui.Check_InvertX->isChecked() ? 1 : 0) | (page.ui.Check_InvertY->isChecked() ? 2 : 0) |
                         (page.ui.Check_InvertZ->isChecked() ? 4 : 0);
        EXPECT_EQ(held["3"], std::to_string(mask));
        // Together with the next check, this rules out a page that reset its fields after saving
        // and made the comparisons above pass on other values.
        EXPECT_EQ(mask, 5) << "the page still shows what was saved";
        EXPECT_EQ(Number(held["100"]), 80);
    }
}

TEST(PeerPages, GrblSettingsApplyOutlastsAPowerCycle)
{
    GRBL_PEER_REQUIRED();
    for (const char* version : kVersions) {
        SCOPED_TRACE(version);
        PeerSetup setup(version);
        ASSERT_TRUE(setup.connected);
        // Apply refreshes the Device Settings page too.
        TForm_Device device;
        // Apply reaches the device page through this global. It is cleared before device is
        // destroyed at the end of the iteration.
        Form_Device = &device;
        device.Init();
        TForm_GrblSettings page;
        page.Init();
        page.FillList();
        // Finds the row whose NumberRole data is the setting number. A missing row is recorded as
        // a failure and yields nullptr, which the ASSERT below stops before any use.
        auto row = [&](const char* number) -> QTreeWidgetItem* {
            for (int i = 0; i < page.ui.ListView_Grbl->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = page.ui.ListView_Grbl->topLevelItem(i);
                if (item->data(0, TForm_GrblSettings::NumberRole).toString() == number)
                    return item;
            }
            ADD_FAILURE() << "no row $" << number;
            return nullptr;
        };
        ASSERT_TRUE(row("1") && row("110"));
        // The new values go into column 0 of rows $110 and $1.
        row("110")->setText(0, "900");
        row("1")->setText(0, "20");
        page.ui.Button_Apply->click();
        // Both pages must settle: the list's write and the device page's refresh.
        ASSERT_TRUE(ProcessEventsUntil([&] { return !page.Exchanging() && !device.Exchanging(); }, 30000));
        EXPECT_EQ(setup.messages, QStringList {"The settings were written to the machine."});
        // Typed as "900" but shown as "900.000", so the list was refilled from the firmware after
        // the write.
        EXPECT_EQ(row("110")->text(0), "900.000") << "the list shows what the firmware stored";
        EXPECT_EQ(row("1")->text(0), "20");
        Form_Device = nullptr;
        g_MyGrbl.Disconnect();

        // Restarts the peer; the values must come back from what it stored.
        ASSERT_TRUE(setup.peer.Restart(true));
        GrblSerial direct(setup.peer.Port());
        auto held = FirmwareSettings(direct);
        EXPECT_EQ(held["110"], "900.000");
        EXPECT_EQ(held["1"], "20");
        // $111 was never edited, and 500.000 is what this peer holds for it.
        EXPECT_EQ(held["111"], "500.000") << "the rows left alone keep their values";
    }
}
