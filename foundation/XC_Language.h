#pragma once
// User-interface languages: English texts from the code and the forms are looked up in the language
// file of the current language ("Language_<id>.txt"); a text the file lacks is added to it as its own
// translation, so one run in a language gives a translator a complete file. User-interface thread only.

#include <QPointer>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class QTranslator;
class QWidget;

class XC_Language {
public:
    static constexpr int English = 10000;
    static constexpr int ChineseSimplified = 2052;
    static constexpr int ChineseTraditional = 1028;
    static constexpr int Spanish = 5130;

    XC_Language();

    // The language of the user's locale (LC_ALL, LC_MESSAGES, LANG in that order).
    static int GetDefaultLanguageId();
    // "zh_CN.UTF-8" gives 2052, zh_TW and zh_HK 1028, any Spanish locale (es, es_ES, es_MX, ...) 5130,
    // anything else English.
    static int LanguageIdFromLocale(const std::string& locale);

    // 0 stands for the locale's language. The table and the loaded file stay as they are.
    int SetLanguageId(int id);
    int GetLanguageId() const { return m_LanguageId; }

    // Reads "Language_<id>.txt" of the folder (the program folder when empty). The file gets the
    // section "Setting" with FontName and FontSize when it lacks them (and is created when missing).
    // Translation lines are read in file order up to the first one with an empty translation or
    // without its CR LF; a later line wins over an earlier one. Always 1.
    int Load(const std::string& folder);
    int AddString(int id, const std::string& text, const std::string& translation);
    // The text in the current language. A text not yet known is looked up in the file's section
    // "Strings" and, when missing there, written to it as its own translation.
    std::string Translate(const std::string& text);
    // The translation where the language file has one, else the text itself; the file is left as it
    // is. For texts that are not the program's own (names of files, of machines).
    std::string TranslateKnown(const std::string& text);

    // Retranslates the captions of the object and everything below it, children first: labels, buttons,
    // check and radio boxes, group-box titles, tab texts, list column captions, actions and the titles
    // of windows. Edits and combo-box items are never touched.
    void TranslateComponent(QObject* component);
    // The widget's own window title, then everything it holds.
    void TranslateForm(QWidget* control);
    // Leaves the object and everything below it out of later walks.
    void SkipComponent(QObject* component);

    // Qt's own texts (dialog buttons, the file and font dialogs) in the current language, from the
    // system's Qt catalogues; the previous catalogue is removed first. False when none is found
    // (English needs none). Needs the application object.
    bool LoadQtTranslations();

    const std::string& GetFontName() const { return m_FontName; }
    int GetFontSize() const { return m_FontSize; }
    const std::string& GetFilePath() const { return m_FilePath; }

private:
    std::string m_FontName;
    int m_FontSize = 0;
    int m_LanguageId;
    std::string m_FilePath;
    std::map<std::string, std::string> m_Table;  // "<id>_<English text>" to the translation
    std::mutex m_TableLock;                      // workers translate their messages too
    // Guarded: a freed part must not hide another made later at its address.
    std::vector<QPointer<QObject>> m_Skip;
    QTranslator* m_QtTranslator = nullptr;
};

extern XC_Language g_Language;
