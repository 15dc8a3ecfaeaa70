/*
 * Gives the application its font and its style sheet, the sheet coming from resources built into
 * the program; InitSkinResources registers those resources once, and ApplySkin calls it before
 * reading the sheet.
 */
#include "Skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>

#include <mutex>

static void RegisterSkin()
{
    Q_INIT_RESOURCE(skin);
}

void InitSkinResources()
{
    // The resources of a static library are registered by hand, once.
    static std::once_flag once;
    std::call_once(once, RegisterSkin);
}

bool ApplySkin(QApplication &app)
{
    InitSkinResources();
    QFont::insertSubstitutions("Tahoma", {"DejaVu Sans Condensed", "DejaVu Sans"});
    QFont font("Tahoma");
    font.setPointSize(8);
    app.setFont(font);
    QFile sheet(":/skin/Corvane.qss");
    if (!sheet.open(QIODevice::ReadOnly))
        return false;
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}
