#pragma once
#include "FormPage.h"
#include "Picture.h"

#include "ui_FormLoadPictureII.h"

// Picture wizard page 2 (detail), a sub-page of "NC Sender": a black-and-white preview under the
// "Detail" slider; "Next" builds the G-code on the NC page and goes back to it.
class TForm_LoadPictureII : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_LoadPictureII(QWidget *parent = nullptr);

    void Init();
    void ShowPage();
    void TrackBar_DetailChange();
    void suiButton1Click();

    int Detail() const;

    Ui::TForm_LoadPictureII ui;

private:
    Picture m_Preview;
    bool m_Ready = false;
    bool m_InNext = false;
};

extern TForm_LoadPictureII *Form_LoadPictureII;
