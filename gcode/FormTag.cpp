#include "FormTag.h"

TForm_Tag *Form_Tag = nullptr;

TForm_Tag::TForm_Tag(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_Tag::Init() {}

void TForm_Tag::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}
