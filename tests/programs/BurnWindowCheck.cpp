// Desktop check of a burn: Corvane's main window on a (virtual) X screen against the fake controller.
// The page opens the fake's port by itself, burns the demo picture at a coarse pixel size to the end
// (the preview's burn cross moving, Pause holding the stream and the clock, Continue), then starts again
// and stops; the page must be idle after each. Saves a screenshot of the window mid-burn.
//   burn_window_check SCREENSHOT.png      (run under xvfb-run, with the xcb platform)
#include "FakeGrbl.h"
#include "WindowCheck.h"
#include "FormMain.h"
#include "FormWork.h"
#include "Forms.h"
#include "MC_MyGrbl.h"
#include "NCSender.h"
#include "QtWait.h"
#include "Skin.h"
#include "TempFolder.h"
#include "XC_Res.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace window_check;

// The row of the burn cross's horizontal green line in a grab of the window, or -1.
int CrossRow(const QImage &img)
{
    const QRgb green = qRgb(50, 255, 50);
    for (int y = 0; y < img.height(); ++y) {
        int run = 0;
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) | 0xff000000u) == green && ++run > 100)
                return y;
    }
    return -1;
}

bool Idle()
{
    TForm_Work *w = Form_Work;
    return !w->JobRunning() && !w->ui.Button_Stop->isEnabled() && !w->ui.Button_Pause->isEnabled() &&
           w->ui.Button_Start->isEnabled() && !w->Timer_Draw->isActive() && !w->Timer_Time->isActive();
}

} // namespace

