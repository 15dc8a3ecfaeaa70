#include "FormWork.h"

#include "../machine/LinkTestUtil.h"
#include "FakeGrbl.h"
#include "MessageBox.h"
#include "MC_Gray.h"
#include "MC_GrayPreview.h"
#include "MC_JobText.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "QtTestApp.h"
#include "QtWait.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

bool Until(const std::function<bool()> &condition, int boundMs = 10000)
{
    return ProcessEventsUntil(condition, boundMs);
}

QStringList Items(QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// A page on a fast link, with the settings store in a private program folder.
struct Page {
    Page()
    {
        QtTestApp();
        g_MyGrbl.SetTiming(FastTiming());
        page = std::make_unique<TForm_Work>();
        page->Init();
    }
    ~Page()
    {
        if (page->IsConnected())
            page->Button_OpenClick();
        ::unsetenv("CORVANE_SERIAL_PORTS");
    }
    void Ports(const std::string &list) { ::setenv("CORVANE_SERIAL_PORTS", list.c_str(), 1); }
    // Connecting runs on a worker; the page shows the result once it has come back.
    bool Connect()
    {
        page->ui.ComboBox_Port->setCurrentIndex(0);
        page->Button_OpenClick();
        Until([&] { return !page->IsConnecting(); });
        return page->IsConnected();
    }
    // Lists the ports and connects to the first at once.
    bool Connect(const std::string &ports)
    {
        Ports(ports);
        page->ScanPorts();
        page->Timer_AutoOpen->stop();
        return Connect();
    }
    // A hand control's job has ended and the page has heard it: its controls take clicks again.
    bool HandDone() const
    {
        return !page->handJob.IsRunning() && g_MyGrbl.Status().IsFree() && page->ui.Button_XA->isEnabled();
    }
    AppFolder app;
    std::unique_ptr<TForm_Work> page;
};

} // namespace

TEST(FormWork, PortListPutsTheCh340FirstLeavesBluetoothOutAndOpensTheSavedPort)
{
    FakeGrbl grbl;
    Page p;
    p.Ports("COM1;" + grbl.SlavePath() + "=USB-SERIAL CH340 (ttyUSB0);/dev/rfcomm0=蓝牙链接");
    p.page->ScanPorts();
    EXPECT_EQ(Items(p.page->ui.ComboBox_Port), (QStringList{QString::fromStdString(grbl.SlavePath()), "COM1"}));
    p.page->ScanPorts();
    EXPECT_EQ(p.page->ui.ComboBox_Port->count(), 2) << "a rescan adds nothing twice";
    EXPECT_EQ(p.page->ui.ComboBox_Port->currentIndex(), 0);
    EXPECT_FALSE(p.page->IsConnected());
    ASSERT_TRUE(Until([&] { return p.page->IsConnected() && !p.page->IsConnecting(); })) << "opened 500 ms after the scan";
    EXPECT_EQ(g_KernelWork.GetValue("Com"), grbl.SlavePath());
}

TEST(FormWork, TheSavedPortIsSelectedAndABuiltInPortIsNotOpenedByItself)
{
    Page p;
    g_KernelWork.SetValue("Com", "/dev/ttyS0");
    p.Ports("/dev/ttyUSB7;/dev/ttyS0=Communications Port;/dev/pts/foo");
    p.page->ScanPorts();
    EXPECT_EQ(Items(p.page->ui.ComboBox_Port), (QStringList{"/dev/ttyUSB7", "/dev/ttyS0", "/dev/pts/foo"}))
        << "ports named for tests count whatever their name";
    EXPECT_EQ(p.page->ui.ComboBox_Port->currentText(), "/dev/ttyS0");
    ASSERT_TRUE(Until([&] { return !p.page->Timer_AutoOpen->isActive(); }));
    EXPECT_FALSE(p.page->IsConnected());
    EXPECT_TRUE(p.page->ui.Button_Open->isEnabled());
}

TEST(FormWork, LongPortNamesShowWholeInTheListAndTheTooltip)
{
    Page p;
    const std::string a = "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0";
    const std::string b = "/dev/serial/by-id/usb-1a86_USB_Serial-if01-port0";
    p.Ports(a + ";" + b);
    p.page->ScanPorts();
    p.page->Timer_AutoOpen->stop();
    QComboBox *box = p.page->ui.ComboBox_Port;
    ASSERT_EQ(box->count(), 2);
    EXPECT_GT(box->view()->minimumWidth(), box->fontMetrics().horizontalAdvance(QString::fromStdString(b)));
    EXPECT_EQ(box->toolTip(), QString::fromStdString(a));
    box->setCurrentIndex(1);
    EXPECT_EQ(box->toolTip(), QString::fromStdString(b));
}

TEST(FormWork, BaudFallBackStoresTheRateThatWorked)
{
    FakeGrblOptions slow;
    slow.baud = 9600;
    FakeGrbl grbl(slow);
    Page p;
    g_KernelWork.SetValue("BaudRate", "115200");
    p.page->Init();
    EXPECT_EQ(p.page->ui.ComboBox_BaudRate->currentText(), "115200");
    ASSERT_TRUE(p.Connect(grbl.SlavePath()));
    EXPECT_EQ(g_KernelWork.GetValue("BaudRate"), "9600");
    EXPECT_EQ(p.page->ui.ComboBox_BaudRate->currentText(), "9600");
    EXPECT_EQ(p.page->ui.Button_Open->text(), "Close");
}

