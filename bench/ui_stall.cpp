// The longest stall of the user-interface thread during each heavy action of the program: start-up
// (the window built and shown, the NC file list and the font list filled, with 40 documents of 2 MB
// and 10 plain ".nc" files of 5 MB to convert in the nc folder), the first showing of NC Sender, a
// DXF drawing of 100,000 mixed entities (lines, arcs, circles, polylines) loaded on the NC Sender
// page, a small drawing chosen while that big one converts (the time until the small one is shown),
// 40,000 lines that share one point, a G-code file of 1,000,000 lines loaded and exported, a long
// text and a large picture made into G-code, and for a 4000 x 3000 photograph: the picture route's
// file and wizard (its pages and its Detail slider), and Print Picture's Load Picture on a work area
// the photo fills, its Gray Style dialog, each grey style chosen there and the Detail slider. A 1 ms
// timer ticks on the event loop; the widest gap between two ticks is printed for each action (the
// click itself included), with the time until its outcome was shown. The goal is under 100 ms. The
// inputs are generated in a private folder. Exits with 1 when an outcome never came.
//   bench_ui_stall

#include "BenchStall.h"
#include "FormChoseGray.h"
#include "Forms.h"
#include "FormLoadPicture.h"
#include "FormLoadPictureII.h"
#include "FormMain.h"
#include "FormWork.h"
#include "MC_KernelWork.h"
#include "MessageBox.h"
#include "NCFiles.h"
#include "NCSender.h"
#include "TempFolder.h"
#include "XC_Xml.h"
#include "XF_Path.h"

#include <QApplication>
#include <QSlider>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using Figures = StallFigures;

int g_Unfinished = 0; // actions whose outcome never came

Figures Measure(const std::function<void()> &action, const std::function<bool()> &finished)
{
    const Figures f = MeasureStall(action, finished, 300000);
    if (!finished()) {
        ++g_Unfinished;
        std::printf("  (the outcome of the next action never came)\n");
    }
    return f;
}

void Print(const char *name, const Figures &f)
{
    std::printf("%-40s longest stall %8.1f ms   outcome shown after %9.1f ms\n", name, f.longestStallMs, f.doneMs);
    std::fflush(stdout);
}

// A slider moved five times across its range: the worst stall and the slowest outcome.
Figures WorstOfSliderMoves(QSlider *slider, const std::function<bool()> &finished)
{
    Figures worst;
    for (int value : {30, 70, 10, 90, 50}) {
        const Figures f = Measure([slider, value] { slider->setValue(value); }, finished);
        worst.longestStallMs = std::max(worst.longestStallMs, f.longestStallMs);
        worst.doneMs = std::max(worst.doneMs, f.doneMs);
    }
    return worst;
}

// 100,000 entities on a 1000 x 1000 mm sheet: four tenths each lines and polylines of six vertices,
// a tenth each arcs and circles.
std::string MixedDxf()
{
    std::mt19937 rng(27);
    std::uniform_real_distribution<double> at(20, 980), step(-5, 5), radius(0.5, 4), angle(0, 360);
    std::string text = "0\nSECTION\n2\nENTITIES\n";
    text.reserve(100000 * 110);
    char buffer[400];
    for (int i = 0; i < 100000; ++i) {
        const double x = at(rng), y = at(rng);
        switch (i % 10) {
        case 0: case 1: case 2: case 3:
            std::snprintf(buffer, sizeof buffer, "0\nLINE\n8\n0\n10\n%.4f\n20\n%.4f\n11\n%.4f\n21\n%.4f\n", x, y,
                          x + step(rng), y + step(rng));
            text += buffer;
            break;
        case 8:
            std::snprintf(buffer, sizeof buffer, "0\nARC\n8\n0\n10\n%.4f\n20\n%.4f\n40\n%.4f\n50\n%.2f\n51\n%.2f\n", x,
                          y, radius(rng), angle(rng), angle(rng));
            text += buffer;
            break;
        case 9:
            std::snprintf(buffer, sizeof buffer, "0\nCIRCLE\n8\n0\n10\n%.4f\n20\n%.4f\n40\n%.4f\n", x, y, radius(rng));
            text += buffer;
            break;
        default: {
            text += "0\nLWPOLYLINE\n8\n0\n90\n6\n70\n" + std::to_string(i % 8 == 3 ? 1 : 0) + "\n";
            double px = x, py = y;
            for (int v = 0; v < 6; ++v) {
                std::snprintf(buffer, sizeof buffer, "10\n%.4f\n20\n%.4f\n", px, py);
                text += buffer;
                px += step(rng);
                py += step(rng);
            }
            break;
        }
        }
    }
    text += "0\nENDSEC\n0\nEOF\n";
    return text;
}

