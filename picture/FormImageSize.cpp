#include "FormImageSize.h"

TForm_ImageSize *Form_ImageSize = nullptr;

TForm_ImageSize::TForm_ImageSize(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
}

void TForm_ImageSize::Init() {}
