// The GRBL settings list against the fake controller: only edited rows are sent, in list order,
// then the list is read again; empty and non-number edits are kept out; a refused value is named
// with the firmware's reason and the rows behind it keep their edits; Reset asks first; a silent
// controller never holds the window.
#include "FormGrblSettings.h"

#include "FormDevice.h"
#include "SetupPageTestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidgetItem>

#include <functional>
#include <memory>

namespace {

using Lines = std::vector<std::string>;

struct SettingsPage : SetupPageFixture {
    SettingsPage()
    {
        // Apply and Reset refresh the "Device Settings" page too.
        device = std::make_unique<TForm_Device>();
        // The global page is set before the settings page is made and cleared in the destructor,
        // so no later test reaches a destroyed page.
        Form_Device = device.get();
        device->Init();
        page = std::make_unique<TForm_GrblSettings>();
        page->Init();
        // Filled here, so each test starts with all 34 rows.
        page->FillList();
    }
    ~SettingsPage() { Form_Device = nullptr; }
    QTreeWidgetItem *Row(int i) const { return page->ui.ListView_Grbl->topLevelItem(i); }
    // Finds the row whose hidden NumberRole data equals the setting number; -1 when no row has it.
    int RowOf(const char *number) const
    {
        for (int i = 0; i < page->ui.ListView_Grbl->topLevelItemCount(); ++i)
            if (Row(i)->data(0, TForm_GrblSettings::NumberRole).toString() == number)
                return i;
        return -1;
    }
    // What the user's edit in place does: the new text lands in the value column.
    void Edit(const char *number, const char *text) { Row(RowOf(number))->setText(0, text); }
    // 1 marks an edit waiting to be sent and 0 a row matching the controller, as the tests below
    // check.
    int State(int row) const { return Row(row)->data(0, TForm_GrblSettings::StateRole).toInt(); }
    // Both pages' exchanges have ended (Apply and Reset end with the device page's refresh).
    void Settle()
    {
        // Bounded at 20 seconds; a page still exchanging then fails the test.
        EXPECT_TRUE(ProcessEventsUntil([this] { return !page->Exchanging() && !device->Exchanging(); }, 20000));
    }
    std::unique_ptr<TForm_Device> device;
    std::unique_ptr<TForm_GrblSettings> page;
};

} // namespace

TEST(FormGrblSettings, ListShowsEverySettingWithStripedRowsAndMarksOnlyRealEdits)
{
    SettingsPage p;
    ASSERT_EQ(p.page->ui.ListView_Grbl->topLevelItemCount(), 34);
    // Column 0 is the value and column 1 the description.
    EXPECT_EQ(p.Row(0)->text(0), "10");
    EXPECT_EQ(p.Row(0)->text(1), "step pulse, usec");
    EXPECT_TRUE(p.page->ui.Button_Apply->isEnabled());
    // Rows alternate white and grey.
    EXPECT_EQ(p.Row(0)->background(0).color(), QColor(255, 255, 255));
    EXPECT_EQ(p.Row(1)->background(0).color(), QColor(200, 200, 200));

    // Only "20" is a number: "" is dropped without a word, while "1e3", exponent and all, and
    // "abc" are each refused with a message.
    p.Edit("1", "20");
    p.Edit("2", "");
    p.Edit("3", "1e3");
    p.Edit("4", "abc");
    EXPECT_EQ(p.State(p.RowOf("1")), 1);
    // An edited row turns pink; a refused edit keeps the row's stripe colour.
    EXPECT_EQ(p.Row(p.RowOf("1"))->background(0).color(), QColor(255, 200, 200));
    for (const char *kept : {"2", "3", "4"}) {
        EXPECT_EQ(p.State(p.RowOf(kept)), 0) << kept;
        EXPECT_EQ(p.Row(p.RowOf(kept))->text(0), "0") << kept << ": the old value stays";
    }
    EXPECT_EQ(p.messages.size(), 2) << "each non-number is refused with a message";
    EXPECT_EQ(p.Row(p.RowOf("2"))->background(0).color(), QColor(255, 255, 255));
}

