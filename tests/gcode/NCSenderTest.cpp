#include "NCSender.h"

#include "../machine/LinkTestUtil.h"
#include "MC_KernelWork.h"
#include "QtTestApp.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A page whose working file lives in a private folder.
struct PageRig {
    PageRig()
    {
        QtTestApp();
        ::setenv("CORVANE_TEMP_DIR", temp.Path().c_str(), 1);
        page = std::make_unique<TForm_NCSender>();
    }
    ~PageRig() { ::unsetenv("CORVANE_TEMP_DIR"); }

    bool WaitUntil(const std::function<bool()> &condition, int ms)
    {
        return WaitFor(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            std::chrono::milliseconds(ms));
    }

    // The page, initialised, on a link connected to grbl.
    TForm_NCSender &Connected(FakeGrbl &grbl)
    {
        g_MyGrbl.SetTiming(FastTiming());
        EXPECT_TRUE(g_MyGrbl.Open(grbl.SlavePath(), 115200));
        EXPECT_TRUE(g_MyGrbl.ReadSettings());
        page->Init();
        page->OnConnected();
        return *page;
    }

    TempFolder temp;
    std::unique_ptr<TForm_NCSender> page;
};

} // namespace

TEST(TForm_NCSender, InitSetsTheJobSpeedFromTheSavedPosition)
{
    struct Case {
        int saved, position, speed;
    } cases[] = {{0, 100, 2000}, {1, 1, 20}, {150, 150, 3000}};
    for (const Case &c : cases) {
        g_KernelWork.SetItemInt("NCSender", "SpeedPos", c.saved);
        PageRig rig;
        rig.page->Init();
        EXPECT_EQ(rig.page->ui.TrackBar_Speed->value(), c.position) << c.saved;
        EXPECT_EQ(rig.page->Job().JobSpeed(), c.speed) << c.saved;
        EXPECT_EQ(rig.page->ui.Label_Speed->text(), QString::number(c.speed));
        EXPECT_EQ(rig.page->ui.ComboBox_PixelSize->currentText(), "0.06");
    }
}

TEST(TForm_NCSender, UserFileLoadsMovesTheSliderAndShowsThePreview)
{
    PageRig rig;
    rig.page->Init();
    rig.page->ShowPage();
    TempFolder::WriteBytes(rig.temp.File("a.nc"), "G1 X20 Y10 F3000\r\n");
    rig.page->OpenNCFile(rig.temp.File("a.nc"));
    EXPECT_EQ(rig.page->ui.Label2->text(), "20.00 mm X 10.00 mm");
    EXPECT_EQ(rig.page->ui.TrackBar_Speed->value(), 150);
    EXPECT_EQ(rig.page->Job().JobSpeed(), 3000);
    EXPECT_EQ(rig.page->ui.Image1->pixmap().size(), QSize(620, 540));
    EXPECT_DOUBLE_EQ(rig.page->Preview().Scale(), (620.0 - 13) / 20);
}

TEST(TForm_NCSender, DxfDrawingIsLoadedAsGCode)
{
    PageRig rig;
    rig.page->Init();
    rig.page->ShowPage();
    const int speed = rig.page->ui.TrackBar_Speed->value();
    TempFolder::WriteBytes(rig.temp.File("r.DXF"), "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n70\n1\n10\n5\n20\n5\n"
                                                   "10\n35\n20\n5\n10\n35\n20\n25\n10\n5\n20\n25\n0\nENDSEC\n0\nEOF\n");
    rig.page->OpenNCFile(rig.temp.File("r.DXF"));
    EXPECT_EQ(rig.page->ui.Label2->text(), "30.00 mm X 20.00 mm");
    EXPECT_EQ(rig.page->ui.TrackBar_Speed->value(), speed);
    EXPECT_EQ(rig.page->Loader().Lines()->size(), 12u);
}

TEST(TForm_NCSender, PixelSizeListKeepsTheChosenSize)
{
    PageRig rig;
    rig.page->Init();
    rig.page->ui.ComboBox_PixelSize->setEditText("0.1");
    rig.page->SetPixelSizeList(80);
    EXPECT_EQ(rig.page->ui.ComboBox_PixelSize->count(), 10);
    EXPECT_EQ(rig.page->ui.ComboBox_PixelSize->currentText(), "0.1");
}

