// "My NC Files", the export and the text group of the "NC Sender" page.
#include "NCSender.h"

#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MC_MyGrblTestHook.h"
#include "MC_TrueType.h"
#include "MessageBox.h"
#include "XC_Language.h"
#include "NCFiles.h"
#include "QtTestApp.h"
#include "QtWait.h"
#include "FakeFormHost.h"
#include "TempFolder.h"
#include "XC_Xml.h"
#include "XF_Path.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A page whose program folder (with "nc") and working file live in a private folder.
struct Rig {
    explicit Rig(const std::function<void(const TempFolder &)> &prepare = {})
    {
        QtTestApp();
        ::setenv("CORVANE_TEMP_DIR", temp.Path().c_str(), 1);
        XF_SetAppFile(app.File("corvane"));
        fs::create_directory(app.File("nc"));
        if (prepare)
            prepare(app);
        page = std::make_unique<TForm_NCSender>();
    }
    ~Rig()
    {
        page.reset();
        XF_SetAppFile("");
        ::unsetenv("CORVANE_TEMP_DIR");
    }
    // The start-up listing runs once, 100 ms after the page exists, on a worker.
    void WaitForList()
    {
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return !page->Timer_ListFile.isActive() && !page->IsListingFiles(); }, 30000));
    }
    QListWidget &List() { return *page->ui.ListView_Files; }
    QStringList Captions()
    {
        QStringList out;
        for (int i = 0; i < List().count(); ++i)
            out << List().item(i)->text();
        return out;
    }
    // Answers the next message box; its text goes to `text`.
    void AnswerMessage(QString &text)
    {
        QTimer::singleShot(0, [&text] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                text = box->text();
                box->accept();
            }
        });
    }

    TempFolder temp, app;
    std::unique_ptr<TForm_NCSender> page;
};

void MakeDocument(const std::string &path, const std::string &name, const std::string &gcode)
{
    XC_Xml doc;
    doc.SetValue("Name", name);
    doc.SetValue("GCode", gcode);
    ASSERT_TRUE(NC_WriteLnc(path, doc));
}

std::string NameOf(const std::string &path)
{
    XC_Xml doc;
    std::string name;
    EXPECT_TRUE(NC_ReadLnc(path, doc, &name));
    return name;
}

} // namespace