// Answers the next message box; its text goes to `text`.
// Answers the next message box, whenever it comes (connecting runs on a worker first).
void AnswerMessage(QString &text)
{
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [&text, poll] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

TEST(FormWork, AFailedOpenSaysWhyAndNamesThePort)
{
    Page p;
    QString told;
    AnswerMessage(told);
    EXPECT_FALSE(p.Connect("/dev/pts/nothing-here"));
    EXPECT_EQ(told, "The port /dev/pts/nothing-here does not exist. Is the laser device plugged in?");
    EXPECT_TRUE(p.page->ui.Button_Open->isEnabled());

    // No port listed at all: the click says what to check instead of doing nothing.
    told.clear();
    AnswerMessage(told);
    p.page->ui.ComboBox_Port->clear();
    p.page->Button_OpenClick();
    EXPECT_TRUE(told.startsWith("No laser device was found.")) << told.toStdString();
    EXPECT_FALSE(p.page->IsConnecting());
    EXPECT_FALSE(p.page->ui.Button_XA->isEnabled());

    // A port the user may not open: as root the open runs as "nobody", else the device loses its modes.
    FakeGrbl grbl;
    const std::string port = grbl.SlavePath();
    struct stat st {};
    ASSERT_EQ(::stat(port.c_str(), &st), 0);
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(root ? ::seteuid(65534) : ::chmod(port.c_str(), 0), 0);
    told.clear();
    AnswerMessage(told);
    p.page->ui.ComboBox_Port->clear();
    const bool opened = p.Connect(port);
    ASSERT_EQ(root ? ::seteuid(0) : ::chmod(port.c_str(), st.st_mode & 07777), 0);
    EXPECT_FALSE(opened);
    // A pseudo-terminal is open to no group for reading and writing: no group is named.
    ASSERT_NE(st.st_mode & 060, 060);
    EXPECT_TRUE(told.startsWith(QString("Your user may not open the port %1, and the port is open to no group")
                                    .arg(QString::fromStdString(port))))
        << told.toStdString();

    // The start-up open of a listed port logs a failure without a word.
    told.clear();
    p.page->ui.ComboBox_Port->clear();
    p.Ports("/dev/ttyUSB-nothing-here");
    p.page->ScanPorts();
    ASSERT_TRUE(Until([&] { return !p.page->Timer_AutoOpen->isActive(); }));
    EXPECT_FALSE(p.page->IsConnected());
    EXPECT_TRUE(told.isEmpty());
}

TEST(FormWork, ConnectingSetsTheOriginEnablesTheMachineAndClosingDisablesIt)
{
    FakeGrbl grbl;
    Page p;
    ASSERT_TRUE(p.Connect(grbl.SlavePath()));
    // The whole set-up is on the wire before the link says connected: no job can start in between.
    std::vector<std::string> setUp = grbl.LineTexts();
    std::erase(setUp, std::string());
    EXPECT_EQ(setUp, (std::vector<std::string>{"$$", "$I", "G92 x0 y0 z0", "$32=0"}));
    const std::vector<QWidget *> controls = {p.page->ui.Button_XA, p.page->ui.Button_XD, p.page->ui.Button_YA,
                                             p.page->ui.Button_YD, p.page->ui.Button_ZA, p.page->ui.Button_ZD,
                                             p.page->ui.CheckBox_TestLarser, p.page->ui.CheckBox_TestLarserWeek,
                                             p.page->ui.Button_Start, p.page->ui.Button_Test};
    for (QWidget *w : controls)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(p.page->ui.Button_Home->isVisibleTo(p.page.get())) << "no homing on this controller";
    EXPECT_EQ(p.page->pixelSizeList, (QStringList{"0.06", "0.08", "0.1", "0.12", "0.14", "0.16"})) << "$100 is 250";

    // A controller at 80 steps a mm: position 2 becomes 0.0875 after the next connection.
    g_MyGrbl.SendCommand("$100=80");
    p.page->Button_OpenClick();
    EXPECT_FALSE(p.page->IsConnected());
    for (QWidget *w : controls)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    ASSERT_TRUE(p.Connect());
    EXPECT_DOUBLE_EQ(p.page->pictures.pixelSize, 0.0875);
}

TEST(FormWork, TheVersionLabelShowsTheControllerWhileConnected)
{
    FakeGrbl grbl({.version = "1.1h"});
    Page p;
    QLabel version;
    p.page->connection->VersionLabel = [&] { return &version; };
    ASSERT_TRUE(p.Connect(grbl.SlavePath()));
    EXPECT_EQ(version.text(), "Grbl 1.1h");

    p.page->Button_OpenClick();
    EXPECT_TRUE(Until([&] { return version.text().isEmpty(); })) << "cleared on Close";
    ASSERT_TRUE(p.Connect());
    EXPECT_EQ(version.text(), "Grbl 1.1h");

    // A port that goes away under a command: the label says so in words, with why and what to check
    // in its tooltip, and the page can open again.
    grbl.Vanish();
    g_MyGrbl.SendCommand("G90");
    EXPECT_TRUE(Until([&] { return version.text() == "Connection lost: check the cable and the power."; })) << "lost";
    EXPECT_TRUE(version.toolTip().startsWith("The connection to the controller was lost (")) << version.toolTip().toStdString();
    EXPECT_EQ(p.page->ui.Button_Open->text(), p.page->connection->openText);
    EXPECT_TRUE(p.page->ui.Button_Open->isEnabled());
}

TEST(FormWork, AVanishedPortClosesTheConnectionAtTheNextScan)
{
    FakeGrbl grbl;
    Page p;
    ASSERT_TRUE(p.Connect(grbl.SlavePath() + "=USB-SERIAL CH340"));
    grbl.Vanish();
    p.Ports("");
    p.page->ScanPorts();
    EXPECT_FALSE(p.page->IsConnected());
    EXPECT_FALSE(p.page->ui.Button_XA->isEnabled());
    EXPECT_EQ(p.page->ui.ComboBox_Port->count(), 1) << "the list is never cleared";
}

TEST(FormWork, JogHomeAndLaserTestsSendTheirTexts)
{
    FakeGrbl grbl({.homing = true});
    Page p;
    ASSERT_TRUE(p.Connect(grbl.SlavePath()));
    struct Case {
        std::function<void()> action;
        std::vector<std::string> lines;
    } cases[] = {
        {[&] { p.page->ui.Button_XA->click(); }, {kNCStartModes, "G91", "G1 X5.0 F2000", "G92 x0 y0 z0", "G90"}},
        {[&] { p.page->ui.Button_YD->click(); }, {kNCStartModes, "G91", "G1 Y-5.0 F2000", "G92 x0 y0 z0", "G90"}},
        {[&] { p.page->ui.Button_ZD->click(); }, {kNCStartModes, "G91", "G1 Z-5.0 F2000", "G92 x0 y0 z0", "G90"}},
        {[&] { p.page->ui.Button_ZA->click(); }, {kNCStartModes, "G91", "G1 Z+5.0 F2000", "G92 x0 y0 z0", "G90"}},
        {[&] {
             g_MyGrbl.Machine().SetLaserPower(10);
             p.page->ui.CheckBox_TestLarser->click();
         },
         {"$32=0", "M3 S20"}},
        {[&] { p.page->ui.CheckBox_TestLarser->click(); }, {"M05"}},
        {[&] {
             g_MyGrbl.Machine().SetLaserPower(11);
             p.page->ui.CheckBox_TestLarser->click();
         },
         {"$32=0", "S110", "M3"}},
        {[&] { p.page->Timer_HomeTimer(); }, {"$H", kNCStartModes, "G92 x0 y0 z0"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        grbl.ClearReceived();
        cases[i].action();
        // Each runs as a job: the machine is free again once its last answer came.
        EXPECT_TRUE(Until([&] { return p.HandDone(); })) << "case " << i;
        EXPECT_EQ(grbl.LineTexts(), cases[i].lines) << "case " << i;
    }
    // The weak laser turns the strong one off without its "M05".
    grbl.ClearReceived();
    g_KernelWork.SetValueInt("WeakValue", 2);
    p.page->ui.CheckBox_TestLarserWeek->click();
    EXPECT_FALSE(p.page->ui.CheckBox_TestLarser->isChecked());
    EXPECT_TRUE(Until([&] { return p.HandDone(); }));
    EXPECT_EQ(grbl.LineTexts(), (std::vector<std::string>{"$32=0", "M3 S2"}));
    EXPECT_TRUE(p.page->ui.CheckBox_TestLarserWeek->isChecked());
    EXPECT_TRUE(g_MyGrbl.Machine().WeakLightOn());
}

TEST(FormWork, TheJogStepTakesOnlyAPositiveNumberAndAJogIsSentWhole)
{
    // The origin line is answered once the move has ended: a million millimetres must pass quickly.
    FakeGrbl grbl({.speed = 1e6});
    Page p;
    ASSERT_TRUE(p.Connect(grbl.SlavePath()));
    const char *notNumber = "The jog step must be a number above 0, such as 5 or 0.1.";
    const struct {
        const char *step;
        bool sent;
        std::string told;
    } cases[] = {
        {"5", true, ""},
        {"0.1", true, ""},
        {"1000000", true, ""},
        {"-7", false, notNumber},
        {"zz9", false, notNumber},
        {"1e2", false, notNumber},
        {"", false, notNumber},
        {"5,5", false, notNumber},
        // a number the controller would read wrong: its step count wraps
        {"1000001", false, "Nothing was sent: the controller cannot take the line G1 X1000001 F2000."},
        {"99999999999", false, "Nothing was sent: the controller cannot take the line G1 X99999999999 F2000."},
    };
    // Every message box is answered and its text kept.
    QString told;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            told = box->text();
            box->accept();
        }
    });
    answer.start(10);
    for (const auto &c : cases) {
        grbl.ClearReceived();
        p.page->ui.Edit_Move->setText(c.step);
        told.clear();
        p.page->ui.Button_XA->click();
        EXPECT_TRUE(Until([&] { return p.HandDone(); })) << c.step;
        if (c.sent) {
            EXPECT_EQ(grbl.LineTexts(), (std::vector<std::string>{kNCStartModes, "G91", std::string("G1 X") + c.step + " F2000",
                                                                  "G92 x0 y0 z0", "G90"}))
                << c.step;
            EXPECT_TRUE(told.isEmpty()) << c.step;
        } else {
            EXPECT_TRUE(grbl.LineTexts().empty()) << c.step;
            EXPECT_EQ(told.toStdString(), c.told) << c.step;
        }
    }
    // The box takes digits and a point only.
    p.page->ui.Edit_Move->clear();
    QTest::keyClicks(p.page->ui.Edit_Move, "-1e,z.5");
    EXPECT_EQ(p.page->ui.Edit_Move->text(), "1.5");
}

