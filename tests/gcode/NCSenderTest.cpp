#include "NCSender.h"

#include "../machine/LinkTestUtil.h"
#include "MC_KernelWork.h"
#include "MessageBox.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A page whose working file lives in a private folder.
struct PageRig {
    PageRig()
    {
        QtTestApp();
        ::setenv("CORVANE_TEMP_DIR", temp.Path().c_str(), 1);
        page = std::make_unique<TForm_NCSender>();
    }
    ~PageRig()
    {
        // The next page starts without a machine: its maximum rates would cap that page's speeds.
        g_MyGrbl.Disconnect();
        ::unsetenv("CORVANE_TEMP_DIR");
    }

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
        EXPECT_TRUE(OpenAnswering(g_MyGrbl, grbl.SlavePath()));
        EXPECT_TRUE(g_MyGrbl.ReadSettings());
        page->Init();
        page->OnConnected();
        return *page;
    }

    TempFolder temp;
    std::unique_ptr<TForm_NCSender> page;
};

// A drawing of short lines and arcs, big enough to be converted on the load worker.
std::string BigDxf(int entities)
{
    std::string text = "0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < entities; ++i) {
        // Each on a cell of its own: no two share an end.
        const std::string x = std::to_string(5 + (i % 60) * 2), y = std::to_string(5 + (i / 60) * 2);
        if (i % 2)
            text += "0\nLINE\n8\n0\n10\n" + x + "\n20\n" + y + "\n11\n" + x + ".5\n21\n" + y + ".5\n";
        else
            text += "0\nARC\n8\n0\n10\n" + x + "\n20\n" + y + "\n40\n0.5\n50\n10\n51\n200\n";
    }
    return text + "0\nENDSEC\n0\nEOF\n";
}

// Holds the page's drawing conversion until released or told to stop, and says on which thread it
// ran.
struct ConversionGate {
    explicit ConversionGate(MC_NCLoader &loader) : convert(loader.DxfToGCode)
    {
        loader.DxfToGCode = [this](const std::string &path, NCLines &gcode, std::string &error,
                                   const std::atomic<bool> *stop) {
            auto stopping = [stop] { return stop && stop->load(); };
            {
                std::unique_lock lock(mutex);
                thread = std::this_thread::get_id();
                started = true;
                changed.notify_all();
                // Bounded: a conversion on the window thread would never see its release. The stop
                // flag is set from another thread without this mutex: looked at every few ms.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!release && !stopping() && std::chrono::steady_clock::now() < until)
                    changed.wait_for(lock, std::chrono::milliseconds(2));
                released = release;
                sawStop = stopping();
            }
            if (fail) {
                error = "the held drawing failed";
                return false;
            }
            return convert(path, gcode, error, stop);
        };
    }
    bool SawStop()
    {
        std::lock_guard lock(mutex);
        return sawStop;
    }
    bool Started()
    {
        std::lock_guard lock(mutex);
        return started;
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }

    std::function<bool(const std::string &, NCLines &, std::string &, const std::atomic<bool> *)> convert;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false, released = false, fail = false, sawStop = false;
    std::thread::id thread;
};

// Closes every message box the page shows and keeps its text.
struct MessageCloser {
    MessageCloser()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    QTimer timer;
    QStringList shown;
};

// Answers every message box the page shows at once and keeps its text.
struct Messages {
    Messages()
    {
        SetMessageAnswerer([this](QMessageBox::Icon, const QString &, const QString &text) {
            shown.push_back(text.toStdString());
            return QMessageBox::Ok;
        });
    }
    ~Messages() { SetMessageAnswerer({}); }
    std::vector<std::string> shown;
};

} // namespace

