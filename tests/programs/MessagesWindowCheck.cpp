// Desktop check of messages in Spanish: Corvane's main window on a (virtual) X screen under es_ES.
// "Update Now" against a server that answers 404 leaves its outcome on the update panel, whole, with
// the status number; then the firmware dialog shows its list, which says that no built-in image comes
// with the program. Screenshots of both are saved.
//   messages_window_check UPDATE-SCREENSHOT.png   (run under xvfb-run, with the xcb platform; the
//                                                  firmware dialog's goes beside it as firmware-dialog.png)
#include "FormFirmware.h"
#include "HttpTestServer.h"
#include "MC_KernelWork.h"
#include "WindowCheck.h"
#include "XC_Language.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegion>

#include <unistd.h>

namespace {

using namespace window_check;

void Save(const QImage &image, const std::string &path)
{
    image.save(QString::fromStdString(path));
    std::printf("messages check: screenshot in %s\n", path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    g_Name = "messages check";
    if (argc < 2) {
        std::fprintf(stderr, "usage: messages_window_check UPDATE-SCREENSHOT.png\n");
        return 2;
    }
    const std::string shot = argv[1];
    TempFolder folder;
    UseAppFolder(folder);
    ::setenv("CORVANE_SERIAL_PORTS", "", 1);

    HttpTestServer server;
    HttpTestReply notFound;
    notFound.status = 404;
    notFound.body = "<html>not found</html>";
    server.Set("/update/corvane/update.xml", notFound);
    ::setenv("CORVANE_UPDATE_URL", server.Url("").c_str(), 1);

    QApplication app(argc, argv);
    // Spanish, as the menu's choice would leave it for the next start.
    g_KernelWork.Load();
    g_KernelWork.SetValue("LanguageId", std::to_string(XC_Language::Spanish));
    g_KernelWork.Save();
    ShowMainWindow(app);
    Check(Until([] { return Form_Main->windowHandle() && Form_Main->windowHandle()->isExposed(); }, 10000),
          "the main window is on the screen");

    Form_Main->Menu_UpdateNow->trigger();
    Check(Until([] { return Form_Main->UpdateEnded(); }, 30000), "the update check ends");
    QLabel *label = Form_Main->ui.Label_Update;
    const QString expected = QString::fromUtf8("El servidor de actualizaciones respondió con el estado HTTP 404.");
    std::printf("messages check: the panel says \"%s\"\n", label->text().toUtf8().constData());
    Check(label->text() == expected, "the 404 outcome is on the panel in Spanish");
    const QRect room = label->contentsRect();
    const QRect needed =
        label->fontMetrics().boundingRect(room, int(label->alignment()) | Qt::TextWordWrap, label->text());
    Check(label->isVisible() && room.contains(needed) && (QRegion(needed) - label->visibleRegion()).isEmpty(),
          "the whole text is visible, status number included");
    Pump(500);
    Save(Grab(), shot);

    // The firmware dialog with its list open.
    TForm_Firmware *firmware = Form_Firmware;
    firmware->ExtractFirmware();
    firmware->show();
    Check(Until([&] { return firmware->windowHandle() && firmware->windowHandle()->isExposed(); }, 10000),
          "the firmware dialog is on the screen");
    QComboBox *list = firmware->ui.ComboBox_Hex;
    bool allMarked = list->count() == 3;
    for (int i = 0; i < list->count(); ++i)
        allMarked = allMarked && list->itemText(i).endsWith(QString::fromUtf8("(no incluido)"));
    Check(allMarked, "each built-in entry says that its image is not included");
    Check(!firmware->ui.Button_Grbl->isEnabled() && firmware->ui.Button_Other->isEnabled(),
          "only the user's own .hex can be flashed");
    list->showPopup();
    Pump(800);
    const QRect area = firmware->frameGeometry().adjusted(-10, -10, 10, 120);
    Save(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(),
         std::filesystem::path(shot).replace_filename("firmware-dialog.png").string());

    std::fflush(stdout);
    // Like the program's own close: no teardown of the windows and workers.
    ::_exit(g_Failures == 0 ? 0 : 1);
}