TEST(TForm_NCSenderFiles, StartUpConvertsAndListsOnce)
{
    Rig rig([](const TempFolder &app) {
        MakeDocument(app.File("nc/b.lnc"), "Star", "G1 X1 Y1\r\n");
        TempFolder::WriteBytes(app.File("nc/Circle.NC"), "G1 X2 Y2\r\n");
        TempFolder::WriteBytes(app.File("nc/broken.lnc"), "x");
    });
    rig.WaitForList();
    EXPECT_EQ(rig.Captions(), QStringList({"Star", "Circle"}));
    EXPECT_TRUE(fs::exists(rig.app.File("nc/Circle.lnc")));

    // A later listing adds, it does not clear; a ".nc" item shows its file name and cannot be edited.
    TempFolder other;
    TempFolder::WriteBytes(other.File("left.nc"), "G1 X1 Y1\r\n");
    rig.page->ListNCFiles(other.Path());
    ASSERT_EQ(rig.Captions(), QStringList({"Star", "Circle", "left.nc"}));
    EXPECT_FALSE(rig.List().item(2)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(rig.List().item(0)->flags() & Qt::ItemIsEditable);
}

// Big ".nc" files are made into documents on a worker: the list is empty until it is done, and the
// documents are those the conversion gives on the window thread. Closing the page meanwhile leaves
// every file whole: a ".nc" file or its document, never half of one.
TEST(TForm_NCSenderFiles, StartUpConvertsOffTheWindowThread)
{
    std::string big;
    for (int i = 0; big.size() < 2'000'000; ++i)
        big += "G1 X" + std::to_string(i % 300) + " Y" + std::to_string(i % 200) + "\r\n";
    const std::vector<std::string> names = {"one.nc", "two.nc", "three.nc", "four.nc"};
    auto prepare = [&](const TempFolder &app) {
        for (const std::string &name : names)
            TempFolder::WriteBytes(app.File("nc/" + name), name + big);
    };
    TempFolder twin;
    for (const std::string &name : names)
        TempFolder::WriteBytes(twin.File(name), name + big);
    NC_ConvertFolder(twin.Path());

    Rig rig(prepare);
    rig.page->Timer_ListFile.stop();
    rig.page->Timer_ListFileTimer();
    EXPECT_TRUE(rig.page->IsListingFiles());
    EXPECT_EQ(rig.List().count(), 0);
    rig.WaitForList();
    EXPECT_EQ(rig.List().count(), 4);
    for (const std::string &name : names) {
        const std::string lnc = name.substr(0, name.size() - 3) + ".lnc";
        EXPECT_FALSE(fs::exists(rig.app.File("nc/" + name)));
        XC_Xml ours, theirs;
        ASSERT_TRUE(NC_ReadLnc(rig.app.File("nc/" + lnc), ours)) << lnc;
        ASSERT_TRUE(NC_ReadLnc(twin.File(lnc), theirs)) << lnc;
        for (const char *key : {"Name", "GCode"})
            EXPECT_EQ(ours.GetValue(key), theirs.GetValue(key)) << lnc << " " << key;
    }

    Rig closing(prepare);
    closing.page->Timer_ListFile.stop();
    closing.page->Timer_ListFileTimer();
    closing.page.reset();
    for (const std::string &name : names) {
        const std::string lnc = closing.app.File("nc/" + name.substr(0, name.size() - 3) + ".lnc");
        XC_Xml doc;
        if (fs::exists(lnc)) {
            ASSERT_TRUE(NC_ReadLnc(lnc, doc)) << lnc;
            EXPECT_EQ(doc.GetValue("GCode"), name + big);
        } else {
            EXPECT_EQ(TempFolder::ReadBytes(closing.app.File("nc/" + name)), name + big);
        }
    }
}

TEST(TForm_NCSenderFiles, SelectionLoadsOnceAndRenameKeepsWhatIsLoaded)
{
    Rig rig([](const TempFolder &app) {
        MakeDocument(app.File("nc/a.lnc"), "Square", "G0 X0 Y0\r\nG1 X30 Y20\r\n");
        MakeDocument(app.File("nc/b.lnc"), "Small", "G1 X3 Y2\r\n");
    });
    rig.WaitForList();
    TForm_NCSender &page = *rig.page;
    rig.List().setCurrentRow(0);
    EXPECT_EQ(page.ui.Label2->text(), "30.00 mm X 20.00 mm");
    EXPECT_FALSE(fs::exists(page.Loader().WorkingFile())); // the document route removes it

    TempFolder::WriteBytes(rig.temp.File("other.nc"), "G1 X7 Y7\r\n");
    page.OpenNCFile(rig.temp.File("other.nc"));
    ASSERT_EQ(page.ui.Label2->text(), "7.00 mm X 7.00 mm");

    // An edited caption renames the document; an empty one is refused. Neither loads again.
    QListWidgetItem *item = rig.List().item(0);
    item->setText("Front panel");
    EXPECT_EQ(NameOf(rig.app.File("nc/a.lnc")), "Front panel");
    item->setText("");
    EXPECT_EQ(item->text(), "Front panel");
    EXPECT_EQ(NameOf(rig.app.File("nc/a.lnc")), "Front panel");
    EXPECT_EQ(page.ui.Label2->text(), "7.00 mm X 7.00 mm");

    // A document that can no longer be written keeps its old caption.
    fs::remove(rig.app.File("nc/a.lnc"));
    item->setText("Gone");
    EXPECT_EQ(item->text(), "Front panel");
}

TEST(TForm_NCSenderFiles, PopupAndDelete)
{
    Rig rig([](const TempFolder &app) {
        MakeDocument(app.File("nc/a.lnc"), "A", "G1 X1 Y1\r\n");
        MakeDocument(app.File("nc/b.lnc"), "B", "G1 X4 Y3\r\n");
    });
    rig.WaitForList();
    TForm_NCSender &page = *rig.page;
    page.PopupMenu_FilePopup(QPoint(2, 2));
    EXPECT_FALSE(page.Menu_Rename->isEnabled());
    EXPECT_FALSE(page.Menu_Delete->isEnabled());
    page.PopupMenu_File->close();

    // A right click only picks the item for the menu; a left click then loads it.
    const QString before = page.ui.Label2->text();
    QWidget *view = rig.List().viewport();
    const QPoint onB = rig.List().visualItemRect(rig.List().item(1)).center();
    QTest::mouseClick(view, Qt::RightButton, {}, onB);
    EXPECT_EQ(rig.List().currentRow(), 1);
    EXPECT_TRUE(rig.List().item(1)->isSelected());
    EXPECT_EQ(page.ui.Label2->text(), before);
    QTest::mouseClick(view, Qt::LeftButton, {}, onB);
    EXPECT_EQ(page.ui.Label2->text(), "4.00 mm X 3.00 mm");

    page.PopupMenu_FilePopup(QPoint(2, 2));
    EXPECT_TRUE(page.Menu_Rename->isEnabled());
    EXPECT_TRUE(page.Menu_Delete->isEnabled());
    page.PopupMenu_File->close();

    // Delete asks; only Yes removes the document. The real box is answered to see its default; it is
    // titled with the main window's title, as every message of the page.
    FakeFormHost host;
    host.window.setWindowTitle("Dravik");
    FormHost::Set(&host);
    struct Step {
        QMessageBox::StandardButton answer;
        bool kept;
    } steps[] = {{QMessageBox::No, true}, {QMessageBox::Yes, false}};
    for (const Step &step : steps) {
        QString asked, title;
        QMessageBox::StandardButton preset = QMessageBox::NoButton;
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = box->text();
                title = box->windowTitle();
                preset = box->standardButton(box->defaultButton());
                box->button(step.answer)->click();
            }
        });
        page.Menu_Delete->trigger();
        EXPECT_EQ(asked, "Delete B?");
        EXPECT_EQ(title, "Dravik");
        EXPECT_EQ(preset, QMessageBox::No);
        EXPECT_EQ(fs::exists(rig.app.File("nc/b.lnc")), step.kept);
        EXPECT_EQ(rig.Captions(), step.kept ? QStringList({"A", "B"}) : QStringList({"A"}));
    }
    EXPECT_TRUE(fs::exists(rig.app.File("nc/a.lnc")));
    FormHost::Set(nullptr);
}

