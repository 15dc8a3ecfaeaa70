#pragma once
#include "FormPage.h"

#include "ui_FormLoadPicture.h"

// Picture wizard page 1 (size), a sub-page of "NC Sender".
class TForm_LoadPicture : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_LoadPicture(QWidget *parent = nullptr);

    void Init();
    void ShowPage();

    Ui::TForm_LoadPicture ui;
};

extern TForm_LoadPicture *Form_LoadPicture;
