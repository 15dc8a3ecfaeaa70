// The picture route of the "NC Sender" page: a picture file through the two wizard pages into the
// Full, Cutting and Line G-code, the mode radios, the pixel-size box and the size edits.
#include "NCSender.h"

#include "FormEvents.h"
#include "FormLoadPicture.h"
#include "MC_KernelWork.h"
#include "MC_PixelCNC.h"
#include "MessageBox.h"
#include "XC_Language.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <filesystem>
#include <utility>

namespace {

std::string Std(const QString &text) { return text.toStdString(); }

// The picture endings the route takes; the picture layer picks the decoder from them.
constexpr const char *kPicturePatterns = "*.jpg;*.jpeg;*.png;*.bmp;*.gif;*.tif;*.tiff;*.wmf;*.tga";
constexpr const char *kPictureTooLarge = "The picture is too large for G-code: at most 100 million pixels.";
// A picture the decoder refuses for its size is beyond the generator's cells as well.
static_assert(Picture::kMaxPixels > MC_PixelCNC::kMaxCells);

} // namespace

void TForm_NCSender::ConnectPictureRoute()
{
    ui.Radio_ModeLine->setChecked(true);
    // The box must not collect what is typed into its list.
    ui.ComboBox_PixelSize->setInsertPolicy(QComboBox::NoInsert);
    connect(ui.Button_NewFile, &QPushButton::clicked, this, [this] { Button_NewFileClick(); });
    connect(ui.Radio_ModeFull, &QRadioButton::clicked, this, [this] { Radio_ModeFullClick(); });
    connect(ui.Radio_ModeCut, &QRadioButton::clicked, this, [this] { Radio_ModeCutClick(); });
    connect(ui.ComboBox_PixelSize, &QComboBox::editTextChanged, this, [this] { ComboBox_PixelSizeChange(); });
    connect(ui.ComboBox_PixelSize, &QComboBox::activated, this, [this] { ComboBox_PixelSizeClick(); });
    // Enter in the box acts as a choice from its list; the box itself never sees it, or a listed
    // size would be chosen twice.
    if (QLineEdit *edit = ui.ComboBox_PixelSize->lineEdit())
        ConnectKeyPress(edit, [this](QChar &key) {
            if (key == QChar('\r')) {
                key = QChar(0);
                ComboBox_PixelSizeClick();
            }
        });
    connect(ui.Button_NewSize, &QPushButton::clicked, this, [this] { Button_NewSizeClick(); });
    connect(ui.Button_ResetSize, &QPushButton::clicked, this, [this] { Button_ResetSizeClick(); });
    // Typing only: the texts the page writes itself are no edits.
    connect(ui.Edit_NewXMM, &QLineEdit::textEdited, this, [this] { Edit_NewXMMChange(); });
    connect(ui.Edit_NewYMM, &QLineEdit::textEdited, this, [this] { Edit_NewYMMChange(); });
}

void TForm_NCSender::PictureMessage(const char *english, const std::string &path)
{
    QString text = QString::fromStdString(g_Language.Translate(english));
    if (!path.empty())
        text += QString::fromLocal8Bit(path.c_str());
    QMessageBox::information(this, ProgramTitle(), text);
}

void TForm_NCSender::Button_NewFileClick()
{
    const QString filter =
        NC_FileFilter(QString::fromStdString(g_Language.Translate("All Pictures")), kPicturePatterns);
    const QString folder = QString::fromLocal8Bit(g_KernelWork.DialogFolder("Picture", XF_GetAppPath("logo")));
    const QString name = QFileDialog::getOpenFileName(this, QString(), folder, filter);
    if (name.isEmpty())
        return;
    g_KernelWork.RememberDialogFolder("Picture", name.toLocal8Bit().toStdString());
    ui.Button_NewSize->setEnabled(false);
    ui.Button_ResetSize->setEnabled(false);
    m_PicturePath = name.toLocal8Bit().toStdString();
    LoadPicture([this] {
        ui.Button_NewSize->setEnabled(true);
        ui.Button_ResetSize->setEnabled(true);
    });
}

