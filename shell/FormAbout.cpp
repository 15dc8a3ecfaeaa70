#include "FormAbout.h"

#include "Skin.h"
#include "XC_Language.h"

TForm_About *Form_About = nullptr;

TForm_About::TForm_About(QWidget *parent) : QDialog(parent)
{
    InitSkinResources(); // the logo
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(447, 242);
    ui.suiButton1->setStyleSheet("color: black;");
    // The logo shares its name with a frame corner of the main window, which the skin gives a border.
    ui.Image1->setStyleSheet("border: none;");
    connect(ui.suiButton1, &QPushButton::clicked, this, &TForm_About::suiButton1Click);
}

void TForm_About::Init()
{
    g_Language.TranslateForm(this);
    // A language that translates "Email:" brings its own contact and credit lines.
    if (ui.Label1->text() == "Email:") {
        ui.Label1->setText(QString("Email: ") + ContactAddress);
        ui.Label2->setText("Power By: Halvex TEAM");
    }
}

void TForm_About::suiButton1Click()
{
    accept();
}
