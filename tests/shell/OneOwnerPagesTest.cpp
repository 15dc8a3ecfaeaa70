// Print Picture and NC Sender side by side on one link: a job on either page locks the other's
// machine controls, and closing, losing or connecting the port never leaves the machine in
// a job's hands.

#include "../machine/LinkTestUtil.h"
#include "FormWork.h"
#include "MC_KernelWork.h"
#include "MessageBox.h"
#include "NCSender.h"
#include "QtTestApp.h"
#include "QtWait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Both pages share the global g_MyGrbl link to one FakeGrbl. Members are built in declared order,
// so grbl exists before Open. The destructor body runs before nc, work and grbl are destroyed.
struct Pages {
    Pages()
    {
        QtTestApp();
        ::setenv("CORVANE_TEMP_DIR", app.Folder().Path().c_str(), 1);
        MC_GrblTiming timing = FastTiming();
        // Raising both bounds to 60 s keeps acknowledgements held back by WithholdAcks from timing
        // the job out during a test.
        timing.replyBoundMs = timing.idleBoundMs = 60000;
        g_MyGrbl.SetTiming(timing);
        work = std::make_unique<TForm_Work>();
        work->Init();
        nc = std::make_unique<TForm_NCSender>();
        nc->Init();
        // Every message box is answered Ok without showing a dialog, and its text is kept in told
        // for counting.
        SetMessageAnswerer([this](QMessageBox::Icon, const QString &, const QString &text) {
            told << text;
            return QMessageBox::Ok;
        });
    }
    ~Pages()
    {
        // Acknowledgements are released and the link is disconnected before the pages go, so no
        // job is left waiting on a page that has been destroyed.
        SetMessageAnswerer(nullptr);
        grbl.SetSilent(false);
        grbl.ReleaseAcks();
        g_MyGrbl.Disconnect();
        nc.reset();
        work.reset();
        ::unsetenv("CORVANE_TEMP_DIR");
    }
    bool Open()
    {
        if (!g_MyGrbl.Open(grbl.SlavePath(), 115200) || !g_MyGrbl.ReadSettings())
            return false;
        // Print Picture's jog button becoming enabled within 5 s shows that the page saw the
        // connection.
        return ProcessEventsUntil([&] { return work->ui.Button_XA->isEnabled(); }, 5000);
    }
    bool StartNCJob()
    {
        std::string text;
        // 200 lines with X cycling through 1 to 50: i=1 gives X2, and i=50 gives X1.
        for (int i = 1; i <= 200; ++i)
            text += "G1 X" + std::to_string(i % 50 + 1) + " Y5\n";
        TempFolder::WriteBytes(app.Folder().File("job.nc"), text);
        nc->OpenNCFile(app.Folder().File("job.nc"));
        grbl.WithholdAcks(true);  // the job stays under way
        nc->ui.Button_Start->click();
        // True once the fake controller holds the acknowledgement of at least one line.
        return grbl.WaitForHeldAcks(1, 5000);
    }
    // The Print Picture controls that must go disabled while another page's job runs.
    std::vector<QWidget *> PictureMachineControls() const
    {
        return {work->ui.Button_XA, work->ui.Button_XD, work->ui.Button_YA, work->ui.Button_YD,
                work->ui.Button_ZA, work->ui.Button_ZD, work->ui.Button_Home, work->ui.CheckBox_TestLarser,
                work->ui.CheckBox_TestLarserWeek, work->ui.Button_Start, work->ui.Button_Test};
    }

    AppFolder app;
    FakeGrbl grbl;
    std::unique_ptr<TForm_Work> work;
    std::unique_ptr<TForm_NCSender> nc;
    QStringList told;
};

}  // namespace

