/*
 * Runs the modal image-size dialog on top of an MC_ImageSizeInput that holds its state. Run seeds
 * the input with the current size, fills the label and both edits, then blocks in exec until the
 * dialog closes. Each keystroke goes through Typed, where the input may recompute the other edit
 * while Keep scale is ticked. The size button first asks the input to parse both edits and then
 * asks the optional Refusal callback. The dialog closes with accept only when neither refuses, and
 * Run reports the input's edited flag.
 */
#include "FormImageSize.h"

#include "FormEvents.h"
#include "XC_Language.h"

#include <QMessageBox>

TForm_ImageSize *Form_ImageSize = nullptr;

namespace {

// Widgets use QString, while the language table and the input model use UTF-8 std::string.
QString QText(const std::string &s) { return QString::fromUtf8(s.data(), int(s.size())); }
std::string Text(const QString &s) { return s.toUtf8().toStdString(); }

} // namespace

TForm_ImageSize::TForm_ImageSize(QWidget *parent) : QDialog(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The edits' change handlers see only what the user types, never the dialog's own texts.
    connect(ui.Edit_Width, &QLineEdit::textEdited, this, &TForm_ImageSize::Edit_WidthChange);
    connect(ui.Edit_Height, &QLineEdit::textEdited, this, &TForm_ImageSize::Edit_HeightChange);
    connect(ui.Button_ImageSize, &QPushButton::clicked, this, &TForm_ImageSize::Button_ImageSizeClick);
    // The gap passed is the button's current distance from the dialog's right edge, taken from the
    // layout as it was set up.
    AnchorRight(ui.Button_ImageSize, width() - ui.Button_ImageSize->geometry().right() - 1);
}

void TForm_ImageSize::Init()
{
    g_Language.TranslateForm(this);
    input.unitText = g_Language.Translate("mm");
    input.currentSizeText = g_Language.Translate("Current Size:");
}

bool TForm_ImageSize::Run(float w, float h)
{
    input.Begin(w, h);
    ui.Label_CurrentSize->setText(QText(input.CurrentSizeLabel()));
    ui.Edit_Width->setText(QText(input.SizeText(w)));
    ui.Edit_Height->setText(QText(input.SizeText(h)));
    ui.Edit_Width->setFocus();
    exec();
    return input.edited;
}

void TForm_ImageSize::Typed(bool width)
{
    QLineEdit *edit = width ? ui.Edit_Width : ui.Edit_Height;
    QLineEdit *other = width ? ui.Edit_Height : ui.Edit_Width;
    std::string otherText;
    // Only a true result means the input produced a new text for the other edit. setText does not
    // emit textEdited, so filling the other edit never calls back into Typed.
    if (input.Typed(width, Text(edit->text()), ui.Check_KeepSacle->isChecked(), &otherText))
        other->setText(QText(otherText));
}

void TForm_ImageSize::Edit_WidthChange() { Typed(true); }

void TForm_ImageSize::Edit_HeightChange() { Typed(false); }

void TForm_ImageSize::Button_ImageSizeClick()
{
    if (!input.Apply(Text(ui.Edit_Width->text()), Text(ui.Edit_Height->text()))) {
        // The input's refusal is an English key, so it is looked up in the language table before
        // it is shown.
        QMessageBox::information(this, windowTitle(), QText(g_Language.Translate(input.Refusal())));
        return;
    }
    // Every refusal, the picture's own ("too large") included, keeps the window for another try.
    const QString refused = input.edited && Refusal ? Refusal(input.newWidth, input.newHeight) : QString();
    if (!refused.isEmpty()) {
        input.Refuse(Text(refused));
        QMessageBox::information(this, windowTitle(), refused);
        return;
    }
    accept();
}
