/*
 * Holds the current language, its font settings and a table of translations keyed "<id>_<English
 * text>", and retranslates Qt widgets from it. Load fills the table from "Language_<id>.txt", and
 * Translate fills in texts the table lacks from that same file. SetLanguageId leaves m_FilePath
 * unchanged, so Load has to follow it; until then, texts under the new id are filled from the
 * previous language's file. The widget walk skips every subtree handed to SkipComponent and sets a
 * caption only when its translation differs from it.
 */
#include "XC_Language.h"

#include "XC_File.h"
#include "XF_Ini.h"
#include "XF_Path.h"
#include "XF_Text.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QTabBar>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>

XC_Language g_Language;

namespace {

// A text that cannot stand in a language-file line is translated from the table only.
bool FitsTheFile(const std::string& text)
{
    return text.find_first_of("\r\n") == std::string::npos && text.find("}=") == std::string::npos;
}

}  // namespace

XC_Language::XC_Language() : m_LanguageId(GetDefaultLanguageId()) {}

int XC_Language::LanguageIdFromLocale(const std::string& locale)
{
    // Drops the codeset and modifier and splits language from country: "zh_TW.UTF-8" gives "zh"
    // and "TW", so 1028. A bare "zh", "zh_XX" or "C" has no match and falls through to English.
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t bar = name.find('_');
    const std::string language = name.substr(0, bar);
    const std::string country = bar == std::string::npos ? "" : name.substr(bar + 1);
    if (language == "zh") {
        if (country == "CN" || country == "SG")
            return ChineseSimplified;
        if (country == "TW" || country == "HK" || country == "MO")
            return ChineseTraditional;
    }
    // One Spanish file serves Spain and the Americas alike.
    if (language == "es")
        return Spanish;
    return English;
}

int XC_Language::GetDefaultLanguageId()
{
    // The first variable that is set and not empty decides, even when its locale maps to English;
    // later variables are not consulted.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return LanguageIdFromLocale(value);
    }
    return English;
}

int XC_Language::SetLanguageId(int id)
{
    m_LanguageId = id == 0 ? GetDefaultLanguageId() : id;
    return m_LanguageId;
}