TEST(OneOwnerPages, DuringAnNCJobPrintPictureSendsNothingAndCloseEndsTheJobWithItsLaserOff)
{
    Pages p;
    ASSERT_TRUE(p.Open());
    ASSERT_TRUE(p.StartNCJob());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.work->ui.Button_XA->isEnabled(); }, 5000));
    for (QWidget *w : p.PictureMachineControls())
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(p.nc->ui.Button_Start->isEnabled()) << "its own Stop";

    // Forced through the handlers anyway: nothing reaches the controller, and the page says why.
    const size_t before = p.grbl.LineTexts().size();
    // A distance is given, so the jog is refused only because another page owns the machine.
    p.work->ui.Edit_Move->setText("5");
    p.work->Jog("X");
    p.work->Timer_HomeTimer();
    // Enabled by force so the checkbox handler runs even though the page locked it.
    p.work->ui.CheckBox_TestLarser->setEnabled(true);
    p.work->ui.CheckBox_TestLarser->setChecked(true);
    EXPECT_FALSE(p.work->ui.CheckBox_TestLarser->isChecked()) << "a refused laser test is not shown as on";
    EXPECT_EQ(p.grbl.LineTexts().size(), before);
    for (const char *line : {"G91", "$H", "$32=0", "M3"})
        EXPECT_EQ(p.grbl.CountLine(line), 0) << line;
    // One message each for the jog, the home and the laser test.
    EXPECT_EQ(p.told.size(), 3);

    // "Close" on Print Picture: the NC job ends with its laser-off before the port closes.
    p.grbl.WithholdAcks(false);
    // The held acknowledgements must flow again, or the stop sequence could not complete.
    p.grbl.ReleaseAcks();
    p.work->Button_OpenClick();
    EXPECT_FALSE(p.work->ui.Button_Open->isEnabled()) << "the stop runs on the connection's worker";
    ASSERT_TRUE(ProcessEventsUntil(
        [&] {
            return g_MyGrbl.Status().state == MC_LinkState::Disconnected &&
                   p.work->ui.Button_Open->text() == p.work->connection->openText;
        },
        10000));
    EXPECT_EQ(p.grbl.CountRealtime('!'), 1) << "the job was stopped as the controller sees it";
    EXPECT_EQ(p.grbl.CountLine("S0"), 1) << "the job's finish ran";
    EXPECT_GE(p.grbl.CountLine("M5"), 2) << "its laser-off reached the controller";
    // NC Sender re-enables Load once it has seen the disconnect.
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.nc->ui.Button_Load->isEnabled(); }, 5000));
    EXPECT_FALSE(p.nc->ui.Button_Start->isEnabled()) << "disconnected";
    EXPECT_EQ(p.work->ui.Button_Open->text(), p.work->connection->openText);
}

TEST(OneOwnerPages, DuringABurnNCSenderCannotStartTestOrLoad)
{
    Pages p;
    ASSERT_TRUE(p.Open());
    TempFolder::WriteBytes(p.app.Folder().File("a.nc"), "G1 X20 Y10\n");
    p.nc->OpenNCFile(p.app.Folder().File("a.nc"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.nc->ui.Button_Start->isEnabled(); }, 5000));
    // Held acknowledgements keep the burn running while NC Sender's controls are checked.
    p.grbl.WithholdAcks(true);
    MC_BurnJob::Snapshot s;
    s.picture = Picture(100, 100, qRgb(0, 0, 0));
    s.workWidth = s.workHeight = 10;
    ASSERT_TRUE(p.work->burnJob.Start(s));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.nc->ui.Button_Start->isEnabled(); }, 5000));
    EXPECT_FALSE(p.nc->ui.Button_Test->isEnabled());
    EXPECT_FALSE(p.nc->ui.Button_Load->isEnabled());
    EXPECT_FALSE(p.nc->ui.Button_DXF->isEnabled());
    EXPECT_FALSE(p.nc->ui.GroupBox_NewImage->isEnabled()) << "the picture route loads too";
    EXPECT_FALSE(p.nc->ui.GroupBox_NewText->isEnabled()) << "and the text route";
    EXPECT_FALSE(p.nc->Job().Start(p.nc->Loader().Lines(), 1)) << "the engine refuses too";

    p.grbl.WithholdAcks(false);
    p.grbl.ReleaseAcks();
    // Acks are released first so the requested stop can finish.
    p.work->burnJob.RequestStop();
    EXPECT_TRUE(ProcessEventsUntil([&] { return p.nc->ui.Button_Start->isEnabled(); }, 5000));
    EXPECT_TRUE(p.nc->ui.Button_Load->isEnabled());
    EXPECT_TRUE(p.nc->ui.GroupBox_NewImage->isEnabled());
    EXPECT_TRUE(p.nc->ui.GroupBox_NewText->isEnabled());
}

