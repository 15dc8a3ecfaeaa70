// The main window: size rules, tabs and page hosting, start-up order, key preview, menu, device changes.
#include "FormAbout.h"
#include "FormChoseGray.h"
#include "FormDevice.h"
#include "FormFirmware.h"
#include "FormGrblSettings.h"
#include "FormImageSize.h"
#include "FormLoadPicture.h"
#include "FormLoadPictureII.h"
#include "FormMain.h"
#include "FormTag.h"
#include "FormWork.h"
#include "Forms.h"
#include "NCSender.h"
#include "../machine/LinkTestUtil.h"
#include "HttpTestServer.h"
#include "MC_MyGrbl.h"
#include "MessageBox.h"
#include "QtTestApp.h"
#include "QtWait.h"
#include "TempFolder.h"
#include "MC_KernelWork.h"
#include "XC_MD5.h"
#include "XC_MyPort.h"
#include "XC_Xml.h"
#include "XC_DesktopSize.h"
#include "XC_Language.h"
#include "XF_Text.h"

#include <QAction>
#include <filesystem>
#include <functional>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QRegion>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>
#include <thread>
#include <gtest/gtest.h>

namespace {

// Each row gives the desktop, the current window and the size ResizeRule must return. As the rows
// show, a desktop at least 1280 wide makes the width at least 1060, a 768-high desktop sets the
// height to 732 whatever the window, and otherwise the height is raised to at least 800. For
// example, 1366x768 with 978x679 gives 1060x732.
TEST(MainWindowSize, FollowsTheDesktopSize)
{
    const struct {
        QSize desktop, window, expected;
    } cases[] = {
        {{1920, 1080}, {978, 679}, {1060, 800}},
        {{1366, 768}, {978, 679}, {1060, 732}},  // low desktop: height 732
        {{1366, 768}, {1200, 900}, {1200, 732}}, // 732 even when the window is taller
        {{1024, 768}, {978, 679}, {978, 732}},   // narrow desktop: width untouched
        {{1280, 850}, {978, 679}, {1060, 800}},  // exactly 850 high: at least 800
        {{1279, 1024}, {978, 850}, {978, 850}},  // narrower than 1280: width untouched
        {{1920, 1080}, {1300, 900}, {1300, 900}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TForm_Main::ResizeRule(c.desktop, c.window), c.expected)
            << c.desktop.width() << "x" << c.desktop.height() << " " << c.window.width() << "x" << c.window.height();
}

// Builds every form for each test with the three outside actions replaced by counters, so a close,
// a port scan or a paste shows up as a count and never ends the test process.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QtTestApp();
        g_DesktopSize.Load();
        ::setenv("CORVANE_APP_DIR", app.Path().c_str(), 1); // the language files are unpacked there
        // The forms are built only after CORVANE_APP_DIR names the temporary folder, so the files
        // they unpack land in that folder.
        CreateForms();
        Form_Main->EndProcess = [this] { ++ends; };
        Form_Main->ScanPorts = [this] { ++scans; };
        Form_Main->PastePicture = [this] { ++pastes; };
    }
    void TearDown() override
    {
        DestroyForms();
        ::unsetenv("CORVANE_APP_DIR");
    }
    // Only Form_Main is deleted, because it owns the other forms; the other globals are just
    // cleared so that a later CreateForms or test never reaches a freed form.
    void DestroyForms()
    {
        delete Form_Main; // owns every other form
        Form_Main = nullptr;
        Form_Work = nullptr;
        Form_LoadPictureII = nullptr;
        Form_NCSender = nullptr;
        Form_ChoseGray = nullptr;
        Form_GrblSettings = nullptr;
        Form_Tag = nullptr;
        Form_About = nullptr;
        Form_Device = nullptr;
        Form_LoadPicture = nullptr;
        Form_Firmware = nullptr;
        Form_ImageSize = nullptr;
    }
    // Waits until the window is active, because the tab clicks and key presses in the tests are
    // delivered to it.
    void Show()
    {
        Form_Main->show();
        Form_Main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form_Main));
    }
    // The page panel seen in the middle of the host.
    QWidget *PageInFront()
    {
        // Takes the widget at the host's centre and climbs to its ancestor directly under the
        // host, so the result is the page panel on top there, or null when nothing is at that
        // point.
        QWidget *host = Form_Main->ui.Panel_Work;
        QWidget *w = host->childAt(host->width() / 2, host->height() / 2);
        while (w && w->parentWidget() != host)
            w = w->parentWidget();
        return w;
    }
    // Clicks at (40, 10), which lies inside the 89x29 click label checked in
    // BuildsFourTabsWithTheirGeometry.
    void ClickTab(int index) { QTest::mouseClick(Form_Main->TabClickLabel(index), Qt::LeftButton, {}, QPoint(40, 10)); }

    TempFolder app;
    // Counts of calls to the replaced EndProcess, ScanPorts and PastePicture.
    int ends = 0, scans = 0, pastes = 0;
};

