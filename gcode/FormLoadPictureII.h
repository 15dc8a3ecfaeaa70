#pragma once
#include "FormPage.h"

#include "ui_FormLoadPictureII.h"

// Picture wizard page 2 (detail), a sub-page of "NC Sender".
class TForm_LoadPictureII : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_LoadPictureII(QWidget *parent = nullptr);

    void Init();
    void ShowPage();

    Ui::TForm_LoadPictureII ui;
};

extern TForm_LoadPictureII *Form_LoadPictureII;
