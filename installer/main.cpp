#include "HollinMain.h"
#include "HollinRun.h"
#include "Packer.h"
#include "Skin.h"
#include "XC_DebugTrace.h"
#include "XC_Language.h"
#include "XF_OnlyOneInstance.h"
#include "XF_Path.h"

#include <QApplication>
#include <QMessageBox>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char *argv[])
{
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (IsPackerMode(arguments))
        return PackRunFolder(PackerRoot(arguments)) ? 0 : 1;

    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The copy a self-update left behind. Its presence also says this start follows an update: the
    // old process may still be ending, so the lock is waited for a little.
    const std::string old = XF_GetAppPath(nullptr) + ".old";
    const bool restarted = ::access(old.c_str(), F_OK) == 0;
    ::unlink(old.c_str());
    if (!XF_OnlyOneInstance("setuplaser", restarted ? 5000 : 0)) {
        g_DebugTrace.Print("%s", "XF_OnlyOneInstance");
        return 0;
    }

    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return hollin::RunReportingFailure(
        [&] {
            ApplySkin(app);
            hollin::TForm_Main form;
            form.Restarted = restarted;
            form.show();
            return app.exec();
        },
        [](const std::string &message) {
            QMessageBox::critical(nullptr, QString::fromStdString(g_Language.Translate("Dravik")),
                                  QString::fromStdString(message));
        });
}