namespace {

// The export is built and written on a worker; its outcome comes back to the page.
struct ExportOutcome {
    int told = 0;
    bool written = false;
};

ExportOutcome ExportAndWait(TForm_NCSender &page, const std::string &name)
{
    auto outcome = std::make_shared<ExportOutcome>();
    page.ExportNCFile(name, [outcome](bool written) {
        ++outcome->told;
        outcome->written = written;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return outcome->told > 0 && !page.IsWorking(); }, 60000));
    return *outcome;
}

std::vector<std::string> FolderNames(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(TForm_NCSenderFiles, ExportWritesTheLoadedLinesAndReportsAFailure)
{
    Rig rig;
    TForm_NCSender &page = *rig.page;
    g_MyGrbl.Machine().SetLaserPower(50);
    MC_MyGrblTestHook::SetLaserMax(g_MyGrbl, 1000);
    MC_MyGrblTestHook::SetLaserMode(g_MyGrbl, false);
    page.Job().SetJobSpeed(2000);
    TempFolder::WriteBytes(rig.temp.File("in.nc"), "G1 X5 Y5 F300\r\n");
    page.OpenNCFile(rig.temp.File("in.nc"));
    page.Job().SetJobSpeed(2000);

    QStringList messages;
    SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
        messages << text;
        return QMessageBox::Ok;
    });
    const ExportOutcome done = ExportAndWait(page, rig.temp.File("out.nc"));
    EXPECT_EQ(done.told, 1);
    EXPECT_TRUE(done.written);
    EXPECT_EQ(TempFolder::ReadBytes(rig.temp.File("out.nc")),
              "G92 x0 y0\r\nG21\r\nG90\r\nS500\r\nG1 F2000\r\n"
              "G92 X0 Y0 Z0\r\nG90\r\nG21\r\nG1 F2000\r\nG1 X5 Y5\r\nG0 X0 Y0\r\n");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();

    // No folder to write in; and a folder in the file's place, where the text is written beside it
    // first and cannot take its place: both told, and nothing is left behind.
    TempFolder out;
    fs::create_directory(out.File("taken.nc"));
    for (const std::string &name : {out.File("no/such/folder/out.nc"), out.File("taken.nc")}) {
        SCOPED_TRACE(name);
        messages.clear();
        const ExportOutcome failed = ExportAndWait(page, name);
        EXPECT_EQ(failed.told, 1);
        EXPECT_FALSE(failed.written);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QString::fromStdString(name))) << messages[0].toStdString();
        EXPECT_EQ(FolderNames(out.Path()), std::vector<std::string>({"taken.nc"}));
        EXPECT_TRUE(fs::is_empty(out.File("taken.nc")));
    }
    SetMessageAnswerer({});
}

