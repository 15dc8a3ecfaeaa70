/*
 * Tests XC_Language, which reads Language_<id>.txt from a folder, answers Translate lookups and
 * writes back texts it cannot translate. The file has a [Setting] section with font name and size,
 * and a [Strings] section of {text}=translation lines. SetLanguageId comes before Load, and
 * Translate before any Load returns its input unchanged. Other tests map locale names to the
 * numeric ids, walk Qt widget trees with TranslateForm and SkipComponent, and load Qt's own
 * translations for standard buttons.
 */
#include "QtTestApp.h"
#include "TempFolder.h"
#include "XC_Language.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <new>

namespace {

TEST(Language, LoadScansUpToTheFirstEmptyTranslationAndWritesBackMissingTexts)
{
    TempFolder temp;
    const std::string file = temp.File("Language_5130.txt");
    // Start appears twice and Empty has no translation. Loading the table stops at {Empty}=, so
    // Behind and Last can only be found by looking in the file.
    const std::string sample = "[Setting]\r\nFontName=SimSun\r\nFontSize=9\r\n[Strings]\r\n"
                               "{Start}=Inicio\r\n{Stop}=Parar\r\n{Start}=Empezar\r\n"
                               "{Empty}=\r\n{Behind}=Detras\r\n{Last}=Ultimo";
    TempFolder::WriteBytes(file, sample);
    XC_Language language;
    language.SetLanguageId(5130);
    // Load returns 1 for this existing file.
    EXPECT_EQ(language.Load(temp.Path()), 1);
    EXPECT_EQ(language.GetFilePath(), file);
    EXPECT_EQ(language.GetFontName(), "SimSun");
    EXPECT_EQ(language.GetFontSize(), 9);

    // From the table (a later line wins), then lines behind the stop found by the single lookup,
    // which is case-blind and takes the first line of a key: nothing is written for any of them.
    EXPECT_EQ(language.Translate("Start"), "Empezar");
    EXPECT_EQ(language.Translate("Stop"), "Parar");
    EXPECT_EQ(language.Translate("Behind"), "Detras");
    EXPECT_EQ(language.Translate("Last"), "Ultimo");
    // The key in START does not match the table entry. The file lookup finds the first {Start}
    // line instead, which gives Inicio rather than Empezar.
    EXPECT_EQ(language.Translate("START"), "Inicio");
    EXPECT_EQ(language.Translate(""), "");
    // Every lookup so far found something, so the file is unchanged byte for byte.
    EXPECT_EQ(TempFolder::ReadBytes(file), sample);

    // An empty translation is filled in place, a new text goes to the end of "Strings".
    EXPECT_EQ(language.Translate("Empty"), "Empty");
    EXPECT_EQ(language.Translate("Open File"), "Open File");
    // The unfinished last line gets its CRLF before the new key is appended.
    EXPECT_EQ(TempFolder::ReadBytes(file), "[Setting]\r\nFontName=SimSun\r\nFontSize=9\r\n[Strings]\r\n"
                                           "{Start}=Inicio\r\n{Stop}=Parar\r\n{Start}=Empezar\r\n"
                                           "{Empty}=Empty\r\n{Behind}=Detras\r\n{Last}=Ultimo\r\n"
                                           "{Open File}=Open File\r\n");
}

TEST(Language, MissingFileIsCreatedWithItsSettingsAndGrowsWithEachText)
{
    TempFolder temp;
    XC_Language language;
    EXPECT_EQ(language.Translate("Start"), "Start");  // nothing loaded: no file anywhere
    language.SetLanguageId(1033);
    // With no file in the folder, Load writes a new one that holds only the default settings.
    language.Load(temp.Path());
    const std::string file = temp.File("Language_1033.txt");
    EXPECT_EQ(TempFolder::ReadBytes(file), "[Setting]\r\nFontName=Tahoma\r\nFontSize=8\r\n");
    EXPECT_EQ(language.GetFontName(), "Tahoma");
    EXPECT_EQ(language.GetFontSize(), 8);
    EXPECT_EQ(language.Translate("Start"), "Start");
    // The second lookup of Start writes nothing: the first one added the line, together with the
    // [Strings] header.
    EXPECT_EQ(language.Translate("Start"), "Start");
    EXPECT_EQ(TempFolder::ReadBytes(file),
              "[Setting]\r\nFontName=Tahoma\r\nFontSize=8\r\n[Strings]\r\n{Start}=Start\r\n");
}

TEST(Language, MissingTextsAreAppendedOnceAcrossRuns)
{
    // The texts include an '=', a format specifier and an embedded CRLF. The checks below show the
    // first is written as it is and the last is never written.
    const char* texts[] = {"Speed=Fast", "Plain", "X: %d mm", "two\r\nlines"};
    struct Case {
        const char* what;
        std::string start;
    } cases[] = {
        {"scan reads every line", "[Setting]\r\nFontName=Tahoma\r\nFontSize=8\r\n[Strings]\r\n{Go}=Ir\r\n"},
        {"scan stops at once", "[Setting]\r\nFontName=Tahoma\r\nFontSize=8\r\n[Strings]\r\n{Go}=\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        TempFolder::WriteBytes(temp.File("Language_2052.txt"), c.start);
        std::string afterFirstRun;
        // Each run makes a new XC_Language, so the second run sees only what the first one left on
        // disk.
        for (int run = 0; run < 2; ++run) {
            XC_Language language;
            language.SetLanguageId(2052);
            language.Load(temp.Path());
            for (const char* text : texts)
                EXPECT_EQ(language.Translate(text), text);
            const std::string now = TempFolder::ReadBytes(temp.File("Language_2052.txt"));
            if (run == 0)
                afterFirstRun = now;
            else
                EXPECT_EQ(now, afterFirstRun);
        }
        // A key that contains '=' is written as it is inside the braces.
        EXPECT_NE(afterFirstRun.find("{Speed=Fast}=Speed=Fast\r\n"), std::string::npos);
        EXPECT_EQ(afterFirstRun.find("two"), std::string::npos);
    }
}

TEST(Language, AnyLineEndReadsAlikeAndAppendedTextsKeepTheFilesLineEnd)
{
    struct Case {
        const char* what;
        std::string start;
        const char* appended;  // how the missing text is written back
    } cases[] = {
        {"LF", "[Setting]\nFontName=Tahoma\nFontSize=8\n[Strings]\n{Start}=Iniciar\n{Stop}=Parar\n",
         "{Stop}=Parar\n{Pause}=Pause\n"},
        {"CR", "[Setting]\rFontName=Tahoma\rFontSize=8\r[Strings]\r{Start}=Iniciar\r{Stop}=Parar",
         "{Stop}=Parar\r{Pause}=Pause\r"},
        {"mixed", "[Setting]\r\nFontName=Tahoma\nFontSize=8\r[Strings]\n{Start}=Iniciar\r{Stop}=Parar\r\n",
         "{Stop}=Parar\r\n{Pause}=Pause\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const std::string file = temp.File("Language_5130.txt");
        TempFolder::WriteBytes(file, c.start);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            XC_Language language;
            language.SetLanguageId(5130);
            language.Load(temp.Path());
            EXPECT_EQ(language.GetFontName(), "Tahoma");
            EXPECT_EQ(language.Translate("Start"), "Iniciar");
            EXPECT_EQ(language.Translate("Stop"), "Parar");
            EXPECT_EQ(language.Translate("Pause"), "Pause");
        }
        const std::string now = TempFolder::ReadBytes(file);
        EXPECT_NE(now.find(c.appended), std::string::npos) << now;
        // find equals rfind only when Pause appears at most once, so the second run did not append
        // it again.
        EXPECT_EQ(now.find("{Pause}"), now.rfind("{Pause}"));
    }
}

TEST(Language, LocaleGivesTheLanguageId)
{
    struct Case {
        const char* locale;
        int id;
    } cases[] = {
        {"zh_CN.UTF-8", 2052}, {"zh_SG", 2052},       {"zh_TW.UTF-8", 1028}, {"zh_HK", 1028},
        {"es_MX.UTF-8", 5130}, {"es_AR", 5130},       {"es_PE.UTF-8", 5130}, {"es_VE", 5130},
        {"es_UY", 5130},       {"es_PR", 5130},       {"es_ES.UTF-8", 5130}, {"es", 5130},
        {"en_US.UTF-8", 10000}, {"de_DE@euro", 10000}, {"C", 10000},          {"", 10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XC_Language::LanguageIdFromLocale(c.locale), c.id) << c.locale;

    ::unsetenv("LC_ALL");
    ::setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
    ::setenv("LANG", "es_MX.UTF-8", 1);
    EXPECT_EQ(XC_Language::GetDefaultLanguageId(), 1028);
    ::unsetenv("LC_MESSAGES");
    XC_Language language;
    EXPECT_EQ(language.GetLanguageId(), 5130);
    EXPECT_EQ(language.SetLanguageId(2052), 2052);
    // SetLanguageId returns the id now in force; 0 falls back to the default from the environment,
    // which is 5130 here.
    EXPECT_EQ(language.SetLanguageId(0), 5130);
}

TEST(Language, FormWalkTranslatesCaptionsButNotEdits)
{
    QtTestApp();

    TempFolder temp;
    // Every caption used below has a translation in this file, so no lookup should append
    // anything.
    const std::string strings = "[Setting]\r\nFontName=Tahoma\r\nFontSize=8\r\n[Strings]\r\n"
                                "{Device Settings}=Ajustes\r\n{Port}=Puerto\r\n{Start}=Iniciar\r\n"
                                "{Laser}=Laser ES\r\n{Speed}=Velocidad\r\n{Print Picture}=Imprimir\r\n"
                                "{NC Sender}=Enviar NC\r\n{Open}=Abrir\r\n{File}=Archivo\r\n{Name}=Nombre\r\n";
    TempFolder::WriteBytes(temp.File("Language_5130.txt"), strings);
    XC_Language language;
    language.SetLanguageId(5130);
    language.Load(temp.Path());

    QWidget form;
    form.setWindowTitle("Device Settings");
    auto* layout = new QVBoxLayout(&form);
    auto* label = new QLabel("Port");
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap(4, 4));
    auto* button = new QPushButton("Start");
    auto* group = new QGroupBox("Speed");
    auto* check = new QCheckBox("Laser", group);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, "Print Picture");
    tabs->addTab(new QWidget, "NC Sender");
    auto* edit = new QLineEdit("Start");
    auto* combo = new QComboBox;
    combo->addItems({"Start", "Port"});
    combo->setEditable(true);
    auto* menu = new QMenu("File", &form);
    QAction* open = menu->addAction("Open");
    auto* list = new QTreeWidget;
    list->setHeaderLabels({"Name", "Port"});
    // Adding the widgets to the layout makes them children of form so the walk reaches them. The
    // menu is a child through its parent argument, and the check box is a child of the group.
    for (QWidget* w : std::initializer_list<QWidget*>{label, picture, button, group, tabs, edit, combo, list})
        layout->addWidget(w);

    language.TranslateForm(&form);

    EXPECT_EQ(form.windowTitle(), "Ajustes");
    EXPECT_EQ(label->text(), "Puerto");
    // The pixmap label has no text to translate and must keep its pixmap.
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(button->text(), "Iniciar");
    EXPECT_EQ(group->title(), "Velocidad");
    EXPECT_EQ(check->text(), "Laser ES");
    EXPECT_EQ(tabs->tabText(0), "Imprimir");
    EXPECT_EQ(tabs->tabText(1), "Enviar NC");
    EXPECT_EQ(menu->title(), "Archivo");
    EXPECT_EQ(open->text(), "Abrir");
    EXPECT_EQ(list->headerItem()->text(0), "Nombre");
    EXPECT_EQ(list->headerItem()->text(1), "Puerto");
    // Editable content stays in English even though Start has a translation: the line edit's text,
    // and the items and current text of the editable combo box.
    EXPECT_EQ(edit->text(), "Start");
    EXPECT_EQ(combo->itemText(0), "Start");
    EXPECT_EQ(combo->currentText(), "Start");
    // Every caption was translated exactly once: nothing new reached the file.
    EXPECT_EQ(TempFolder::ReadBytes(temp.File("Language_5130.txt")), strings);

    // A skipped part keeps its English captions.
    QWidget other;
    auto* skipped = new QGroupBox("Speed", &other);
    // The label inside the skipped group keeps its text too, so the skip covers the whole subtree.
    auto* inside = new QLabel("Port", skipped);
    language.SkipComponent(skipped);
    language.TranslateForm(&other);
    EXPECT_EQ(skipped->title(), "Speed");
    EXPECT_EQ(inside->text(), "Port");

    // Once freed, a skipped part hides nothing made later where it stood.
    alignas(QGroupBox) unsigned char place[sizeof(QGroupBox)];
    auto* gone = new (place) QGroupBox("Speed");
    language.SkipComponent(gone);
    gone->~QGroupBox();
    auto* made = new (place) QGroupBox("Speed");
    language.TranslateComponent(made);
    EXPECT_EQ(made->title(), "Velocidad");
    made->~QGroupBox();
}

}  // namespace

TEST(Language, QtsOwnTextsFollowTheLanguageAndEnglishRemovesThem)
{
    QtTestApp();
    XC_Language language;
    const struct {
        int id;
        const char *cancel;
    } cases[] = {
        {5130, "Cancelar"},
        {2052, "取消"},
        {1028, "取消"},
        {10000, "Cancel"},
    };
    for (const auto &c : cases) {
        language.SetLanguageId(c.id);
        // LoadQtTranslations returns true for the three non-English ids and false for 10000. In
        // the 10000 case Qt's standard button texts go back to English, even though a Chinese id
        // was loaded just before.
        EXPECT_EQ(language.LoadQtTranslations(), c.id != 10000) << c.id;
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        // The '&' mnemonic marker is removed before the comparison.
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'), QString::fromUtf8(c.cancel)) << c.id;
    }
}
