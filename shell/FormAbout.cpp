#include "FormAbout.h"

TForm_About *Form_About = nullptr;

TForm_About::TForm_About(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
}

void TForm_About::Init() {}
