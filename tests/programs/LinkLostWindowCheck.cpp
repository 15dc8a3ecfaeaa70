// Desktop check of a lost connection: Corvane's main window on a (virtual) X screen runs an NC job on
// the fake controller, and the controller's device goes away mid-job. Within a second the page must
// say in words that the connection was lost and at which line the job ended; the screenshot of the
// screen with that message stays beside the given path.
//   link_lost_window_check SCREENSHOT.png      (run under xvfb-run, with the xcb platform)
#include "FakeGrbl.h"
#include "WindowCheck.h"
#include "FormMain.h"
#include "Forms.h"
#include "MC_JobReport.h"
#include "MC_MyGrbl.h"
#include "NCSender.h"
#include "QtWait.h"
#include "TempFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace window_check;

// The first words of a translatable text, up to its first placeholder.
std::string Lead(const char *text)
{
    const std::string s = text;
    return s.substr(0, s.find('%'));
}

} // namespace

int main(int argc, char **argv)
{
    g_Name = "link lost check";
    if (argc < 2) {
        std::fprintf(stderr, "usage: link_lost_window_check SCREENSHOT.png\n");
        return 2;
    }
    const std::string shot = argv[1];
    TempFolder folder;
    UseAppFolder(folder);

    FakeGrbl grbl;
    ::setenv("CORVANE_SERIAL_PORTS", (grbl.SlavePath() + "=USB-SERIAL CH340 (ttyUSB0)").c_str(), 1);

    QApplication app(argc, argv);
    ShowMainWindow(app);
    Check(Until([] { return g_MyGrbl.IsConnected(); }, 30000), "the CH340 port is opened by itself");

    // Long moves: the job is still running when the device goes.
    std::string nc = "M3 S500\n";
    for (int i = 0; i < 30; ++i)
        nc += std::string("G1 X") + (i % 2 ? "0" : "40") + " Y" + std::to_string(i) + " F100\n";
    nc += "M5\n";
    TempFolder::WriteBytes(folder.File("long.nc"), nc);
    Form_Main->Label_TabEventClick(Form_Main->TabClickLabel(1));
    TForm_NCSender *page = Form_NCSender;
    page->OpenNCFile(folder.File("long.nc"));
    Check(Until([&] { return page->ui.Button_Start->isEnabled(); }, 20000), "the file is loaded and Start is free");
    page->ui.Button_Start->click();
    Check(Until([&] { return grbl.LineTexts().size() > 12; }, 20000), "the job streams");
    Pump(1500);
    const std::string runningShot = std::filesystem::path(shot).replace_filename("link-lost-running.png").string();
    Grab().save(QString::fromStdString(runningShot));
    std::printf("link lost check: screenshot of the running job in %s\n", runningShot.c_str());

    // The message box is modal: it is read, grabbed and closed from inside its own event loop.
    QElapsedTimer sinceLoss;
    qint64 shownAfterMs = -1;
    QString shownText;
    QImage shownScreen;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || shownAfterMs >= 0)
            return;
        shownAfterMs = sinceLoss.elapsed();
        shownText = box->text();
        Pump(200); // let it paint
        shownScreen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        box->accept();
    });
    watch.start();
    sinceLoss.start();
    grbl.Vanish();
    Check(Until([&] { return shownAfterMs >= 0; }, 10000), "a message comes after the device went away");
    watch.stop();
    std::printf("link lost check: the message came %lld ms after the loss:\n%s\n", static_cast<long long>(shownAfterMs),
                shownText.toStdString().c_str());
    Check(shownAfterMs >= 0 && shownAfterMs < 1000, "the message comes within a second");
    Check(shownText.contains(QString::fromStdString(Lead(MC_JobReport::kLinkLostText))), "it says the connection was lost");
    Check(shownText.contains(QString::fromStdString(Lead(MC_JobReport::kEndedAtText))) && shownText.contains(QRegularExpression("\\d+/\\d+")) &&
              shownText.contains(QString::fromStdString(grbl.SlavePath())),
          "it says at which line of the file the job ended, and which port went");
    shownScreen.save(QString::fromStdString(shot));
    std::printf("link lost check: screenshot in %s\n", shot.c_str());
    Check(Until([&] { return !g_MyGrbl.IsConnected() && !page->ui.Button_Pause->isEnabled(); }, 5000),
          "the page is idle and shows the connection closed");

    std::fflush(stdout);
    // Like the program's own close: no teardown of the windows and workers.
    ::_exit(g_Failures == 0 ? 0 : 1);
}
