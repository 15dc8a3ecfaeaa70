#include "FormLoadPictureII.h"

TForm_LoadPictureII *Form_LoadPictureII = nullptr;

TForm_LoadPictureII::TForm_LoadPictureII(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_LoadPictureII::Init() {}

void TForm_LoadPictureII::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}