TEST_F(MainWindow, BuildsFourTabsWithTheirGeometry)
{
    Show();
    ASSERT_EQ(Form_Main->TabCount(), 4);
    const char *captions[] = {"Print Picture", "NC Sender", "Quick Tagging", "Device Settings"};
    for (int i = 0; i < 4; ++i) {
        QLabel *click = Form_Main->TabClickLabel(i);
        // Tabs are 94 pixels apart, so tab 3's click label starts at x 282; each tab picture is 98
        // wide, which covers the first 4 pixels of the next tab.
        EXPECT_EQ(click->geometry(), QRect(94 * i, 31, 89, 29));
        EXPECT_EQ(click->parentWidget(), Form_Main->ui.suiImagePanel3);
        auto *caption = Form_Main->ui.suiImagePanel3->findChild<QLabel *>(QString("Label_TabCaption%1").arg(i));
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->text(), captions[i]);
        EXPECT_EQ(caption->y(), 36);
        auto *picture = Form_Main->ui.suiImagePanel3->findChild<QLabel *>(QString("Image_Tab%1").arg(i));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->geometry(), QRect(94 * i, 31, 98, 29));
    }
    EXPECT_EQ(Form_Main->ui.Image_TabCurrent->pos(), QPoint(0, 31));
    EXPECT_EQ(Form_Main->ui.Label_Caption->text(), "Dravik");
    EXPECT_TRUE(Form_Main->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(Form_Main->ui.Panel_Title->height(), 60);
}

TEST_F(MainWindow, TabClicksMoveTheMarkAndShowThePageAndTheCurrentTabDoesNothing)
{
    Show();
    // Print Picture is in front after the first show, before any click.
    EXPECT_EQ(PageInFront(), Form_Work->ui.Panel_Work);
    const struct {
        int tab;
        QWidget *page;
    } clicks[] = {{2, Form_Tag->ui.Panel_Work},
                  {1, Form_NCSender->ui.Panel_Work},
                  {3, Form_Device->ui.Panel_Work},
                  {0, Form_Work->ui.Panel_Work}};
    // Each click makes its tab current, moves the mark to 94 times the tab index and brings that
    // page in front; the last row returns to tab 0.
    for (const auto &c : clicks) {
        ClickTab(c.tab);
        EXPECT_EQ(Form_Main->CurrentTab(), c.tab);
        EXPECT_EQ(Form_Main->ui.Image_TabCurrent->x(), 94 * c.tab);
        EXPECT_EQ(PageInFront(), c.page) << "tab " << c.tab;
    }
    // A sub-page covers "Print Picture": its own tab is still current, so a click on it does nothing.
    Form_ChoseGray->ShowPage();
    // ChoseGray's page now covers Print Picture while tab 0 stays current, so clicking tab 0
    // leaves it in front, but clicking another tab still switches pages.
    ClickTab(0);
    EXPECT_EQ(PageInFront(), Form_ChoseGray->ui.Panel_Work);
    ClickTab(1);
    EXPECT_EQ(PageInFront(), Form_NCSender->ui.Panel_Work);
}

TEST_F(MainWindow, FirstShowInitialisesEveryPageInOrderOnce)
{
    Show();
    // The expected InitOrder values: the page at index i must be the i-th to be initialised.
    const QWidget *order[] = {Form_Work, Form_NCSender, Form_ChoseGray, Form_GrblSettings, Form_Tag, Form_About,
                              Form_Device, Form_LoadPicture, Form_LoadPictureII, Form_Firmware, Form_ImageSize};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(order[i]->property("InitOrder").toInt(), i) << order[i]->objectName().toStdString();
    Form_Main->hide();
    // After the hide, Work is marked -1; a second show that ran the initialisation again would
    // overwrite it, so the mark surviving shows that only the first show initialises.
    Form_Work->setProperty("InitOrder", -1);
    Form_Main->show();
    EXPECT_EQ(Form_Work->property("InitOrder").toInt(), -1);
}

TEST_F(MainWindow, CtrlVPastesFromAnyPageAndTheFocusedEditStillGetsIt)
{
    Show();
    ClickTab(1);
    // A focused line edit inside the NC Sender page, so the shortcut is pressed while the focus is
    // inside a page and not on the main window.
    auto *edit = new QLineEdit(Form_NCSender->ui.Panel_Work);
    int keysSeen = 0;
    // Counts the V presses that reach the edit itself; returning false lets the edit handle every
    // event as usual.
    struct KeyCounter : QObject {
        int &count;
        KeyCounter(QObject *parent, int &c) : QObject(parent), count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_V)
                ++count;
            return false;
        }
    };
    edit->installEventFilter(new KeyCounter(edit, keysSeen));
    edit->show();
    edit->setFocus();
    QApplication::clipboard()->setText("xyz");
    // Ctrl+Shift+V, Ctrl+Alt+V and plain Ctrl+V each call PastePicture once, and the edit still
    // receives all three presses; a V without Ctrl never pastes a picture.
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pastes, 1);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(pastes, 2);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pastes, 3);
    EXPECT_EQ(keysSeen, 3); // never consumed
    // The plain Ctrl+V also reached the edit's own paste, so the clipboard text is now in the
    // edit.
    EXPECT_TRUE(edit->text().contains("xyz"));
    QTest::keyClick(edit, Qt::Key_V);
    EXPECT_EQ(pastes, 3);
}