// Jog, Home and the laser tests run as jobs: the window goes on at once, a controller that keeps
// quiet costs the job its bound and a message naming the line, and the machine is free afterwards.
TEST(FormWork, HandControlsLeaveTheWindowFreeAndEndWithinTheirBound)
{
    // Moves at their real pace: the jog's origin line is answered only once the move has ended.
    FakeGrbl grbl({.homing = true, .speed = 1});
    Page p;
    MC_GrblTiming timing = FastTiming();
    timing.handLineMs = 1000;
    timing.homeBoundMs = 1000;
    timing.replyBoundMs = 60000;  // long, as in the program: the hand controls have bounds of their own
    g_MyGrbl.SetTiming(timing);
    ASSERT_TRUE(p.Connect(grbl.SlavePath()));
    g_MyGrbl.Machine().SetLaserPower(50);
    g_KernelWork.SetValueInt("WeakValue", 2);
    // 10 mm at the fastest the axis goes take 1.2 s: longer than a line's bound, so the jog's origin
    // line is answered in time only because its bound grows with the move.
    p.page->ui.Edit_Move->setText("10");
    struct Control {
        const char *name;
        std::function<void()> click;
        std::string firstLine;
    };
    const Control controls[] = {
        {"X+", [&] { p.page->ui.Button_XA->click(); }, kNCStartModes},
        {"Home", [&] { p.page->Timer_HomeTimer(); }, "$H"},
        {"strong laser", [&] { p.page->ui.CheckBox_TestLarser->click(); }, "$32=0"},
        {"weak laser", [&] { p.page->ui.CheckBox_TestLarserWeek->click(); }, "$32=0"},
    };
    // Every message box is answered and its text kept.
    QStringList said;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            said << box->text();
            box->accept();
        }
    });
    answer.start(10);
    for (const bool silent : {false, true}) {
        grbl.SetSilent(silent);
        for (const Control &c : controls) {
            SCOPED_TRACE(std::string(c.name) + (silent ? ", silent controller" : ""));
            // Each laser test starts from its box unchecked, so the click switches the light on.
            for (QCheckBox *box : {p.page->ui.CheckBox_TestLarser, p.page->ui.CheckBox_TestLarserWeek}) {
                const QSignalBlocker block(box);
                box->setChecked(false);
            }
            grbl.ClearReceived();
            said.clear();
            QElapsedTimer clock;
            qint64 eventAfter = -1;
            clock.start();
            c.click();
            QMetaObject::invokeMethod(qApp, [&] { eventAfter = clock.elapsed(); }, Qt::QueuedConnection);
            ASSERT_TRUE(Until([&] { return eventAfter >= 0; }));
            EXPECT_LT(eventAfter, 100) << "the window waited for the controller";
            const int bound = p.page->handJob.BoundMs();
            ASSERT_TRUE(Until([&] { return p.HandDone(); }, bound + 5000));
            EXPECT_TRUE(Until([&] { return !silent || !said.isEmpty(); }));
            EXPECT_LE(clock.elapsed(), bound + 1000);
            ASSERT_FALSE(grbl.LineTexts().empty());
            EXPECT_EQ(grbl.LineTexts().front(), c.firstLine);
            if (silent)
                EXPECT_EQ(said.join("|").toStdString(), "The controller did not answer the line " + c.firstLine +
                                                             " in time; the job stopped.");
            else
                EXPECT_TRUE(said.isEmpty()) << said.join("|").toStdString();
        }
    }
    // A light that did not come on leaves its box unchecked.
    EXPECT_FALSE(p.page->ui.CheckBox_TestLarserWeek->isChecked());
}