TEST(FormGrblSettings, ApplySendsChangedRowsInListOrderThenReadsTheListAgain)
{
    SettingsPage p;
    // Edited out of list order; $1 still goes before $110, and the empty $2 is not sent.
    p.Edit("110", "900");
    p.Edit("1", "20");
    p.Edit("2", "");
    p.page->ui.Button_Apply->click();
    p.Settle();
    EXPECT_EQ(p.Sent(), (Lines {"$1=20", "$110=900", "$$"})) << "then the list is read again";
    EXPECT_EQ(p.grbl->Setting(1), "20");
    // The controller reports 900 as "900.000", and the row shows that read-back rather than the
    // typed text.
    EXPECT_EQ(p.Row(p.RowOf("110"))->text(0), "900.000") << "the list shows what the controller stored";
    for (int i = 0; i < p.page->ui.ListView_Grbl->topLevelItemCount(); ++i)
        EXPECT_EQ(p.State(i), 0) << i;
    EXPECT_EQ(p.messages, QStringList {"The settings were written to the machine."});

    // Sent returns only the lines since its last call, so this Apply with no edits shows just the
    // re-read.
    p.page->ui.Button_Apply->click();
    p.Settle();
    EXPECT_EQ(p.Sent(), (Lines {"$$"})) << "nothing changed, nothing sent";
    EXPECT_EQ(p.messages.size(), 1) << "and nothing confirmed";
}

TEST(FormGrblSettings, ASettingTheControllerRefusesIsNamedWithItsReasonAndTheRowsBehindItKeepTheirEdits)
{
    SettingsPage p;
    // The fake answers this one line with error:4; the dialog adds the reason text to the code.
    p.grbl->SetReplyFor("$110=-5", "error:4\r\n");
    p.Edit("110", "-5");
    p.Edit("100", "80");
    p.Edit("120", "50");
    p.page->ui.Button_Apply->click();
    p.Settle();
    ASSERT_EQ(p.messages.size(), 1);
    EXPECT_EQ(p.messages[0].toStdString(), "The controller did not take these settings:\n$110=-5: error:4 (negative value)")
        << "the value that was taken is not named";
    // Sending follows list order and stops at the refusal, so $120 never goes out, yet the list is
    // still read again.
    EXPECT_EQ(p.Sent(), (Lines {"$100=80", "$110=-5", "$$"})) << "nothing after the refused line";
    EXPECT_EQ(p.Row(p.RowOf("100"))->text(0), "80.000") << "the list shows what the controller holds";
    // The refused row shows the controller's value again and loses its edit mark.
    EXPECT_EQ(p.Row(p.RowOf("110"))->text(0), "500.000");
    EXPECT_EQ(p.State(p.RowOf("110")), 0);
    EXPECT_EQ(p.Row(p.RowOf("120"))->text(0), "50") << "the edit that was not sent waits for the next Apply";
    EXPECT_EQ(p.State(p.RowOf("120")), 1);

    p.page->ui.Button_Apply->click();
    p.Settle();
    EXPECT_EQ(p.Sent(), (Lines {"$120=50", "$$"}));
    ASSERT_EQ(p.messages.size(), 2);
    EXPECT_EQ(p.messages[1], "The settings were written to the machine.");
}