TEST_F(MainWindow, MenuStatesFollowThePortBoxAndTheHostProbe)
{
    Show();
    const struct {
        bool port, unixHost, enabled, visible;
    } cases[] = {
        {false, false, false, true},
        {true, false, true, true},
        {true, true, false, false}, // a hidden action also reads as disabled
    };
    // Each row sets the port list and the host flag, then runs the popup handler that recomputes
    // the menu: no port disables Firmware, a port enables it, and with m_IsMac set both Firmware
    // and the installer download are hidden.
    for (const auto &c : cases) {
        Form_Work->ui.ComboBox_Port->clear();
        if (c.port)
            Form_Work->ui.ComboBox_Port->addItem("/dev/ttyUSB0");
        g_MACHelper.m_IsMac = c.unixHost;
        Form_Main->PopupMenuPopup();
        EXPECT_EQ(Form_Main->Menu_Firmware->isEnabled(), c.enabled);
        EXPECT_EQ(Form_Main->Menu_Firmware->isVisible(), c.visible);
        EXPECT_EQ(Form_Main->DownloadInstaller1->menuAction()->isVisible(), c.visible);
    }
    // The global flag is put back so later tests see its default.
    g_MACHelper.m_IsMac = false;
}

TEST_F(MainWindow, ABurstOfDeviceChangesGivesOneRescanThreeSecondsAfterTheLast)
{
    Show();
    Form_Main->DeviceChanged();
    QTest::qWait(300);
    Form_Main->DeviceChanged();
    QTest::qWait(300);
    Form_Main->DeviceChanged();
    // Each call restarts the timer: 600 ms after the first call, close to the full 3000 ms still
    // remains.
    EXPECT_GT(Form_Main->Timer_DeviceChange->remainingTime(), 2800); // restarted by the last one
    // 2500 ms after the last change no scan has run yet; the one scan comes within the next 2 s,
    // near 3000 ms, and the timer then stops instead of repeating.
    QTest::qWait(2500);
    EXPECT_EQ(scans, 0);
    QTRY_COMPARE_WITH_TIMEOUT(scans, 1, 2000);
    EXPECT_FALSE(Form_Main->Timer_DeviceChange->isActive());
}

TEST_F(MainWindow, FirstShowUnpacksTheLanguagesAndShowsTheVersion)
{
    Show();
    // The first show unpacked the language files into the Language folder of the temporary program
    // folder.
    EXPECT_TRUE(std::filesystem::exists(app.File("Language/Language_2052.txt")));
    const QString status = Form_Main->ui.Label_Status->text();
    EXPECT_TRUE(status.startsWith("V1.60.0.285 Build 2022-06--7 ")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(" ")) << status.toStdString();
    EXPECT_EQ(Form_Main->windowTitle(), Form_Main->ui.Label_Caption->text());
}

TEST_F(MainWindow, LanguageMenuStoresTheChoiceAndShowsTheNoticeOnly)
{
    Show();
    const struct {
        QAction *item;
        const char *stored;
    } choices[] = {{Form_Main->Menu_LanguageEnglish, "10000"}, {Form_Main->Menu_LanguageAuto, "0"}};
    for (const auto &choice : choices) {
        QString title, text;
        // The menu handler shows a modal box and waits in its own loop; this zero-delay timer runs
        // inside that loop, records the box and accepts it, so trigger can return.
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        choice.item->trigger();
        // The choice is stored at once as its id text: English as 10000 and Auto as 0.
        EXPECT_EQ(g_KernelWork.GetValue("LanguageId"), choice.stored);
        EXPECT_EQ(title, "Notice");
        EXPECT_EQ(text, "Language setting  is saved, restart software to take effect.");
        // The check marks stay on Auto whatever is chosen, because the choice only takes effect
        // after a restart.
        EXPECT_TRUE(Form_Main->Menu_LanguageAuto->isChecked()); // the marks do not move
        EXPECT_FALSE(Form_Main->Menu_LanguageEnglish->isChecked());
    }
}

TEST_F(MainWindow, TheChosenLanguageTranslatesTheWindowAtTheNextStart)
{
    Show();
    g_KernelWork.SetValue("LanguageId", "2052");
    // The close handler saves the settings, so 2052 is written to disk; resetting the value in
    // memory to 0 afterwards means only the saved file can carry the choice into the second
    // CreateForms.
    Form_Main->suiImageButton1Click(); // close: the settings are saved
    ASSERT_EQ(ends, 1);
    DestroyForms();
    g_KernelWork.SetValue("LanguageId", "0");

    CreateForms();
    Form_Main->EndProcess = [] {};
    Show();
    auto *caption = Form_Main->ui.suiImagePanel3->findChild<QLabel *>("Label_TabCaption0");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), QString::fromUtf8("打印图片"));
    EXPECT_EQ(Form_Main->Language1->title(), QString::fromUtf8("语言"));
    EXPECT_EQ(Form_Main->Text(TForm_Main::TextNotice), QString::fromUtf8("提示"));
    // After the restart in Chinese, the English item is not checked.
    EXPECT_FALSE(Form_Main->Menu_LanguageEnglish->isChecked());
}

