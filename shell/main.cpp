#include "FormMain.h"
#include "Forms.h"
#include "SelfUpdate.h"
#include "Skin.h"
#include "XC_DesktopSize.h"
#include "XF_Path.h"
#include "XF_RunProcess.h"

#include <QApplication>
#include <clocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // G-code, settings and size texts always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    g_DesktopSize.Load();

    const Launcher launch = [](const std::string &program) {
        return XF_RunProcess(std::vector<std::string>{program}, true);
    };
    try {
        if (RunSelfUpdate(XF_GetAppPath(nullptr), launch))
            return 0;
        ApplySkin(app);
        CreateForms();
        Form_Main->show();
        app.exec();
    } catch (...) {
        // Nothing reaches the user from here; the window's own errors are handled where they happen.
    }
    return 0;
}
