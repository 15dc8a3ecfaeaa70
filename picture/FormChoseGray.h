#pragma once
#include "FormPage.h"
#include "Picture.h"

#include <array>

#include "ui_FormChoseGray.h"

class QLabel;

// The grey-style chooser, a sub-page of "Print Picture": the loaded picture in six grey styles side
// by side, plus a button for the plain threshold. A click applies that style on "Print Picture" and
// brings that page back.
class TForm_ChoseGray : public FormPage
{
    Q_OBJECT
public:
    explicit TForm_ChoseGray(QWidget *parent = nullptr);

    void Init();
    // Draws the previews and covers "Print Picture" with this page.
    void ShowPage();
    void DrawPreviews();
    static bool ShowImage(QLabel *control, const Picture &picture);

    void Image1Click();
    void Image2Click();
    void Image3Click();
    void Image4Click();
    void Image5Click();
    void Image6Click();
    void Button_OrginStyleClick();

    // Image1 to Image6.
    std::array<QLabel *, 6> Images() const;

    Ui::TForm_ChoseGray ui;

private:
    void ChooseStyle(int style);
};

extern TForm_ChoseGray *Form_ChoseGray;
