#include "FormTag.h"

#include "MC_TagText.h"

#include "../machine/LinkTestUtil.h"
#include "BuiltInFont.h"
#include "NCGate.h"
#include "MC_KernelWork.h"
#include "MessageBox.h"
#include "XF_Text.h"
#include "QtTestApp.h"
#include "QtWait.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A page with its settings in a private program folder.
struct PageRig {
    PageRig()
    {
        QtTestApp();
        page = std::make_unique<TForm_Tag>();
        page->Init();
    }
    // The page on a link to a fake controller, connected as "Print Picture" would tell it.
    void Connect()
    {
        g_MyGrbl.SetTiming(FastTiming());
        ASSERT_TRUE(OpenAnswering(g_MyGrbl, grbl.SlavePath()));
        page->Job().SetStartDelayMs(0);
        // The page hears of the connection from the link itself.
        ASSERT_TRUE(ProcessEventsUntil([&] { return page->ui.Button_BurnNow->isEnabled(); }, 1000));
    }
    ~PageRig()
    {
        grbl.WithholdAcks(false);
        grbl.ReleaseAcks();
        page->StopBurn();
        WaitFor([&] { return !page->Job().IsRunning(); });
        g_MyGrbl.Disconnect();
    }
    bool BurnAndWait(const QString &text)
    {
        page->ui.Edit_Text->setPlainText(text);
        page->ui.Button_BurnNow->click();
        return ProcessEventsUntil([&] { return page->ui.Button_BurnNow->isEnabled(); }, 10000);
    }

    AppFolder app;
    FakeGrbl grbl;
    std::unique_ptr<TForm_Tag> page;
};

struct Messages {
    Messages()
    {
        SetMessageAnswerer([this](QMessageBox::Icon, const QString &, const QString &text) {
            shown.push_back(text.toStdString());
            return QMessageBox::Ok;
        });
    }
    ~Messages() { SetMessageAnswerer({}); }
    std::vector<std::string> shown;
};

void Leave(QWidget *edit)
{
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(edit, &out);
}

} // namespace

