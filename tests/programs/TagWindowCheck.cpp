// Desktop check of a Chinese tag: Corvane's main window on a (virtual) X screen against the fake
// controller. "Quick Tagging" burns "生产日期 SN-$y$m$d"; every character must reach the controller
// (the ones the stroke font lacks drawn by an installed face). The tag's G-code is then loaded on the
// "NC Sender" page, and a screenshot of its preview saved.
//   tag_window_check SCREENSHOT.png      (run under xvfb-run, with the xcb platform)
#include "FakeGrbl.h"
#include "WindowCheck.h"
#include "FormMain.h"
#include "FormTag.h"
#include "Forms.h"
#include "MC_MyGrbl.h"
#include "NCSender.h"
#include "QtWait.h"
#include "Skin.h"
#include "TempFolder.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace window_check;

void Save(const std::string &path)
{
    Grab().save(QString::fromStdString(path));
    std::printf("tag check: screenshot in %s\n", path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    g_Name = "tag check";
    if (argc < 2) {
        std::fprintf(stderr, "usage: tag_window_check SCREENSHOT.png\n");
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
    Form_Main->Label_TabEventClick(Form_Main->TabClickLabel(2));
    TForm_Tag *tag = Form_Tag;
    Check(Until([&] { return tag->ui.Button_BurnNow->isEnabled(); }, 10000), "Burn Now is free");
    tag->ui.Edit_FontHeight->setText("5");
    tag->ui.Edit_Speed->setText("3000");
    tag->ui.Edit_Text->setPlainText(QString::fromUtf8("生产日期 SN-$y$m$d"));
    grbl.ClearReceived();
    tag->ui.Button_BurnNow->click();
    Check(Until([&] { return tag->Job().IsRunning(); }, 10000), "the tag burn starts");
    Check(Until([&] { return !tag->Job().IsRunning(); }, 120000), "the tag burns to its end");
    Check(grbl.CountLine("G0 X0 Y0") == 1, "the machine returns to 0, 0");
    // The four ideographs stand before the Latin part, in the first 12 mm at this height.
    int strokes = 0, ideographs = 0;
    for (const std::string &line : grbl.LineTexts())
        if (line.starts_with("G0 X") && line != "G0 X0 Y0") {
            ++strokes;
            ideographs += std::stod(line.substr(4)) < 12;
        }
    std::printf("tag check: %d strokes sent, %d of them ideographs'\n", strokes, ideographs);
    Check(ideographs >= 4, "the Chinese characters' strokes reached the controller");
    Save(std::filesystem::path(shot).replace_filename("tag-page.png").string());

    // The tag's G-code in the NC Sender's preview.
    const std::string file = folder.File("tag.nc");
    TempFolder::WriteBytes(file, tag->GCode());
    Form_Main->Label_TabEventClick(Form_Main->TabClickLabel(1));
    Form_NCSender->OpenNCFile(file);
    Pump(1500);
    Save(shot);

    std::fflush(stdout);
    // Like the program's own close: no teardown of the windows and workers.
    ::_exit(g_Failures == 0 ? 0 : 1);
}