// An alarm locks the controller: a jog first says so in words, and "$X" goes out only when the
// user answers that it should; nothing at all goes out before the question.
TEST(FormWork, AJogOnALockedControllerAsksBeforeItUnlocks)
{
    FakeGrbl grbl;
    Page p;
    ASSERT_TRUE(p.Connect(grbl.SlavePath()));
    for (const bool unlock : {false, true}) {
        SCOPED_TRACE(unlock ? "unlocked" : "declined");
        grbl.Alarm(1);
        ASSERT_TRUE(g_MyGrbl.RefreshStatus());
        ASSERT_TRUE(g_MyGrbl.AlarmLocked());
        grbl.ClearReceived();
        QStringList asked;
        std::vector<size_t> sentBefore;
        SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
            asked << text;
            sentBefore.push_back(grbl.LineTexts().size());
            return unlock ? QMessageBox::Yes : QMessageBox::No;
        });
        p.page->ui.Button_XA->click();
        ASSERT_TRUE(Until([&] { return !asked.isEmpty() && p.HandDone(); }));
        SetMessageAnswerer({});
        ASSERT_EQ(asked.size(), 1) << asked.join("|").toStdString();
        EXPECT_TRUE(asked.front().startsWith(MC_JobReport::kAlarmOriginText)) << asked.front().toStdString();
        EXPECT_TRUE(asked.front().endsWith(MC_JobReport::kUnlockQuestionText));
        EXPECT_EQ(sentBefore.front(), 0u) << "nothing went out before the question";
        const std::vector<std::string> sent = grbl.LineTexts();
        if (unlock) {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.front(), "$X");
            EXPECT_EQ(grbl.CountLine("G91"), 1) << "the jog runs once unlocked";
            EXPECT_FALSE(g_MyGrbl.AlarmLocked());
        } else {
            EXPECT_EQ(sent, std::vector<std::string> {}) << "declined: nothing is sent";
            EXPECT_TRUE(g_MyGrbl.AlarmLocked());
        }
    }
}