bool TForm_NCSender::LoadPicture(std::function<void()> loaded)
{
    const std::string path = m_PicturePath;
    if (!XF_WildcardMatch(path, kPicturePatterns)) {
        PictureMessage("ImageType not supported:", path);
        return false;
    }
    // The picture comes back even when it failed, to say whether it was too large.
    auto decode = [path] {
        auto picture = std::make_shared<Picture>();
        const bool ok = picture->Load(path, Picture::FormatFromName(path));
        return std::make_pair(ok, picture);
    };
    auto take = [this, path, loaded = std::move(loaded)](std::pair<bool, std::shared_ptr<Picture>> decoded) {
        if (!decoded.first) {
            if (decoded.second->TooLarge())
                PictureMessage(kPictureTooLarge);
            else
                PictureMessage("Image Load Error:", path);
            return false;
        }
        m_NCPicture = std::move(*decoded.second);
        m_CurWidth = m_CurHeight = m_RequestedWidth = 0;
        m_Detail = 0;
        if (Form_LoadPicture)
            Form_LoadPicture->ShowPage();
        if (loaded)
            loaded();
        return true;
    };
    // A big photograph takes a while to decode: on a worker while the page is locked.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    if ((error || bytes < kDecodeWorkerBytes) && !m_DecodeWorker.Busy())
        return take(decode());
    if (!m_DecodeWorker.Post(decode, [this, take](std::pair<bool, std::shared_ptr<Picture>> decoded) {
            UpdateWorkLock();
            take(std::move(decoded));
        }))
        return take(decode());
    UpdateWorkLock();
    return true;
}

void TForm_NCSender::LoadDefaultPicture()
{
    m_PicturePath = XF_JoinPath(XF_GetAppPath("logo"), "pi.png");
    Picture picture;
    if (!picture.Load(m_PicturePath, Picture::Png))
        return;
    const int side = MC_PictureNC::DefaultBoxSide(
        XF_ToFloat(Std(ui.ComboBox_PixelSize->currentText()), MC_PictureNC::kDefaultPicturePixelSize));
    if (side < 1) {
        ui.ComboBox_PixelSize->setEditText(MC_PictureNC::kDefaultPixelSize);
        return;
    }
    m_NCPicture = std::move(picture);
    FitImage(m_NCPicture, side, side);
    BuildImageNC();
    ui.Button_NewSize->setEnabled(true);
    ui.Button_ResetSize->setEnabled(true);
}

bool TForm_NCSender::FitImage(Picture &picture, int boxWidth, int boxHeight)
{
    const MC_PictureNC::Size size =
        MC_PictureNC::FitSize({picture.Width(), picture.Height()}, {boxWidth, boxHeight});
    return size.w > 0 && picture.ResampleNearest(size.w, size.h);
}

void TForm_NCSender::BuildImageNC()
{
    // While a job or frame test holds the working file nothing may replace it.
    if (m_Loader.IsLocked() || !m_NCPicture.IsValid())
        return;
    const double cell = XF_ToFloat(Std(ui.ComboBox_PixelSize->currentText()), 0);
    if (!MC_PictureNC::UsablePixelSize(cell)) {
        ui.ComboBox_PixelSize->setEditText(MC_PictureNC::kDefaultPixelSize);
        return;
    }
    const MC_PictureNC::Size size = MC_PictureNC::RebuildSize(m_WorkPicture.Width(), m_RequestedWidth, m_CurWidth,
                                                              {m_NCPicture.Width(), m_NCPicture.Height()});
    const Picture loaded = m_NCPicture;
    const int detail = m_Detail;
    const long long cells = size.w > 0 ? (long long)size.w * size.h : (long long)loaded.Width() * loaded.Height();
    // A small picture is built at once, unless a build runs: the newest request wins.
    if (cells <= MC_PictureNC::kWorkerCells && !m_PictureWorker.Busy()) {
        OnPictureBuilt(MC_PictureNC::Build(loaded, size, detail, cell));
        return;
    }
    // A newer build stops this one between its stages: its texts would be dropped anyway.
    if (!m_PictureWorker.Post([loaded, size, detail, cell](const std::atomic<bool> &stop) {
            return MC_PictureNC::Build(loaded, size, detail, cell, &stop);
        },
                              [this](MC_PictureNC::Texts texts) { OnPictureBuilt(std::move(texts)); })) {
        OnPictureBuilt(MC_PictureNC::Build(loaded, size, detail, cell));
        return;
    }
    m_PictureBusy = true;
    UpdateWorkLock();
}

