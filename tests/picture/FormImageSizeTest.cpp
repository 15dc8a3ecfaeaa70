// The image-size dialog: its texts, the kept ratio, what "Apply" takes and what Run returns.
#include "FormImageSize.h"
#include "MC_ImageSizeInput.h"

#include "QtTestApp.h"
#include "QtWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Builds the input as the dialog would for a w × h mm picture, with unit and label texts set
// before Begin.
MC_ImageSizeInput Input(float w = 35.5f, float h = 20)
{
    MC_ImageSizeInput input;
    input.unitText = "mm";
    input.currentSizeText = "Current Size:";
    input.Begin(w, h);
    return input;
}

TEST(MC_ImageSizeInput, ShowsTheSizeWithAtMostTwoDecimals)
{
    const MC_ImageSizeInput input = Input();
    // At most two decimals and no trailing zeros: 35.5 stays "35.5", and 28.169014 becomes
    // "28.17".
    EXPECT_EQ(input.CurrentSizeLabel(), "Current Size: 35.5 X 20 mm");
    EXPECT_EQ(input.SizeText(35.5f), "35.5 mm");
    EXPECT_EQ(input.SizeText(20), "20 mm");
    EXPECT_EQ(input.SizeText(28.169014f), "28.17 mm");
    // Begin leaves the input unedited, with the new size equal to the current one.
    EXPECT_FALSE(input.edited);
    EXPECT_EQ(input.newWidth, 35.5f);
    EXPECT_EQ(input.newHeight, 20);
}

TEST(MC_ImageSizeInput, KeepScaleGivesTheOtherSideInTheCurrentRatio)
{
    // "50 mm" is read with its unit. Empty, zero, negative and non-numeric text leaves the other
    // side alone, and so does typing with keep scale off.
    const struct {
        bool width;
        const char *typed;
        bool keep;
        const char *other; // null: the other edit is left alone
    } cases[] = {
        {true, "50", true, "28.17 mm"},  // 50 × 20 / 35.5
        {false, "40", true, "71 mm"},    // 40 × 35.5 / 20
        {true, "50 mm", true, "28.17 mm"},
        {true, "50", false, nullptr},
        {true, "", true, nullptr},
        {true, "0", true, nullptr},
        {true, "-5", true, nullptr},
        {false, "abc", true, nullptr},
    };
    // Every case starts from a fresh 35.5 × 20 input. Typed returns true only when it wrote the
    // other side.
    for (const auto &c : cases) {
        MC_ImageSizeInput input = Input();
        std::string other = "untouched";
        EXPECT_EQ(input.Typed(c.width, c.typed, c.keep, &other), c.other != nullptr) << c.typed;
        EXPECT_EQ(other, c.other ? c.other : "untouched") << c.typed;
        // Typing marks the input as edited even when nothing else changes, so a later Apply checks
        // the texts.
        EXPECT_TRUE(input.edited) << c.typed;
    }
    MC_ImageSizeInput flat = Input(35.5f, 0);
    std::string other;
    // With a height of 0 there is no ratio to scale by, so typing a height writes nothing.
    EXPECT_FALSE(flat.Typed(false, "10", true, &other)) << "no ratio to keep from a side of 0";
}

TEST(MC_ImageSizeInput, ApplyTakesTwoNumbersAboveZeroOrStaysOpen)
{
    MC_ImageSizeInput untouched = Input();
    // While unedited, Apply closes with the current size whatever the edits hold.
    EXPECT_TRUE(untouched.Apply("", "nonsense")) << "nothing typed: closes with the current size";
    EXPECT_EQ(untouched.newWidth, 35.5f);
    EXPECT_EQ(untouched.newHeight, 20);

    const char *notANumber = "Please type the size as a number of millimetres.";
    const char *zero = "The size must be more than 0 mm.";
    const char *negative = "The size can not be negative.";
    const struct {
        const char *w, *h;
        bool closes;
        float nw, nh;
        const char *why;
    } cases[] = {
        {"50 mm", "28.17 mm", true, 50, 28.17f, ""},
        {"12.5", "7", true, 12.5f, 7, ""},
        {"", "20", false, 0, 0, notANumber},
        {"0", "20", false, 0, 0, zero},
        {"35", "-1", false, 0, 0, negative},
        {"-5", "20", false, 0, 0, negative},
        {"0.0000000000000000000000000000000000000000000001", "20", false, 0, 0, zero}, // 0 as a float
        {"abc", "20", false, 0, 0, notANumber},
        {"35", "mm 20", false, 0, 0, notANumber},
        {"1e39", "20", false, 0, 0, notANumber}, // beyond a float
    };
    for (const auto &c : cases) {
        MC_ImageSizeInput input = Input();
        std::string other;
        // Typing the width marks the input as edited, so Apply checks both texts instead of
        // closing with the current size.
        input.Typed(true, c.w, false, &other);
        EXPECT_EQ(input.Apply(c.w, c.h), c.closes) << c.w << " / " << c.h;
        // Refusal is empty when Apply closes; otherwise it holds the message the dialog shows.
        EXPECT_EQ(input.Refusal(), c.why) << c.w << " / " << c.h;
        EXPECT_EQ(input.newWidth, c.closes ? c.nw : 35.5f) << c.w << " / " << c.h;
        EXPECT_EQ(input.newHeight, c.closes ? c.nh : 20) << c.w << " / " << c.h;
    }
}