TEST(TForm_Tag, PlaceholdersTakeTheTimeInOrder)
{
    const std::tm t = At(2026, 3, 7, 9, 5, 3);
    struct Case {
        const char *text, *final;
    } cases[] = {
        {"$y-$m-$d $H:$M:$S", "2026-03-07 09:05:03"},
        {"$m/$M", "03/05"},
        {"SN-$y$m$d", "SN-20260307"},
        {"$Y $D $s $$y", "$Y $D $s $2026"},
        {"no placeholder", "no placeholder"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TagFinalText(c.text, t), c.final) << c.text;
    EXPECT_EQ(TagFinalText("$y", At(987, 12, 31, 23, 59, 59)), "987") << "the year is never padded";
}

TEST(TForm_Tag, TimerRefreshesTheFinalTextOnlyWithAPlaceholder)
{
    PageRig rig;
    TForm_Tag &page = *rig.page;
    int second = 3;
    page.SetClock([&] { return At(2026, 3, 7, 9, 5, second); });
    EXPECT_TRUE(page.Timer1.isActive());
    EXPECT_EQ(page.Timer1.interval(), 1000);

    page.ui.Edit_Text->setPlainText("T$S");
    EXPECT_EQ(page.ui.Memo_Final->toPlainText(), "T03");
    second = 4;
    page.Timer1Timer();
    EXPECT_EQ(page.ui.Memo_Final->toPlainText(), "T04");

    page.ui.Edit_Text->setPlainText("plain");
    page.ui.Memo_Final->setPlainText("kept");
    page.Timer1Timer();
    EXPECT_EQ(page.ui.Memo_Final->toPlainText(), "kept");
}

TEST(TForm_Tag, SpeedKeysAndEmptyEditsOnExit)
{
    PageRig rig;
    TForm_Tag &page = *rig.page;
    struct Key {
        const char *before;
        char key;
        const char *after;
    } keys[] = {
        {"123", '4', "1234"}, {"1234", '5', "1234"}, {"1234", '.', "1234."}, {"12", 'a', "12"},
        {"12", '-', "12"},    {"1234", '\b', "123"},
    };
    for (const Key &k : keys) {
        page.ui.Edit_Speed->setText(k.before);
        page.ui.Edit_Speed->end(false);
        if (k.key == '\b')
            QTest::keyClick(page.ui.Edit_Speed, Qt::Key_Backspace);
        else
            QTest::keyClick(page.ui.Edit_Speed, k.key);
        EXPECT_EQ(page.ui.Edit_Speed->text(), k.after) << k.before << " + " << int(k.key);
    }
    // Ctrl+A selects the four digits, and a digit typed then replaces them.
    page.ui.Edit_Speed->setText("2000");
    QTest::keyClick(page.ui.Edit_Speed, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(page.ui.Edit_Speed->selectedText(), "2000");
    QTest::keyClick(page.ui.Edit_Speed, '5');
    EXPECT_EQ(page.ui.Edit_Speed->text(), "5");

    struct Exit {
        QLineEdit *edit;
        const char *before, *after;
    } exits[] = {
        {page.ui.Edit_Speed, "", "200"}, {page.ui.Edit_Speed, "800", "800"},
        {page.ui.Edit_FontHeight, "", "5"}, {page.ui.Edit_FontHeight, "2.5", "2.5"},
    };
    for (const Exit &e : exits) {
        e.edit->setText(e.before);
        Leave(e.edit);
        EXPECT_EQ(e.edit->text(), e.after) << e.edit->objectName().toStdString() << " " << e.before;
    }

    // Nothing saved yet: the first showing fills in the defaults.
    page.ShowPage();
    EXPECT_EQ(page.ui.Edit_Speed->text(), "200");
    EXPECT_EQ(page.ui.Edit_FontHeight->text(), "5");
    EXPECT_EQ(page.ui.Edit_Text->toPlainText(), "");

    // Leaving the page and coming back keeps a text typed but not burned yet.
    page.ui.Edit_Text->setPlainText("SN-$y");
    page.ShowPage();
    EXPECT_EQ(page.ui.Edit_Text->toPlainText(), "SN-$y");
}

// Tab walks the edits in page order to "Burn Now" and the key after it lands in the next edit, not in
// the one left; Shift+Tab walks back.
TEST(TForm_Tag, TabMovesThroughTheEditsAndTheNextKeyLandsInTheNextOne)
{
    PageRig rig;
    rig.Connect(); // "Burn Now" takes the focus only when it can be pressed
    TForm_Tag &page = *rig.page;
    page.ShowPage();
    page.show();
    page.activateWindow();
    const std::vector<QWidget *> order = {page.ui.Edit_Speed, page.ui.Edit_FontHeight, page.ui.Edit_Text,
                                          page.ui.Button_BurnNow};
    page.ui.Edit_Speed->setFocus();
    ASSERT_TRUE(ProcessEventsUntil([&] { return page.ui.Edit_Speed->hasFocus(); }, 2000));
    for (size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i])
            << "after Tab number " << i << ": " << QApplication::focusWidget()->objectName().toStdString();
    }
    for (size_t i = order.size() - 1; i-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Shift+Tab back to " << i;
    }

    // The key typed after Tab: the edit left keeps its text, the next one takes the key.
    auto text = [](QWidget *w) {
        if (auto *line = qobject_cast<QLineEdit *>(w))
            return line->text();
        return static_cast<QPlainTextEdit *>(w)->toPlainText();
    };
    page.ui.Edit_Speed->setText("200");
    page.ui.Edit_FontHeight->setText("5");
    page.ui.Edit_Text->setPlainText("SN");
    const struct {
        QWidget *from, *next;
        const char *typed;
    } cases[] = {
        {page.ui.Edit_Speed, page.ui.Edit_FontHeight, "7"},
        {page.ui.Edit_FontHeight, page.ui.Edit_Text, "8"},
    };
    for (const auto &c : cases) {
        c.from->setFocus();
        ASSERT_TRUE(ProcessEventsUntil([&] { return c.from->hasFocus(); }, 2000));
        const QString fromBefore = text(c.from);
        QTest::keyClick(c.from, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), c.next) << c.from->objectName().toStdString();
        QTest::keyClicks(c.next, c.typed);
        EXPECT_EQ(text(c.from), fromBefore) << c.from->objectName().toStdString();
        EXPECT_TRUE(text(c.next).contains(c.typed)) << c.next->objectName().toStdString();
    }
    EXPECT_FALSE(page.ui.Edit_Text->toPlainText().contains('\t')) << "Tab in the text box types nothing";
}