void TForm_NCSender::OnPictureBuilt(MC_PictureNC::Texts texts)
{
    if (texts.tooLarge || !texts.error.empty()) {
        m_PictureBusy = false;
        UpdateWorkLock();
        PictureMessage(texts.tooLarge ? kPictureTooLarge : "Not enough memory for this picture size.");
        return;
    }
    m_WorkPicture = std::move(texts.working);
    m_GCodeFull = std::move(texts.full);
    m_GCodeCut = std::move(texts.cut);
    m_GCodeLine = std::move(texts.line);
    // The picture counts as being built until the chosen mode's text is loaded.
    m_PictureBusy = true;
    const std::string *text = ui.Radio_ModeFull->isChecked()  ? &m_GCodeFull
                              : ui.Radio_ModeCut->isChecked() ? &m_GCodeCut
                              : ui.Radio_ModeLine->isChecked() ? &m_GCodeLine
                                                               : nullptr;
    if (!text || text->empty()) {
        OnPictureLoaded();
        return;
    }
    LoadGeneratedText(*text, [this](bool) { OnPictureLoaded(); });
}

void TForm_NCSender::OnPictureLoaded()
{
    m_PictureBusy = false;
    UpdateWorkLock();
    m_CurWidth = m_Loader.Extents().maxX;
    m_CurHeight = m_Loader.Extents().maxY;
    ui.Edit_NewXMM->setText(QString::asprintf("%0.2f", m_CurWidth));
    ui.Edit_NewYMM->setText(QString::asprintf("%0.2f", m_CurHeight));
}

void TForm_NCSender::LoadModeText(QRadioButton *radio, const std::string &text)
{
    if (!radio->isChecked() || text.empty())
        return;
    LoadGeneratedText(text);
}

void TForm_NCSender::Radio_ModeFullClick() { LoadModeText(ui.Radio_ModeFull, m_GCodeFull); }

void TForm_NCSender::Radio_ModeCutClick() { LoadModeText(ui.Radio_ModeCut, m_GCodeCut); }

void TForm_NCSender::ComboBox_PixelSizeChange()
{
    const QString text = ui.ComboBox_PixelSize->currentText();
    if (text.isEmpty())
        ui.ComboBox_PixelSize->setEditText(MC_PictureNC::kDefaultPixelSize);
    else
        g_KernelWork.SetItem("NCSender", "PixelSize", Std(text));
}

void TForm_NCSender::ComboBox_PixelSizeClick()
{
    if (ui.Button_NewSize->isEnabled())
        BuildImageNC();
}

void TForm_NCSender::Button_NewSizeClick()
{
    m_RequestedWidth = XF_ToFloat(Std(ui.Edit_NewXMM->text()), 0);
    BuildImageNC();
    m_RequestedWidth = 0;
}

void TForm_NCSender::Button_ResetSizeClick() { BuildImageNC(); }

void TForm_NCSender::Edit_NewXMMChange()
{
    if (const auto text =
            MC_PictureNC::MirrorText(Std(ui.Edit_NewXMM->text()), m_NCPicture.Width(), m_NCPicture.Height()))
        ui.Edit_NewYMM->setText(QString::fromStdString(*text));
}

void TForm_NCSender::Edit_NewYMMChange()
{
    if (const auto text =
            MC_PictureNC::MirrorText(Std(ui.Edit_NewYMM->text()), m_NCPicture.Height(), m_NCPicture.Width()))
        ui.Edit_NewXMM->setText(QString::fromStdString(*text));
}
