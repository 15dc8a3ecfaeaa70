// "Create text NC file" of the "NC Sender" page: TrueType text into G-code.
#include "NCSender.h"

#include "MC_KernelWork.h"
#include "MC_TrueType.h"
#include "MessageBox.h"
#include "XC_FileList.h"
#include "XC_Language.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <QGuiApplication>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

#include <algorithm>
#include <initializer_list>
#include <set>

namespace {

const char *const kFontLacks = "The font \"%s\" has no %s. Please choose a font that has them, such as \"%s\".";
const char *const kNoFontHas = "The font \"%s\" has no %s, and no installed font has all of them.";


// What the text worker gives back: the G-code, or why the chosen face cannot draw the text.
struct TextResult {
    std::string gcode, lacking;
};

// fontconfig's name of the user-interface language, for the family names shown.
std::string FontLanguage()
{
    switch (g_Language.GetLanguageId()) {
    case XC_Language::ChineseSimplified: return "zh-cn";
    case XC_Language::ChineseTraditional: return "zh-tw";
    case XC_Language::Spanish: return "es";
    default: return "en";
    }
}

// The exit rule of a height edit: empty gives the default, above the limit gives the limit.
void ApplyExitRule(QLineEdit *edit, const char *empty, double limit)
{
    const std::string text = edit->text().toStdString();
    if (text.empty())
        edit->setText(empty);
    else if (XF_ToFloat(text, 0) > limit)
        edit->setText(QString::number(limit));
}

} // namespace

bool TForm_NCSender::IsBuildingText() const { return m_TextWorker.Busy(); }

void TForm_NCSender::SetupText()
{
    m_FontUsable = NC_FontRendersA;
    // Digits and "." only, at most 5 characters.
    for (QLineEdit *edit : {ui.Edit_CharHeight, ui.Edit_LineHeight}) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]{0,5}"), edit));
        edit->setMaxLength(5);
    }
    connect(ui.Edit_CharHeight, &QLineEdit::editingFinished, this, [this] { Edit_CharHeightExit(); });
    connect(ui.Edit_LineHeight, &QLineEdit::editingFinished, this, [this] { Edit_LineHeightExit(); });
    connect(ui.Button_TextNC, &QPushButton::clicked, this, [this] { Button_TextNCClick(); });
    connect(ui.CheckBox_OutlineChar, &QCheckBox::clicked, this, [this] { CheckBox_OutlineCharClick(); });
    // Only a choice of the user is saved: filling the list must not overwrite the saved font.
    connect(ui.ComboBox_FontName, &QComboBox::activated, this, [this] { ComboBox_FontNameChange(); });
}

void TForm_NCSender::InitText()
{
    ui.CheckBox_OutlineChar->setChecked(g_KernelWork.GetItem("NCSender", "OutlineChar") == "1");
    auto restore = [](const char *key, auto set) {
        const std::string text = g_KernelWork.GetItem("NCSender", key);
        if (!text.empty())
            set(QString::fromStdString(text));
    };
    restore("CharHeight", [this](const QString &t) { ui.Edit_CharHeight->setText(t); });
    restore("LineHeight", [this](const QString &t) { ui.Edit_LineHeight->setText(t); });
    restore("Text", [this](const QString &t) { ui.Memo_Text->setPlainText(t); });
    m_LastFont = g_KernelWork.GetItem("NCSender", "LastFont");
    FillFontList();
}

void TForm_NCSender::RegisterFonts()
{
    XC_FileList list;
    if (!list.List(XF_GetAppPath("Font"), "*.ttf", 0, XC_FileList::kDirectory))
        return;
    for (int i = 0; i < list.GetCount(); ++i)
        NC_RegisterFontFile(list.GetFullPath(i));
}

void TForm_NCSender::FillFontList()
{
    // Every family is opened and "A" drawn: with many fonts that takes seconds, so it runs once, on
    // a worker, and the list fills when it is done.
    if (m_FontsChecked)
        return;
    m_FontsChecked = true;
    const std::string language = FontLanguage();
    const std::function<bool(const std::string &)> usable = m_FontUsable;
    m_FontWorker.Post(
        [language, usable, last = m_LastFont] {
            RegisterFonts();
            // The families that cover the user-interface language first; fontconfig's own order is
            // arbitrary, so each part is alphabetical and the list reads the same on every start.
            std::vector<NC_FontFamily> families = NC_FontFamilies(language);
            NC_SortFontFamilies(families);
            FontNames names;
            std::set<std::string> seen;
            for (const NC_FontFamily &family : families)
                if (family.name.find('@') == std::string::npos && seen.insert(family.name).second && usable &&
                    usable(family.name))
                    names.families.emplace_back(family.name, family.neutral.empty() ? family.name : family.neutral);
            names.last = last.empty() ? last : NC_NeutralFamilyName(last);
            return names;
        },
        [this](FontNames names) { FontsChecked(names); });
}