// Runs the dialog for 35.5 × 20 mm while `user` acts on it.
bool RunWhile(TForm_ImageSize &dialog, std::function<void()> user)
{
    // Posted with delay 0, so the lambda runs once Run's dialog loop processes events, with the
    // dialog shown. user is copied into the lambda, and dialog is captured by reference.
    QTimer::singleShot(0, &dialog, [&dialog, user] {
        user();
        if (dialog.isVisible()) { // a dialog left open would hang the test
            ADD_FAILURE() << "the dialog stayed open";
            dialog.done(QDialog::Rejected);
        }
    });
    return dialog.Run(35.5f, 20);
}

// The next message box is read into `told` and closed.
void AnswerNextBox(QString &told)
{
    // Must be posted before the action that opens the box: the box's own event loop then runs the
    // timer, which reads the text and accepts. With no message box open, told is left unchanged.
    QTimer::singleShot(0, [&told] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            told = box->text();
            box->accept();
        }
    });
}

void Type(QLineEdit *edit, const char *text)
{
    // Selects first so the key presses replace the text as a user's typing would, firing the
    // dialog's edit handling.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

TEST(FormImageSize, TypingWithKeepScaleAndApplyHandTheNewSizeBack)
{
    QtTestApp();
    TForm_ImageSize dialog;
    dialog.Init();
    QString heightText;
    EXPECT_TRUE(RunWhile(dialog, [&] {
        EXPECT_EQ(dialog.ui.Label_CurrentSize->text(), "Current Size: 35.5 X 20 mm");
        EXPECT_EQ(dialog.ui.Edit_Width->text(), "35.5 mm");
        EXPECT_EQ(dialog.ui.Edit_Height->text(), "20 mm");
        Type(dialog.ui.Edit_Width, "50");
        // Read before Apply: keep scale has already written 50 × 20 / 35.5 into the height.
        heightText = dialog.ui.Edit_Height->text();
        dialog.ui.Button_ImageSize->click();
    }));
    EXPECT_EQ(heightText, "28.17 mm");
    EXPECT_EQ(dialog.NewWidth(), 50);
    // Apply hands back 28.17, the rounded text shown, not 28.169.
    EXPECT_EQ(dialog.NewHeight(), 28.17f);
}

TEST(FormImageSize, ApplyWithoutTypingClosesAndRunSaysNothingChanged)
{
    QtTestApp();
    TForm_ImageSize dialog;
    dialog.Init();
    // Applying without typing closes the dialog, and Run returns false.
    EXPECT_FALSE(RunWhile(dialog, [&] { dialog.ui.Button_ImageSize->click(); }));
    EXPECT_FALSE(dialog.isVisible());
}

TEST(FormImageSize, ABadValueKeepsTheDialogOpenAndTheCloseBoxKeepsTheCurrentSize)
{
    QtTestApp();
    TForm_ImageSize dialog;
    dialog.Init();
    bool stayedOpen = false;
    QString told;
    EXPECT_TRUE(RunWhile(dialog, [&] {
        dialog.ui.Check_KeepSacle->setChecked(false);
        Type(dialog.ui.Edit_Width, "0");
        EXPECT_EQ(dialog.ui.Edit_Height->text(), "20 mm") << "no ratio kept when unticked";
        AnswerNextBox(told);
        dialog.ui.Button_ImageSize->click();
        // Read right after the click: the refusal box has been answered and the dialog is still
        // up.
        stayedOpen = dialog.isVisible();
        // Closes through the close box; the new size must still be the current 35.5 × 20.
        dialog.close();
    }));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(told, "The size must be more than 0 mm.") << "the refusal is said, not silent";
    EXPECT_EQ(dialog.NewWidth(), 35.5f);
    EXPECT_EQ(dialog.NewHeight(), 20);
    // A second showing starts afresh.
    EXPECT_FALSE(RunWhile(dialog, [&] { dialog.ui.Button_ImageSize->click(); }));
}

TEST(FormImageSize, ASizeThePictureRefusesKeepsTheDialogOpenForAnotherTry)
{
    QtTestApp();
    TForm_ImageSize dialog;
    dialog.Init();
    std::vector<std::pair<double, double>> asked;
    // Called with the parsed size on each Apply. An empty string accepts; any text refuses the
    // size and is shown in a box.
    dialog.Refusal = [&](double nw, double nh) {
        asked.emplace_back(nw, nh);
        return nw > 1000 ? QString("The new size is too large.") : QString();
    };
    bool stayedOpen = false;
    QString told;
    EXPECT_TRUE(RunWhile(dialog, [&] {
        dialog.ui.Check_KeepSacle->setChecked(false);
        Type(dialog.ui.Edit_Width, "5000");
        AnswerNextBox(told);
        dialog.ui.Button_ImageSize->click();
        stayedOpen = dialog.isVisible();
        EXPECT_EQ(dialog.NewWidth(), 35.5f) << "a refused size is not handed back";
        Type(dialog.ui.Edit_Width, "50");
        dialog.ui.Button_ImageSize->click();
    }));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(told, "The new size is too large.");
    // With keep scale off the height stays 20. Both tries reached the callback, and the first was
    // refused for being over 1000.
    EXPECT_EQ((std::vector<std::pair<double, double>>{{5000, 20}, {50, 20}}), asked);
    EXPECT_EQ(dialog.NewWidth(), 50);
    EXPECT_EQ(dialog.NewHeight(), 20);
}

// The keyboard alone: Tab walks width, height, "Keep scale" and "Apply"; Enter in either edit applies as
// "Apply" does, a refused size kept open as a click keeps it.
TEST(FormImageSize, TabWalksTheControlsAndEnterApplies)
{
    QtTestApp();
    TForm_ImageSize dialog;
    dialog.Init();
    std::vector<QWidget *> chain;
    RunWhile(dialog, [&] {
        // Focus needs an active window, so this waits up to 2 s for the width edit to take it.
        dialog.activateWindow();
        ASSERT_TRUE(ProcessEventsUntil([&] { return dialog.ui.Edit_Width->hasFocus(); }, 2000));
        // Four Tabs record five widgets, and the last one wraps back to the width edit.
        for (int i = 0; i < 4; ++i) {
            chain.push_back(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        chain.push_back(QApplication::focusWidget());
        // Closes the dialog so that RunWhile returns.
        dialog.ui.Button_ImageSize->click();
    });
    const std::vector<QWidget *> order = {dialog.ui.Edit_Width, dialog.ui.Edit_Height, dialog.ui.Check_KeepSacle,
                                          dialog.ui.Button_ImageSize, dialog.ui.Edit_Width};
    EXPECT_EQ(chain, order);

    const struct {
        bool inWidth;
        const char *typed;
        float nw, nh;
    } cases[] = {
        {true, "50", 50, 28.17f},
        {false, "40", 71, 40},
    };
    for (const auto &c : cases) {
        QLineEdit *edit = c.inWidth ? dialog.ui.Edit_Width : dialog.ui.Edit_Height;
        EXPECT_TRUE(RunWhile(dialog, [&] {
            Type(edit, c.typed);
            // Return in the width edit and keypad Enter in the height edit, so both keys are
            // covered.
            QTest::keyClick(edit, c.inWidth ? Qt::Key_Return : Qt::Key_Enter);
        })) << c.typed;
        EXPECT_EQ(dialog.NewWidth(), c.nw) << c.typed;
        EXPECT_EQ(dialog.NewHeight(), c.nh) << c.typed;
    }

    QString told;
    bool stayedOpen = false;
    EXPECT_TRUE(RunWhile(dialog, [&] {
        Type(dialog.ui.Edit_Width, "0");
        AnswerNextBox(told);
        // Return with 0 is refused just as a click is: the box shows the reason and the dialog
        // stays open until it is closed here.
        QTest::keyClick(dialog.ui.Edit_Width, Qt::Key_Return);
        stayedOpen = dialog.isVisible();
        dialog.close();
    }));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(told, "The size must be more than 0 mm.");
}

} // namespace