TEST(FormGrblSettings, OpenApplyAndResetAgainstASilentControllerLeaveTheWindowFreeAndNameTheLine)
{
    const std::string notTaken = "The controller did not take these settings:\n";
    // Each case: the action, the message it must end with, and the lines the controller must have
    // received.
    const struct {
        const char *name;
        std::function<void(SettingsPage &)> click;
        std::string shown;
        Lines sent;
    } cases[] = {
        {"Open", [](SettingsPage &p) { p.page->ReadList(); }, "The controller's settings were not read:\n$$: no answer",
         {"$$"}},
        {"Apply",
         [](SettingsPage &p) {
             p.Edit("110", "900");
             p.Edit("120", "50");
             p.page->ui.Button_Apply->click();
         },
         notTaken + "$110=900: no answer", {"$110=900"}},
        {"Reset",
         [](SettingsPage &p) {
             p.answer = QMessageBox::Yes;
             p.page->ui.Button_Reset->click();
         },
         notTaken + "$RST=*: no answer", {"$RST=*"}},
    };
    // Silent: it reads and says nothing; frozen: a controller process that stopped running.
    for (const bool frozen : {false, true})
    for (const auto &c : cases) {
        SCOPED_TRACE(frozen ? "frozen" : "silent");
        SettingsPage p;
        // Only these two bounds differ from the fast timing.
        MC_GrblTiming timing = FastTiming();
        // Longer than the quiet rule's wait for a report, as in the program: the line then goes out
        // whatever the load, instead of the wait for rest running out first.
        timing.settingBoundMs = 1000;
        timing.replyBoundMs = 60000;  // long, as in the program: these lines have bounds of their own
        g_MyGrbl.SetTiming(timing);
        if (frozen)
            p.grbl->Freeze(true);
        else
            p.grbl->SetSilent(true);
        QElapsedTimer clock;
        clock.start();
        c.click(p);
        // For Reset the question is already counted, so only the message after it is awaited.
        const qsizetype asked = p.messages.size(); // Reset's question
        bool postedRanFirst = false;
        // A queued call runs at the next pass of the event loop; finding no result yet and the
        // page still exchanging shows the action returned to the loop instead of blocking on the
        // controller.
        QMetaObject::invokeMethod(
            qApp, [&] { postedRanFirst = p.messages.size() == asked && p.page->Exchanging(); }, Qt::QueuedConnection);
        EXPECT_FALSE(p.page->ui.Button_Apply->isEnabled()) << c.name;
        EXPECT_FALSE(p.page->ui.ListView_Grbl->isEnabled()) << c.name << ": an edit now would be lost";
        ASSERT_TRUE(ProcessEventsUntil([&] { return p.messages.size() > asked; }, 10000)) << c.name;
        EXPECT_TRUE(postedRanFirst) << c.name << ": the window went on while the controller said nothing";
        EXPECT_EQ(p.messages.back().toStdString(), c.shown) << c.name;
        p.Settle();
        // Its bound: the wait for a status report that never comes, then the line's own.
        EXPECT_LE(clock.elapsed(), timing.holdQuietMs + timing.settingBoundMs + 2000) << c.name;
        EXPECT_TRUE(g_MyGrbl.Status().IsFree()) << c.name << ": the machine is free again";
        // A frozen controller takes in its waiting lines only once it runs again, so the count
        // below can then be compared.
        if (frozen)
            p.grbl->Freeze(false);
        // Waiting for at least the expected count and then comparing exactly shows that nothing
        // more was sent.
        EXPECT_TRUE(ProcessEventsUntil([&] { return p.grbl->LineTexts().size() >= c.sent.size(); }, 10000));
        EXPECT_EQ(p.Sent(), c.sent) << c.name << ": nothing after it, no re-read";
        EXPECT_TRUE(p.page->ui.Button_Apply->isEnabled()) << c.name;
        EXPECT_TRUE(p.page->ui.ListView_Grbl->isEnabled()) << c.name;
    }
}

