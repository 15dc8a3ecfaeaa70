#include "FormLoadPicture.h"

TForm_LoadPicture *Form_LoadPicture = nullptr;

TForm_LoadPicture::TForm_LoadPicture(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_LoadPicture::Init() {}

void TForm_LoadPicture::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}
