// The form layer: control semantics the pages rely on, page hosting, canvas rules.
#include "Canvas.h"
#include "FormEvents.h"
#include "FakeFormHost.h"
#include "QtTestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class FormLayer : public ::testing::Test
{
protected:
    void SetUp() override { QtTestApp(); }
};

TEST_F(FormLayer, TrackBarPositionIsClampedAndChangeRunsOnlyOnRealChange)
{
    QSlider bar;
    bar.setRange(0, 19);
    bar.setValue(3);
    int changes = 0;
    QObject::connect(&bar, &QSlider::valueChanged, [&] { ++changes; });
    bar.setValue(3);
    EXPECT_EQ(changes, 0);
    bar.setValue(40);
    EXPECT_EQ(bar.value(), 19);
    EXPECT_EQ(changes, 1);
    bar.setValue(25); // clamps to the same 19: no change
    EXPECT_EQ(changes, 1);
}

TEST_F(FormLayer, ComboBoxChangeRunsOnTheUsersChoiceNotWhenCodeSetsTheIndex)
{
    QComboBox box;
    box.addItems({"a", "b", "c"});
    int changes = 0;
    QObject::connect(&box, &QComboBox::activated, [&] { ++changes; });
    box.setCurrentIndex(2);
    EXPECT_EQ(changes, 0);
    box.show();
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(FormLayer, CheckBoxClickRunsOnEveryChangeAndDisableUncheckEnableIsSeenAsDisabled)
{
    // A handler that does nothing while its box is disabled: the disable, uncheck, enable sequence of the
    // pages unchecks a box without running its action.
    QCheckBox box;
    box.setChecked(true);
    int actions = 0, calls = 0;
    QObject::connect(&box, &QCheckBox::toggled, [&] {
        ++calls;
        if (box.isEnabled())
            ++actions;
    });
    box.setEnabled(false);
    box.setChecked(false);
    box.setEnabled(true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(actions, 0);
    box.setChecked(true); // by code, enabled: the handler acts
    EXPECT_EQ(actions, 1);
    box.setChecked(true); // no change: no call
    EXPECT_EQ(calls, 2);
}

TEST_F(FormLayer, SwitchingOnARunningTimerDoesNotRestartIt)
{
    QTimer timer;
    timer.setInterval(10000);
    timer.start();
    QTest::qWait(50);
    const int before = timer.remainingTime();
    SetTimerEnabled(&timer, true);
    EXPECT_LE(timer.remainingTime(), before);
    SetTimerEnabled(&timer, false);
    EXPECT_FALSE(timer.isActive());
    SetTimerEnabled(&timer, true);
    EXPECT_TRUE(timer.isActive());
}

TEST_F(FormLayer, KeyPressSeesCharactersOnlyAndCanDropOrChangeThem)
{
    QLineEdit edit;
    QString seen;
    ConnectKeyPress(&edit, [&](QChar &key) {
        seen += key;
        if (key.isLetter())
            key = QChar();
        else if (key == '-')
            key = '+';
    });
    edit.show();
    QTest::keyClick(&edit, Qt::Key_Left); // no character: not seen
    QTest::keyClicks(&edit, "1a2-");
    EXPECT_EQ(seen, "1a2-");
    EXPECT_EQ(edit.text(), "12+");
    // A shortcut is the box's: Ctrl+A selects all, and what is typed next replaces it.
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit.selectedText(), "12+");
    EXPECT_EQ(seen, "1a2-");
    QTest::keyClicks(&edit, "7");
    EXPECT_EQ(edit.text(), "7");
}

TEST_F(FormLayer, ClickNeedsPressAndReleaseOverTheWidgetAndStopsThePressBelow)
{
    QWidget panel;
    panel.resize(200, 100);
    auto *label = new QLabel(&panel);
    label->setGeometry(10, 10, 50, 20);
    int clicks = 0, panelPresses = 0;
    ConnectClick(label, [&] { ++clicks; });
    ConnectMouseDown(&panel, [&](QMouseEvent *) { ++panelPresses; });
    panel.show();
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(label, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(120, 5)); // released outside
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(panelPresses, 0);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(150, 50));
    EXPECT_EQ(panelPresses, 1);
}

TEST_F(FormLayer, AnchoredControlKeepsItsGapToTheRightEdge)
{
    QWidget parent;
    parent.resize(300, 50);
    auto *button = new QWidget(&parent);
    button->setGeometry(250, 2, 40, 17);
    AnchorRight(button, 10);
    parent.show();
    EXPECT_EQ(button->x(), 250);
    parent.resize(500, 50);
    EXPECT_EQ(button->x(), 450);
    EXPECT_EQ(button->y(), 2);
}

TEST_F(FormLayer, LinesLeaveOutTheirEndPointAndTextIsPlacedByItsTop)
{
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        Canvas canvas(painter);
        const struct {
            int x0, y0, x1, y1;
        } lines[] = {{2, 2, 10, 2}, {2, 5, 2, 12}, {12, 12, 18, 18}, {15, 4, 15, 4}};
        for (const auto &l : lines) {
            canvas.MoveTo(l.x0, l.y0);
            canvas.LineTo(l.x1, l.y1);
            EXPECT_EQ(canvas.PenPos(), QPoint(l.x1, l.y1));
        }
    }
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(9, 2), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(10, 2), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(2, 11), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(2, 12), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(17, 17), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(18, 18), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(15, 4), QColor(Qt::white)); // a line to its own start draws nothing

    QImage text(60, 40, QImage::Format_RGB32);
    text.fill(Qt::white);
    {
        QPainter painter(&text);
        painter.setPen(Qt::black);
        Canvas(painter).TextOut(2, 10, "Hg");
    }
    int top = -1;
    for (int y = 0; y < text.height() && top < 0; ++y)
        for (int x = 0; x < text.width(); ++x)
            if (text.pixelColor(x, y) != QColor(Qt::white)) {
                top = y;
                break;
            }
    EXPECT_GE(top, 10); // nothing above the given top
    EXPECT_LE(top, 14);
}

TEST_F(FormLayer, ShowInHostMovesThePanelShowsItInFrontAndKeepsItFilling)
{
    FakeFormHost host;
    host.panel->resize(300, 200);
    FormHost::Set(&host);
    QWidget pageA, pageB;
    auto *panelA = new QWidget(&pageA);
    auto *panelB = new QWidget(&pageB);
    host.window.show();
    ShowInHost(panelA);
    ShowInHost(panelB);
    EXPECT_EQ(panelA->parentWidget(), host.panel);
    EXPECT_TRUE(panelB->isVisible());
    EXPECT_EQ(host.panel->childAt(150, 100), panelB);
    ShowInHost(panelA); // already there: only brought to the front
    EXPECT_EQ(host.panel->childAt(150, 100), panelA);
    host.panel->resize(400, 250);
    EXPECT_EQ(panelA->geometry(), QRect(0, 0, 400, 250));
    EXPECT_EQ(panelB->geometry(), QRect(0, 0, 400, 250));
    FormHost::Set(nullptr);
}

} // namespace
