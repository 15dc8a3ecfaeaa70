#include "NCSender.h"

TForm_NCSender *Form_NCSender = nullptr;

TForm_NCSender::TForm_NCSender(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_NCSender::Init() {}

void TForm_NCSender::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}