TEST(FormWork, PixelSizeChoicesFollowStepsPerMillimetre)
{
    Page p;
    struct Case {
        double steps;
        QStringList choices;
    } cases[] = {
        {40, {"0.05", "0.075", "0.1", "0.125", "0.15", "0.175"}},
        {80, {"0.05", "0.075", "0.0875", "0.1", "0.125", "0.15"}},
        {100, {"0.06", "0.08", "0.1", "0.11", "0.12", "0.15"}},
        {53.333, {"0.075", "0.09375", "0.1125", "0.13125", "0.15", "0.2"}},
        {50, {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16"}},
        {55, {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16"}},
        {80.5, {"0.06", "0.08", "0.1", "0.12", "0.14", "0.16"}},
    };
    p.page->ui.TrackBar_PixelSize->setValue(2);
    for (const Case &c : cases) {
        p.page->SetPixelSizeList(c.steps);
        EXPECT_EQ(p.page->pixelSizeList, c.choices) << c.steps;
        EXPECT_DOUBLE_EQ(p.page->pictures.pixelSize, c.choices[2].toDouble()) << c.steps;
    }
    EXPECT_EQ(g_KernelWork.GetItem("Work", "PixelSize"), "2");
}

TEST(FormWork, InitRestoresTheSlidersOnceTheChoicesExist)
{
    QtTestApp();
    AppFolder app;
    g_KernelWork.SetItem("Work", "PixelSize", "4");
    g_KernelWork.SetItem("Work", "BurnSpeed", "25");
    g_KernelWork.SetValueInt("XMM", 5);
    g_KernelWork.SetValueInt("YMM", 120);
    TForm_Work page;
    page.Init();
    EXPECT_EQ(page.ui.TrackBar_PixelSize->value(), 4);
    EXPECT_DOUBLE_EQ(page.pictures.pixelSize, 0.14);
    EXPECT_EQ(page.ui.TrackBar_BurnSpeed->value(), 19);
    EXPECT_EQ(page.burnSpeedIndex, 19);
    EXPECT_EQ(g_KernelWork.GetItem("Work", "BurnSpeed"), "19");
    EXPECT_EQ(page.pictures.workWidth, 100) << "5 mm or less is ignored";
    EXPECT_EQ(page.pictures.workHeight, 120);
    EXPECT_EQ(page.ui.Edit_WorkY->text(), "120");
    EXPECT_EQ(page.ui.ComboBox_BaudRate->currentText(), "Auto");
}

TEST(FormWork, WorkAreaEditsTakeDigitsAndApplyAfterAPause)
{
    Page p;
    struct Key {
        QChar c;
        bool kept;
    } keys[] = {{'5', true},          {'a', false},        {':', false},        {'-', true},
                {QChar(0xe9), true},  {QChar(8), true},    {' ', true},         {QChar(127), true}};
    for (const Key &k : keys) {
        QChar c = k.c;
        p.page->Edit_WorkXKeyPress(c);
        EXPECT_EQ(!c.isNull(), k.kept) << int(k.c.unicode());
    }
    p.page->Timer2->stop();

    QChar one('1');
    p.page->ui.Edit_WorkX->setText("1-2");
    p.page->ui.Edit_WorkY->setText("30");
    p.page->Edit_WorkXKeyPress(one);
    ASSERT_TRUE(p.page->Timer2->isActive());
    const int left = p.page->Timer2->remainingTime();
    Until([] { return false; }, 60); // let the timer run a little
    p.page->Edit_WorkXKeyPress(one);
    EXPECT_LT(p.page->Timer2->remainingTime(), left) << "a running timer is not restarted";
    ASSERT_TRUE(Until([&] { return !p.page->Timer2->isActive(); }));
    EXPECT_EQ(p.page->pictures.workWidth, 1);
    EXPECT_EQ(p.page->pictures.workHeight, 30);
    EXPECT_EQ(g_KernelWork.GetValueInt("XMM"), 1);

    p.page->ui.Edit_WorkX->setText("0");
    p.page->Timer2Timer();
    EXPECT_EQ(p.page->pictures.workWidth, 1) << "0 or less is ignored";
}

TEST(FormWork, FirstShowLoadsTheDemoPictureAndThumbnails)
{
    Page p;
    ::setenv("CORVANE_APP_DIR", CORVANE_BINARY_DIR, 1); // the build puts "logo" beside the program
    p.page->ShowPage();
    ::setenv("CORVANE_APP_DIR", p.app.Folder().Path().c_str(), 1);
    EXPECT_TRUE(p.page->pictures.source.IsValid());
    EXPECT_TRUE(p.page->pictures.processed.IsValid());
    EXPECT_EQ(p.page->currentStyle, 6);
    EXPECT_TRUE(p.page->ui.TrackBar_Detail->isVisibleTo(p.page.get()));
    ASSERT_GE(p.page->logoFiles.size(), 6u);
    EXPECT_EQ(p.page->previewTags[0], 0);
    EXPECT_EQ(p.page->previewTags[9], 9 % int(p.page->logoFiles.size()));
    if (p.page->logoFiles.size() <= 10) {
        p.page->suiButton2Click(); // ">>" has nothing more to show
        EXPECT_EQ(p.page->previewTags[0], 0);
    }

    // A thumbnail's click loads its picture; a text makes the next burn a text burn and a load clears it.
    const int before = p.page->pictures.source.Width();
    ASSERT_TRUE(p.page->LoadThumbnail(1));
    EXPECT_NE(p.page->pictures.source.Width(), before);
    p.page->ui.Memo_Text->setPlainText("AB\n");
    EXPECT_EQ(p.page->MemoLines(), QStringList{"AB"});
    EXPECT_GT(p.page->textSize.width(), 0);
    EXPECT_TRUE(p.page->pictures.text.IsValid());
    ASSERT_TRUE(p.page->LoadThumbnail(2));
    EXPECT_TRUE(p.page->ui.Memo_Text->toPlainText().isEmpty());
    EXPECT_FALSE(p.page->LoadThumbnail(int(p.page->logoFiles.size())));
}

TEST(FormWork, DraggingIsRefusedWhileABurnRuns)
{
    Page p;
    p.page->Image_ShowMouseDown(QPoint(40, 40));
    p.page->Image_ShowMouseMove(QPoint(30, 45));
    p.page->Image_ShowMouseUp();
    EXPECT_EQ(QPoint(p.page->pictures.dragX, p.page->pictures.dragY), QPoint(10, 5));
    p.page->ui.Button_Stop->setEnabled(true);
    p.page->Image_ShowMouseDown(QPoint(40, 40));
    p.page->Image_ShowMouseMove(QPoint(0, 0));
    EXPECT_EQ(QPoint(p.page->pictures.dragX, p.page->pictures.dragY), QPoint(10, 5));
}

TEST(FormWork, TheHiddenConversionWritesNoStrayFile)
{
    Page p;
    TempFolder cwd;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.Path());
    p.page->Label2Click();
    std::filesystem::current_path(old);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.Path()));
}

namespace {

// A connected page with a small picture: a dark 20 × 10 block in a 30 × 30 square, burned on a
// 5 × 5 mm area at 0.1 mm (the block's dots are x 1..19 of rows 1..9 of the raster).
struct Burning : Page {
    Burning()
    {
        EXPECT_TRUE(Connect(grbl.SlavePath()));
        page->pictures.workWidth = page->pictures.workHeight = 5;
        QImage img(30, 30, QImage::Format_RGB32);
        img.fill(Qt::white);
        for (int y = 20; y < 30; ++y)
            for (int x = 0; x < 20; ++x)
                img.setPixel(x, y, qRgb(0, 0, 0));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        EXPECT_TRUE(page->LoadPictureData(png.constData(), size_t(png.size()), Picture::Png));
        grbl.ClearReceived();
    }
    // The job's end reaches the page through the event loop after the job stopped running: the
    // draw timer stops only there.
    bool Idle() const { return !page->ui.Button_Stop->isEnabled() && !page->JobRunning() && !page->Timer_Draw->isActive(); }
    FakeGrbl grbl;
};

} // namespace

TEST(FormWork, ABurnRunsToTheEndAndThePageReturnsToIdle)
{
    Burning b;
    b.page->ui.Button_Start->click();
    EXPECT_TRUE(b.page->ui.Button_Stop->isEnabled());
    EXPECT_TRUE(b.page->ui.Button_Pause->isEnabled());
    EXPECT_FALSE(b.page->ui.Button_Start->isEnabled());
    EXPECT_FALSE(b.page->ui.Button_Test->isEnabled());
    EXPECT_FALSE(b.page->ui.Button_XA->isEnabled()) << "no jog under a running burn";
    EXPECT_FALSE(b.page->ui.CheckBox_TestLarser->isEnabled());
    EXPECT_TRUE(b.page->Timer_Draw->isActive());
    EXPECT_TRUE(b.page->Timer_Time->isActive());
    ASSERT_TRUE(Until([&] { return b.Idle(); }, 60000));
    const std::vector<std::string> lines = b.grbl.LineTexts();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), (std::vector<std::string>{kNCStartModes, "M5"}));
    EXPECT_EQ(b.grbl.CountLine("M3G4P0.005"), 19 * 9);
    EXPECT_EQ(lines.back(), "G0 x0 y0");
    EXPECT_TRUE(b.page->ui.Button_Start->isEnabled());
    EXPECT_TRUE(b.page->ui.Button_XA->isEnabled());
    EXPECT_FALSE(b.page->Timer_Draw->isActive());
    EXPECT_FALSE(b.page->Timer_Time->isActive());
}

