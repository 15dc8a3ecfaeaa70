#include "FormChoseGray.h"

TForm_ChoseGray *Form_ChoseGray = nullptr;

TForm_ChoseGray::TForm_ChoseGray(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_ChoseGray::Init() {}

void TForm_ChoseGray::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}