// A big export runs with the page locked; one asked for while another runs replaces it: only the
// newer one is told, and no file is ever written in part.
TEST(TForm_NCSenderFiles, ANewerExportReplacesOneUnderWay)
{
    Rig rig;
    TForm_NCSender &page = *rig.page;
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += "G1 X" + std::to_string(i % 300) + " Y" + std::to_string(i % 200) + "\n";
    TempFolder::WriteBytes(rig.temp.File("big.nc"), big);
    page.OpenNCFile(rig.temp.File("big.nc"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !page.IsWorking(); }, 60000));
    const size_t lines = page.Loader().Lines()->size();
    ASSERT_GE(lines, 300000u);

    std::vector<std::string> told;
    page.ExportNCFile(rig.temp.File("first.nc"), [&](bool) { told.push_back("first"); });
    EXPECT_TRUE(page.IsExporting());
    EXPECT_FALSE(page.ui.Panel_Work->isEnabled());
    const ExportOutcome second = ExportAndWait(page, rig.temp.File("second.nc"));
    EXPECT_TRUE(second.written);
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(page.ui.Panel_Work->isEnabled());

    auto countLines = [](const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); };
    const std::string written = TempFolder::ReadBytes(rig.temp.File("second.nc"));
    EXPECT_EQ(countLines(written), lines + 5) << "the header and every line";
    // The first one either stopped before writing, or wrote all of it.
    if (fs::exists(rig.temp.File("first.nc"))) {
        EXPECT_EQ(TempFolder::ReadBytes(rig.temp.File("first.nc")), written);
    }
}

// The feed a file asks for is the speed the job runs and the export writes.
TEST(TForm_NCSenderFiles, AFilesFeedIsTheJobSpeedAndTheExportsFeed)
{
    Rig rig;
    TForm_NCSender &page = *rig.page;
    page.Init();
    struct Case {
        const char *feed;
        int position, speed;
    } cases[] = {{"F1000", 50, 1000}, {"F1500", 75, 1500}, {"F990", 50, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.feed);
        TempFolder::WriteBytes(rig.temp.File("in.nc"), std::string("G1 X5 Y5 ") + c.feed + "\r\n");
        page.OpenNCFile(rig.temp.File("in.nc"));
        EXPECT_EQ(page.ui.TrackBar_Speed->value(), c.position);
        EXPECT_EQ(page.Job().JobSpeed(), c.speed);
        EXPECT_EQ(page.ui.Label_Speed->text(), QString::number(c.speed));
        ASSERT_TRUE(ExportAndWait(page, rig.temp.File("out.nc")).written);
        const std::string out = TempFolder::ReadBytes(rig.temp.File("out.nc"));
        EXPECT_NE(out.find("\r\nG1 F" + std::to_string(c.speed) + "\r\n"), std::string::npos) << out;
    }
}