TEST(FormWork, PauseHoldsTheStreamAndTheClockAndStopEndsTheBurn)
{
    Burning b;
    b.grbl.SetReplyDelay(20); // a slow controller: the burn takes seconds
    b.page->ui.Button_Start->click();
    ASSERT_TRUE(b.grbl.WaitForLine("M3G4P0.005", 10000));
    b.page->ui.Button_Pause->click();
    // What was queued before the pause is carried out first: the page says "paused" only once
    // the controller reports the machine at rest.
    EXPECT_EQ(b.page->ui.Button_Pause->text(), "Pause");
    EXPECT_FALSE(b.page->ui.Button_Pause->isEnabled());
    ASSERT_TRUE(Until([&] { return b.page->ui.Button_Pause->text() == "Continue"; }, 10000));
    EXPECT_EQ(b.grbl.State(), "Idle");
    EXPECT_EQ(b.grbl.PlannerBlocks(), 0u);
    EXPECT_TRUE(b.page->ui.Button_Pause->isEnabled());
    EXPECT_FALSE(b.page->Timer_Time->isActive());
    b.page->Timer_TimeTimer();
    const QString clock = b.page->ui.Label_Time->text();
    const size_t held = b.grbl.LineTexts().size();
    Until([] { return false; }, 300);
    EXPECT_EQ(b.grbl.LineTexts().size(), held) << "nothing more comes while paused";
    EXPECT_LT(b.grbl.CountLine("M3G4P0.005"), 19 * 9);
    b.page->Timer_TimeTimer();
    b.page->Timer_TimeTimer();
    EXPECT_EQ(b.page->ui.Label_Time->text(), clock) << "the clock stands while paused";

    b.page->ui.Button_Stop->click();
    EXPECT_FALSE(b.page->ui.Button_Pause->isEnabled()) << "nothing to pause while stopping";
    ASSERT_TRUE(Until([&] { return b.Idle(); }, 10000));
    EXPECT_EQ(b.page->ui.Button_Pause->text(), "Pause");
    const auto lines = b.grbl.LineTexts();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + long(held), lines.end()),
              (std::vector<std::string>{"M5", "$1=254", "G0 x0 y0"}))
        << "only the end: the safe stop's laser-off, motors released, back to 0, 0";
    EXPECT_EQ(b.grbl.CountRealtime('!'), 1);
    EXPECT_EQ(b.grbl.CountRealtime('\x18'), 1);
    EXPECT_EQ(b.grbl.LineTexts().back(), "G0 x0 y0");
}

TEST(FormWork, ClosingOrLosingThePortMidBurnReturnsToIdle)
{
    QStringList shown;
    SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
        shown << text;
        return QMessageBox::Ok;
    });
    for (bool yank : {false, true}) {
        shown.clear();
        Burning b;
        QLabel version;
        b.page->connection->VersionLabel = [&] { return &version; };
        b.grbl.SetReplyDelay(20); // a slow controller: the burn takes seconds
        b.page->ui.Button_Start->click();
        ASSERT_TRUE(b.grbl.WaitForLine("M3G4P0.005", 10000));
        ASSERT_TRUE(Until([&] { return version.text() == "Grbl 1.1h"; }));
        QElapsedTimer t;
        t.start();
        if (yank) {
            b.grbl.Vanish();
            b.Ports("");
            b.page->ScanPorts();
        } else {
            b.page->Button_OpenClick();
        }
        // Close runs on the connection's worker: the job stops first, then the port closes.
        ASSERT_TRUE(Until([&] { return b.Idle() && !b.page->IsConnected(); }, 5000)) << (yank ? "yanked" : "closed");
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_FALSE(b.page->IsConnected());
        EXPECT_FALSE(b.page->ui.Button_Start->isEnabled());
        EXPECT_FALSE(b.page->ui.Button_XA->isEnabled());
        EXPECT_FALSE(b.page->Timer_Draw->isActive());
        if (yank) {
            // With the page back at idle it says in words that the connection was lost and where the burn ended.
            ASSERT_TRUE(Until([&] { return !shown.isEmpty(); }, 1000));
            EXPECT_LT(t.elapsed(), 5000);
            EXPECT_TRUE(shown[0].startsWith("The connection to the controller was lost")) << shown[0].toStdString();
            EXPECT_TRUE(shown[0].contains(QRegularExpression("The job ended at line \\d+/50\\."))) << shown[0].toStdString();
            EXPECT_EQ(version.text(), b.page->connection->lostText);
        } else {
            EXPECT_TRUE(shown.isEmpty()) << "a Close is no loss: " << shown.join("|").toStdString();
            EXPECT_TRUE(Until([&] { return !b.page->IsConnecting(); }, 5000));
            EXPECT_EQ(version.text(), "") << "no version is left once closed";
        }
    }
    SetMessageAnswerer(nullptr);
}

TEST(FormWork, TestSizeTracesTheFrameAndFreesTheControlsAfterwards)
{
    Burning b;
    // The controller holds its answers, so the frame test is surely still running at the check.
    b.grbl.WithholdAcks(true);
    b.page->ui.Button_Test->click();
    ASSERT_TRUE(b.grbl.WaitForHeldAcks(1, 10000));
    EXPECT_FALSE(b.page->ui.Button_Start->isEnabled());
    b.grbl.WithholdAcks(false);
    b.grbl.ReleaseAcks();
    ASSERT_TRUE(Until([&] { return b.page->ui.Button_Start->isEnabled(); }, 10000));
    EXPECT_TRUE(b.grbl.WaitForLine("G0 X0.1000 Y0.1000 F2000", 10));
    EXPECT_TRUE(b.grbl.WaitForLine("G0 X0 Y0", 10));
}

TEST(FormWork, ImageSizeGivesTheDarkPartTheSizeEntered)
{
    Burning b;
    float seenW = 0, seenH = 0;
    QString tooLarge, fits;
    b.page->RunImageSizeDialog = [&](float w, float h, double *nw, double *nh,
                                     const TForm_Work::SizeRefusal &refusal) {
        // The dialog's check is the picture's own, so it stays open for "too large".
        tooLarge = refusal(100000 * w, 100000 * h);
        fits = refusal(2 * w, 2 * h);
        seenW = w;
        seenH = h;
        *nw = 2 * w;
        *nh = 2 * h;
        return true;
    };
    b.page->ui.Button_ImageSize->click();
    EXPECT_FLOAT_EQ(seenW, 1.8f); // dots x 1..19 and y 1..9 of the raster at 0.1 mm
    EXPECT_FLOAT_EQ(seenH, 0.8f);
    EXPECT_EQ(QSize(b.page->pictures.working.Width(), b.page->pictures.working.Height()), QSize(60, 60));
    EXPECT_EQ(b.page->pictures.processed.Width(), 60);
    EXPECT_EQ(tooLarge, "The new size is too large.");
    EXPECT_TRUE(fits.isEmpty());
}