TEST(TForm_NCSender, InitSetsTheJobSpeedFromTheSavedPosition)
{
    struct Case {
        int saved, position, speed;
    } cases[] = {{0, 100, 2000}, {1, 1, 20}, {150, 150, 3000}};
    for (const Case &c : cases) {
        g_KernelWork.SetItemInt("NCSender", "SpeedPos", c.saved);
        g_KernelWork.SetItem("NCSender", "PixelSize", ""); // none saved: the list's first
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

// What a load changes without being asked is said: a feed cut to the slider's maximum, and a line
// refused for its meaning, with its number.
TEST(TForm_NCSender, LoadingSaysWhatItCutOrRefused)
{
    PageRig rig;
    rig.page->Init();
    rig.page->ShowPage();
    const struct {
        const char *text;
        int position;
        const char *message; // nullptr: none
    } cases[] = {
        {"G1 X20 Y10 F5000\n", 200, "The file's speed F5000 is above the speed slider's maximum: the job runs at 4000 mm/min."},
        {"G1 X20 Y10 F4000\n", 200, nullptr},
        {"G1 X20 Y10 F600\nM3 S-5\n", 200, "Line 2 cannot be sent: S-5 cannot be negative."},
        {"G1 X20 Y10\nG53 G0 X0 Y0\n", 200, "Line 2 cannot be sent: the job leaves out G53, and the line moves the machine."},
        {"G92 X0 Y0\nG1 X20 Y10\nG4 P1\nG4 P2\nG4 P1\nG4 P1\nG1 X2 Y2\n", 200,
         "The job leaves out lines that move nothing: G92 on line 1, G4 on lines 3, 4, 5 and 1 more."},
    };
    for (const auto &c : cases) {
        MessageCloser messages;
        TempFolder::WriteBytes(rig.temp.File("f.nc"), c.text);
        rig.page->OpenNCFile(rig.temp.File("f.nc"));
        EXPECT_EQ(rig.page->ui.TrackBar_Speed->value(), c.position) << c.text;
        if (c.message) {
            ASSERT_EQ(messages.shown.size(), 1) << c.text;
            EXPECT_EQ(messages.shown[0].toStdString(), c.message);
        } else {
            EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.join("; ").toStdString();
        }
    }
}

// With a controller connected, the speed said and shown is the one the machine does: its maximum
// rates ($110, $111; 500 mm/min in the factory settings) cap a file's feed and the slider's speed.
TEST(TForm_NCSender, SpeedsTheMachineCapsAreNeverPromised)
{
    PageRig rig; // makes the application the closer's timer needs
    MessageCloser messages;
    FakeGrbl grbl;
    rig.Connected(grbl);
    rig.page->ShowPage();
    TempFolder::WriteBytes(rig.temp.File("f.nc"), "G1 X20 Y10 F5000\n");
    rig.page->OpenNCFile(rig.temp.File("f.nc"));
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_EQ(messages.shown[0].toStdString(),
              "The file's speed F5000 is above the machine's maximum: the machine's maximum is 500 mm/min.");
    EXPECT_EQ(rig.page->ui.Label_Speed->text(), "500");
    rig.page->ui.TrackBar_Speed->setValue(20);
    EXPECT_EQ(rig.page->ui.Label_Speed->text(), "400");
    g_MyGrbl.Disconnect();
    rig.page->ui.TrackBar_Speed->setValue(200);
    EXPECT_EQ(rig.page->ui.Label_Speed->text(), "4000") << "no machine, no cap";
}

// A line number only 0.9 refuses is refused at load while a 0.9 is connected, and a tool number
// only 1.1 refuses while a 1.1 is or none is, whether the file is loaded on the window thread or on
// the load worker; without a controller the gate reads as 1.1h.
TEST(TForm_NCSender, LoadsJudgeLinesAsTheConnectedFirmwareReads)
{
    std::string big; // loaded on the worker
    while (big.size() < size_t(TForm_NCSender::kLoadWorkerBytes))
        big += "G1 X20 Y10\n";
    const struct {
        const char *line;
        bool refusedBy09; // else by 1.1
        const char *refused;
    } lines[] = {
        {"N10000000 G1 X30 Y10", true, "Line %1 cannot be sent: the line number N10000000 lies beyond 9999999."},
        {"T300 G1 X30 Y10", false, "Line %1 cannot be sent: the tool number T300 lies beyond 255."},
    };
    const struct {
        std::optional<GrblFirmware> connected;
        bool big;
    } cases[] = {
        {std::nullopt, false},
        {GrblFirmware::Grbl11, false},
        {GrblFirmware::Grbl09, false},
        {GrblFirmware::Grbl09, true},
        {GrblFirmware::Grbl11, true},
    };
    for (const auto &l : lines)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(l.line) + ", " +
                         (!c.connected ? "none" : *c.connected == GrblFirmware::Grbl09 ? "0.9" : "1.1") +
                         (c.big ? ", big" : ""));
            MessageCloser messages;
            PageRig rig;
            std::optional<FakeGrbl> grbl;
            if (c.connected) {
                grbl.emplace(FakeGrblOptions {.firmware = *c.connected});
                rig.Connected(*grbl);
            } else {
                g_MyGrbl.Disconnect();
                rig.page->Init();
            }
            const std::string body = c.big ? big : "G1 X20 Y10\n";
            const size_t count = std::count(body.begin(), body.end(), '\n') + 1;
            TempFolder::WriteBytes(rig.temp.File("n.nc"), body + l.line + "\n");
            rig.page->OpenNCFile(rig.temp.File("n.nc"));
            ASSERT_TRUE(rig.WaitUntil([&] { return !rig.page->IsWorking(); }, 60000));
            const bool on09 = c.connected == GrblFirmware::Grbl09;
            if (on09 != l.refusedBy09) {
                EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.join("; ").toStdString();
                EXPECT_EQ(rig.page->ui.Label2->text(), "30.00 mm X 10.00 mm");
            } else {
                ASSERT_EQ(messages.shown.size(), 1);
                EXPECT_EQ(messages.shown[0], QString(l.refused).arg(count));
            }
        }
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

// A drawing on an axis lies on the work area's edge and loads; one wholly left of or below the
// origin is refused, and the refusal gives its true extents.
TEST(TForm_NCSender, OnlyADrawingOutsideTheWorkAreaIsRefused)
{
    PageRig rig;
    rig.page->Init();
    rig.page->ShowPage();
    struct Case {
        const char *name, *text;
        const char *size;    // shown when it loads
        const char *message; // else
    } cases[] = {
        {"along the X axis", "G0 X0 Y0\nG1 X20 Y0 F1000\n", "20.00 mm X 0.00 mm", nullptr},
        {"along the Y axis", "G1 X0 Y15 F1000\n", "0.00 mm X 15.00 mm", nullptr},
        {"left of the origin", "G1 X-20 Y5\nG1 X-2 Y10\n", nullptr,
         "The drawing lies outside the work area: X from -20.00 to -2.00 mm, Y from 5.00 to 10.00 mm."},
        {"below the origin", "G1 X3 Y-4\nG1 X8 Y-1\n", nullptr,
         "The drawing lies outside the work area: X from 3.00 to 8.00 mm, Y from -4.00 to -1.00 mm."},
        {"wholly at negative coordinates", "G1 X-30 Y-10\nG1 X-5 Y-25\n", nullptr,
         "The drawing lies outside the work area: X from -30.00 to -5.00 mm, Y from -25.00 to -10.00 mm."},
    };
    for (const Case &c : cases) {
        MessageCloser messages;
        TempFolder::WriteBytes(rig.temp.File("c.nc"), c.text);
        rig.page->OpenNCFile(rig.temp.File("c.nc"));
        if (c.size) {
            EXPECT_TRUE(messages.shown.isEmpty()) << c.name << ": " << messages.shown.join("; ").toStdString();
            EXPECT_EQ(rig.page->ui.Label2->text(), c.size) << c.name;
        } else {
            ASSERT_EQ(messages.shown.size(), 1) << c.name;
            EXPECT_EQ(messages.shown[0], c.message) << c.name;
        }
    }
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

TEST(TForm_NCSender, UnplugMidJobReturnsThePageToIdleAndSaysWhereTheJobEnded)
{
    Messages messages;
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
    // In words, within the same second: what happened and the line the job had reached.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].rfind("The connection to the controller was lost (", 0), 0u) << messages.shown[0];
    EXPECT_NE(messages.shown[0].find("The job ended at line 1/"), std::string::npos) << messages.shown[0];
}

// "Continue" only once the controller reports the machine held; nothing to pause while stopping.
// Where the controller cannot hold (0.9) and every line went out, Pause says what it cannot do.
TEST(TForm_NCSender, PauseSaysPausedOnlyOnceHeldAndNeverWhileStopping)
{
    for (const GrblFirmware firmware : {GrblFirmware::Grbl11, GrblFirmware::Grbl09}) {
        const bool v11 = firmware == GrblFirmware::Grbl11;
        SCOPED_TRACE(v11 ? "1.1" : "0.9");
        Messages messages;
        PageRig rig;
        FakeGrblOptions options;
        options.firmware = firmware;
        options.speed = 1; // 30 mm moves at the page's speed take seconds
        FakeGrbl grbl(options);
        TForm_NCSender &page = rig.Connected(grbl);
        TempFolder::WriteBytes(rig.temp.File("long.nc"), "M3 S500\nG1 X30 Y0\nG1 X30 Y30\nG1 X0 Y30\nG1 X0 Y0\n");
        page.OpenNCFile(rig.temp.File("long.nc"));
        page.ui.Button_Start->click();
        ASSERT_EQ(page.ui.Button_Start->text(), "Stop");
        // Every line is out once the last move is in the controller.
        ASSERT_TRUE(grbl.WaitForLine("G1 X0 Y0", 5000));
        ASSERT_TRUE(rig.WaitUntil([&] { return g_MyGrbl.QueuedCommands().empty(); }, 5000));

        page.ui.Button_Pause->click();
        EXPECT_EQ(page.ui.Button_Pause->text(), "Pause");
        EXPECT_FALSE(page.ui.Button_Pause->isEnabled()) << "not paused before the controller says so";
        if (v11) {
            ASSERT_TRUE(rig.WaitUntil([&] { return page.ui.Button_Pause->isEnabled(); }, 5000));
            EXPECT_EQ(page.ui.Button_Pause->text(), "Continue");
            EXPECT_EQ(grbl.State(), "Hold:0");
            EXPECT_TRUE(messages.shown.empty());
        } else {
            // Said at once, and not in the way: Stop is clicked with the message still open.
            auto *said = page.findChild<QMessageBox *>("MessageBox_PauseWaits");
            ASSERT_NE(said, nullptr);
            EXPECT_TRUE(said->isVisible());
            EXPECT_EQ(said->windowModality(), Qt::NonModal);
            EXPECT_TRUE(said->text().startsWith("Every line of the file has gone to the controller"))
                << said->text().toStdString();
            EXPECT_TRUE(messages.shown.empty());
        }

        page.ui.Button_Start->click();
        EXPECT_EQ(page.ui.Button_Start->text(), "Stopping...");
        EXPECT_FALSE(page.ui.Button_Pause->isEnabled());
        ASSERT_TRUE(rig.WaitUntil([&] { return !page.Job().IsBusy() && page.ui.Button_Load->isEnabled(); }, 20000));
        EXPECT_FALSE(page.ui.Button_Pause->isEnabled());
        EXPECT_EQ(page.ui.Button_Pause->text(), "Pause");
        g_MyGrbl.Disconnect();
    }
}

// The file's M0 shows as a pause with its line and why; Continue finishes the file.
TEST(TForm_NCSender, TheFilesM0ShowsAsPausedWithItsLine)
{
    Messages messages;
    PageRig rig;
    FakeGrbl grbl;
    TForm_NCSender &page = rig.Connected(grbl);
    TempFolder::WriteBytes(rig.temp.File("m0.nc"), "G1 X2 Y0\nM0\nG1 X4 Y0\n");
    page.OpenNCFile(rig.temp.File("m0.nc"));
    page.ui.Button_Start->click();
    ASSERT_EQ(page.ui.Button_Start->text(), "Stop");
    ASSERT_TRUE(rig.WaitUntil([&] { return page.ui.Button_Pause->text() == "Continue"; }, 10000));
    EXPECT_TRUE(page.ui.Button_Pause->isEnabled());
    EXPECT_EQ(grbl.State(), "Hold:0");
    auto *said = page.findChild<QMessageBox *>("MessageBox_FilePause");
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->windowModality(), Qt::NonModal);
    EXPECT_EQ(said->text().toStdString(),
              "Paused: the file asks for a pause with M0 on line 2. Continue goes on; Stop ends the job.");
    EXPECT_EQ(page.ui.Button_Pause->toolTip(), said->text());

    page.ui.Button_Pause->click();
    EXPECT_EQ(page.ui.Button_Pause->text(), "Pause");
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.Job().IsBusy() && page.ui.Button_Load->isEnabled(); }, 20000));
    EXPECT_TRUE(messages.shown.empty()) << messages.shown.front();
    EXPECT_EQ(page.ui.ProgressBar_Done->value(), 100);
    EXPECT_TRUE(rig.WaitUntil([&] { return page.findChild<QMessageBox *>("MessageBox_FilePause") == nullptr; }, 5000));
    g_MyGrbl.Disconnect();
}

