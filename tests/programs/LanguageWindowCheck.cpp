// Desktop check of the texts in the user's locale: Corvane's main window on a (virtual) X screen
// under the locale given (es_ES, es_MX, zh_TW ...), with no language chosen in the menu. Device
// Settings' machine list, and the NC Sender's refusals of a file that leaves the XY plane, of one
// that leaves the work coordinates G54 and of a drawing wholly at negative coordinates, each with
// its whole text in the language. Screenshots of each are saved beside the one named.
//   language_window_check SCREENSHOT.png [LOCALE]   (run under xvfb-run, with the xcb platform;
//                                                   the locale is es_MX.UTF-8 unless given)
#include "FormDevice.h"
#include "MC_KernelWork.h"
#include "NCSender.h"
#include "WindowCheck.h"
#include "XC_Language.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

using namespace window_check;

std::string Beside(const std::string &shot, const std::string &name)
{
    std::filesystem::path p(shot);
    return p.replace_filename(p.stem().string() + "-" + name + ".png").string();
}

void Save(const QImage &image, const std::string &path)
{
    image.save(QString::fromStdString(path));
    std::printf("language check: screenshot in %s\n", path.c_str());
}

// Loads the file and grabs the message box it brings, then closes it; its text.
QString RefusalOf(const std::string &file, const std::string &shot)
{
    QString text;
    QTimer::singleShot(0, [&] {
        Until([] { return QApplication::activeModalWidget() != nullptr; }, 10000);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        Pump(400);
        text = box->text();
        const QLabel *label = box->findChild<QLabel *>("qt_msgbox_label");
        Check(label && label->isVisible() && label->height() >= label->heightForWidth(label->width()),
              "the refusal's whole text is shown");
        const QRect area = box->frameGeometry().adjusted(-4, -4, 4, 4);
        Save(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
             shot);
        box->accept();
    });
    Form_NCSender->OpenNCFile(file);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    g_Name = "language check";
    if (argc < 2) {
        std::fprintf(stderr, "usage: language_window_check SCREENSHOT.png [LOCALE]\n");
        return 2;
    }
    const std::string shot = argv[1], locale = argc > 2 ? argv[2] : "es_MX.UTF-8";
    ::setenv("LC_ALL", locale.c_str(), 1);
    ::setenv("LANG", locale.c_str(), 1);
    TempFolder folder;
    UseAppFolder(folder);
    ::setenv("CORVANE_SERIAL_PORTS", "", 1);

    QApplication app(argc, argv);
    ShowMainWindow(app);
    Check(Until([] { return Form_Main->windowHandle() && Form_Main->windowHandle()->isExposed(); }, 10000),
          "the main window is on the screen");
    const int language = g_Language.GetLanguageId();
    std::printf("language check: %s reads as language %d\n", locale.c_str(), language);

    Form_Main->Label_TabEventClick(Form_Main->TabClickLabel(3));
    Pump(1000);
    const QString list = Form_Device->ui.Browser_MachineList->toPlainText();
    std::printf("language check: the machine list says \"%s\"\n", list.left(60).toUtf8().constData());
    Check(language == XC_Language::English || !list.contains("Choose this machine"),
          "the machine list is in the interface language");
    Save(Grab(), Beside(shot, "machine-list"));

    Form_Main->Label_TabEventClick(Form_Main->TabClickLabel(1));
    Pump(500);
    const struct {
        const char *name, *text;
    } files[] = {
        {"plane", "G1 X5 Y5 F600\nG18 G1 X2 Y2\n"},
        {"coordinates", "G1 X5 Y5 F600\nG55\n"},
        {"negative", "G1 X-30 Y-10 F600\nG1 X-5 Y-25\n"},
    };
    for (const auto &f : files) {
        const std::string file = folder.File(std::string(f.name) + ".nc");
        TempFolder::WriteBytes(file, f.text);
        const QString text = RefusalOf(file, Beside(shot, std::string("refusal-") + f.name));
        std::printf("language check: %s: \"%s\"\n", f.name, text.toUtf8().constData());
        Check(!text.isEmpty(), "the file is refused with a message");
    }

    std::fflush(stdout);
    // Like the program's own close: no teardown of the windows and workers.
    ::_exit(g_Failures == 0 ? 0 : 1);
}