TEST(FormWork, APictureOnTheClipboardEnablesPasteAndPastes)
{
    Page p;
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::black);
    QGuiApplication::clipboard()->setImage(img);
    p.page->Timer_CheckPasteTimer();
    ASSERT_TRUE(p.page->ui.Button_Paste->isEnabled());
    p.page->ui.Button_Paste->click();
    EXPECT_EQ(QSize(p.page->pictures.source.Width(), p.page->pictures.source.Height()), QSize(40, 20));

    // A picture with transparency lies on white, as the same picture loaded from a file does.
    QImage clear(40, 20, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    for (int x = 0; x < 10; ++x)
        clear.setPixel(x, 5, qRgba(0, 0, 0, 255));
    QGuiApplication::clipboard()->setImage(clear);
    p.page->PastePicture();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(clear.save(&buffer, "PNG"));
    Picture loaded;
    ASSERT_TRUE(loaded.Decode(png.constData(), size_t(png.size()), Picture::Png));
    const Picture &pasted = p.page->pictures.source;
    ASSERT_EQ(QSize(pasted.Width(), pasted.Height()), QSize(40, 20));
    EXPECT_EQ(pasted.Colour(30, 10), qRgb(255, 255, 255)) << "transparent became white";
    EXPECT_EQ(pasted.Colour(3, 14), qRgb(0, 0, 0)) << "the opaque line stays black (row 5 from the top)";
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(pasted.Colour(x, y), loaded.Colour(x, y)) << x << "," << y;

    QGuiApplication::clipboard()->clear();
    p.page->Timer_CheckPasteTimer();
    EXPECT_FALSE(p.page->ui.Button_Paste->isEnabled());
}

TEST(FormWork, TheFontDialogStartsOnTheTextBoxFontAndOkWithoutAChangeKeepsIt)
{
    // Under a Chinese locale the font database lists the text box's family by its Chinese name.
    if (!QCoreApplication::instance())
        ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    Page p;
    const QFont before = p.page->textFont;
    QString started;
    QTimer::singleShot(0, [&started] {
        if (auto *dialog = qobject_cast<QFontDialog *>(QApplication::activeModalWidget())) {
            started = dialog->currentFont().family();
            dialog->accept();
        }
    });
    p.page->ui.suiButton3->click();
    ::unsetenv("LC_ALL");
    EXPECT_EQ(started, QFontInfo(before).family());
    EXPECT_EQ(p.page->textFont, before);
    EXPECT_EQ(p.page->ui.Memo_Text->font(), before);
}

TEST(FormWork, TabVisitsTheControlsInPageOrderAndLeavesTheTextBox)
{
    Page p;
    TForm_Work &w = *p.page;
    const std::vector<QWidget *> order = {
        w.ui.ComboBox_Port,     w.ui.ComboBox_BaudRate, w.ui.Button_Open,       w.ui.Button_Home,
        w.ui.Button_YA,         w.ui.Button_ZA,         w.ui.Button_XD,         w.ui.Edit_Move,
        w.ui.Button_XA,         w.ui.Button_HELP,       w.ui.Button_YD,         w.ui.Button_ZD,
        w.ui.CheckBox_TestLarser, w.ui.CheckBox_TestLarserWeek, w.ui.TrackBar_PixelSize, w.ui.TrackBar_BurnSpeed,
        w.ui.Edit_WorkX,        w.ui.Edit_WorkY,        w.ui.Memo_Text,         w.ui.suiButton3,
        w.ui.Button_LoadPicture, w.ui.Button_Paste,     w.ui.Button_GrayStyle,  w.ui.Button_ImageSize,
        w.ui.suiButton4,        w.ui.suiButton5,        w.ui.suiButton6,        w.ui.TrackBar_Detail,
        w.ui.Button_Start,      w.ui.Button_Pause,      w.ui.Button_Stop,       w.ui.Button_Test,
        w.ui.suiButton1,        w.ui.suiButton2};
    // The chain Tab follows, from the first control round to it again, keeping what Tab can reach.
    std::vector<QWidget *> chain;
    for (QWidget *at = order.front(); chain.size() < 200;) {
        if ((at->focusPolicy() & Qt::TabFocus) && w.isAncestorOf(at) && at->focusProxy() == nullptr)
            chain.push_back(at);
        at = at->nextInFocusChain();
        if (at == order.front())
            break;
    }
    EXPECT_EQ(chain, order);

    // Tab in the text box moves on and types nothing, so a loaded picture stays the picture.
    w.show();
    w.activateWindow();
    w.ui.Memo_Text->setFocus();
    ASSERT_TRUE(Until([&] { return w.ui.Memo_Text->hasFocus(); }));
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QCoreApplication::sendEvent(w.ui.Memo_Text, &tab);
    EXPECT_TRUE(w.ui.Memo_Text->toPlainText().isEmpty());
    EXPECT_TRUE(Until([&] { return w.ui.suiButton3->hasFocus(); }));
}

TEST(FormWork, LoadPictureStartsInTheLastPictureFolderAndRemembersTheNewOne)
{
    Page p;
    TempFolder last, other;
    g_KernelWork.RememberDialogFolder("Picture", last.File("old.png"));
    QImage picture(20, 12, QImage::Format_RGB32);
    picture.fill(Qt::black);
    ASSERT_TRUE(picture.save(QString::fromStdString(other.File("new.png"))));
    QString started;
    QTimer::singleShot(0, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            started = dialog->directory().absolutePath();
            dialog->selectFile(QString::fromStdString(other.File("new.png")));
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    p.page->ui.Button_LoadPicture->click();
    EXPECT_EQ(started, QString::fromStdString(last.Path()));
    EXPECT_EQ(p.page->pictures.source.Width(), 20) << "the chosen picture is loaded";
    EXPECT_EQ(g_KernelWork.DialogFolder("Picture", ""), other.Path());
}

// Print Picture's Load and Paste both say that a picture beyond the size limits is too large.
// Print Picture's Load and Paste both say that a picture beyond the size limits is too large, also
// when the header is read on the worker; a big file that is no picture changes nothing, silently.
TEST(FormWork, APictureTooLargeToLoadSaysSoByFileAndByPaste)
{
    Page p;
    QImage small(20, 20, QImage::Format_RGB32);
    small.fill(Qt::black);
    QByteArray huge;
    {
        QBuffer buffer(&huge);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "BMP"));
    }
    for (int at : {18, 22}) // a valid BMP whose header claims 20000 x 20000 pixels
        for (int i = 0; i < 4; ++i)
            huge[at + i] = char((20000 >> (8 * i)) & 0xff);
    TempFolder temp;
    const std::string path = temp.File("huge.bmp");
    TempFolder::WriteBytes(path, huge.toStdString());
    const std::string broken = temp.File("broken.png");
    TempFolder::WriteBytes(broken, std::string(TForm_Work::kWorkerBytes, 'x'));
    const QSize before(p.page->pictures.source.Width(), p.page->pictures.source.Height());

    QStringList told;
    SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
        told << text;
        return QMessageBox::Ok;
    });
    const struct {
        const char *name;
        std::function<bool()> load;
        const char *message;
    } cases[] = {
        {"file", [&] { return p.page->LoadPictureFile(path); }, Picture::kTooLargeText},
        {"paste", [&] { return p.page->LoadPictureData(huge.constData(), size_t(huge.size()), Picture::Bmp); },
         Picture::kTooLargeText},
        {"no picture", [&] { return p.page->LoadPictureFile(broken); }, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        told.clear();
        EXPECT_TRUE(c.load()) << "under way on the worker";
        EXPECT_TRUE(p.page->IsPreparing());
        ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
        EXPECT_EQ(told, c.message ? QStringList{c.message} : QStringList());
        EXPECT_EQ(QSize(p.page->pictures.source.Width(), p.page->pictures.source.Height()), before);
    }
    SetMessageAnswerer({});
}

