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
#include "QtTestApp.h"
#include "TempFolder.h"
#include "MC_KernelWork.h"
#include "XC_MyPort.h"
#include "XC_DesktopSize.h"
#include "XC_Language.h"
#include "XF_Text.h"

#include <QAction>
#include <filesystem>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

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

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QtTestApp();
        g_DesktopSize.Load();
        ::setenv("CORVANE_APP_DIR", app.Path().c_str(), 1); // the language files are unpacked there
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
    void Show()
    {
        Form_Main->show();
        Form_Main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form_Main));
    }
    // The page panel seen in the middle of the host.
    QWidget *PageInFront()
    {
        QWidget *host = Form_Main->ui.Panel_Work;
        QWidget *w = host->childAt(host->width() / 2, host->height() / 2);
        while (w && w->parentWidget() != host)
            w = w->parentWidget();
        return w;
    }
    void ClickTab(int index) { QTest::mouseClick(Form_Main->TabClickLabel(index), Qt::LeftButton, {}, QPoint(40, 10)); }

    TempFolder app;
    int ends = 0, scans = 0, pastes = 0;
};

TEST_F(MainWindow, BuildsFourTabsWithTheirGeometry)
{
    Show();
    ASSERT_EQ(Form_Main->TabCount(), 4);
    const char *captions[] = {"Print Picture", "NC Sender", "Quick Tagging", "Device Settings"};
    for (int i = 0; i < 4; ++i) {
        QLabel *click = Form_Main->TabClickLabel(i);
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
    EXPECT_EQ(PageInFront(), Form_Work->ui.Panel_Work);
    const struct {
        int tab;
        QWidget *page;
    } clicks[] = {{2, Form_Tag->ui.Panel_Work},
                  {1, Form_NCSender->ui.Panel_Work},
                  {3, Form_Device->ui.Panel_Work},
                  {0, Form_Work->ui.Panel_Work}};
    for (const auto &c : clicks) {
        ClickTab(c.tab);
        EXPECT_EQ(Form_Main->CurrentTab(), c.tab);
        EXPECT_EQ(Form_Main->ui.Image_TabCurrent->x(), 94 * c.tab);
        EXPECT_EQ(PageInFront(), c.page) << "tab " << c.tab;
    }
    // A sub-page covers "Print Picture": its own tab is still current, so a click on it does nothing.
    Form_ChoseGray->ShowPage();
    ClickTab(0);
    EXPECT_EQ(PageInFront(), Form_ChoseGray->ui.Panel_Work);
    ClickTab(1);
    EXPECT_EQ(PageInFront(), Form_NCSender->ui.Panel_Work);
}

TEST_F(MainWindow, FirstShowInitialisesEveryPageInOrderOnce)
{
    Show();
    const QWidget *order[] = {Form_Work, Form_NCSender, Form_ChoseGray, Form_GrblSettings, Form_Tag, Form_About,
                              Form_Device, Form_LoadPicture, Form_LoadPictureII, Form_Firmware, Form_ImageSize};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(order[i]->property("InitOrder").toInt(), i) << order[i]->objectName().toStdString();
    Form_Main->hide();
    Form_Work->setProperty("InitOrder", -1);
    Form_Main->show();
    EXPECT_EQ(Form_Work->property("InitOrder").toInt(), -1);
}

TEST_F(MainWindow, CtrlVPastesFromAnyPageAndTheFocusedEditStillGetsIt)
{
    Show();
    ClickTab(1);
    auto *edit = new QLineEdit(Form_NCSender->ui.Panel_Work);
    int keysSeen = 0;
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
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pastes, 1);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(pastes, 2);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pastes, 3);
    EXPECT_EQ(keysSeen, 3); // never consumed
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
    EXPECT_GT(Form_Main->Timer_DeviceChange->remainingTime(), 2800); // restarted by the last one
    QTest::qWait(2500);
    EXPECT_EQ(scans, 0);
    QTRY_COMPARE_WITH_TIMEOUT(scans, 1, 2000);
    EXPECT_FALSE(Form_Main->Timer_DeviceChange->isActive());
}

TEST_F(MainWindow, FirstShowUnpacksTheLanguagesAndShowsTheVersion)
{
    Show();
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
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        choice.item->trigger();
        EXPECT_EQ(g_KernelWork.GetValue("LanguageId"), choice.stored);
        EXPECT_EQ(title, "Notice");
        EXPECT_EQ(text, "Language setting  is saved, restart software to take effect.");
        EXPECT_TRUE(Form_Main->Menu_LanguageAuto->isChecked()); // the marks do not move
        EXPECT_FALSE(Form_Main->Menu_LanguageEnglish->isChecked());
    }
}

TEST_F(MainWindow, TheChosenLanguageTranslatesTheWindowAtTheNextStart)
{
    Show();
    g_KernelWork.SetValue("LanguageId", "2052");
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
    EXPECT_FALSE(Form_Main->Menu_LanguageEnglish->isChecked());
}

TEST_F(MainWindow, CloseSavesTheSettingsAndEndsTheProcess)
{
    Show();
    g_KernelWork.SetValue("LanguageId", "10000");
    Form_Main->suiImageButton1Click();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(std::filesystem::exists(app.File("Setting.xml")));
}

} // namespace

namespace {

TEST_F(MainWindow, ImageSizeOnPrintPictureOpensTheDialogAndAppliesTheTypedSize)
{
    Show();
    const int before = Form_Work->pictures.working.Width();
    ASSERT_GT(before, 0) << "the demo picture is loaded";
    QString label;
    QTimer::singleShot(0, Form_ImageSize, [&] {
        label = Form_ImageSize->ui.Label_CurrentSize->text();
        const float w = float(XF_ToFloat(Form_ImageSize->ui.Edit_Width->text().toStdString(), 0));
        Form_ImageSize->ui.Edit_Width->selectAll();
        QTest::keyClicks(Form_ImageSize->ui.Edit_Width, QString::fromStdString(XF_FloatText(2 * w, 2)));
        Form_ImageSize->ui.Button_ImageSize->click();
        if (Form_ImageSize->isVisible()) {
            ADD_FAILURE() << "the dialog stayed open";
            Form_ImageSize->reject();
        }
    });
    Form_Work->ui.Button_ImageSize->click();
    EXPECT_TRUE(label.startsWith("Current Size: ")) << label.toStdString();
    EXPECT_TRUE(label.endsWith(" mm")) << label.toStdString();
    EXPECT_NEAR(Form_Work->pictures.working.Width(), 2 * before, 2);
}

} // namespace
