// The skin frames the main window's edges with labels whose names the pages use again for their
// pictures; a page's picture must still show whole, to its last column, with nothing drawn over it.
#include "FormAbout.h"
#include "FormChoseGray.h"
#include "FormMain.h"
#include "Forms.h"
#include "NCSender.h"
#include "QtTestApp.h"
#include "Skin.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <functional>

namespace {

class PictureLabelFrame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ApplySkin(QtTestApp());
        CreateForms();
        Form_Main->EndProcess = [] {};
        Form_Main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form_Main));
    }
    void TearDown() override
    {
        delete Form_Main; // owns every other form
        Form_Main = nullptr;
        QtTestApp().setStyleSheet(QString());
    }
};

// A picture as large as its label, with ink in every outer column and row: a text preview whose last
// glyph reaches the right edge.
QImage EdgeInk(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    painter.fillRect(size.width() - 8, size.height() / 3, 8, size.height() / 3, Qt::black);
    return image;
}

TEST_F(PictureLabelFrame, PagePicturesShowWholeAndUnframed)
{
    const struct {
        const char *name;
        QLabel *label;
        std::function<void()> show;
    } cases[] = {
        {"NC Sender preview", Form_NCSender->ui.Image1, [] { Form_NCSender->ShowPage(); }},
        {"grey style 1", Form_ChoseGray->ui.Image1, [] { Form_ChoseGray->ShowPage(); }},
        {"grey style 2", Form_ChoseGray->ui.Image2, [] { Form_ChoseGray->ShowPage(); }},
        {"grey style 3", Form_ChoseGray->ui.Image3, [] { Form_ChoseGray->ShowPage(); }},
        {"grey style 4", Form_ChoseGray->ui.Image4, [] { Form_ChoseGray->ShowPage(); }},
        {"About logo", Form_About->ui.Image1, [] { Form_About->show(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.label->window()));
        ASSERT_TRUE(c.label->isVisible());
        const QImage picture = EdgeInk(c.label->size());
        c.label->setPixmap(QPixmap::fromImage(picture));
        const QImage shown = c.label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), picture.size());
        int wrong = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != picture.pixel(x, y) && wrong++ == 0) {
                    firstX = x;
                    firstY = y;
                }
        EXPECT_EQ(wrong, 0) << "first differing pixel at " << firstX << ", " << firstY;
        // The rightmost column of ink is on the screen.
        EXPECT_EQ(qGray(shown.pixel(shown.width() - 1, shown.height() / 2)), 0);
    }
}

// The window's own frame keeps its edges: the outer column of each side and corner is the frame's line.
TEST_F(PictureLabelFrame, WindowFrameKeepsItsEdges)
{
    const QRgb line = qRgb(0x7b, 0x85, 0x91);
    const struct {
        const char *name;
        QLabel *label;
        bool left; // else the right edge
    } cases[] = {
        {"left side", Form_Main->ui.Image3, true},
        {"right side", Form_Main->ui.Image4, false},
        {"bottom left corner", Form_Main->ui.Image1, true},
        {"bottom right corner", Form_Main->ui.Image2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage shown = c.label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_GT(shown.width(), 0);
        EXPECT_EQ(shown.pixel(c.left ? 0 : shown.width() - 1, shown.height() / 2), line);
    }
}

} // namespace