TEST(TForm_Tag, TagTextReachesTheFontAsGbk)
{
    struct Case {
        const char *utf8, *gbk;
    } cases[] = {
        {"SN-2026", "SN-2026"},
        {"\u00B0C", "\xA1\xE3" "C"},
        {"\u4E2D1", "\xD6\xD0" "1"},
        {"a\U0001F600b", "ab"}, // GBK has no emoji
        {"a\xFF" "b", "ab"},    // broken UTF-8
        {"a\xE4\xB8", "a"},     // cut short
    };
    for (const Case &c : cases)
        EXPECT_EQ(TagToGbk(c.utf8), c.gbk) << c.utf8;
}

TEST(TForm_Tag, BurnNowSavesTheSettingsAndLoadsTheFontOnce)
{
    PageRig rig;
    TForm_Tag &page = *rig.page;
    EXPECT_FALSE(page.ui.Button_BurnNow->isEnabled()) << "nothing to burn on before a connection";
    rig.Connect();
    const MC_JobTicket other = g_MyGrbl.ClaimJob(MC_JobKind::NCJob);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !page.ui.Button_BurnNow->isEnabled(); }, 1000))
        << "another job holds the machine";
    g_MyGrbl.ReleaseJob(other);
    ASSERT_TRUE(ProcessEventsUntil([&] { return page.ui.Button_BurnNow->isEnabled(); }, 1000));
    page.SetClock([] { return At(2026, 3, 7, 9, 5, 3); });
    page.ui.Edit_Speed->setText("1500");
    page.ui.Edit_FontHeight->setText("4");

    // Without a font file beside the program the built-in font draws.
    g_MyFontLoaded = false;
    ASSERT_TRUE(rig.BurnAndWait("SN-$y$m$d"));
    EXPECT_EQ(page.GCode(), BuiltInFont().TextToGCode("SN-20260307", 4));
    EXPECT_TRUE(rig.grbl.WaitForLine("G1F1500", 1000));
    EXPECT_EQ(g_KernelWork.GetItem("TagText", "Speed"), "1500");
    EXPECT_EQ(g_KernelWork.GetItem("TagText", "Text"), "SN-$y$m$d");
    EXPECT_EQ(g_KernelWork.GetItem("TagText", "FontHeight"), "4");

    // A font file beside the program is read at the first burn of a run, and only then.
    g_MyFontLoaded = false;
    TempFolder::WriteBytes(rig.app.Folder().File("MyFont.txt"), "1<34,34>.0.0.34.34.-..\r\n");
    ASSERT_TRUE(rig.BurnAndWait("1"));
    const std::string fromFile = "M5\r\nG0 X0.0000 Y0.0000\r\nM03\r\nG1 X4.0000 Y4.0000\r\nM05\r\nM05\r\n";
    EXPECT_EQ(page.GCode(), fromFile);
    TempFolder::WriteBytes(rig.app.Folder().File("MyFont.txt"), "1<34,17>.0.0.-..\r\n");
    ASSERT_TRUE(rig.BurnAndWait("1"));
    EXPECT_EQ(page.GCode(), fromFile);
}