TEST(TForm_NCSenderText, HeightEditsFilterKeysAndApplyTheirExitRules)
{
    Rig rig;
    TForm_NCSender &page = *rig.page;
    QLineEdit *height = page.ui.Edit_CharHeight, *gap = page.ui.Edit_LineHeight;
    height->clear();
    QTest::keyClicks(height, "1a2.5-x99");
    EXPECT_EQ(height->text(), "12.59"); // digits and "." only, at most 5

    const struct {
        QLineEdit *edit;
        const char *typed, *left;
    } cases[] = {{height, "", "5"},  {height, "250", "200"}, {height, "200", "200"}, {height, "7.5", "7.5"},
                 {gap, "", "0"},     {gap, "150", "100"},    {gap, "2", "2"}};
    for (const auto &c : cases) {
        c.edit->setText(c.typed);
        if (c.edit == height)
            page.Edit_CharHeightExit();
        else
            page.Edit_LineHeightExit();
        EXPECT_EQ(c.edit->text(), c.left) << c.typed;
    }
}

TEST(TForm_NCSenderText, InitRestoresTheSavedTextSettings)
{
    Rig rig;
    TForm_NCSender &page = *rig.page;
    const struct {
        const char *outline, *height, *gap, *text;
        bool checked;
        const char *shownHeight, *shownGap, *shownText;
    } cases[] = {{"1", "12", "3", "A\nB", true, "12", "3", "A\nB"}, {"0", "", "", "", false, "12", "3", "A\nB"}};
    for (const auto &c : cases) {
        g_KernelWork.SetItem("NCSender", "OutlineChar", c.outline);
        g_KernelWork.SetItem("NCSender", "CharHeight", c.height);
        g_KernelWork.SetItem("NCSender", "LineHeight", c.gap);
        g_KernelWork.SetItem("NCSender", "Text", c.text);
        page.InitText();
        EXPECT_EQ(page.ui.CheckBox_OutlineChar->isChecked(), c.checked);
        // An empty setting leaves the control as it is.
        EXPECT_EQ(page.ui.Edit_CharHeight->text(), c.shownHeight);
        EXPECT_EQ(page.ui.Edit_LineHeight->text(), c.shownGap);
        EXPECT_EQ(page.ui.Memo_Text->toPlainText(), c.shownText);
    }
}

TEST(TForm_NCSenderText, FontListOrderAndTheSavedFontSurviveTheFill)
{
    Rig rig;
    TForm_NCSender &page = *rig.page;
    g_KernelWork.SetItem("NCSender", "LastFont", "Alpha");
    page.InitText(); // reads "LastFont" once
    page.ui.ComboBox_FontName->clear();
    page.m_FontUsable = [](const std::string &family) { return family != "Blank"; };
    for (const char *family : {"Zed", "\xE5\xAE\x8B\xE4\xBD\x93", "Marlett", "Blank", "Alpha", "Zed"})
        page.AddFont(family);
    QStringList items;
    for (int i = 0; i < page.ui.ComboBox_FontName->count(); ++i)
        items << page.ui.ComboBox_FontName->itemText(i);
    EXPECT_EQ(items, QStringList({"Zed", "\xE5\xAE\x8B\xE4\xBD\x93", "Alpha"}));
    EXPECT_EQ(page.ui.ComboBox_FontName->currentText(), "Alpha");
    EXPECT_EQ(g_KernelWork.GetItem("NCSender", "LastFont"), "Alpha");

    // Only the user's choice is saved.
    page.ui.ComboBox_FontName->setCurrentIndex(0);
    EXPECT_EQ(g_KernelWork.GetItem("NCSender", "LastFont"), "Alpha");
    emit page.ui.ComboBox_FontName->activated(0);
    EXPECT_EQ(g_KernelWork.GetItem("NCSender", "LastFont"), "Zed");
}

