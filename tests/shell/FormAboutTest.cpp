// The About box: contact and credit lines in each language situation, also after the language write-back.
#include "FormAbout.h"
#include "QtTestApp.h"
#include "TempFolder.h"
#include "XC_Language.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The two texts the About box shows after one start: the contact line from Label1 and the credit
// line from Label2.
struct Lines {
    QString email, credit;
};

// One start of the dialog in the given language of the folder.
Lines Start(const TempFolder &folder, int id)
{
    // The id is set before Load so that Load picks this id's language file in the folder; the
    // dialog built next translates with this global language state.
    g_Language.SetLanguageId(id);
    g_Language.Load(folder.Path());
    // A new dialog on each call, destroyed on return, so every start runs Init from scratch and
    // the size and logo checks hold for each start, not only the first.
    TForm_About about;
    about.Init();
    EXPECT_EQ(about.size(), QSize(447, 242));
    EXPECT_FALSE(about.ui.Image1->pixmap().isNull()) << "no logo";
    return {about.ui.Label1->text(), about.ui.Label2->text()};
}

TEST(AboutBox, ContactLinesInEachLanguageAndAgainAfterTheWriteBack)
{
    QtTestApp();
    TempFolder folder;
    const std::string onlyEmail = "[Strings]\r\n{Email:}=Kontakt: hilfe@example.org\r\n";
    const struct {
        const char *name;
        std::string file; // empty: no language file yet
        QString email, credit;
    } cases[] = {
        {"untranslated", "", "Email: support@corvane.net", "Power By: Halvex TEAM"},
        {"only Email: translated", onlyEmail, "Kontakt: hilfe@example.org", "Power By:"},
        {"both translated",
         "[Strings]\r\n{Email:}=Correo: a@b.example\r\n{Power By:}=Hecho por: Equipo\r\n{Close}=Cerrar\r\n",
         "Correo: a@b.example", "Hecho por: Equipo"},
    };
    // Each case takes two unused ids, one for the first start and the next for the copy, so no
    // case reads a file another case wrote.
    int id = 7001;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string first = folder.File("Language_" + std::to_string(id) + ".txt");
        // An empty file text leaves no file, so the first start has nothing to read and shows the
        // untranslated lines.
        if (!c.file.empty())
            TempFolder::WriteBytes(first, c.file);
        const Lines before = Start(folder, id);
        EXPECT_EQ(before.email, c.email);
        EXPECT_EQ(before.credit, c.credit);
        // The first start wrote the texts it lacked into the file; a new start reads that file.
        EXPECT_NE(TempFolder::ReadBytes(first).find("{Power By:}="), std::string::npos);
        // The written-back file is copied under the next id, so the second start reads only what
        // the first start wrote and must show the same two lines.
        fs::copy_file(first, folder.File("Language_" + std::to_string(id + 1) + ".txt"));
        const Lines after = Start(folder, id + 1);
        EXPECT_EQ(after.email, c.email);
        EXPECT_EQ(after.credit, c.credit);
        id += 2;
    }
}

TEST(AboutBox, ShippedLanguagesKeepTheirOwnLines)
{
    QtTestApp();
    TempFolder folder;
    // Both files are copied from the resources in the source tree; the Chinese one must keep its
    // own translated lines rather than the English ones.
    fs::copy_file(CORVANE_SOURCE_DIR "/resources/corvane/MYDATA/MYLAN/Language/Language_2052.txt",
                  folder.File("Language_2052.txt"));
    fs::copy_file(CORVANE_SOURCE_DIR "/resources/corvane/MYDATA/MYLAN/Language/Language_10000.txt",
                  folder.File("Language_10000.txt"));
    const Lines chinese = Start(folder, XC_Language::ChineseSimplified);
    EXPECT_EQ(chinese.email, QString::fromUtf8("电子邮件：support@corvane.net"));
    EXPECT_EQ(chinese.credit, QString::fromUtf8("技术支持：Halvex TEAM"));
    const Lines english = Start(folder, XC_Language::English);
    EXPECT_EQ(english.email, "Email: support@corvane.net");
    EXPECT_EQ(english.credit, "Power By: Halvex TEAM");
}

} // namespace
