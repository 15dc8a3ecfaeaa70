#pragma once
#include "FormPage.h"

#include "ui_FormWork.h"

// The "Print Picture" page.
class TForm_Work : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_Work(QWidget *parent = nullptr);

    void Init();
    void ShowPage();
    void ScanPorts();
    void PastePicture();

    Ui::TForm_Work ui;
};

extern TForm_Work *Form_Work;