// "Auto" follows the language of the locale whatever the country: Spain gets the Spanish file.
TEST_F(MainWindow, AutoServesSpanishInSpain)
{
    // LC_ALL and the language id are saved first and restored at the end, so the Spanish locale
    // does not reach later tests.
    const char *saved = std::getenv("LC_ALL");
    const std::string before = saved ? saved : "";
    const int language = g_Language.GetLanguageId();
    ::setenv("LC_ALL", "es_ES.UTF-8", 1);
    // Id 0 means Auto; the forms were built in SetUp before LC_ALL changed, so this shows that the
    // language is chosen at the first show.
    g_KernelWork.SetValue("LanguageId", "0");
    Show();
    auto *caption = Form_Main->ui.suiImagePanel3->findChild<QLabel *>("Label_TabCaption0");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), QString::fromUtf8("Grabar imagen"));
    EXPECT_EQ(Form_Main->Language1->title(), QString::fromUtf8("Idioma"));
    EXPECT_EQ(Form_Main->Text(TForm_Main::TextNotice), QString::fromUtf8("Aviso"));
    if (saved)
        ::setenv("LC_ALL", before.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    g_Language.SetLanguageId(language);
}

TEST_F(MainWindow, CloseSavesTheSettingsAndEndsTheProcess)
{
    Show();
    g_KernelWork.SetValue("LanguageId", "10000");
    Form_Main->suiImageButton1Click();
    EXPECT_EQ(ends, 1);
    // Setting.xml appears in the program folder once the close has saved the settings.
    EXPECT_TRUE(std::filesystem::exists(app.File("Setting.xml")));
}

TEST_F(MainWindow, ClosingDuringAJobAsksFirstAndOnYesTheLaserIsOffBeforeTheEnd)
{
    // Real-time moves, with the reply and idle bounds raised to 60 s, keep the frame job running
    // when the close is pressed.
    FakeGrbl grbl({.speed = 1});  // moves take their real time
    MC_GrblTiming timing = FastTiming();
    timing.replyBoundMs = timing.idleBoundMs = 60000;
    g_MyGrbl.SetTiming(timing);
    Show();
    ASSERT_TRUE(g_MyGrbl.Open(grbl.SlavePath(), 115200));
    // The frame test switches the weak laser on and traces its edges.
    MC_BurnJob::FrameSnapshot frame;
    frame.frame = {10.0, 8.0, 1.0, 1.0, false};
    ASSERT_TRUE(Form_Work->burnJob.Test(frame));
    // Waits until the first trace move reaches the controller, so the job is under way before the
    // close.
    ASSERT_TRUE(grbl.WaitForLine("G0 X1.0000 Y1.0000 F2000", 5000));

    QStringList asked;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // The test answers every message box itself: it records the text and returns the current
    // answer.
    SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
        asked << text;
        return answer;
    });
    std::vector<std::string> atEnd;
    // Takes a copy of every line the controller received at the moment the process would end, so
    // the order of laser-on and laser-off can be checked afterwards.
    Form_Main->EndProcess = [&] {
        ++ends;
        atEnd = grbl.LineTexts();
    };
    Form_Main->suiImageButton1Click();
    // Answering No leaves the program and the job running.
    EXPECT_EQ(ends, 0) << "no: the job goes on";
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(Form_Work->burnJob.IsRunning());

    answer = QMessageBox::Yes;
    // Answering Yes stops the job and disconnects the port before EndProcess is called.
    Form_Main->suiImageButton1Click();
    SetMessageAnswerer(nullptr);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(Form_Work->burnJob.IsRunning());
    EXPECT_EQ(g_MyGrbl.Status().state, MC_LinkState::Disconnected);
    // The index of the last received line that matches, searching from the end, or -1 when no line
    // matches.
    const auto lastOf = [&](const std::function<bool(const std::string &)> &is) {
        for (size_t i = atEnd.size(); i-- > 0;)
            if (is(atEnd[i]))
                return int(i);
        return -1;
    };
    // Laser on is M3 with a power value or a bare M4; laser off is M3S0 or M5.
    const int on = lastOf([](const std::string &l) { return l.rfind("M3 S", 0) == 0 || l == "M4"; });
    const int off = lastOf([](const std::string &l) { return l == "M3S0" || l == "M5"; });
    EXPECT_GE(on, 0) << "the weak laser was on";
    EXPECT_GT(off, on) << "its laser-off arrived before the program ended";
    // Stopped as the controller sees it: hold, then reset, before the port closed.
    EXPECT_EQ(grbl.CountRealtime('!'), 1);
    // One feed hold, and two resets: one from opening the port and one from the stop.
    EXPECT_EQ(grbl.CountRealtime('\x18'), 2) << "the open's and the stop's";
    EXPECT_FALSE(grbl.Locked()) << "reset once the hold was complete";
}

} // namespace

namespace {

TEST_F(MainWindow, ImageSizeOnPrintPictureOpensTheDialogAndAppliesTheTypedSize)
{
    Show();
    const int before = Form_Work->pictures.working.Width();
    ASSERT_GT(before, 0) << "the demo picture is loaded";
    QString label;
    // The dialog is modal, so this timer fires inside its loop: it reads the size label, types
    // twice the shown width and applies it.
    QTimer::singleShot(0, Form_ImageSize, [&] {
        label = Form_ImageSize->ui.Label_CurrentSize->text();
        const float w = float(XF_ToFloat(Form_ImageSize->ui.Edit_Width->text().toStdString(), 0));
        Form_ImageSize->ui.Edit_Width->selectAll();
        // The width is typed as text with two decimals; for example, a read width of 50 becomes
        // twice that, 100.
        QTest::keyClicks(Form_ImageSize->ui.Edit_Width, QString::fromStdString(XF_FloatText(2 * w, 2)));
        Form_ImageSize->ui.Button_ImageSize->click();
        // If the apply button left the dialog open, the dialog is rejected so that the click below
        // returns and the test reports a failure instead of hanging.
        if (Form_ImageSize->isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            Form_ImageSize->reject();
        }
    });
    Form_Work->ui.Button_ImageSize->click();
    EXPECT_TRUE(label.startsWith("Current Size: ")) << label.toStdString();
    EXPECT_TRUE(label.endsWith(" mm")) << label.toStdString();
    // The working picture's width doubles, within 2 pixels to allow for rounding.
    EXPECT_NEAR(Form_Work->pictures.working.Width(), 2 * before, 2);
}

} // namespace

