#include "FormGrblSettings.h"

TForm_GrblSettings *Form_GrblSettings = nullptr;

TForm_GrblSettings::TForm_GrblSettings(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_GrblSettings::Init() {}

void TForm_GrblSettings::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}