// 0.9 mid-file: Pause says at once that the planned moves run on, laser and all, and that Stop
// stops at once; the message stays open while Stop works.
TEST(TForm_NCSender, PauseMidFileOnAControllerThatCannotHoldSaysSoAtOnce)
{
    Messages messages;
    PageRig rig;
    FakeGrblOptions options;
    options.firmware = GrblFirmware::Grbl09;
    options.speed = 1;
    FakeGrbl grbl(options);
    TForm_NCSender &page = rig.Connected(grbl);
    std::string file = "M3 S500\n";
    for (int i = 0; i < 60; ++i)
        file += "G1 X" + std::to_string(10 + i % 2 * 10) + " Y" + std::to_string(i) + "\n";
    TempFolder::WriteBytes(rig.temp.File("many.nc"), file);
    page.OpenNCFile(rig.temp.File("many.nc"));
    page.ui.Button_Start->click();
    ASSERT_TRUE(grbl.WaitForLine("G1 X10 Y2", 5000));
    ASSERT_FALSE(page.Job().PauseWaitsForPlannedMoves()) << "lines of the file are still to go";
    page.ui.Button_Pause->click();
    auto *said = page.findChild<QMessageBox *>("MessageBox_PauseWaits");
    ASSERT_NE(said, nullptr) << "said as Pause acts";
    EXPECT_TRUE(said->isVisible());
    EXPECT_TRUE(said->text().startsWith("This controller cannot pause at once")) << said->text().toStdString();
    EXPECT_NE(said->text().indexOf("Stop stops the machine at once"), -1);
    page.ui.Button_Start->click();
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.Job().IsBusy(); }, 20000));
    EXPECT_EQ(grbl.CountRealtime('!'), 1) << "Stop worked with the message open";
    EXPECT_TRUE(messages.shown.empty());
    g_MyGrbl.Disconnect();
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

