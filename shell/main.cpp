#include "FormMain.h"
#include "Forms.h"
#include "Skin.h"

#include <QApplication>
#include <clocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // G-code, settings and size texts always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    ApplySkin(app);
    CreateForms();
    Form_Main->show();
    return app.exec();
}
