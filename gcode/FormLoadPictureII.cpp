/*
 * Runs the picture wizard's detail page. ShowPage sets the slider to its middle, makes a first
 * black-and-white preview from page 1's display copy and centres it. After that, each slider move
 * redraws the preview at the slider's detail. "Next" gives that detail to the NC page, builds the
 * G-code there and shows it.
 */
#include "FormLoadPictureII.h"

#include "FormLoadPicture.h"
#include "MC_Gray.h"
#include "MC_PictureNC.h"
#include "NCSender.h"
#include "PictureControl.h"
#include "XC_Language.h"

#include <QSignalBlocker>

TForm_LoadPictureII *Form_LoadPictureII = nullptr;

TForm_LoadPictureII::TForm_LoadPictureII(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
    connect(ui.TrackBar_Detail, &QSlider::valueChanged, this, [this] { TrackBar_DetailChange(); });
    connect(ui.suiButton1, &QPushButton::clicked, this, [this] { suiButton1Click(); });
}

void TForm_LoadPictureII::Init() { g_Language.TranslateForm(this); }

int TForm_LoadPictureII::Detail() const { return MC_PictureNC::DetailFromPosition(ui.TrackBar_Detail->value()); }

void TForm_LoadPictureII::ShowPage()
{
    // While false, TrackBar_DetailChange ignores slider moves, so nothing redraws until the page
    // is set up.
    m_Ready = false;
    {
        // The blocker keeps setValue from calling TrackBar_DetailChange; the preview is built
        // below instead.
        const QSignalBlocker block(ui.TrackBar_Detail);
        ui.TrackBar_Detail->setValue(ui.TrackBar_Detail->maximum() / 2);
    }
    // The first preview is at offset 0; a move of the slider to the middle and the build use -1.
    m_Preview = Picture();
    if (Form_LoadPicture) {
        g_Gray.AutoThreshold(Form_LoadPicture->Display(), m_Preview, 0);
        g_Gray.RemoveIsolatedDots(m_Preview);
    }
    ShowPicture(ui.Image_Img, m_Preview);
    ShowPanel(ui.Panel_Work);
    QWidget *panel = ui.ImagePanel_Img;
    // For example, a 400-wide panel with a 300-wide image puts the image at x 50.
    ui.Image_Img->move((panel->width() - ui.Image_Img->width()) / 2, (panel->height() - ui.Image_Img->height()) / 2);
    m_Ready = true;
}

void TForm_LoadPictureII::TrackBar_DetailChange()
{
    if (!m_Ready || !Form_LoadPicture)
        return;
    MC_PictureNC::BlackWhite(Form_LoadPicture->Display(), m_Preview, Detail());
    ShowPicture(ui.Image_Img, m_Preview);
}

void TForm_LoadPictureII::suiButton1Click()
{
    if (m_InNext || !Form_NCSender)
        return;
    // A nested click that arrives while the G-code is built returns at once.
    m_InNext = true;
    Form_NCSender->m_Detail = Detail();
    Form_NCSender->BuildImageNC();
    Form_NCSender->ShowPage();
    m_InNext = false;
}
