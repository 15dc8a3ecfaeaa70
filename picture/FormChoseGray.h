#pragma once
#include "FormPage.h"

#include "ui_FormChoseGray.h"

// The grey-style chooser, a sub-page of "Print Picture".
class TForm_ChoseGray : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_ChoseGray(QWidget *parent = nullptr);

    void Init();
    void ShowPage();

    Ui::TForm_ChoseGray ui;
};

extern TForm_ChoseGray *Form_ChoseGray;
