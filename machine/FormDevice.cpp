#include "FormDevice.h"

TForm_Device *Form_Device = nullptr;

TForm_Device::TForm_Device(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_Device::Init() {}

void TForm_Device::ShowPage()
{
    ShowPanel(ui.Panel_Work);
}
