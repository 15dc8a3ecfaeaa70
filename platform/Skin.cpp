#include "Skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>

static void InitSkinResources()
{
    // The resources of a static library are registered by hand.
    Q_INIT_RESOURCE(skin);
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