// 40,000 lines from one point to a ring of 0.05 mm around it: every line shares that point.
std::string SharedPointDxf()
{
    std::string text = "0\nSECTION\n2\nENTITIES\n";
    char buffer[200];
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * i / n;
        std::snprintf(buffer, sizeof buffer, "0\nLINE\n8\n0\n10\n50\n20\n50\n11\n%.6f\n21\n%.6f\n",
                      50 + 0.05 * std::cos(a), 50 + 0.05 * std::sin(a));
        text += buffer;
    }
    text += "0\nENDSEC\n0\nEOF\n";
    return text;
}

// 1,000,000 lines of laser moves on a 300 x 200 mm area.
std::string MillionLines()
{
    std::string text = "G90\nG21\nM3 S1000\nF3000\n";
    text.reserve(1000000 * 22);
    char buffer[64];
    for (int i = 4; i < 1000000; ++i) {
        std::snprintf(buffer, sizeof buffer, "G1 X%.3f Y%.3f\n", 1 + (i % 2999) * 0.1, 1 + (i % 1999) * 0.1);
        text += buffer;
    }
    return text;
}

// A photograph-like picture: smooth shading with fine detail, dark and light.
Picture Photo(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double v = 128 + 60 * std::sin(x * 0.013) * std::cos(y * 0.021) + 60 * std::sin((x + y) * 0.2);
            const int g = std::clamp(int(v), 0, 255);
            row[x] = qRgb(g, g, g);
        }
    }
    return Picture::FromImage(image);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TempFolder folder;
    ::setenv("CORVANE_APP_DIR", folder.Path().c_str(), 1);
    ::setenv("CORVANE_TEMP_DIR", folder.Path().c_str(), 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    g_KernelWork.Load();
    SetMessageAnswerer([](QMessageBox::Icon, const QString &, const QString &text) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return QMessageBox::Ok;
    });

    std::printf("generating the inputs ...\n");
    std::fflush(stdout);
    const std::string nc = XF_GetAppPath("nc");
    std::filesystem::create_directories(nc);
    {
        const std::string gcode = MillionLines().substr(0, 2 * 1024 * 1024);
        for (int i = 0; i < 40; ++i) {
            XC_Xml doc;
            doc.SetValue("Name", "Document " + std::to_string(i));
            doc.SetValue("GCode", gcode);
            NC_WriteLnc(nc + "/doc" + std::to_string(i) + ".lnc", doc);
        }
        const std::string plain = MillionLines().substr(0, 5 * 1024 * 1024);
        for (int i = 0; i < 10; ++i)
            TempFolder::WriteBytes(nc + "/plain" + std::to_string(i) + ".nc", plain);
    }
    const std::string dxf = folder.File("mixed.dxf"), million = folder.File("million.nc");
    TempFolder::WriteBytes(dxf, MixedDxf());
    TempFolder::WriteBytes(million, MillionLines());

    std::printf("user-interface thread stall (goal < 100 ms)\n");
    Print("start-up (10 .nc files converted)", Measure(
                          [] {
                              CreateForms();
                              Form_Main->show();
                          },
                          [] {
                              return Form_NCSender && !Form_NCSender->Timer_ListFile.isActive() &&
                                     !Form_NCSender->IsListingFiles() && !Form_NCSender->IsCheckingFonts() &&
                                     !Form_NCSender->IsWorking();
                          }));
    TForm_NCSender *page = Form_NCSender;
    std::printf("  %d documents listed, %d fonts\n", page->ui.ListView_Files->count(),
                page->ui.ComboBox_FontName->count());
    auto idle = [page] { return !page->IsWorking(); };
    Print("first showing of NC Sender", Measure([page] { page->ShowPage(); }, idle));

    Print("DXF load (100,000 entities)", Measure([&] { page->OpenNCFile(dxf); }, idle));
    std::printf("  %zu G-code lines\n", page->Loader().Lines()->size());

    // The big drawing again, and a small one chosen 300 ms into its conversion: the small one wins.
    {
        std::string small = "0\nSECTION\n2\nENTITIES\n";
        for (int i = 0; i < 400; ++i)
            small += "0\nLINE\n8\n0\n10\n" + std::to_string(10 + i % 20) + "\n20\n" + std::to_string(10 + i / 20) +
                     "\n11\n" + std::to_string(11 + i % 20) + "\n21\n" + std::to_string(11 + i / 20) + "\n";
        small += "0\nENDSEC\n0\nEOF\n";
        const std::string smallDxf = folder.File("small.dxf");
        TempFolder::WriteBytes(smallDxf, small);
        page->OpenNCFile(dxf);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        Print("newer DXF over a big one", Measure([&] { page->OpenNCFile(smallDxf); }, idle));
        std::printf("  %zu G-code lines (the small drawing's)\n", page->Loader().Lines()->size());
    }
    {
        const std::string star = folder.File("star.dxf");
        TempFolder::WriteBytes(star, SharedPointDxf());
        Print("DXF load (40,000 lines, a shared point)", Measure([&] { page->OpenNCFile(star); }, idle));
        std::printf("  %zu G-code lines\n", page->Loader().Lines()->size());
    }
    Print("G-code load (1,000,000 lines)", Measure([&] { page->OpenNCFile(million); }, idle));
    std::printf("  %zu G-code lines\n", page->Loader().Lines()->size());
    {
        const std::string out = folder.File("export.nc");
        bool told = false, written = false;
        Print("export (1,000,000 lines)", Measure(
                                              [&] {
                                                  page->ExportNCFile(out, [&](bool ok) {
                                                      told = true;
                                                      written = ok;
                                                  });
                                              },
                                              [&] { return told && idle(); }));
        std::error_code error;
        std::printf("  %s, %llu bytes\n", written ? "written" : "NOT WRITTEN",
                    (unsigned long long)std::filesystem::file_size(out, error));
    }

    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "The quick brown fox jumps over the lazy dog 0123456789\n";
    page->ui.Memo_Text->setPlainText(QString::fromStdString(text));
    page->ui.Edit_CharHeight->setText("5");
    page->ui.CheckBox_OutlineChar->setChecked(false);
    page->ui.Radio_ModeLine->setChecked(true);
    Print("text generation (40 lines, raster)", Measure([&] { page->ui.Button_TextNC->click(); }, idle));
    std::printf("  %zu G-code lines\n", page->Loader().Lines()->size());

    const std::string jpeg = folder.File("photo.jpg");
    Photo(4000, 3000).Image().save(QString::fromStdString(jpeg), "JPG", 90);
    page->m_PicturePath = jpeg;
    auto wizardIdle = [idle] { return idle() && !(Form_LoadPicture && Form_LoadPicture->IsScaling()); };
    Print("picture file (4000 x 3000 JPEG)", Measure([&] { page->LoadPicture(); }, wizardIdle));

    page->m_NCPicture = Photo(4000, 3000);
    Print("wizard page (4000 x 3000 picture)", Measure([] { Form_LoadPicture->ShowPage(); }, wizardIdle));
    Print("wizard Next (4000 x 3000 picture)", Measure([] { Form_LoadPicture->suiButton1Click(); }, wizardIdle));
    Print("wizard Detail slider (worst of 5 moves)", WorstOfSliderMoves(Form_LoadPictureII->ui.TrackBar_Detail, wizardIdle));

    page->m_NCPicture = Photo(1600, 1200);
    page->m_CurWidth = page->m_CurHeight = page->m_RequestedWidth = 0;
    page->m_Detail = 0;
    page->ui.ComboBox_PixelSize->setEditText("0.1");
    Print("picture generation (1600 x 1200)", Measure([&] { page->BuildImageNC(); }, idle));
    std::printf("  %zu G-code lines\n", page->Loader().Lines()->size());

    // Print Picture on a work area of 400 x 300 mm at 0.1 mm: the whole photo is the working picture.
    TForm_Work *work = Form_Work;
    work->ShowPage();
    work->pictures.pixelSize = 0.1;
    work->ui.Edit_WorkX->setText("400");
    work->ui.Edit_WorkY->setText("300");
    work->Timer2Timer();
    auto prepared = [work] { return !work->IsPreparing(); };
    {
        bool chooser = false;
        Print("Print Picture load (4000 x 3000 JPEG)", Measure(
                                                            [&] {
                                                                work->LoadPictureFile(jpeg, [&] {
                                                                    Form_ChoseGray->ShowPage();
                                                                    chooser = true;
                                                                });
                                                            },
                                                            [&] { return chooser && prepared(); }));
        std::printf("  working picture %d x %d\n", work->pictures.working.Width(), work->pictures.working.Height());
    }
    Print("Gray Style dialog (4000 x 3000)", Measure([work] { work->ui.Button_GrayStyle->click(); }, prepared));
    {
        TForm_ChoseGray *chooser = Form_ChoseGray;
        const struct {
            const char *name;
            void (TForm_ChoseGray::*click)();
        } styles[] = {{"grey style: Image1", &TForm_ChoseGray::Image1Click},
                      {"grey style: Image2", &TForm_ChoseGray::Image2Click},
                      {"grey style: Image3", &TForm_ChoseGray::Image3Click},
                      {"grey style: Image4", &TForm_ChoseGray::Image4Click},
                      {"grey style: Image5", &TForm_ChoseGray::Image5Click},
                      {"grey style: Origin Image Style", &TForm_ChoseGray::Button_OrginStyleClick},
                      {"grey style: Image6", &TForm_ChoseGray::Image6Click}};
        for (const auto &style : styles) {
            Measure([chooser] { chooser->ShowPage(); }, prepared);
            Print(style.name, Measure([chooser, click = style.click] { (chooser->*click)(); }, prepared));
        }
    }
    Print("Print Picture Detail slider (worst of 5)", WorstOfSliderMoves(work->ui.TrackBar_Detail, prepared));

    std::fflush(stdout);
    SetMessageAnswerer({});
    // Like the program's own close: no teardown of the windows and workers.
    std::error_code error;
    std::filesystem::remove_all(folder.Path(), error);
    ::_exit(g_Unfinished == 0 ? 0 : 1);
}