TEST(TForm_NCSender, UnplugMidJobReturnsThePageToIdle)
{
    PageRig rig;
    FakeGrbl grbl;
    TForm_NCSender &page = rig.Connected(grbl);
    EXPECT_TRUE(page.ui.Button_Start->isEnabled());

    std::string text;
    for (int i = 1; i <= 200; ++i)
        text += "G1 X" + std::to_string(i % 50 + 1) + " Y5\n";
    TempFolder::WriteBytes(rig.temp.File("job.nc"), text);
    page.OpenNCFile(rig.temp.File("job.nc"));
    grbl.WithholdAcks(true);
    page.ui.Button_Start->click();
    EXPECT_EQ(page.ui.Button_Start->text(), "Stop");
    EXPECT_FALSE(page.ui.Button_Load->isEnabled());
    EXPECT_EQ(page.Loader().OpenNCFile(rig.temp.File("job.nc")), MC_NCLoader::Result::Busy);
    ASSERT_TRUE(grbl.WaitForHeldAcks(1, 5000));

    const auto start = std::chrono::steady_clock::now();
    grbl.Vanish();
    page.OnDisconnected();
    EXPECT_TRUE(rig.WaitUntil([&] { return page.ui.Button_Load->isEnabled(); }, 1000));
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(page.ui.Button_Start->text(), "Start");
    EXPECT_FALSE(page.ui.Button_Start->isEnabled());
    EXPECT_FALSE(page.ui.Button_Pause->isEnabled());
    EXPECT_FALSE(page.Loader().IsLocked());
}

// After a job, a newly loaded file starts with nothing done: no lines in the pass colour, an empty bar.
TEST(TForm_NCSender, LoadingAFileClearsTheLastJobsProgress)
{
    PageRig rig;
    FakeGrbl grbl;
    TForm_NCSender &page = rig.Connected(grbl);
    page.Job().SetEndSettleMs(0);
    TempFolder::WriteBytes(rig.temp.File("short.nc"), "G1 X5 Y5\nG1 X9 Y2\n");
    page.OpenNCFile(rig.temp.File("short.nc"));
    page.ui.Button_Start->click();
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.Job().IsBusy() && page.ui.Button_Load->isEnabled(); }, 10000));
    page.Timer_RedrawTimer();
    page.Timer_TimeTimer();
    page.Timer_TimeTimer();
    ASSERT_GT(page.Job().Progress().linesDone, 0);
    ASSERT_EQ(page.ui.ProgressBar_Done->value(), 100);
    const QString zero = QString::fromStdString(MC_NCJob::ClockText(0));
    ASSERT_NE(page.ui.Label_Time->text(), zero);

    TempFolder::WriteBytes(rig.temp.File("next.nc"), "G1 X20 Y10\nG1 X1 Y1\nG1 X3 Y3\n");
    page.OpenNCFile(rig.temp.File("next.nc"));
    EXPECT_EQ(page.Job().Progress().linesDone, 0);
    EXPECT_EQ(page.Job().Progress().pass, 0);
    EXPECT_EQ(page.ui.ProgressBar_Done->value(), 0);
    EXPECT_EQ(page.ui.Label_Time->text(), zero);
    page.Timer_TimeTimer();
    EXPECT_EQ(page.ui.Label_Time->text(), zero) << "the clock starts again from nothing";
    g_MyGrbl.Disconnect();
}

// A big file's preview is drawn on a worker: the page is locked and keeps answering meanwhile, then
// shows the drawing and its size.
TEST(TForm_NCSender, BigFilePreviewIsDrawnOffTheWindowThread)
{
    PageRig rig;
    TForm_NCSender &page = *rig.page;
    page.Init();
    std::string text;
    text.reserve(TForm_NCSender::kPreviewWorkerLines * 20);
    text += "M3\n";
    for (size_t i = 0; i < TForm_NCSender::kPreviewWorkerLines; ++i)
        text += "G1 X" + std::to_string(i % 97 + 1) + " Y" + std::to_string(i % 89 + 1) + "\n";
    TempFolder::WriteBytes(rig.temp.File("big.nc"), text);
    page.OpenNCFile(rig.temp.File("big.nc"));
    EXPECT_TRUE(page.IsDrawingPreview());
    EXPECT_FALSE(page.ui.Panel_Work->isEnabled());
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.IsDrawingPreview(); }, 60000));
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(page.ui.Panel_Work->isEnabled());
    EXPECT_EQ(page.ui.Label2->text(), "97.00 mm X 89.00 mm");
    EXPECT_DOUBLE_EQ(page.Preview().Scale(), std::min((620.0 - 13) / 97, (540.0 - 40) / 89));
    EXPECT_NE(page.Preview().Drawing().Colour(20, 20), 0xffffffffu);

    // A small file right after is drawn at once.
    TempFolder::WriteBytes(rig.temp.File("small.nc"), "G1 X20 Y10\n");
    page.OpenNCFile(rig.temp.File("small.nc"));
    EXPECT_FALSE(page.IsDrawingPreview());
    EXPECT_EQ(page.ui.Label2->text(), "20.00 mm X 10.00 mm");
}
