// The grey-style chooser: previews fitted from the loaded picture, six styles, a click that applies
// its style on "Print Picture" and brings that page back.
#include "FormChoseGray.h"
#include "FakeFormHost.h"
#include "FormWork.h"
#include "MC_Gray.h"
#include "MC_GrayPreview.h"

#include "../machine/LinkTestUtil.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A picture whose grey runs from black at the left to white at the right.
QImage Gradient(int w, int h)
{
    // Each pixel gets grey g = x * 255 / (w - 1): 0 at the left column, 255 at the right, and 127
    // at x = 300 when w = 600. The width must be at least 2.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = x * 255 / (w - 1);
            img.setPixel(x, y, qRgb(g, g, g));
        }
    return img;
}

Picture GreyPicture(const QImage &img)
{
    Picture p = Picture::FromImage(img);
    p.ConvertToGrey();
    return p;
}

TEST(MC_GrayPreview, FitsIntoThePreviewSquareWithoutEnlarging)
{
    // Each case gives a source size and its expected preview. The longer side is scaled to 286:
    // 1000 × 500 gives 286 × 143, and 287 × 10 gives 286 × 9 because 9.97 rounds down. Sources
    // already within 286 keep their size.
    const struct {
        int w, h, fw, fh;
    } cases[] = {
        {1000, 500, 286, 143}, {500, 1000, 143, 286}, {200, 100, 200, 100}, {286, 286, 286, 286},
        {287, 10, 286, 9},     {572, 20, 286, 10},
        {5000, 10, 286, 1}, // 0.572 of a row still leaves one
    };
    for (const auto &c : cases) {
        Picture target;
        ASSERT_TRUE(MC_GrayPreview::FitPreview(Picture(c.w, c.h, qRgb(40, 40, 40)), target)) << c.w << "x" << c.h;
        EXPECT_EQ(QSize(target.Width(), target.Height()), QSize(c.fw, c.fh)) << c.w << "x" << c.h;
    }
    // The target starts as a valid 5 × 5 picture, so the checks show that an empty source both
    // fails and invalidates the target.
    Picture target(5, 5);
    EXPECT_FALSE(MC_GrayPreview::FitPreview(Picture(), target));
    EXPECT_FALSE(target.IsValid());
}

TEST(MC_GrayPreview, ShrinkingAveragesThePixelsUnderEachPreviewPixel)
{
    // A 572 × 572 checkerboard halves exactly to 286. Each preview pixel then covers a 2 × 2 block
    // of two black and two white pixels.
    QImage board(572, 572, QImage::Format_RGB32);
    for (int y = 0; y < board.height(); ++y)
        for (int x = 0; x < board.width(); ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    Picture fitted;
    ASSERT_TRUE(MC_GrayPreview::FitPreview(Picture::FromImage(board), fitted));
    ASSERT_EQ(fitted.Width(), 286);
    // Picking pixels would give pure black or white; the average of a 2 × 2 block is mid grey.
    for (int y = 1; y < 285; y += 7)
        for (int x = 1; x < 285; x += 5) {
            // Sampled every 5 columns and 7 rows; the range 100 to 155 brackets the block mean of
            // about 127.
            EXPECT_GT(fitted.Grey(x, y), 100) << x << "," << y;
            EXPECT_LT(fitted.Grey(x, y), 155) << x << "," << y;
        }
}

TEST(MC_GrayPreview, RendersTheFittedPictureInStyles1_2_7_4_5_6)
{
    // At 600 × 300 the source must be shrunk, so the check covers rendering after fitting.
    const Picture source = GreyPicture(Gradient(600, 300));
    std::array<Picture, 6> previews;
    ASSERT_TRUE(MC_GrayPreview::Render(source, previews));
    Picture fitted;
    // Each preview must equal its style applied to the fitted picture, not a shrunk copy of the
    // full-size styled picture.
    MC_GrayPreview::FitPreview(source, fitted);
    // Preview i shows styles[i]: the third preview is style 7, and style 3 is not among them.
    const int styles[] = {1, 2, 7, 4, 5, 6};
    for (int i = 0; i < 6; ++i) {
        Picture expected;
        g_Gray.ApplyStyle(styles[i], fitted, expected, 0);
        EXPECT_EQ(previews[i].Image(), expected.Image()) << "preview " << i + 1 << " is style " << styles[i];
    }
    // An empty source fails and leaves all six previews invalid, including those the first Render
    // filled.
    EXPECT_FALSE(MC_GrayPreview::Render(Picture(), previews));
    for (const Picture &p : previews)
        EXPECT_FALSE(p.IsValid()) << "no picture, no previews";
}

// "Print Picture" shown in a host, with the chooser beside it.
class ChoseGray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Panel and window get one fixed size, so the layout checked below is measured at a known
        // size.
        host.panel->resize(1046, 707);
        host.window.resize(1046, 707);
        FormHost::Set(&host);
        host.window.show();
        page = std::make_unique<TForm_Work>();
        // The global Print Picture page, which other code reaches through this pointer; TearDown
        // clears it.
        Form_Work = page.get();
        page->Init();
        page->ShowPage(); // the first showing loads the demo picture
        // Stopped so it cannot fire while the tests process events.
        page->Timer_AutoOpen->stop();
        chooser = std::make_unique<TForm_ChoseGray>();
        chooser->Init();
    }
    void TearDown() override
    {
        // Chooser first, then the page, then the globals: the reverse of SetUp.
        chooser.reset();
        page.reset();
        Form_Work = nullptr;
        FormHost::Set(nullptr);
    }
    // Encodes the image as PNG in memory and loads those bytes as a file's, asserting that the
    // page accepts them.
    void Load(const QImage &img)
    {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        ASSERT_TRUE(page->LoadPictureData(png.constData(), size_t(png.size()), Picture::Png));
    }
    // Takes the widget at the panel's centre and walks up to the panel's direct child, which is
    // the page in front. Returns nullptr when nothing covers the centre.
    QWidget *InFront()
    {
        QWidget *w = host.panel->childAt(host.panel->width() / 2, host.panel->height() / 2);
        while (w && w->parentWidget() != host.panel)
            w = w->parentWidget();
        return w;
    }

    // Declared first, and members are built in order, so the application exists before host builds
    // its widgets.
    QApplication &qt = QtTestApp();
    AppFolder app;
    FakeFormHost host;
    std::unique_ptr<TForm_Work> page;
    std::unique_ptr<TForm_ChoseGray> chooser;
};