int main(int argc, char **argv)
{
    g_Name = "burn check";
    if (argc < 2) {
        std::fprintf(stderr, "usage: burn_window_check SCREENSHOT.png\n");
        return 2;
    }
    const std::string shot = argv[1];
    TempFolder folder;
    UseAppFolder(folder);

    FakeGrblOptions options;
    options.speed = 100;  // every dot dwells 50 ms on a real controller; the check needs only a few rows
    options.onOverflow = [](const std::string &what) { std::printf("burn check: FAIL controller %s\n", what.c_str()); };
    FakeGrbl grbl(options);
    grbl.SetReplyDelay(2);
    ::setenv("CORVANE_SERIAL_PORTS", (grbl.SlavePath() + "=USB-SERIAL CH340 (ttyUSB0)").c_str(), 1);

    QApplication app(argc, argv);
    ShowMainWindow(app);
    TForm_Work *page = Form_Work;

    Check(Until([&] { return page->IsConnected() && !page->IsConnecting(); }, 30000),
          "the page opened the CH340 port by itself");
    Check(grbl.WaitForLine("$$", 1000), "the connection read the controller's settings");
    // A coarse raster: 40 x 30 mm at 0.16 mm, and the demo picture fitted into it.
    page->ui.TrackBar_PixelSize->setValue(5);
    page->ui.Edit_WorkX->setText("40");
    page->ui.Edit_WorkY->setText("30");
    page->Timer2Timer();
    XC_Res demo;
    Check(demo.Load("DEMOPIC", "MYDATA") && page->LoadPictureData(demo.GetData(), demo.GetSize(), 3),
          "the demo picture loads");
    Pump(300);

    grbl.ClearReceived();
    page->ui.Button_Start->click();
    Check(page->JobRunning() && !page->ui.Button_Start->isEnabled() && !page->ui.Button_XA->isEnabled(),
          "Start runs the burn and holds the machine controls");
    Check(grbl.WaitForLine("M3G4P0.005", 20000), "dots arrive");
    Pump(1200);
    const QImage first = Grab();
    first.save(QString::fromStdString(shot));
    Pump(1500);
    const QImage second = Grab();
    const int row1 = CrossRow(first), row2 = CrossRow(second);
    std::printf("burn check: cross rows %d then %d\n", row1, row2);
    Check(row1 > 0 && row2 > 0 && row2 < row1, "the preview's burn cross moves up the picture");

    page->ui.Button_Pause->click();
    Check(!page->ui.Button_Pause->isEnabled() || page->ui.Button_Pause->text() == "Continue",
          "Pause is not taken twice while the machine comes to rest");
    // "Continue" only once the controller reports the machine at rest.
    Check(Until([&] { return page->ui.Button_Pause->text() == "Continue"; }, 5000) &&
              page->ui.Button_Pause->isEnabled() && !page->Timer_Time->isActive() && grbl.State() == "Idle",
          "Pause");
    const size_t held = grbl.LineTexts().size();
    const QString clock = page->ui.Label_Time->text();
    Pump(1500);
    Check(grbl.LineTexts().size() == held, "nothing is sent while paused");
    Check(page->ui.Label_Time->text() == clock, "the clock stands while paused");
    page->ui.Button_Pause->click();
    Check(Until([&] { return grbl.LineTexts().size() > held; }, 5000), "Continue goes on");

    Check(Until(Idle, 300000), "the burn runs to its end and the page is idle");
    const auto lines = grbl.LineTexts();
    Check(!lines.empty() && lines.back() == "G0 x0 y0", "the machine returns to 0, 0");
    Check(page->ui.Button_XA->isEnabled(), "the machine controls are free again");

    grbl.ClearReceived();
    page->ui.Button_Start->click();
    Check(grbl.WaitForLine("M3G4P0.005", 20000), "a second burn starts");
    page->ui.Button_Stop->click();
    Check(Until(Idle, 20000), "Stop ends it and the page is idle");
    Check(grbl.CountRealtime('!') == 1 && grbl.CountRealtime('\x18') == 1 && !grbl.Locked(),
          "Stop held the machine, then reset it once the hold was complete");
    const std::string stoppedShot = std::filesystem::path(shot).replace_filename("burn-stopped.png").string();
    Grab().save(QString::fromStdString(stoppedShot));
    std::printf("burn check: screenshot of the stopped burn in %s\n", stoppedShot.c_str());

    // An NC job on the NC Sender page: Print Picture sends nothing while it runs.
    std::string nc;
    for (int i = 1; i <= 400; ++i)
        nc += "G1 X" + std::to_string(i % 40 + 1) + " Y" + std::to_string(i % 30 + 1) + "\n";
    TempFolder::WriteBytes(folder.File("job.nc"), nc);
    Form_NCSender->OpenNCFile(folder.File("job.nc"));
    grbl.SetReplyDelay(40); // a slow controller: the job runs for seconds
    grbl.ClearReceived();
    Form_NCSender->ui.Button_Start->click();
    Check(grbl.WaitForLine("G1 X2 Y2", 20000), "the NC job streams");
    Form_Main->Label_TabEventClick(Form_Main->TabClickLabel(0));
    Pump(800);
    bool locked = !page->ui.Button_Start->isEnabled() && !page->ui.Button_Test->isEnabled();
    for (QWidget *w : {static_cast<QWidget *>(page->ui.Button_XA), static_cast<QWidget *>(page->ui.Button_YD),
                       static_cast<QWidget *>(page->ui.Button_ZA), static_cast<QWidget *>(page->ui.CheckBox_TestLarser),
                       static_cast<QWidget *>(page->ui.CheckBox_TestLarserWeek)})
        locked = locked && !w->isEnabled();
    Check(locked, "during the NC job Print Picture's machine controls are disabled");
    const std::string ncShot = std::filesystem::path(shot).replace_filename("nc-job-print-picture.png").string();
    Grab().save(QString::fromStdString(ncShot));
    page->Button_OpenClick(); // "Close" under the NC job: the safe stop and its laser-off first
    Check(Until([&] { return !g_MyGrbl.IsConnected(); }, 20000) && grbl.CountLine("S0") == 1,
          "Close ends the NC job with its laser-off");
    std::printf("burn check: screenshot of Print Picture during the NC job in %s\n", ncShot.c_str());

    std::printf("burn check: screenshot in %s\n", shot.c_str());
    std::fflush(stdout);
    // Like the program's own close: no teardown of the windows and workers.
    ::_exit(g_Failures == 0 ? 0 : 1);
}