// A big file is loaded and its preview drawn on workers: the page is locked and keeps answering
// meanwhile, then shows the drawing and its size.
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
    EXPECT_TRUE(page.IsWorking());
    EXPECT_FALSE(page.ui.Panel_Work->isEnabled());
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.IsWorking(); }, 60000));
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

// The click on a large drawing returns at once: an event posted after it runs while the conversion
// is still under way, the page is locked with the busy cursor, and a second into the work the bar
// shows it goes on. The G-code is the one a load on the window thread makes.
TEST(TForm_NCSender, LargeDrawingIsConvertedWhileTheWindowAnswers)
{
    PageRig rig;
    TForm_NCSender &page = *rig.page;
    page.Init();
    page.ShowPage();
    const std::string dxf = rig.temp.File("large.dxf");
    TempFolder::WriteBytes(dxf, BigDxf(1000));
    ASSERT_GE(static_cast<long long>(BigDxf(1000).size()), TForm_NCSender::kDxfWorkerBytes);
    ConversionGate gate(page.Loader());

    page.OpenNCFile(dxf);
    bool posted = false, convertingWhenPosted = false;
    QTimer::singleShot(0, [&] {
        posted = true;
        convertingWhenPosted = page.IsLoading();
    });
    EXPECT_TRUE(page.IsLoading());
    EXPECT_FALSE(page.ui.Panel_Work->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    ASSERT_TRUE(rig.WaitUntil([&] { return posted && gate.Started(); }, 10000));
    EXPECT_TRUE(convertingWhenPosted);
    ASSERT_TRUE(rig.WaitUntil([&] { return page.ui.ProgressBar_Done->maximum() == 0; }, 5000))
        << "no progress after a second";
    EXPECT_TRUE(page.IsLoading());

    gate.Release();
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.IsWorking(); }, 60000));
    EXPECT_TRUE(gate.released) << "the conversion waited for an event the window never ran";
    EXPECT_NE(gate.thread, std::this_thread::get_id());
    EXPECT_TRUE(page.ui.Panel_Work->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(page.ui.ProgressBar_Done->maximum(), 100);

    MC_NCLoader direct(rig.temp.File("direct.nc"));
    direct.DxfToGCode = gate.convert;
    ASSERT_EQ(direct.OpenNCFile(dxf), MC_NCLoader::Result::Loaded);
    EXPECT_EQ(page.Loader().Lines()->ToText(), direct.Lines()->ToText());
    EXPECT_EQ(page.Loader().Extents().maxX, direct.Extents().maxX);
    EXPECT_EQ(page.ui.Label2->text(),
              QString::asprintf("%0.2f mm X %0.2f mm", direct.Extents().maxX, direct.Extents().maxY));
}

