#include "FormLoadPicture.h"

#include "FormEvents.h"
#include "FormLoadPictureII.h"
#include "MC_PictureNC.h"
#include "NCSender.h"
#include "PictureControl.h"
#include "XC_Language.h"
#include "XF_Text.h"

TForm_LoadPicture *Form_LoadPicture = nullptr;

namespace {

std::string Std(const QString &text) { return text.toStdString(); }

} // namespace

TForm_LoadPicture::TForm_LoadPicture(QWidget *parent) : FormPage(parent)
{
    ui.setupUi(this);
    connect(ui.suiButton1, &QPushButton::clicked, this, [this] { suiButton1Click(); });
    for (QLineEdit *edit : {ui.Edit_NewXMM, ui.Edit_NewYMM}) {
        ConnectKeyPress(edit, [this](QChar &key) {
            if ((key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z'))
                key = QChar(0);
            m_Edited = true;
        });
        // A size pasted with the mouse is an edit too.
        connect(edit, &QLineEdit::textEdited, this, [this] { m_Edited = true; });
    }
    connect(ui.Edit_NewXMM, &QLineEdit::textEdited, this, [this] { Edit_NewXMMChange(); });
    connect(ui.Edit_NewYMM, &QLineEdit::textEdited, this, [this] { Edit_NewYMMChange(); });
}

void TForm_LoadPicture::Init()
{
    g_Language.TranslateForm(this);
    m_PixelsText = g_Language.Translate("Pixels");
}

void TForm_LoadPicture::ShowPage()
{
    // Hosted first: the image panel has its size only inside the main window.
    ShowPanel(ui.Panel_Work);
    if (!Form_NCSender)
        return;
    const Picture &nc = Form_NCSender->m_NCPicture;
    const QSize panel = ui.ImagePanel_Img->size();
    auto show = [this](Picture display) {
        m_Display = std::move(display);
        ShowPicture(ui.Image_Img, m_Display);
        CentreImage();
        ui.suiButton1->setEnabled(true);
    };
    // A photo of millions of pixels takes a while to shrink: the window goes on meanwhile, and a
    // small picture shown now never waits behind a big one.
    const bool big = static_cast<long long>(nc.Width()) * nc.Height() > kWorkerPixels;
    if (!big && !m_ScaleWorker.Busy()) {
        show(Fitted(nc, panel));
    } else {
        // The picture is shared, not copied: the worker's shrinking makes a copy of its own.
        ui.suiButton1->setEnabled(false);
        if (!m_ScaleWorker.Post([picture = nc, panel] { return Fitted(picture, panel); },
                                [show](Picture display) { show(std::move(display)); }))
            show(Fitted(nc, panel));
    }
    QComboBox *box = Form_NCSender->ui.ComboBox_PixelSize;
    m_PixelSize = XF_ToFloat(Std(box->currentText()), 0);
    if (!MC_PictureNC::UsablePixelSize(m_PixelSize)) {
        box->setEditText(MC_PictureNC::kDefaultPixelSize);
        m_PixelSize = XF_ToFloat(MC_PictureNC::kDefaultPixelSize, 0);
    }
    m_Width = nc.Width() * m_PixelSize;
    m_Height = nc.Height() * m_PixelSize;
    SetWidthText(true, 0, true, nc.Width());
    SetHeightText(true, 0, true, nc.Height());
    m_Edited = false;
}

Picture TForm_LoadPicture::Fitted(Picture picture, QSize panel)
{
    if (const auto size =
            MC_PictureNC::FitDisplay({picture.Width(), picture.Height()}, {panel.width(), panel.height()}))
        picture.ResampleSmooth(size->w, size->h);
    return picture;
}

void TForm_LoadPicture::FitDisplay() { m_Display = Fitted(std::move(m_Display), ui.ImagePanel_Img->size()); }

void TForm_LoadPicture::CentreImage()
{
    QWidget *panel = ui.ImagePanel_Img;
    ui.Image_Img->move((panel->width() - ui.Image_Img->width()) / 2, (panel->height() - ui.Image_Img->height()) / 2);
}

void TForm_LoadPicture::SetWidthText(bool showMm, double mm, bool showPixels, double pixels)
{
    SetSizeText(ui.Edit_NewXMM, ui.Label_XPixels, showMm, mm, showPixels, pixels);
}

void TForm_LoadPicture::SetHeightText(bool showMm, double mm, bool showPixels, double pixels)
{
    SetSizeText(ui.Edit_NewYMM, ui.Label_YPixels, showMm, mm, showPixels, pixels);
}

void TForm_LoadPicture::SetSizeText(QLineEdit *edit, QLabel *label, bool showMm, double mm, bool showPixels,
                                    double pixels)
{
    // A value of 0 is worked out from the other one.
    if (showMm) {
        if (mm == 0)
            mm = m_PixelSize * pixels;
        edit->setText(QString::fromStdString(MC_PictureNC::MmText(mm)));
    }
    if (showPixels) {
        if (pixels == 0)
            pixels = mm / m_PixelSize;
        label->setText(QString::fromStdString(MC_PictureNC::PixelsText(pixels, m_PixelsText)));
    }
}

void TForm_LoadPicture::Edit_NewXMMChange()
{
    const auto v = MC_PictureNC::WizardSize(Std(ui.Edit_NewXMM->text()));
    if (!v || !(m_Width > 0))
        return;
    // Scaled from the size at the page's showing, so edits never compound.
    SetWidthText(false, *v, true, 0);
    SetHeightText(true, m_Height * (*v / m_Width), true, 0);
}

void TForm_LoadPicture::Edit_NewYMMChange()
{
    const auto v = MC_PictureNC::WizardSize(Std(ui.Edit_NewYMM->text()));
    if (!v || !(m_Height > 0))
        return;
    SetHeightText(false, *v, true, 0);
    SetWidthText(true, m_Width * (*v / m_Height), true, 0);
}

void TForm_LoadPicture::suiButton1Click()
{
    // Showing a page runs pending events: a second click must not start a second pass.
    if (m_InNext || !Form_NCSender || IsScaling())
        return;
    m_InNext = true;
    if (m_Edited) {
        if (const auto size = MC_PictureNC::WizardTarget(Std(ui.Edit_NewXMM->text()), Std(ui.Edit_NewYMM->text()),
                                                        m_PixelSize)) {
            Picture &nc = Form_NCSender->m_NCPicture;
            if (nc.ResampleSmooth(size->w, size->h)) {
                m_Display = nc;
                FitDisplay();
            }
        }
    }
    if (Form_LoadPictureII)
        Form_LoadPictureII->ShowPage();
    m_InNext = false;
}