TEST_F(ChoseGray, PreviewsTheLoadedPictureNotTheWorkingOneAtTheirTopLeft)
{
    // Top-left corners of the six preview labels, in two rows of three.
    const QPoint places[] = {{11, 40}, {310, 40}, {609, 40}, {11, 340}, {311, 340}, {609, 340}};
    const struct {
        int w, h;
        QSize preview;
    } cases[] = {{600, 300, {286, 143}}, {200, 100, {200, 100}}};
    for (const auto &c : cases) {
        page->pictures.workWidth = page->pictures.workHeight = 10; // the working picture is 100 px wide
        Load(Gradient(c.w, c.h));
        ASSERT_EQ(page->pictures.working.Width(), 100);
        // The page's detail bar does not reach the chooser's style 6 preview.
        page->ui.TrackBar_Detail->setValue(90);
        chooser->ShowPage();
        EXPECT_EQ(InFront(), chooser->ui.Panel_Work);
        std::array<Picture, 6> previews;
        // Rendered from the loaded source; the working picture is only 100 px wide, so previews
        // made from it would not match these sizes.
        ASSERT_TRUE(MC_GrayPreview::Render(page->pictures.source, previews));
        for (int i = 0; i < 6; ++i) {
            QLabel *image = chooser->Images()[i];
            EXPECT_EQ(image->geometry(), QRect(places[i], c.preview)) << "Image" << i + 1 << " of " << c.w;
            // The pixmap is converted to RGB32 before the pixel comparison with the rendered
            // preview.
            EXPECT_EQ(image->pixmap().toImage().convertToFormat(QImage::Format_RGB32), previews[i].Image())
                << "Image" << i + 1 << " of " << c.w;
        }
    }
}

TEST_F(ChoseGray, AClickAppliesItsStyleWithoutTheDotCleanUpAndBringsPrintPictureBack)
{
    Load(Gradient(600, 300));
    const struct {
        const char *control;
        int style;
    } clicks[] = {{"Image1", 1}, {"Image2", 2}, {"Image3", 7}, {"Image4", 4},
                  {"Image5", 5}, {"Image6", 6}, {"Button_OrginStyle", 8}};
    for (const auto &c : clicks) {
        // Each click starts from style 5 and detail 10, so the style change and the detail reset
        // must both come from the click.
        page->ApplyGrayStyle(5, true);
        page->ui.TrackBar_Detail->setValue(10);
        chooser->ShowPage();
        ASSERT_EQ(InFront(), chooser->ui.Panel_Work);
        QWidget *control = chooser->ui.Panel_Work->findChild<QWidget *>(c.control);
        ASSERT_TRUE(control);
        // Clicked 5 px in from the control's top-left corner.
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(page->currentStyle, c.style) << c.control;
        Picture expected;
        // The expected picture is the style alone on the page's working picture, with no
        // RemoveIsolatedDots pass.
        g_Gray.ApplyStyle(c.style, page->pictures.working, expected, 0);
        EXPECT_EQ(page->pictures.processed.Image(), expected.Image()) << c.control;
        // The detail bar is visible only for style 6, which also sets it to half its maximum
        // whatever it held.
        EXPECT_EQ(page->ui.TrackBar_Detail->isVisibleTo(page.get()), c.style == 6) << c.control;
        if (c.style == 6) {
            EXPECT_EQ(page->ui.TrackBar_Detail->value(), page->ui.TrackBar_Detail->maximum() / 2);
        }
        EXPECT_EQ(InFront(), page->ui.Panel_Work) << c.control;
    }
    // The gradient's light end has lone dots, so a clean-up would have shown in the comparisons.
    Picture dots;
    g_Gray.ApplyStyle(1, page->pictures.working, dots, 0);
    Picture cleaned = dots;
    g_Gray.RemoveIsolatedDots(cleaned);
    EXPECT_NE(cleaned.Image(), dots.Image());
}

TEST_F(ChoseGray, WithoutAPictureThePreviewsAreEmpty)
{
    // Image1 gets a pixmap first, so the empty previews below can only come from clearing the
    // source.
    Load(Gradient(100, 50));
    chooser->ShowPage();
    ASSERT_FALSE(chooser->ui.Image1->pixmap().isNull());
    page->pictures.source.Clear();
    chooser->ShowPage();
    for (QLabel *image : chooser->Images())
        EXPECT_TRUE(image->pixmap().isNull());
    // The chooser stays in front even with nothing to preview.
    EXPECT_EQ(InFront(), chooser->ui.Panel_Work);
}

} // namespace
