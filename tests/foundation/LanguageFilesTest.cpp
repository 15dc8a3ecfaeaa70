#include "TempFolder.h"
#include "XC_Language.h"
#include "XC_Res.h"
#include "XC_ZipFile.h"
#include "ZipArchive.h"

#include <gtest/gtest.h>

#include <QString>

#include <set>

namespace {

// The English texts of a language file, from its "{...}=" lines.
std::vector<std::string> Texts(const std::string& content)
{
    std::vector<std::string> texts;
    for (std::size_t at = content.find("\r\n{"); at != std::string::npos; at = content.find("\r\n{", at + 1))
        texts.push_back(content.substr(at + 3, content.find("}=", at) - at - 3));
    return texts;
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
        EXPECT_EQ(TempFolder::ReadBytes(path), content) << "a text was missing";
        if (id != 10000)
            EXPECT_GT(translations.size(), english.size() / 2);
    }
}

}  // namespace