namespace {

TEST_F(MainWindow, APageNoBrowserOpensIsShownAsAnAddressToCopy)
{
    Show();
    const struct {
        const char *name;
        std::function<void()> press;
    } pages[] = {
        {"Online Forum", [] { Form_Main->Menu_BBS->trigger(); }},
        {"Get HELP", [] { Form_Work->ui.Button_HELP->click(); }},
    };
    for (const auto &page : pages) {
        // Each page is pressed once with an opener that succeeds and once with one that fails;
        // only the failing case shows a message, and it holds exactly the address that was asked
        // for.
        for (const bool opens : {true, false}) {
            SCOPED_TRACE(std::string(page.name) + (opens ? " opens" : " fails"));
            std::vector<QUrl> asked;
            std::vector<QString> shown;
            SetPageOpener([&](const QUrl &url) {
                asked.push_back(url);
                return opens;
            });
            SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
                shown.push_back(text);
                return QMessageBox::Ok;
            });
            page.press();
            // Both replacements are cleared before the asserts, so a failed ASSERT never leaves
            // them in place for the tests that follow.
            SetPageOpener(nullptr);
            SetMessageAnswerer(nullptr);
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(asked[0].scheme().startsWith("http")) << asked[0].toString().toStdString();
            if (opens) {
                EXPECT_TRUE(shown.empty());
            } else {
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].toStdString(),
                          "No web browser could be opened. Copy this address:\n" + asked[0].toString().toStdString());
            }
        }
    }
}

// The update menu items, the update panel and the automatic check, against a loopback server.
class UpdateWindow : public MainWindow
{
protected:
    // Points update requests at the loopback server; the hour-long interval keeps the panel timer
    // from firing during a test; and the marker path lies in the program folder, so the automatic
    // check is blocked only when a test creates that folder.
    void SetUp() override
    {
        MainWindow::SetUp();
        ::setenv("CORVANE_UPDATE_URL", server.Url("").c_str(), 1);
        // The test ticks the panel timers itself.
        Form_Main->Timer_Update->setInterval(3600000);
        Form_Main->NoAutoUpdateMarker = app.File("Basekit");
    }
    void TearDown() override
    {
        MainWindow::TearDown();
        ::unsetenv("CORVANE_UPDATE_URL");
    }
    // The digest text of the given bytes, in the form the update list carries it.
    static std::string Md5(const std::string &bytes)
    {
        XC_MD5 md5;
        md5.HashString(bytes);
        return md5.DigestText();
    }
    // Publishes an update list with a version and two digests, and serves the archive and the
    // installer; with both digests empty, the installer command reports that nothing is offered.
    void Offer(const std::string &version, const std::string &zipDigest, const std::string &setupDigest = "")
    {
        XC_Xml doc;
        doc.SetValue("Ver", version);
        doc.SetValue("ZipMD5", zipDigest);
        doc.SetValue("SetupMD5", setupDigest);
        server.Set("/update/corvane/update.xml", HttpTestReply::Ok(doc.GetDoc()));
        server.Set("/update/corvane/update.zip", HttpTestReply::Ok(archive));
        server.Set("/update/corvane/Setup.exe", HttpTestReply::Ok(installer));
    }
    // Waits until the job's outcome is on the panel.
    void FinishJob()
    {
        // Allows up to 30 s, because the checks and downloads run in workers and report back
        // through the event loop.
        ASSERT_TRUE(ProcessEventsUntil([] { return Form_Main->UpdateEnded(); }, 30000));
    }
    bool PanelShown() const { return !Form_Main->ui.Panel_Update->isHidden(); }
    QString PanelText() const { return Form_Main->ui.Label_Update->text(); }

    HttpTestServer server;
    // Archive and installer bodies of several thousand bytes, so their digests are checked against
    // real downloads.
    const std::string archive = "PK new program " + std::string(7000, 'a');
    const std::string installer = "#!/bin/sh\n" + std::string(6000, '#');
};