// The list names a family in the interface language, but the choice is kept by a name that does not
// change with it: a family chosen under one language is chosen again under every other, and a name
// kept as an older list showed it is still found.
TEST(TForm_NCSenderText, TheChosenFontSurvivesALanguageSwitch)
{
    const int language = g_Language.GetLanguageId();
    const char *neutral = "WenQuanYi Micro Hei Mono";
    const char *simplified = "文泉驿等宽微米黑", *traditional = "文泉驛等寬微米黑";
    const struct {
        const char *kept;
        int language;
        const char *shown;
    } cases[] = {
        {neutral, XC_Language::English, neutral},
        {neutral, XC_Language::ChineseSimplified, simplified},
        {neutral, XC_Language::ChineseTraditional, traditional},
        {neutral, XC_Language::Spanish, neutral},
        {simplified, XC_Language::ChineseTraditional, traditional},
        {simplified, XC_Language::English, neutral},
        {traditional, XC_Language::ChineseSimplified, simplified},
        {traditional, XC_Language::ChineseTraditional, traditional},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kept) + " under " + std::to_string(c.language));
        g_Language.SetLanguageId(c.language);
        Rig rig;
        TForm_NCSender &page = *rig.page;
        page.m_FontUsable = [](const std::string &) { return true; };
        page.ui.ComboBox_FontName->clear();
        g_KernelWork.SetItem("NCSender", "LastFont", c.kept);
        page.InitText();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !page.IsCheckingFonts(); }, 60000));
        QComboBox &list = *page.ui.ComboBox_FontName;
        ASSERT_GT(list.count(), 2);
        EXPECT_EQ(list.currentText().toStdString(), c.shown);

        // The user's choice is kept by the neutral name, and the face opens by it.
        emit list.activated(list.currentIndex());
        EXPECT_EQ(g_KernelWork.GetItem("NCSender", "LastFont"), neutral);
        page.ui.CheckBox_OutlineChar->setChecked(true);
        page.ui.Memo_Text->setPlainText("L7");
        page.ui.Button_TextNC->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !page.IsBuildingText(); }, 10000));
        EXPECT_GT(page.Loader().Lines()->size(), 10u);
    }
    g_Language.SetLanguageId(language);
}

TEST(TForm_NCSenderText, CreateBuildsOutlineTextAndLoadsIt)
{
    Rig rig;
    TForm_NCSender &page = *rig.page;
    page.ui.ComboBox_FontName->clear();
    page.ui.ComboBox_FontName->addItem("DejaVu Sans");
    page.ui.CheckBox_OutlineChar->setChecked(true);
    page.ui.Edit_CharHeight->setText("10");
    page.ui.Memo_Text->setPlainText("");
    page.ui.Button_TextNC->click();
    EXPECT_FALSE(page.IsBuildingText()); // an empty text only saves the settings
    EXPECT_EQ(g_KernelWork.GetItem("NCSender", "CharHeight"), "10");
    EXPECT_EQ(g_KernelWork.GetItemInt("NCSender", "OutlineChar"), 1);

    page.ui.Memo_Text->setPlainText("LL\nL");
    page.ui.Button_TextNC->click();
    EXPECT_FALSE(page.ui.GroupBox_NewText->isEnabled());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !page.IsBuildingText(); }, 10000));
    EXPECT_TRUE(page.ui.GroupBox_NewText->isEnabled());
    EXPECT_EQ(g_KernelWork.GetItem("NCSender", "Text"), "LL\nL");
    const NCExtents &e = page.Loader().Extents();
    EXPECT_GT(page.Loader().Lines()->size(), 20u);
    // The first line's caps reach from its base line (the descent below Y 10) up by the cap height.
    EXPECT_NEAR(e.maxY, 10 + 10.0 * (1493 - 483) / (1901 + 483), 0.3);
    EXPECT_GT(e.maxX, 8);
    EXPECT_FALSE(page.ui.Label2->text().isEmpty());
}