namespace {

// A picture of more pixels than the page prepares at once, with shades, lone dots and detail.
std::string BigPicture(const TempFolder &temp, const char *name, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = (x * 255 / w + (x * 7 + y * 13) % 40) % 256;
            img.setPixel(x, y, qRgb(g, g, g));
        }
    const std::string path = temp.File(name);
    EXPECT_TRUE(img.save(QString::fromStdString(path)));
    return path;
}

QSize SizeOf(const Picture &p) { return QSize(p.Width(), p.Height()); }

} // namespace

// A big picture is decoded, styled and previewed on a worker while the page shows the busy cursor
// and refuses Start; a newer load replaces one under way, and only the newer one is shown.
TEST(FormWork, ABigPictureIsPreparedOffTheWindowThreadAndTheNewestLoadWins)
{
    Page p;
    TempFolder temp;
    p.page->pictures.pixelSize = 0.1;
    p.page->pictures.workWidth = p.page->pictures.workHeight = 200; // room for 2000 x 2000 pixels
    const std::string big = BigPicture(temp, "big.png", 1500, 1000);
    const std::string other = BigPicture(temp, "other.png", 1200, 1000);
    QStringList told;
    SetMessageAnswerer([&](QMessageBox::Icon, const QString &, const QString &text) {
        told << text;
        return QMessageBox::Ok;
    });

    int shown = 0;
    ASSERT_TRUE(p.page->LoadPictureFile(big, [&] { ++shown; }));
    EXPECT_TRUE(p.page->IsPreparing());
    EXPECT_EQ(p.page->cursor().shape(), Qt::BusyCursor);
    p.page->Button_StartClick();
    p.page->Button_TestClick();
    EXPECT_EQ(told.size(), 2);
    EXPECT_FALSE(p.page->JobRunning());
    ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(p.page->cursor().shape(), Qt::ArrowCursor);

    const MC_WorkPicture &pictures = p.page->pictures;
    EXPECT_EQ(SizeOf(pictures.source), QSize(1500, 1000));
    EXPECT_EQ(SizeOf(pictures.working), QSize(1500, 1000));
    Picture expected;
    g_Gray.ApplyStyle(6, pictures.working, expected, 0);
    g_Gray.RemoveIsolatedDots(expected);
    EXPECT_EQ(pictures.processed.Image(), expected.Image());
    EXPECT_EQ(p.page->currentStyle, 6);
    std::array<Picture, 6> previews;
    ASSERT_TRUE(MC_GrayPreview::Render(pictures.source, previews));
    for (size_t i = 0; i < previews.size(); ++i)
        EXPECT_EQ(p.page->stylePreviews[i].Image(), previews[i].Image()) << "preview " << i;

    // The first load's result would come after the second was asked for: it is dropped. A small
    // picture asked for meanwhile waits its turn too.
    int first = 0, second = 0;
    ASSERT_TRUE(p.page->LoadPictureFile(big, [&] { ++first; }));
    ASSERT_TRUE(p.page->LoadPictureFile(other, [&] { ++second; }));
    ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(SizeOf(pictures.source), QSize(1200, 1000));
    QImage tiny(20, 20, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    const std::string small = temp.File("small.png");
    ASSERT_TRUE(tiny.save(QString::fromStdString(small)));
    ASSERT_TRUE(p.page->LoadPictureFile(big));
    ASSERT_TRUE(p.page->LoadPictureFile(small));
    EXPECT_TRUE(p.page->IsPreparing());
    ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
    EXPECT_EQ(SizeOf(pictures.source), QSize(20, 20));
    SetMessageAnswerer({});
}

// On a big picture the grey styles and the detail bar work on a worker; the newest request is the
// one shown, and a style asked for before another picture came is dropped.
TEST(FormWork, GreyStylesOfABigPictureAreMadeOffTheWindowThreadAndTheNewestWins)
{
    Page p;
    TempFolder temp;
    p.page->pictures.pixelSize = 0.1;
    p.page->pictures.workWidth = p.page->pictures.workHeight = 200;
    ASSERT_TRUE(p.page->LoadPictureFile(BigPicture(temp, "big.png", 1500, 1000)));
    ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
    const MC_WorkPicture &pictures = p.page->pictures;
    auto styled = [&](int style, int detail, bool removeDots) {
        Picture out;
        g_Gray.ApplyStyle(style, pictures.working, out, detail);
        if (removeDots)
            g_Gray.RemoveIsolatedDots(out);
        return out.Image();
    };

    p.page->ApplyGrayStyle(5, false);
    EXPECT_TRUE(p.page->IsPreparing());
    p.page->ApplyGrayStyle(1, true);
    ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
    EXPECT_EQ(p.page->currentStyle, 1);
    EXPECT_EQ(pictures.processed.Image(), styled(1, 0, true));

    QSlider *detail = p.page->ui.TrackBar_Detail;
    p.page->ApplyGrayStyle(6, false);
    detail->setValue(detail->maximum() / 2 - 30);
    detail->setValue(detail->maximum() / 2 + 20);
    ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
    EXPECT_EQ(pictures.processed.Image(), styled(6, -20, false));

    // A small picture loaded while a style of the big one is made: the style is dropped.
    p.page->ApplyGrayStyle(2, false);
    ASSERT_TRUE(p.page->IsPreparing());
    QImage tiny(30, 20, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(tiny.save(&buffer, "PNG"));
    ASSERT_TRUE(p.page->LoadPictureData(png.constData(), size_t(png.size()), Picture::Png));
    ASSERT_TRUE(Until([&] { return !p.page->IsPreparing(); }, 30000));
    EXPECT_EQ(SizeOf(pictures.processed), QSize(30, 20));
    EXPECT_EQ(p.page->currentStyle, 6);
}