TEST_F(UpdateWindow, UpdateNowSaysWhatHappenedAndTheTextStaysUntilClosed)
{
    Show();
    std::string gone;
    {
        // A server created and destroyed at once leaves an address with nothing listening, used
        // for the no-server case.
        HttpTestServer ended;
        gone = ended.Url("");
    }
    HttpTestReply notFound;
    notFound.status = 404;
    notFound.body = "<html>not found</html>";
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *text;
        bool stored;
    } cases[] = {
        {"no server", [&] { ::setenv("CORVANE_UPDATE_URL", gone.c_str(), 1); }, "Can not connect to the update server.",
         false},
        {"404", [&] { server.Set("/update/corvane/update.xml", notFound); },
         "The update server answered with HTTP status 404.", false},
        {"garbage", [&] { server.Set("/update/corvane/update.xml", HttpTestReply::Ok("garbage, not a list")); },
         "The update list from the server can not be read.", false},
        {"wrong digest", [&] { Offer("V1.60.0.286", Md5("something else")); },
         "The download does not match its checksum and was discarded.", false},
        {"same version", [&] { Offer("V1.60.0.285", Md5(archive)); }, "This is the last version.", false},
        {"new version", [&] { Offer("V1.60.0.286", Md5(archive)); },
         "The update is downloaded. It is applied at the next start.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("CORVANE_UPDATE_URL", server.Url("").c_str(), 1);
        // The URL is set back before each case because the no-server case changes it.
        c.arrange();
        // Each check starts while the previous outcome still shows.
        Form_Main->Menu_UpdateNow->trigger();
        FinishJob();
        EXPECT_TRUE(PanelShown());
        EXPECT_EQ(PanelText().toStdString(), c.text);
        // Nothing is left to take the text away on its own; the panel says that a click closes it.
        EXPECT_FALSE(Form_Main->Timer_Update->isActive());
        EXPECT_EQ(Form_Main->ui.Panel_Update->toolTip(), "Click to close this message.");
        EXPECT_TRUE(Form_Main->ui.Panel_Update->findChild<QLabel *>("Label_UpdateClose")->isVisible());
        // Only a new version whose digest matches is stored as update.zip; the update.tmp download
        // file never remains.
        EXPECT_EQ(std::filesystem::exists(app.File("update.zip")), c.stored);
        EXPECT_FALSE(std::filesystem::exists(app.File("update.tmp")));
    }
    // A click on the panel hides it.
    QTest::mouseClick(Form_Main->ui.Panel_Update, Qt::LeftButton);
    EXPECT_FALSE(PanelShown());
}

TEST_F(UpdateWindow, InstallerIsOfferedBeforeItsFileIsAskedAndSavedExecutable)
{
    Show();
    TempFolder desktop;
    QString suggested;
    QString answer;
    int asks = 0;
    // Replaces the save dialog: the test records the suggested path and returns its own answer,
    // where an empty answer means the dialog was cancelled.
    Form_Main->AskInstallerFile = [&](const QString &path) {
        ++asks;
        suggested = path;
        return answer;
    };
    answer = QString::fromStdString(desktop.File("SetupLaser"));
    // Nothing offered: said without asking for a file first.
    Offer("V1.60.0.285", "", "");
    Form_Main->Menu_DownloadSaveAs->trigger();
    FinishJob();
    EXPECT_EQ(PanelText(), "The server offers no installer to download.");
    EXPECT_EQ(asks, 0);
    EXPECT_FALSE(std::filesystem::exists(desktop.File("SetupLaser")));
    QTest::mouseClick(Form_Main->ui.Panel_Update, Qt::LeftButton);

    // Offered, then the dialog cancelled: nothing is downloaded and no message stays.
    answer.clear();
    Offer("V1.60.0.285", "", Md5(installer));
    Form_Main->Menu_DownloadSaveAs->trigger();
    // When the dialog is cancelled, the job ends after the single question, the installer is never
    // requested and no panel is shown.
    ASSERT_TRUE(ProcessEventsUntil([&] { return asks == 1 && !Form_Main->UpdateJobRunning(); }, 30000));
    EXPECT_TRUE(suggested.endsWith("/SetupLaser")) << suggested.toStdString();
    EXPECT_EQ(server.Requests("/update/corvane/Setup.exe"), 0);
    EXPECT_FALSE(PanelShown());

    answer = QString::fromStdString(desktop.File("SetupLaser"));
    Form_Main->Menu_DownloadSaveAs->trigger();
    FinishJob();
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(PanelText(), "Download success!");
    EXPECT_EQ(TempFolder::ReadBytes(desktop.File("SetupLaser")), installer);
    struct stat st {};
    ASSERT_EQ(::stat(desktop.File("SetupLaser").c_str(), &st), 0);
    // The saved installer has mode 0755: read, write and execute for the owner, and read and
    // execute for everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The setup.tmp download file is gone from the program folder.
    EXPECT_FALSE(std::filesystem::exists(app.File("setup.tmp")));
}