void TForm_NCSender::FontsChecked(const FontNames &names)
{
    if (!names.last.empty())
        m_LastFont = names.last;
    for (const auto &[shown, neutral] : names.families)
        InsertFont(shown, neutral);
}

void TForm_NCSender::AddFont(const std::string &family)
{
    if (m_FontUsable && m_FontUsable(family))
        InsertFont(family, family);
}

void TForm_NCSender::InsertFont(const std::string &family, const std::string &neutral)
{
    QComboBox *box = ui.ComboBox_FontName;
    std::vector<std::string> listed;
    listed.reserve(box->count());
    for (int i = 0; i < box->count(); ++i)
        listed.push_back(box->itemText(i).toStdString());
    const int at = NC_FontListPosition(listed, family);
    if (at < 0)
        return;
    const QSignalBlocker block(box);
    box->insertItem(at, QString::fromStdString(family), QString::fromStdString(neutral));
    if (box->count() == 1 || neutral == m_LastFont || family == m_LastFont)
        box->setCurrentIndex(at);
}

std::string TForm_NCSender::ChosenFont() const
{
    const QVariant neutral = ui.ComboBox_FontName->currentData();
    return (neutral.isValid() ? neutral.toString() : ui.ComboBox_FontName->currentText()).toStdString();
}

void TForm_NCSender::ComboBox_FontNameChange()
{
    m_LastFont = ChosenFont();
    g_KernelWork.SetItem("NCSender", "LastFont", m_LastFont);
}

void TForm_NCSender::Edit_CharHeightExit() { ApplyExitRule(ui.Edit_CharHeight, "5", 200); }

void TForm_NCSender::Edit_LineHeightExit() { ApplyExitRule(ui.Edit_LineHeight, "0", 100); }

void TForm_NCSender::CheckBox_OutlineCharClick()
{
    if (!ui.Memo_Text->toPlainText().isEmpty())
        Button_TextNCClick();
}

void TForm_NCSender::Button_TextNCClick()
{
    const bool outline = ui.CheckBox_OutlineChar->isChecked();
    const std::string text = ui.Memo_Text->toPlainText().toStdString();
    g_KernelWork.SetItemInt("NCSender", "OutlineChar", outline ? 1 : 0);
    g_KernelWork.SetItem("NCSender", "CharHeight", ui.Edit_CharHeight->text().toStdString());
    g_KernelWork.SetItem("NCSender", "LineHeight", ui.Edit_LineHeight->text().toStdString());
    g_KernelWork.SetItem("NCSender", "Text", text);
    if (text.empty())
        return;
    Edit_CharHeightExit();
    double h = 5, g = 0;
    if (const QString t = ui.Edit_CharHeight->text(); !t.isEmpty())
        h = XF_ToFloat(t.toStdString(), 0);
    if (const QString t = ui.Edit_LineHeight->text(); !t.isEmpty())
        g = XF_ToFloat(t.toStdString(), 0);
    // Opened by the kept name; messages name it as the list shows it.
    const std::string chosen = ChosenFont(), family = ui.ComboBox_FontName->currentText().toStdString();
    const bool lineMode = ui.Radio_ModeLine->isChecked();

    // A long text takes a while: it is built on a worker while the page is locked. A new request
    // while one runs (the outline box) wins.
    const std::string language = FontLanguage();
    // The translator's texts are taken here, with the user's language of this moment.
    const std::string lacksText = g_Language.Translate(kFontLacks), noneText = g_Language.Translate(kNoFontHas);
    const bool posted = m_TextWorker.Post(
        [chosen, family, text, h, g, outline, lineMode, language, lacksText, noneText] {
            TextResult result;
            MC_TrueTypeFace face;
            if (!face.OpenFamily(chosen))
                return result;
            // A face without some of the characters would burn a text with holes: the user is told
            // which ones, and of a face that has them.
            const std::u32string missing = NC_MissingCharacters(face, NC_Utf32(text));
            std::string file, other;
            int index = 0;
            if (!missing.empty())
                result.lacking = NC_FindFaceFor(missing, language, file, index, other)
                                     ? XF_FillIn(lacksText, {family, NC_NameCharacters(missing), other})
                                     : XF_FillIn(noneText, {family, NC_NameCharacters(missing)});
            else
                result.gcode = outline ? TextToOutlineGCode(face, text, h, g)
                                       : TextToRasterGCode(face, text, h, g, lineMode);
            return result;
        },
        [this](TextResult result) {
            UpdateWorkLock();
            OnTextBuilt(result.gcode, result.lacking);
        });
    if (posted)
        UpdateWorkLock();
}

void TForm_NCSender::OnTextBuilt(const std::string &gcode, const std::string &lacking)
{
    if (!lacking.empty()) {
        ShowMessage(this, QMessageBox::Information, ProgramTitle(),
                    QString::fromStdString(lacking));
        return;
    }
    LoadGeneratedText(gcode);
}
