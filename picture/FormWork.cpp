#include "FormWork.h"

#include "FormHost.h"

TForm_Work *Form_Work = nullptr;

TForm_Work::TForm_Work(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
}

void TForm_Work::Init() {}

void TForm_Work::ShowPage()
{
    if (FormHost *host = FormHost::Get())
        host->SetStatusText();
    ShowPanel(ui.Panel_Work);
}

void TForm_Work::ScanPorts() {}

void TForm_Work::PastePicture() {}