// Every outcome in every language is whole on the screen: the panel's text is not only set but fits
// inside the label, and no parent or sibling cuts any of it.
TEST_F(UpdateWindow, EveryOutcomeIsWholeOnThePanelInEveryLanguage)
{
    HttpTestReply notFound;
    notFound.status = 404;
    notFound.body = "<html>not found</html>";
    HttpTestServer other;
    // A 302 that sends the client on to a second server; the end of the test checks that this
    // server was never asked.
    HttpTestReply moved;
    moved.status = 302;
    moved.location = other.Url("/update.xml");
    std::string gone;
    {
        HttpTestServer ended;
        gone = ended.Url("");
    }
    const struct {
        const char *name;
        std::function<void()> arrange;
        // The menu action that runs the case, as a pointer to a member of the main window.
        QAction *TForm_Main::*menu;
        const char *text;
        // The HTTP status put into the translated text's %1, or 0 when the text has no number.
        int status;
    } outcomes[] = {
        {"no server", [&] { ::setenv("CORVANE_UPDATE_URL", gone.c_str(), 1); }, &TForm_Main::Menu_UpdateNow,
         "Can not connect to the update server.", 0},
        {"404", [&] { server.Set("/update/corvane/update.xml", notFound); }, &TForm_Main::Menu_UpdateNow,
         "The update server answered with HTTP status %1.", 404},
        {"redirect refused", [&] { server.Set("/update/corvane/update.xml", moved); }, &TForm_Main::Menu_UpdateNow,
         "The update server sent the request on to an address that is not trusted (HTTP status %1). Nothing was "
         "downloaded.",
         302},
        {"garbage", [&] { server.Set("/update/corvane/update.xml", HttpTestReply::Ok("garbage, not a list")); },
         &TForm_Main::Menu_UpdateNow, "The update list from the server can not be read.", 0},
        {"wrong digest", [&] { Offer("V1.60.0.286", Md5("something else")); }, &TForm_Main::Menu_UpdateNow,
         "The download does not match its checksum and was discarded.", 0},
        {"same version", [&] { Offer("V1.60.0.285", Md5(archive)); }, &TForm_Main::Menu_UpdateNow,
         "This is the last version.", 0},
        {"new version", [&] { Offer("V1.60.0.286", Md5(archive)); }, &TForm_Main::Menu_UpdateNow,
         "The update is downloaded. It is applied at the next start.", 0},
        {"no installer", [&] { Offer("V1.60.0.285", "", ""); }, &TForm_Main::Menu_DownloadSaveAs,
         "The server offers no installer to download.", 0},
    };
    for (const int language : {XC_Language::English, XC_Language::ChineseSimplified, XC_Language::ChineseTraditional,
                               XC_Language::Spanish}) {
        // The forms are rebuilt for each language after its id is saved, so they are built in that
        // language.
        DestroyForms();
        g_KernelWork.SetValue("LanguageId", std::to_string(language));
        ASSERT_TRUE(g_KernelWork.Save());
        CreateForms();
        Form_Main->EndProcess = [] {};
        Form_Main->Timer_Update->setInterval(3600000);
        Show();
        for (const auto &o : outcomes) {
            SCOPED_TRACE(std::to_string(language) + " " + o.name);
            ::setenv("CORVANE_UPDATE_URL", server.Url("").c_str(), 1);
            o.arrange();
            (Form_Main->*o.menu)->trigger();
            FinishJob();
            // The expected text is the translated template with %1 filled in, for example 404 in
            // the HTTP status message.
            QString expected = QString::fromStdString(g_Language.Translate(o.text));
            if (o.status)
                expected = expected.arg(o.status);
            QLabel *label = Form_Main->ui.Label_Update;
            ASSERT_EQ(PanelText(), expected);
            ASSERT_TRUE(label->isVisible());
            // The word-wrapped bounding box of the text inside the label's content area must fit
            // within that area.
            const QRect room = label->contentsRect();
            const QRect needed = label->fontMetrics().boundingRect(room, int(label->alignment()) | Qt::TextWordWrap,
                                                                   label->text());
            EXPECT_TRUE(room.contains(needed)) << needed.width() << "x" << needed.height() << " in " << room.width()
                                               << "x" << room.height();
            // Removing the label's visible region from the text's box must leave nothing, so no
            // parent's clip and no widget on top hides any part of the text.
            EXPECT_TRUE((QRegion(needed) - label->visibleRegion()).isEmpty()) << "a parent or a widget above cuts the text";
            QTest::mouseClick(Form_Main->ui.Panel_Update, Qt::LeftButton);
            ASSERT_FALSE(PanelShown());
        }
    }
    g_KernelWork.SetValue("LanguageId", "0");
    // The redirect was refused, so the other server never received a request.
    EXPECT_EQ(other.Requests("/update.xml"), 0);
}

TEST_F(UpdateWindow, ClosingDuringADownloadLeavesNothingOfItBesideTheProgram)
{
    Show();
    Offer("V1.60.0.286", Md5(archive));
    // Part of the archive arrives, then the server holds the connection open.
    HttpTestReply stall = HttpTestReply::Ok(archive);
    // The server sends 5000 of the archive's bytes and then holds the connection, so the download
    // is still running at the close.
    stall.sendLimit = 5000;
    stall.stall = true;
    server.Set("/update/corvane/update.zip", stall);
    // Names in the program folder that start with "update", which covers both the partial and the
    // finished download files.
    auto leftovers = [this] {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(app.Path()))
            if (entry.path().filename().string().rfind("update", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    };
    Form_Main->Menu_UpdateNow->trigger();
    // Waits until the partial file exists, so the close really comes in the middle of the
    // download.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !leftovers().empty(); }, 30000)) << "the download began";

    // The process ends right after the close; whatever the job had written must be gone by then.
    std::vector<std::string> atEnd = {"(not ended)"};
    // The list starts with a placeholder entry, so if EndProcess is never called the list is not
    // empty and the check fails.
    Form_Main->EndProcess = [&] {
        ++ends;
        atEnd = leftovers();
    };
    Form_Main->suiImageButton1Click();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(atEnd, std::vector<std::string>());
}

TEST_F(UpdateWindow, ProgressAndClipboardTexts)
{
    Show();
    const struct {
        const char *file;
        std::uint32_t done, total;
        const char *text;
    } cases[] = {
        {"update.tmp", 4096, 0, "Downloading new version ... 4 KB"},
        {"update.tmp", 50000000, 100000000, "Downloading new version ... 50%"},
        {"setup.tmp", 50000000, 100000000, "Downloading Installer ... 50%"},
    };
    for (const auto &c : cases) {
        // Returning true lets the download go on; the status text is updated through the event
        // loop. With no total the count is shown in KB, so 4096 bytes reads 4 KB; with a total it
        // is a percentage, so 50000000 of 100000000 reads 50%; the file name chooses between the
        // update and installer wording.
        EXPECT_TRUE(Form_Main->OnHttpProgress(app.File(c.file), c.done, c.total));
        ASSERT_TRUE(ProcessEventsUntil([&] { return Form_Main->UpdateStatusText() == c.text; }, 5000))
            << c.text << " / " << Form_Main->UpdateStatusText().toStdString();
    }

    // The OEM flag chooses which installer address is copied; it is put back afterwards.
    const bool oem = g_KernelWork.m_OEM;
    for (const bool edition : {false, true}) {
        g_KernelWork.m_OEM = edition;
        Form_Main->CopyURLtoclipboard1->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                  server.Url(edition ? "/update/corvane/setupe.exe" : "/update/corvane/setup.exe"));
    }
    g_KernelWork.m_OEM = oem;
}