// A file chosen while a drawing is converted wins: the conversion is told to stop without waiting for
// its end, its outcome (here a refusal) is dropped unseen and the file is shown.
TEST(TForm_NCSender, TheNewestLoadWins)
{
    PageRig rig;
    TForm_NCSender &page = *rig.page;
    page.Init();
    page.ShowPage();
    MessageCloser messages;
    ConversionGate gate(page.Loader());
    gate.fail = true;
    const std::string dxf = rig.temp.File("held.dxf");
    TempFolder::WriteBytes(dxf, BigDxf(1000));
    TempFolder::WriteBytes(rig.temp.File("small.nc"), "G1 X20 Y10\n");

    page.OpenNCFile(dxf);
    ASSERT_TRUE(rig.WaitUntil([&] { return gate.Started(); }, 10000));
    page.OpenNCFile(rig.temp.File("small.nc"));
    EXPECT_TRUE(page.IsLoading()) << "a small file waits behind the running load";
    // Never released: the held conversion ends only because it is told to stop.
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.IsWorking(); }, 30000));
    EXPECT_TRUE(gate.SawStop());
    EXPECT_FALSE(gate.released);
    EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.join("; ").toStdString();
    EXPECT_EQ(page.ui.Label2->text(), "20.00 mm X 10.00 mm");
    EXPECT_EQ(page.Loader().Extents().maxX, 20);
    EXPECT_TRUE(page.ui.Panel_Work->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Closing the page while its workers run: they finish, their results are dropped, and the window's
// cursor is given back.
TEST(TForm_NCSender, ClosingDuringTheWorkIsSafe)
{
    const struct {
        const char *work;
        std::function<void(PageRig &)> start;
    } cases[] = {
        {"drawing load",
         [](PageRig &rig) {
             TempFolder::WriteBytes(rig.temp.File("large.dxf"), BigDxf(1000));
             rig.page->OpenNCFile(rig.temp.File("large.dxf"));
         }},
        {"text",
         [](PageRig &rig) {
             rig.page->ui.ComboBox_FontName->clear();
             rig.page->ui.ComboBox_FontName->addItem("DejaVu Sans");
             rig.page->ui.Memo_Text->setPlainText("Closing while the text is made");
             rig.page->ui.Button_TextNC->click();
         }},
        {"picture",
         [](PageRig &rig) {
             rig.page->m_NCPicture = Picture(700, 400, qRgb(0, 0, 0));
             rig.page->BuildImageNC();
         }},
    };
    for (const auto &c : cases) {
        PageRig rig;
        rig.page->Init();
        c.start(rig);
        EXPECT_TRUE(rig.page->IsWorking()) << c.work;
        rig.page.reset();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.work;
        QCoreApplication::processEvents(); // the dropped results
    }
}

// The font check opens every family: it runs once, on a worker, and fills the list when done.
TEST(TForm_NCSender, FontsAreCheckedOnceOffTheWindowThread)
{
    PageRig rig;
    TForm_NCSender &page = *rig.page;
    std::mutex mutex;
    std::map<std::string, int> checks;
    bool onWindowThread = false;
    const std::thread::id window = std::this_thread::get_id();
    page.m_FontUsable = [&](const std::string &family) {
        std::lock_guard lock(mutex);
        ++checks[family];
        onWindowThread = onWindowThread || std::this_thread::get_id() == window;
        return true;
    };
    page.Init();
    page.InitText();
    ASSERT_TRUE(rig.WaitUntil([&] { return !page.IsCheckingFonts(); }, 60000));
    std::lock_guard lock(mutex);
    EXPECT_FALSE(onWindowThread);
    ASSERT_FALSE(checks.empty());
    for (const auto &[family, count] : checks)
        EXPECT_EQ(count, 1) << family;
    EXPECT_GT(page.ui.ComboBox_FontName->count(), 0);
    EXPECT_TRUE(page.ui.Panel_Work->isEnabled());
}
