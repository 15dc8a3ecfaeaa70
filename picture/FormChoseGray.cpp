/*
 * Shows six gray-style previews of the work page's picture and applies the clicked style, or the
 * origin style from the button, to the work page, then returns to it. The previews are read from
 * Form_Work's stylePreviews, indexed like MC_GrayPreview::kStyles, so the image order, the click
 * handlers and both arrays must stay aligned.
 */
#include "FormChoseGray.h"

#include "FormEvents.h"
#include "FormWork.h"
#include "MC_GrayPreview.h"
#include "XC_Language.h"

#include <QPushButton>

TForm_ChoseGray *Form_ChoseGray = nullptr;

TForm_ChoseGray::TForm_ChoseGray(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
    const std::array<void (TForm_ChoseGray::*)(), 6> clicks = {
        &TForm_ChoseGray::Image1Click, &TForm_ChoseGray::Image2Click, &TForm_ChoseGray::Image3Click,
        &TForm_ChoseGray::Image4Click, &TForm_ChoseGray::Image5Click, &TForm_ChoseGray::Image6Click};
    const std::array<QLabel *, 6> images = Images();
    for (std::size_t i = 0; i < images.size(); ++i)
        ConnectClick(images[i], [this, click = clicks[i]] { (this->*click)(); });
    connect(ui.Button_OrginStyle, &QPushButton::clicked, this, &TForm_ChoseGray::Button_OrginStyleClick);
    // The margin kept is the gap below the button: geometry().bottom() is its last pixel row, so a
    // panel 400 high with the button's bottom at 369 keeps 30.
    AnchorBottom(ui.Button_OrginStyle, ui.Panel_Work->height() - ui.Button_OrginStyle->geometry().bottom() - 1);
}

std::array<QLabel *, 6> TForm_ChoseGray::Images() const
{
    return {ui.Image1, ui.Image2, ui.Image3, ui.Image4, ui.Image5, ui.Image6};
}

void TForm_ChoseGray::Init()
{
    g_Language.TranslateForm(this);
}

void TForm_ChoseGray::ShowPage()
{
    DrawPreviews();
    ShowPanel(ui.Panel_Work);
}

void TForm_ChoseGray::DrawPreviews()
{
    // The previews were made with the picture, away from the window's thread.
    if (!Form_Work || !Form_Work->pictures.source.IsValid()) {
        for (QLabel *image : Images())
            image->clear();
        return;
    }
    const std::array<QLabel *, 6> images = Images();
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!ShowImage(images[i], Form_Work->stylePreviews[i]))
            images[i]->clear();
}

bool TForm_ChoseGray::ShowImage(QLabel *control, const Picture &picture)
{
    return TForm_Work::ShowImage(control, picture);
}

void TForm_ChoseGray::Image1Click() { ChooseStyle(MC_GrayPreview::kStyles[0]); }
void TForm_ChoseGray::Image2Click() { ChooseStyle(MC_GrayPreview::kStyles[1]); }
void TForm_ChoseGray::Image3Click() { ChooseStyle(MC_GrayPreview::kStyles[2]); }
void TForm_ChoseGray::Image4Click() { ChooseStyle(MC_GrayPreview::kStyles[3]); }
void TForm_ChoseGray::Image5Click() { ChooseStyle(MC_GrayPreview::kStyles[4]); }
void TForm_ChoseGray::Image6Click() { ChooseStyle(MC_GrayPreview::kStyles[5]); }
void TForm_ChoseGray::Button_OrginStyleClick() { ChooseStyle(MC_GrayPreview::kOriginStyle); }

void TForm_ChoseGray::ChooseStyle(int style)
{
    if (!Form_Work)
        return;
    Form_Work->ApplyGrayStyle(style, false);
    Form_Work->ShowPage();
}