TEST_F(UpdateWindow, AutomaticCheckCountsConnectionDaysSavesThemAndStaysSilent)
{
    Show();
    Offer("V1.60.0.285", Md5(archive));
    std::string today;
    // The day text is supplied by the test, so it decides what today is for each row.
    Form_Main->TodayText = [&] { return today; };
    g_KernelWork.SetValueInt("RunDayCount", 0);
    g_KernelWork.SetValue("LastRunDay", "");
    // One connection per row, from a worker thread as the connection's network worker calls it.
    const struct {
        const char *today;
        int count;
        bool asks;
        bool marker;
    } rows[] = {
        {"2026-12-1", 0, true, false},   // first day of use
        {"2026-12-1", 0, true, false},   // and again on it
        {"2026-12-2", 1, false, false},  // a new day
        {"2026-11-29", 2, false, false}, // the clock set back
        {"2026-12-9", 15, true, false},  // the fifteenth day (the count set to 14 before)
        {"2026-12-10", 16, false, false},
        {"2026-12-30", 30, false, true}, // due, but the developers' marker is there
    };
    int asked = 0;
    // As the rows show, a day that differs from the stored one adds one to the count even when it
    // is earlier, and the same day again adds nothing; the server is asked at counts 0 and 15, and
    // the count of 30 asks nothing because the marker folder exists.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.today);
        today = r.today;
        // The count is set just below 15 or 30, so that the new day in that row brings it to
        // exactly that number.
        if (r.count == 15)
            g_KernelWork.SetValueInt("RunDayCount", 14);
        if (r.count == 30)
            g_KernelWork.SetValueInt("RunDayCount", 29);
        if (r.marker)
            std::filesystem::create_directory(app.File("Basekit"));
        // AutoUpdate is called on a separate thread and joined; the day counting it posts then
        // runs on this thread through sendPostedEvents.
        std::thread network([] { TForm_Main::AutoUpdate(); });
        network.join();
        QCoreApplication::sendPostedEvents(); // the day is counted on this thread
        ASSERT_EQ(g_KernelWork.GetValue("LastRunDay"), r.today);
        if (r.asks)
            ++asked;
        // A check still running when the next connection comes is not started twice: let it end.
        ASSERT_TRUE(ProcessEventsUntil([] { return !Form_Main->AutoUpdateRunning(); }, 20000));
        // So far the server has received exactly one list request for each row that asks.
        ASSERT_EQ(server.Requests("/update/corvane/update.xml"), asked);
        // Saved at once, not only when the window closes.
        MC_KernelWork stored;
        ASSERT_TRUE(stored.Load());
        EXPECT_EQ(stored.GetValueInt("RunDayCount"), r.count);
        EXPECT_EQ(stored.GetValue("LastRunDay"), r.today);
    }
    // Even after the workers are joined, no extra list request has come and the archive was never
    // fetched, because every offer here has the same version as the program.
    DestroyForms(); // joins the workers
    EXPECT_EQ(server.Requests("/update/corvane/update.xml"), asked);
    EXPECT_EQ(server.Requests("/update/corvane/update.zip"), 0);
}

TEST_F(UpdateWindow, AutomaticCheckStoresANewVersionWithoutAWord)
{
    Show();
    Offer("V1.60.0.286", Md5(archive));
    Form_Main->TodayText = [] { return std::string("2026-12-1"); };
    g_KernelWork.SetValue("LastRunDay", "");
    std::thread network([] { TForm_Main::AutoUpdate(); });
    network.join();
    // The new version's archive is stored as update.zip without any panel, status text or running
    // timer.
    ASSERT_TRUE(ProcessEventsUntil([&] { return std::filesystem::exists(app.File("update.zip")); }, 20000));
    EXPECT_EQ(TempFolder::ReadBytes(app.File("update.zip")), archive);
    EXPECT_FALSE(std::filesystem::exists(app.File("update15.tmp")));
    EXPECT_TRUE(Form_Main->UpdateStatusText().isEmpty());
    EXPECT_FALSE(PanelShown());
    EXPECT_FALSE(Form_Main->Timer_Update->isActive());
}

} // namespace