// Under a Chinese interface the list leads with the faces that cover Chinese, so a Chinese text
// becomes G-code as it is; a face without its characters names them and one that has them.
TEST(TForm_NCSenderText, ChineseFacesLeadUnderAChineseInterface)
{
    const char *saved = std::getenv("LC_ALL");
    const std::string before = saved ? saved : "";
    const int language = g_Language.GetLanguageId();
    const struct {
        const char *locale;
        int id;
        const char *fontLanguage;
    } interfaces[] = {
        {"zh_CN.UTF-8", XC_Language::ChineseSimplified, "zh-cn"},
        {"zh_TW.UTF-8", XC_Language::ChineseTraditional, "zh-tw"},
    };
    std::vector<std::string> shown;
    SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
        shown.push_back(text.toStdString());
        return QMessageBox::Ok;
    });
    for (const auto &in : interfaces) {
        SCOPED_TRACE(in.locale);
        ::setenv("LC_ALL", in.locale, 1);
        ASSERT_EQ(g_Language.SetLanguageId(0), in.id);
        shown.clear();
        Rig rig;
        TForm_NCSender &page = *rig.page;
        g_KernelWork.SetItem("NCSender", "LastFont", "");
        page.ui.ComboBox_FontName->clear();
        page.InitText();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !page.IsCheckingFonts(); }, 60000));
        QComboBox &list = *page.ui.ComboBox_FontName;
        ASSERT_GT(list.count(), 1);
        std::vector<std::string> chinese;
        for (const NC_FontFamily &f : NC_FontFamilies(in.fontLanguage))
            if (f.coversLanguage)
                chinese.push_back(f.name);
        EXPECT_NE(std::find(chinese.begin(), chinese.end(), list.itemText(0).toStdString()), chinese.end())
            << list.itemText(0).toStdString() << " does not cover " << in.fontLanguage;
        EXPECT_EQ(list.currentIndex(), 0);

        page.ui.CheckBox_OutlineChar->setChecked(true);
        page.ui.Memo_Text->setPlainText(QString::fromUtf8("\u6FC0\u5149\u96D5\u523B"));
        page.ui.Button_TextNC->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !page.IsBuildingText(); }, 10000));
        EXPECT_TRUE(shown.empty());
        const size_t lines = page.Loader().Lines()->size();
        EXPECT_GT(lines, 100u);
        EXPECT_GT(page.Loader().Extents().maxX, 15);

        // A Latin face: the message names what it lacks and a face that has it; nothing is loaded.
        const int latin = list.findText("DejaVu Sans");
        ASSERT_GE(latin, 0);
        list.setCurrentIndex(latin);
        page.ui.Memo_Text->setPlainText(QString::fromUtf8("AB \u6FC0\u5149\u96D5\u523B\u6FC0"));
        page.ui.Button_TextNC->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !page.IsBuildingText(); }, 10000));
        ASSERT_EQ(shown.size(), 1u);
        const std::string named = "\u6FC0 (U+6FC0), \u5149 (U+5149), \u96D5 (U+96D5), \u523B (U+523B)";
        EXPECT_NE(shown[0].find("\"DejaVu Sans\" has no " + named + "."), std::string::npos) << shown[0];
        const size_t such = shown[0].find("such as \"");
        ASSERT_NE(such, std::string::npos) << shown[0];
        const std::string suggested = shown[0].substr(such + 9, shown[0].rfind('"') - such - 9);
        EXPECT_NE(std::find(chinese.begin(), chinese.end(), suggested), chinese.end()) << suggested;
        EXPECT_EQ(page.Loader().Lines()->size(), lines);
    }
    SetMessageAnswerer({});
    g_Language.SetLanguageId(language);
    if (saved)
        ::setenv("LC_ALL", before.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}
