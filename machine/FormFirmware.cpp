#include "FormFirmware.h"

TForm_Firmware *Form_Firmware = nullptr;

TForm_Firmware::TForm_Firmware(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
}

void TForm_Firmware::Init() {}

void TForm_Firmware::Open()
{
    exec();
}