TEST(FormGrblSettings, ResetAsksFirstAndTheListAfterTheBannerStillParses)
{
    SettingsPage p;
    p.Edit("110", "900");
    p.page->ui.Button_Apply->click();
    p.Settle();
    // Discards the Apply's lines so the checks below see only the Reset's.
    p.Sent();
    p.messages.clear(); // the Apply's confirmation
    // Answering No sends nothing.
    p.answer = QMessageBox::No;
    p.page->ui.Button_Reset->click();
    ASSERT_EQ(p.messages.size(), 1);
    EXPECT_TRUE(p.messages[0].contains("Are you sure?"));
    EXPECT_TRUE(p.messages[0].contains("$80 to $85")) << "the maker's settings are named";
    EXPECT_TRUE(p.Sent().empty());

    p.answer = QMessageBox::Yes;
    p.page->ui.Button_Reset->click();
    p.Settle();
    EXPECT_EQ(p.Sent(), (Lines {"$RST=*", "$$"}));
    ASSERT_EQ(p.page->ui.ListView_Grbl->topLevelItemCount(), 34);
    // The reset brings $110 back from the earlier 900 to 500.000.
    EXPECT_EQ(p.Row(p.RowOf("110"))->text(0), "500.000");
    // A successful reset adds no message of its own.
    EXPECT_EQ(p.messages.size(), 2) << "only the questions";

    p.grbl->SetReplyFor("$RST=*", "error:8\r\n");
    p.page->ui.Button_Reset->click();
    p.Settle();
    ASSERT_EQ(p.messages.size(), 4);
    // Messages 0 to 2 are the three questions, so the refusal is the fourth.
    EXPECT_EQ(p.messages[3].toStdString(),
              "The controller did not take these settings:\n$RST=*: error:8 (not idle)");
    EXPECT_EQ(p.Sent(), Lines {"$RST=*"}) << "no re-read after a refused reset";

    // The real box: Enter must not wipe the settings.
    SetMessageAnswerer({});
    QMessageBox::StandardButton preset = QMessageBox::NoButton;
    QTimer::singleShot(0, [&preset] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            preset = box->standardButton(box->defaultButton());
            box->reject();
        }
    });
    p.page->ui.Button_Reset->click();
    EXPECT_EQ(preset, QMessageBox::No);
    EXPECT_TRUE(p.Sent().empty());
}

TEST(FormGrblSettings, NothingIsSentWhileAJobHoldsTheMachine)
{
    SettingsPage p;
    p.Edit("1", "20");
    // A running job turns both buttons off and shows the busy label.
    const MC_JobTicket job = g_MyGrbl.ClaimJob(MC_JobKind::NCJob);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.page->ui.Button_Apply->isEnabled(); }, 5000));
    EXPECT_FALSE(p.page->ui.Button_Reset->isEnabled());
    EXPECT_FALSE(p.page->ui.Label_Busy->isHidden());
    // Calling the handlers directly, as a shortcut would, must still send nothing.
    p.page->Button_ApplyClick();
    p.answer = QMessageBox::Yes;
    p.page->Button_ResetClick();
    g_MyGrbl.ReleaseJob(job);
    EXPECT_TRUE(p.Sent().empty());
    // Three messages, the first of them the Apply's refusal.
    ASSERT_EQ(p.messages.size(), 3);
    EXPECT_TRUE(p.messages[0].contains("job is running"));
    EXPECT_EQ(p.State(p.RowOf("1")), 1) << "the edit waits for the next Apply";
}

TEST(FormGrblSettings, WithoutAConnectionApplyIsOffAndTheEditsStay)
{
    SettingsPage p;
    p.Edit("1", "20");
    // With no connection Apply goes off, and a direct call neither asks anything nor drops the
    // edit.
    g_MyGrbl.Disconnect();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.page->ui.Button_Apply->isEnabled(); }, 5000));
    EXPECT_FALSE(p.page->ui.Button_Reset->isEnabled());
    EXPECT_TRUE(p.page->ui.Label_Busy->isHidden()) << "no job: nothing to wait for";
    p.page->Button_ApplyClick(); // as a shortcut would
    EXPECT_TRUE(p.messages.isEmpty());
    EXPECT_EQ(p.Row(p.RowOf("1"))->text(0), "20");
    EXPECT_EQ(p.State(p.RowOf("1")), 1);
}