TEST(OneOwnerPages, ALostPortShowsOnEveryPageAndOpensAgain)
{
    Pages p;
    ASSERT_TRUE(p.Open());
    ASSERT_TRUE(p.StartNCJob());
    p.grbl.Vanish();
    // The loss must reach the pages within 1 s.
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.nc->ui.Button_Load->isEnabled(); }, 1000));
    EXPECT_EQ(g_MyGrbl.Status().state, MC_LinkState::Lost);
    EXPECT_EQ(p.work->ui.Button_Open->text(), p.work->connection->openText);
    EXPECT_FALSE(p.work->ui.Button_XA->isEnabled());
    EXPECT_FALSE(p.nc->ui.Button_Start->isEnabled());

    // A fresh fake controller on its own slave path, added and selected in the port list so Open
    // uses it.
    FakeGrbl back;
    p.work->ui.ComboBox_Port->addItem(QString::fromStdString(back.SlavePath()));
    p.work->ui.ComboBox_Port->setCurrentIndex(p.work->ui.ComboBox_Port->count() - 1);
    p.work->Button_OpenClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !p.work->IsConnecting(); }, 5000));
    EXPECT_TRUE(p.work->IsConnected());
    EXPECT_TRUE(p.work->ui.Button_XA->isEnabled());
    EXPECT_TRUE(p.nc->ui.Button_Start->isEnabled());
}

TEST(OneOwnerPages, ConnectingToASilentPortKeepsTheWindowAliveAndClosingEndsIt)
{
    // Built before Pages, so it outlives the page's shutdown of the attempt.
    FakeGrbl mute({.silentBanner = true});
    Pages p;
    MC_GrblTiming timing = FastTiming();
    timing.bannerMs = timing.readMs = 5000;  // an attempt lasts seconds, as with a real dead port
    g_MyGrbl.SetTiming(timing);
    p.work->ui.ComboBox_Port->addItem(QString::fromStdString(mute.SlavePath()));
    p.work->ui.ComboBox_Port->setCurrentIndex(p.work->ui.ComboBox_Port->count() - 1);

    int ticks = 0;
    // A 20 ms timer counts ticks to show the event loop keeps running while the port is tried.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    p.work->Button_OpenClick();
    EXPECT_TRUE(p.work->IsConnecting());
    EXPECT_FALSE(p.work->ui.Button_Open->isEnabled());
    EXPECT_FALSE(p.work->ui.Button_XA->isEnabled());
    QElapsedTimer t;
    t.start();
    // Spins the event loop for the full 600 ms, during which up to 30 ticks could fire.
    ProcessEventsUntil([] { return false; }, 600);
    EXPECT_TRUE(p.work->IsConnecting()) << "the attempt is still running";
    EXPECT_GE(ticks, 10) << "the window's timers ran on while the port was tried";
    EXPECT_EQ(g_MyGrbl.Status().state, MC_LinkState::Connecting);

    // Closing the page (as the window does at exit) ends the attempt at its next wait step.
    t.restart();
    // Destroying the page must end the 5 s attempt within 1 s.
    p.work.reset();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_NE(g_MyGrbl.Status().state, MC_LinkState::Connected);
}