bool XC_Language::LoadQtTranslations()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // The previous catalogue is removed before the new one is looked for, so a failed load leaves
    // no Qt catalogue installed at all.
    if (m_QtTranslator) {
        app->removeTranslator(m_QtTranslator);
        delete m_QtTranslator;
        m_QtTranslator = nullptr;
    }
    const char* name = m_LanguageId == ChineseSimplified    ? "qt_zh_CN"
                       : m_LanguageId == ChineseTraditional ? "qt_zh_TW"
                       : m_LanguageId == Spanish ? "qt_es"
                                                             : nullptr;
    if (!name)
        return false;
    // Parented to the application, so a translator that stays installed is freed with it.
    auto* translator = new QTranslator(app);
    if (!translator->load(QString::fromLatin1(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    app->installTranslator(translator);
    m_QtTranslator = translator;
    return true;
}

int XC_Language::Load(const std::string& folder)
{
    const std::string base = folder.empty() ? XF_GetAppPath("") : folder;
    m_FilePath = XF_JoinPath(base, "Language_" + std::to_string(m_LanguageId) + ".txt");
    m_FontName = XF_IniReadString(m_FilePath, "Setting", "FontName", "Tahoma");
    // A font size that is not a number gives 0.
    m_FontSize = std::atoi(XF_IniReadString(m_FilePath, "Setting", "FontSize", "8").c_str());

    const std::string text = g_File.ReadText(m_FilePath);
    std::size_t cursor = 0;
    for (;;) {
        std::size_t after = 0;
        // after is the offset just past "}=" from cursor; "{Open}=Abrir\r\n" gives the key "Open",
        // and the translation runs from there to the first CR or LF.
        const std::string key = XF_Between(std::string_view(text).substr(cursor), "{", "}=", &after);
        if (after == std::string::npos || key.empty())
            break;
        cursor += after;
        // Any line end ends the translation: CR LF, LF or CR.
        const std::size_t end = text.find_first_of("\r\n", cursor);
        // A translation with no line end after it (a last line without one) or an empty
        // translation stops the reading; the lines after it are never read.
        if (end == std::string::npos || end == cursor)
            break;
        AddString(m_LanguageId, key, text.substr(cursor, end - cursor));
        // Past a CR of CR LF, the next search starts at the LF, which is harmless because it only
        // looks for the next "{".
        cursor = end + 1;
    }
    return 1;
}

int XC_Language::AddString(int id, const std::string& text, const std::string& translation)
{
    const std::lock_guard lock(m_TableLock);
    m_Table[std::to_string(id) + "_" + text] = translation;
    return 1;
}

std::string XC_Language::Translate(const std::string& text)
{
    if (text.empty())
        return {};
    const std::lock_guard lock(m_TableLock);
    // operator[] creates an empty entry for an unknown text. Since an empty entry counts as
    // unknown, it is filled on the first call and, if it is still empty, again on later calls.
    std::string& entry = m_Table[std::to_string(m_LanguageId) + "_" + text];
    if (entry.empty()) {
        if (!m_FilePath.empty() && FitsTheFile(text))
            entry = XF_IniReadString(m_FilePath, "Strings", "{" + text + "}", text);
        else
            entry = text;
    }
    return entry;
}

std::string XC_Language::TranslateKnown(const std::string& text)
{
    if (text.empty())
        return {};
    {
        const std::lock_guard lock(m_TableLock);
        const auto known = m_Table.find(std::to_string(m_LanguageId) + "_" + text);
        if (known != m_Table.end() && !known->second.empty())
            return known->second;
    }
    // The file is read outside the lock, and what it returns is not stored in the table, so an
    // unknown text is read from the file on every call.
    if (m_FilePath.empty() || !FitsTheFile(text))
        return text;
    const std::string found = XF_IniGetString(m_FilePath, "Strings", "{" + text + "}", "");
    return found.empty() ? text : found;
}

void XC_Language::SkipComponent(QObject* component)
{
    // Destroyed objects leave null pointers behind, and these are pruned first; an object already
    // in the list is not added twice.
    std::erase_if(m_Skip, [](const QPointer<QObject>& part) { return part.isNull(); });
    if (component && std::find(m_Skip.begin(), m_Skip.end(), component) == m_Skip.end())
        m_Skip.push_back(component);
}

namespace {

// Setting a label's text drops its picture, so only a changed text is set.
template <typename Get, typename Set>
void Retranslate(XC_Language& language, Get get, Set set)
{
    const QString text = get();
    // An empty caption is left alone and never looked up.
    if (text.isEmpty())
        return;
    const QString translated = QString::fromStdString(language.Translate(text.toStdString()));
    if (translated != text)
        set(translated);
}

}  // namespace

void XC_Language::TranslateComponent(QObject* component)
{
    // A skipped object stops the walk for its whole subtree, since its children are not visited
    // either.
    if (!component || std::find(m_Skip.begin(), m_Skip.end(), component) != m_Skip.end())
        return;
    for (QObject* child : component->children())
        TranslateComponent(child);

    // Only the first matching kind is handled, so a button's text is not also treated as a
    // label's; a window title is handled separately below.
    if (auto* label = qobject_cast<QLabel*>(component)) {
        Retranslate(*this, [&] { return label->text(); }, [&](const QString& t) { label->setText(t); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(component)) {
        Retranslate(*this, [&] { return button->text(); }, [&](const QString& t) { button->setText(t); });
    } else if (auto* group = qobject_cast<QGroupBox*>(component)) {
        Retranslate(*this, [&] { return group->title(); }, [&](const QString& t) { group->setTitle(t); });
    } else if (auto* tabs = qobject_cast<QTabBar*>(component)) {
        // A tab widget's texts live in its tab bar, which the walk reaches as a child.
        for (int i = 0; i < tabs->count(); ++i)
            Retranslate(*this, [&] { return tabs->tabText(i); }, [&](const QString& t) { tabs->setTabText(i, t); });
    } else if (auto* tree = qobject_cast<QTreeWidget*>(component)) {
        QTreeWidgetItem* header = tree->headerItem();
        for (int i = 0; header && i < tree->columnCount(); ++i)
            Retranslate(*this, [&] { return header->text(i); }, [&](const QString& t) { header->setText(i, t); });
    } else if (auto* table = qobject_cast<QTableWidget*>(component)) {
        for (int i = 0; i < table->columnCount(); ++i)
            if (QTableWidgetItem* item = table->horizontalHeaderItem(i))
                Retranslate(*this, [&] { return item->text(); }, [&](const QString& t) { item->setText(t); });
    } else if (auto* action = qobject_cast<QAction*>(component)) {
        Retranslate(*this, [&] { return action->text(); }, [&](const QString& t) { action->setText(t); });
    }
    // Any widget that is a window, whatever its kind, also gets its title retranslated.
    if (auto* widget = qobject_cast<QWidget*>(component); widget && widget->isWindow())
        Retranslate(*this, [&] { return widget->windowTitle(); }, [&](const QString& t) { widget->setWindowTitle(t); });
}

void XC_Language::TranslateForm(QWidget* control)
{
    if (!control)
        return;
    // The control's own title is retranslated whether or not it is in the skip list or is a
    // window; only its children go through the skip check and the kind-by-kind handling.
    Retranslate(*this, [&] { return control->windowTitle(); }, [&](const QString& t) { control->setWindowTitle(t); });
    for (QObject* child : control->children())
        TranslateComponent(child);
}