TEST(TForm_Tag, BurnNowRefusesASpeedThatIsNoNumberOrBeyondTheController)
{
    PageRig rig;
    rig.Connect();
    // The key filter does not see pasted text.
    const struct {
        const char *speed;
        std::string message;
    } cases[] = {
        {"1000 M3", "Please enter the speed as a number above 0."},
        {"99999999", "Nothing was sent: the controller cannot take the line G1F99999999."},
        {"0.00000000000000000000000000000000000000000000000000000000000000000000000000001",
         "Nothing was sent: the controller cannot take the line "
         "G1F0.00000000000000000000000000000000000000000000000000000000000000000000000000001."},
    };
    for (const auto &c : cases) {
        rig.page->ui.Edit_Speed->setText(c.speed);
        QString told;
        SetMessageAnswerer([&told](QMessageBox::Icon, const QString &, const QString &text) {
            told = text;
            return QMessageBox::Ok;
        });
        QTimer::singleShot(0, [&told] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                told = box->text();
                box->close();
            }
        });
        rig.page->ui.Button_BurnNow->click();
        SetMessageAnswerer({});
        EXPECT_EQ(told.toStdString(), c.message) << c.speed;
        EXPECT_FALSE(rig.page->Job().IsRunning()) << c.speed;
        EXPECT_TRUE(rig.page->ui.Button_BurnNow->isEnabled()) << c.speed;
        EXPECT_EQ(rig.grbl.CountLine(std::string("G1F") + c.speed), 0) << c.speed;
    }
}

TEST(TForm_Tag, ButtonComesBackAfterASilentControllerAndStaysOffWhenUnplugged)
{
    Messages messages;
    PageRig rig;
    rig.Connect();
    TForm_Tag &page = *rig.page;
    page.Job().SetTickSource([] { return XF_GetTickCount() * 600u; }); // a minute in 0.1 s
    MC_GrblTiming timing = g_MyGrbl.Timing();
    timing.queueSettleMs = 300;
    g_MyGrbl.SetTiming(timing);
    page.ui.Edit_Text->setPlainText("12");
    page.ui.Button_BurnNow->click();
    EXPECT_FALSE(page.ui.Button_BurnNow->isEnabled()) << "disabled at the click";
    // The G-code is made off the window's thread; the job starts once it is back.
    ASSERT_TRUE(ProcessEventsUntil([&] { return page.Job().IsRunning(); }, 5000));
    ASSERT_TRUE(rig.grbl.WaitForLine("S1000", 5000));
    rig.grbl.WithholdAcks(true);
    EXPECT_TRUE(ProcessEventsUntil([&] { return page.ui.Button_BurnNow->isEnabled(); }, 5000));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].rfind("The controller did not answer the line ", 0), 0u) << messages.shown[0];

    rig.grbl.WithholdAcks(false);
    rig.grbl.ReleaseAcks();
    g_MyGrbl.SetTiming(FastTiming());
    page.ui.Button_BurnNow->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return page.Job().IsRunning(); }, 5000));
    ASSERT_TRUE(rig.grbl.WaitForLine("S1000", 5000, 2));
    const auto start = std::chrono::steady_clock::now();
    rig.grbl.Vanish();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !page.Job().IsRunning(); }, 1000));
    EXPECT_LT(MsSince(start), 1000);
    // The page says in words that the connection went and where the tag ended.
    ASSERT_TRUE(ProcessEventsUntil([&] { return messages.shown.size() == 2; }, 1000));
    EXPECT_EQ(messages.shown[1].rfind("The connection to the controller was lost (", 0), 0u) << messages.shown[1];
    EXPECT_NE(messages.shown[1].find("The job ended at line "), std::string::npos) << messages.shown[1];
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.ui.Button_BurnNow->isEnabled());
}

