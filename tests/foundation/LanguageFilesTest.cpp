/*
 * Checks the shipped language resources against the forms. One test parses every Designer form the
 * way the form walk does and requires each caption to have a line in the English language file.
 * The other packs the resources into an archive, unpacks it and checks each language file: valid
 * UTF-8, CRLF line ends, the same English texts in the same order, no empty translation, and
 * enough distinct translations.
 */
#include "TempFolder.h"
#include "XC_Language.h"
#include "XC_Res.h"
#include "XC_ZipFile.h"
#include "ZipArchive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <set>

namespace {

// The English texts of a language file, from its "{...}=" lines.
std::vector<std::string> Texts(const std::string& content)
{
    std::vector<std::string> texts;
    // Each text starts after a CRLF followed by "{" and runs to the next "}=". For example,
    // "\r\n{Open}=Abrir" gives "Open". The first line of the file is never read as a text, because
    // no CRLF comes before it.
    for (std::size_t at = content.find("\r\n{"); at != std::string::npos; at = content.find("\r\n{", at + 1))
        texts.push_back(content.substr(at + 3, content.find("}=", at) - at - 3));
    return texts;
}

// The captions of a Designer form that the form walk looks up: the form's window title, the texts of
// labels, buttons, check and radio boxes and actions, group-box and tab titles, column captions.
// Edits and combo-box items are left out, as the walk leaves them.
std::set<std::string> WalkedTexts(const QString& path)
{
    static const QStringList withText = {"QLabel",       "QPushButton", "QToolButton", "QCheckBox",
                                         "QRadioButton", "QCommandLinkButton", "QAction", "column"};
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    // A stack with one entry per open widget, action or column. It is popped on the matching end
    // element before the start-element check below.
    std::vector<QString> owners;  // the class of each open widget, "QAction" or "column"
    std::set<std::string> texts;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && (xml.name() == u"widget" || xml.name() == u"action" || xml.name() == u"column"))
            owners.pop_back();
        if (!xml.isStartElement())
            continue;
        const QString name = xml.attributes().value("name").toString();
        if (xml.name() == u"widget")
            owners.push_back(xml.attributes().value("class").toString());
        else if (xml.name() == u"action")
            owners.push_back("QAction");
        else if (xml.name() == u"column")
            owners.push_back("column");
        else if ((xml.name() == u"property" || xml.name() == u"attribute") && !owners.empty()) {
            const QString& owner = owners.back();
            // A window title counts only on the top-level widget. A tab title is an "attribute" of
            // a page whose parent widget on the stack is a QTabWidget.
            const bool walked =
                (name == "windowTitle" && owners.size() == 1) || (name == "text" && withText.contains(owner)) ||
                (name == "title" && (owner == "QGroupBox" || owner == "QMenu")) ||
                (name == "title" && xml.name() == u"attribute" && owners.size() > 1 &&
                 owners[owners.size() - 2] == "QTabWidget");
            // Moves into the property's child element; only a string value counts, and an empty
            // one is skipped.
            if (walked && xml.readNextStartElement() && xml.name() == u"string") {
                const QString text = xml.readElementText();
                if (!text.isEmpty())
                    texts.insert(text.toStdString());
            }
        }
    }
    // A parse error would otherwise leave the list short without failing the test.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return texts;
}

TEST(LanguageFiles, EveryCaptionOfTheFormsHasALine)
{
    const std::string content =
        TempFolder::ReadBytes(CORVANE_SOURCE_DIR "/resources/corvane/MYDATA/MYLAN/Language/Language_10000.txt");
    const std::vector<std::string> lines = Texts(content);
    const std::set<std::string> english(lines.begin(), lines.end());

    const QDir forms(CORVANE_SOURCE_DIR "/resources/forms");
    std::set<std::string> all;
    for (const QString& name : forms.entryList({"*.ui"}, QDir::Files)) {
        for (const std::string& text : WalkedTexts(forms.filePath(name))) {
            EXPECT_TRUE(english.count(text)) << name.toStdString() << ": \"" << text << "\" has no line";
            all.insert(text);
        }
    }
    // The reader must see a label, a button, a group-box title and a window title.
    for (const char* text : {"Choose the style you like", "Clear Pixels", "Create image NC file", "NC Sender"})
        EXPECT_TRUE(all.count(text)) << text;
}

TEST(LanguageFiles, ShippedArchiveHoldsCompleteFilesForEveryLanguage)
{
    TempFolder temp;
    XC_Res res;
    ASSERT_TRUE(res.Load("MYLAN", "MYDATA"));
    ASSERT_TRUE(res.SaveToFile(temp.File("MyZip.zip")));
    ZipReader zip;
    ASSERT_TRUE(zip.Open(temp.File("MyZip.zip")));
    ZipEntryInfo first;
    // The archive must open with the "Language/" folder entry.
    ASSERT_TRUE(zip.Entry(0, first));
    EXPECT_EQ(first.name, "Language/");
    zip.Close();
    ASSERT_TRUE(g_ZipFile.ExtractAll(temp.File("MyZip.zip"), temp.Path()));

    const std::string folder = temp.File("Language");
    const std::vector<std::string> english = Texts(TempFolder::ReadBytes(folder + "/Language_10000.txt"));
    ASSERT_GT(english.size(), 20u);
    for (int id : {10000, 2052, 1028, 5130}) {
        SCOPED_TRACE(id);
        const std::string path = folder + "/Language_" + std::to_string(id) + ".txt";
        const std::string content = TempFolder::ReadBytes(path);
        ASSERT_FALSE(content.empty());
        // Decoding the bytes as UTF-8 and encoding them again gives the same bytes only when the
        // file is valid UTF-8.
        EXPECT_EQ(QString::fromUtf8(content.data(), static_cast<int>(content.size())).toUtf8().toStdString(), content);
        for (std::size_t lf = content.find('\n'); lf != std::string::npos; lf = content.find('\n', lf + 1))
            ASSERT_TRUE(lf > 0 && content[lf - 1] == '\r') << "line without CR at byte " << lf;
        EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
        EXPECT_EQ(Texts(content), english);
        EXPECT_EQ(content.find("}=\r\n"), std::string::npos) << "an empty translation stops the scan";

        XC_Language language;
        language.SetLanguageId(id);
        language.Load(folder);
        std::set<std::string> translations;
        for (const std::string& text : english)
            translations.insert(language.Translate(text));
        // Loading the file and translating every English text must leave the file's bytes
        // unchanged.
        EXPECT_EQ(TempFolder::ReadBytes(path), content) << "a text was missing";
        if (id != 10000) {
            // For a translated language, the distinct translations must number more than half the
            // English texts. With 40 texts, at least 21 are needed.
            EXPECT_GT(translations.size(), english.size() / 2);
        }
    }
}

}  // namespace
