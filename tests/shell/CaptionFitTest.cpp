// Every caption of every form fits its control in each shipped language, with the program's own skin
// and font: a text wider than its label, button, check box or group box is cut or runs into a neighbour.
#include "FormMain.h"
#include "FormWork.h"
#include "Forms.h"
#include "MC_KernelWork.h"
#include "QtTestApp.h"
#include "Skin.h"
#include "TempFolder.h"
#include "XC_DesktopSize.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextDocument>

#include <cstdlib>

namespace {

int TextWidth(const QWidget *w, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split('\n'))
        widest = std::max(widest, w->fontMetrics().horizontalAdvance(line));
    return widest;
}

// The width the caption needs inside its control, or 0 when the control holds no caption to check.
int Needed(QWidget *w, QString *caption)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->text().isEmpty() || label->wordWrap() || Qt::mightBeRichText(label->text()))
            return 0;
        *caption = label->text();
        // A tab's caption keeps clear of the tab picture's rounded edges.
        const int edges = label->property("tabCaption").toBool() ? 2 * 5 : 0;
        return TextWidth(label, label->text()) + 2 * label->margin() + std::max(label->indent(), 0) +
               2 * label->frameWidth() + edges;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        QString text = button->text();
        text.remove(QRegularExpression("&(?!&)"));
        if (text.isEmpty())
            return 0;
        *caption = text;
        const int textWidth = TextWidth(button, text);
        if (qobject_cast<QCheckBox *>(w))
            return textWidth + w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                   w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
        if (qobject_cast<QRadioButton *>(w))
            return textWidth + w->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
                   w->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
        // The room the style leaves inside the frame.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        return textWidth + button->width() - w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w).width();
    }
    if (auto *group = qobject_cast<QGroupBox *>(w)) {
        if (group->title().isEmpty())
            return 0;
        *caption = group->title();
        return TextWidth(group, group->title()) + 16;
    }
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // The drop-down's own items: a choice is read in the closed box too.
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i)
            if (TextWidth(combo, combo->itemText(i)) > widest) {
                widest = TextWidth(combo, combo->itemText(i));
                *caption = combo->itemText(i);
            }
        return widest == 0 ? 0 : widest + 24; // the arrow
    }
    return 0;
}

// The captions below `top` that do not fit, as "form/control: caption (needs N, has M)", named by the
// page or window that holds them.
QStringList TooWide(QWidget *top)
{
    QStringList out;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        QString caption;
        const int needed = Needed(w, &caption);
        if (needed <= w->width())
            continue;
        QWidget *form = w->parentWidget();
        while (form != top && !form->isWindow() && !form->inherits("FormPage"))
            form = form->parentWidget();
        out << QString("%1/%2: \"%3\" (needs %4, has %5)")
                   .arg(form->objectName(), w->objectName(), caption)
                   .arg(needed)
                   .arg(w->width());
    }
    return out;
}

// The captions below `top` whose text lies closer than a few pixels to an input box beside it on the
// same row, before or after it, as "form/label: caption (gap N to box)": a caption that fits its label
// may still run up against the box the label lies next to.
QStringList TouchingTheirBoxes(QWidget *top)
{
    constexpr int kMinGap = 4;
    QStringList out;
    for (QLabel *label : top->findChildren<QLabel *>()) {
        QString caption;
        if (label->isHidden() || Needed(label, &caption) == 0)
            continue;
        const QRect at = label->geometry();
        const int inset = label->margin() + std::max(label->indent(), 0) + label->frameWidth();
        const int text = std::min(TextWidth(label, caption) + 2 * inset, at.width());
        const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        const int start = (align & Qt::AlignRight)     ? at.x() + at.width() - text
                          : (align & Qt::AlignHCenter) ? at.x() + (at.width() - text) / 2
                                                       : at.x();
        const int begin = start + inset, end = start + text - inset;
        for (QWidget *box : label->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            const bool input = qobject_cast<QLineEdit *>(box) || qobject_cast<QComboBox *>(box) ||
                               qobject_cast<QAbstractSpinBox *>(box);
            const QRect b = box->geometry();
            if (!input || box->isHidden() || b.bottom() < at.top() || b.top() > at.bottom())
                continue;
            const int gap = b.x() >= at.x() ? b.x() - end : begin - (b.right() + 1);
            if (gap < kMinGap) {
                QWidget *form = label->parentWidget();
                while (form != top && !form->isWindow() && !form->inherits("FormPage"))
                    form = form->parentWidget();
                out << QString("%1/%2: \"%3\" (gap %4 to %5)")
                           .arg(form->objectName(), label->objectName(), caption)
                           .arg(gap)
                           .arg(box->objectName());
            }
        }
    }
    return out;
}

class CaptionFit : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        ApplySkin(QtTestApp());
        g_DesktopSize.Load();
        ::setenv("CORVANE_APP_DIR", app.Path().c_str(), 1); // the language files are unpacked there
        // The forms read the settings document when they are built.
        g_KernelWork.SetValue("LanguageId", std::to_string(GetParam()));
        ASSERT_TRUE(g_KernelWork.Save());
    }
    void TearDown() override
    {
        delete Form_Main; // owns every other form
        Form_Main = nullptr;
        g_KernelWork.SetValue("LanguageId", "0");
        ::unsetenv("CORVANE_APP_DIR");
        QtTestApp().setStyleSheet(QString());
    }
    TempFolder app;
};

TEST_P(CaptionFit, EveryCaptionFitsItsControl)
{
    CreateForms();
    Form_Main->EndProcess = [] {};
    Form_Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form_Main));

    // The main window holds every page and dialog; its version label as a lost connection leaves it.
    Form_Main->GrblVersionLabel()->setText(Form_Work->connection->lostText);
    QStringList failures = TooWide(Form_Main);
    // The texts the Print Picture page changes to while it works.
    Form_Work->ui.Button_Open->setText(Form_Work->connection->closeText);
    Form_Work->ui.Button_Pause->setText(Form_Work->continueText);
    failures << TooWide(Form_Work);
    failures.removeDuplicates();
    EXPECT_TRUE(failures.isEmpty()) << "language " << GetParam() << ":\n" << failures.join('\n').toStdString();
}

TEST_P(CaptionFit, NoCaptionRunsUpAgainstTheBoxBesideIt)
{
    CreateForms();
    Form_Main->EndProcess = [] {};
    Form_Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form_Main));
    QStringList failures = TouchingTheirBoxes(Form_Main);
    failures.removeDuplicates();
    EXPECT_TRUE(failures.isEmpty()) << "language " << GetParam() << ":\n" << failures.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, CaptionFit, ::testing::Values(10000, 2052, 1028, 5130));

} // namespace