namespace {

// The largest distance from the origin of any X or Y a G-code text moves to.
double LargestCoordinate(const std::string &gcode)
{
    double largest = 0;
    for (const char *axis : {" X", " Y"})
        for (size_t at = gcode.find(axis); at != std::string::npos; at = gcode.find(axis, at + 1))
            largest = std::max(largest, std::fabs(XF_ToFloat(gcode.substr(at + 2), 1e300)));
    return largest;
}

} // namespace

// A typing slip in the height must not send coordinates far off the work (or every point at 0)
// with the laser on: only a height above 0 and up to 200 mm burns.
TEST(TForm_Tag, OnlyASaneFontHeightSendsAnything)
{
    PageRig rig;
    rig.Connect();
    TForm_Tag &page = *rig.page;
    Messages messages;
    const struct {
        const char *height;
        bool burns;
    } cases[] = {{"5", true},      {"0", false},   {"-5", false},  {"1e9", false},
                 {"1e300", false}, {"abc", false}, {"200", true}, {"200.1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.height);
        rig.grbl.ClearReceived();
        messages.shown.clear();
        page.ui.Edit_FontHeight->setText(c.height);
        if (c.burns) {
            ASSERT_TRUE(rig.BurnAndWait("12"));
            EXPECT_TRUE(messages.shown.empty());
            EXPECT_GT(rig.grbl.CountLine("M3"), 0);
            const double height = XF_ToFloat(c.height, 0);
            EXPECT_LE(LargestCoordinate(page.GCode()), height * 2 * 1.5);
            EXPECT_GT(LargestCoordinate(page.GCode()), height / 2);
            continue;
        }
        page.ui.Edit_Text->setPlainText("12");
        page.ui.Button_BurnNow->click();
        EXPECT_EQ(messages.shown,
                  std::vector<std::string>{"Please enter the font height as a number above 0 and up to 200 (mm)."});
        EXPECT_FALSE(page.Job().IsRunning());
        EXPECT_TRUE(page.ui.Button_BurnNow->isEnabled());
        QCoreApplication::processEvents();
        EXPECT_TRUE(rig.grbl.LineTexts().empty());
    }
}

// Every character of the built-in font, at the largest height, stays within one and a half heights.
TEST(TForm_Tag, NoCharacterReachesFarOutsideItsHeight)
{
    const MC_MyFont font = BuiltInFont();
    std::string all;
    for (char c = ' '; c <= '~'; ++c) {
        EXPECT_LE(LargestCoordinate(font.TextToGCode(std::string(1, c), 200)), 200 * 1.5) << c;
        all += c;
    }
    EXPECT_LE(LargestCoordinate(font.TextToGCode(all, 200)), 200 * all.size() * 1.5);
    // What the burn checks before it starts: every line of the tag passes the gate.
    for (double height : {0.1, 5.0, 200.0})
        EXPECT_EQ(NC_GateText(font.TextToGCode(all, height)).kind, NCLineFault::None) << height;
}

// A font file with a record far outside its cell is refused, said so, and the built-in font burns.
TEST(TForm_Tag, AHostileFontFileIsRefusedWithItsMessage)
{
    PageRig rig;
    rig.Connect();
    TForm_Tag &page = *rig.page;
    Messages messages;
    page.ui.Edit_FontHeight->setText("5");
    const std::string file = rig.app.Folder().File("MyFont.txt");
    TempFolder::WriteBytes(file, "2<34,20>.0.0.10.10.-..\r\n1<34,34>.0.0.99999999999.0.-..\r\n");
    g_MyFontLoaded = false;
    ASSERT_TRUE(rig.BurnAndWait("12"));
    EXPECT_EQ(messages.shown, std::vector<std::string>{"The font file " + file +
                                                       " was not used: its character \"1\" lies far outside its "
                                                       "cell. The built-in font is used instead."});
    EXPECT_EQ(page.GCode(), BuiltInFont().TextToGCode("12", 5));
    EXPECT_EQ(rig.grbl.CountLine("G1 X999999999990.0000 Y0.0000"), 0);
    g_MyFontLoaded = false;
}

namespace {

struct Span {
    std::vector<std::string> moves; // the "G0 X.." and "G1 X.." lines
    int strokes = 0;                // its "G0" moves
    double bottom = 1e9, top = -1e9;
};

std::vector<std::string> Moves(const std::vector<std::string> &lines)
{
    std::vector<std::string> moves;
    for (std::string line : lines) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The end sequence's return home is no part of the tag.
        if ((line.starts_with("G0 X") || line.starts_with("G1 X")) && line != "G0 X0 Y0")
            moves.push_back(line);
    }
    return moves;
}

std::vector<std::string> SplitCrLf(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 2) {
        end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

} // namespace

// A Chinese tag burns every character: those the stroke font lacks are drawn by an installed face,
// as tall as the font's capitals and on their baseline.
TEST(TForm_Tag, EveryCharacterOfAChineseTagReachesTheController)
{
    PageRig rig;
    rig.Connect();
    TForm_Tag &page = *rig.page;
    Messages messages;
    page.SetClock([] { return At(2026, 3, 7, 9, 5, 3); });
    page.ui.Edit_FontHeight->setText("5");
    g_MyFontLoaded = false;
    ASSERT_TRUE(rig.BurnAndWait(QString::fromUtf8("\u751F\u4EA7\u65E5\u671F SN-$y$m$d")));
    EXPECT_TRUE(messages.shown.empty());

    // Each character's span of the G-code: what it adds to the text before it.
    const std::vector<std::string> chars = {"\u751F", "\u4EA7", "\u65E5", "\u671F", " ", "S", "N", "-",
                                            "2",      "0",      "2",      "6",      "0", "3", "0", "7"};
    const MC_MyFont font = BuiltInFont();
    std::string text, before = TagTextToGCode(font, "", 5).gcode;
    std::vector<Span> spans;
    std::vector<std::string> expected;
    for (const std::string &c : chars) {
        text += c;
        const std::string now = TagTextToGCode(font, text, 5).gcode;
        ASSERT_TRUE(now.starts_with(before)) << text;
        spans.push_back({Moves(SplitCrLf(now.substr(before.size())))});
        expected.insert(expected.end(), spans.back().moves.begin(), spans.back().moves.end());
        before = now;
    }
    EXPECT_EQ(page.GCode(), before);

    // The controller got exactly those moves; cut into the spans, each character's own strokes.
    const std::vector<std::string> received = Moves(rig.grbl.LineTexts());
    ASSERT_EQ(received, expected);
    size_t at = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        Span &span = spans[i];
        for (size_t k = 0; k < span.moves.size(); ++k, ++at) {
            const std::string &move = received[at];
            span.strokes += move.starts_with("G0");
            const double y = XF_ToFloat(move.substr(move.find(" Y") + 2), 0);
            span.bottom = std::min(span.bottom, y);
            span.top = std::max(span.top, y);
        }
        if (chars[i] != " ") {
            EXPECT_GT(span.strokes, 0) << chars[i];
        }
    }
    const Span &capital = spans[6]; // "N"
    const double cap = capital.top - capital.bottom;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(spans[i].top - spans[i].bottom, cap, 0.1 * cap) << chars[i];
        EXPECT_NEAR(spans[i].bottom, capital.bottom, 0.1 * cap) << chars[i];
    }
}

// A character no installed face has is named before anything is sent.
TEST(TForm_Tag, ACharacterNoFaceHasIsNamedAndNothingIsSent)
{
    PageRig rig;
    rig.Connect();
    Messages messages;
    rig.grbl.ClearReceived();
    ASSERT_TRUE(rig.BurnAndWait(QString::fromUtf8("SN\uE000")));
    EXPECT_EQ(messages.shown, std::vector<std::string>{"The tag was not burned: no installed font has U+E000."});
    EXPECT_FALSE(rig.page->Job().IsRunning());
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.grbl.LineTexts().empty());
}
