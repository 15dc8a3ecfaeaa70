/*
 * Tests for the work page: loading pictures into a grey source and a working copy sized to the
 * work area, drawing the preview canvas for any view rectangle, rendering text lines into a
 * picture, and the thumbnail, logo-list, resize, invert, flip, clear and drag helpers. Each test
 * builds a fresh MC_WorkPicture and sets its public fields (workWidth, workHeight, pixelSize,
 * dragX, dragY, source, working, processed, text) directly before calling the method it checks.
 * Pictures are encoded in memory with Qt's image writers, so the loaders see real file bytes.
 * Tests that measure or paint fonts call NeedGui first, since font metrics and text painting need
 * an application object.
 */
#include "MC_WorkPicture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <string>
#include <vector>

namespace {

// Creates one QApplication on first use and reuses it afterwards; argc and argv are static because
// Qt requires them to stay valid for the whole life of the application object.
void NeedGui()
{
    static int argc = 1;
    static char name[] = "tests";
    static char *argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QApplication(argc, argv); // kept to the end: Qt's teardown in exit handlers is not safe
}

// Returns the bytes of a w × h picture of one colour, written by the named Qt writer ("PNG",
// "JPG", "TIFF"); if the writer fails, the current test fails and the string comes back empty.
std::string Encode(int w, int h, const char *format, QRgb fill = qRgb(90, 90, 90))
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, format));
    return bytes.toStdString();
}

// Passes the raw bytes together with an explicit format code, so a test can give bytes whose
// content disagrees with that code.
bool Load(MC_WorkPicture &page, const std::string &bytes, int format)
{
    return page.LoadPictureData(bytes.data(), bytes.size(), format);
}

// A QSize lets EXPECT_EQ print both dimensions when a size is wrong.
QSize SizeOf(const Picture &p) { return QSize(p.Width(), p.Height()); }

} // namespace

// The working copy is shrunk to fit workW × workH mm at pixelSize, keeping the aspect ratio and
// never enlarging, while source keeps the file's size. Example: 100 mm at 0.125 is 800 px, so 1600
// × 400 halves to 800 × 200; 300 × 900 into 100 × 30 mm at 0.1 is bound by the 300 px height,
// giving 100 × 300.
TEST(MC_WorkPicture, LoadFitsIntoTheWorkAreaWithoutEnlarging)
{
    struct Case {
        int w, h, workW, workH;
        double pixelSize;
        QSize expected;
    } cases[] = {
        {1600, 400, 100, 100, 0.125, {800, 200}},
        {400, 300, 100, 100, 0.125, {400, 300}},
        {10, 10, 100, 100, 0.125, {10, 10}},
        {1000, 500, 999, 999, 1.0, {998, 499}}, // trunc(1000 ÷ (1000 ÷ 999)) is one short
        {300, 900, 100, 30, 0.1, {100, 300}},
    };
    for (const Case &c : cases) {
        MC_WorkPicture page;
        page.workWidth = c.workW;
        page.workHeight = c.workH;
        page.pixelSize = c.pixelSize;
        // A non-zero drag set before loading shows that a successful load resets it to 0.
        page.dragX = 5;
        ASSERT_TRUE(Load(page, Encode(c.w, c.h, "PNG"), Picture::Png)) << c.w << "x" << c.h;
        EXPECT_EQ(SizeOf(page.working), c.expected) << c.w << "x" << c.h;
        EXPECT_EQ(SizeOf(page.source), QSize(c.w, c.h));
        EXPECT_EQ(page.dragX, 0);
    }
}

// Pure red becomes grey 76, about 0.3 of the red channel; a plain average of the three channels
// would give 85.
TEST(MC_WorkPicture, LoadMakesTheSourceGreyByOwnWeights)
{
    MC_WorkPicture page;
    ASSERT_TRUE(Load(page, Encode(12, 12, "PNG", qRgb(255, 0, 0)), Picture::Png));
    EXPECT_EQ(page.source.Colour(3, 3), qRgb(76, 76, 76));
}

// A side of 9 px is refused (the earlier test loads 10 × 10), and so are bytes that do not decode;
// after either refusal the source and the drag offset are still those of the last good load.
TEST(MC_WorkPicture, RefusedPicturesLeaveThePageAsItWas)
{
    MC_WorkPicture page;
    ASSERT_TRUE(Load(page, Encode(20, 30, "PNG"), Picture::Png));
    page.dragX = 7;
    for (const auto &[w, h] : std::vector<std::pair<int, int>>{{9, 200}, {200, 9}, {9, 9}})
        EXPECT_FALSE(Load(page, Encode(w, h, "PNG"), Picture::Png)) << w << "x" << h;
    const std::string garbage = "not a picture at all";
    EXPECT_FALSE(Load(page, garbage, Picture::Jpeg));
    EXPECT_EQ(SizeOf(page.source), QSize(20, 30));
    EXPECT_EQ(page.dragX, 7);
}

TEST(MC_WorkPicture, LoadPictureFileGoesByExtensionAndContent)
{
    TempFolder dir;
    TempFolder::WriteBytes(dir.File("PHOTO.JPEG"), Encode(40, 20, "JPG"));
    TempFolder::WriteBytes(dir.File("really-png.jpg"), Encode(30, 20, "PNG"));
    TempFolder::WriteBytes(dir.File("photo.webp"), Encode(30, 20, "PNG"));
    TempFolder::WriteBytes(dir.File("scan.TIF"), Encode(50, 20, "TIFF"));
    MC_WorkPicture page;
    EXPECT_TRUE(page.LoadPictureFile(dir.File("PHOTO.JPEG")));
    EXPECT_EQ(SizeOf(page.source), QSize(40, 20));
    EXPECT_TRUE(page.LoadPictureFile(dir.File("really-png.jpg")));
    EXPECT_EQ(SizeOf(page.source), QSize(30, 20));
    EXPECT_TRUE(page.LoadPictureFile(dir.File("scan.TIF")));
    EXPECT_EQ(SizeOf(page.source), QSize(50, 20));
    EXPECT_FALSE(page.LoadPictureFile(dir.File("photo.webp")));
    EXPECT_FALSE(page.LoadPictureFile(dir.File("missing.png")));
    EXPECT_EQ(SizeOf(page.source), QSize(50, 20));

    // Extension to format code; 0 means no supported format, and a bare name without a dot also
    // gives 0.
    const std::pair<const char *, int> formats[] = {
        {"a.tga", 7}, {"a.WMF", 10}, {"a.tif", 6}, {"a.tiff", 6}, {"a.gif", 2}, {"a.bmp", 1},
        {"a.png", 4}, {"a.jpg", 3}, {"a.JPEG", 3}, {"a.jp2", 0}, {"a.webp", 0}, {"jpg", 0}};
    for (const auto &[name, code] : formats)
        EXPECT_EQ(MC_WorkPicture::PictureFileFormat(name), code) << name;
}

namespace {

// A tiny canvas with a work area of 10 × 8 mm at 1 mm a pixel: PH − 12 is row 18.
struct PreviewFixture {
    MC_WorkPicture page;
    MC_WorkPicture::PreviewScene scene;
    // Work area 10 × 8 mm at 1 mm a pixel on a 40 × 30 canvas; burnX and burnY keep their
    // defaults, which the ruler test reads as no burn position.
    PreviewFixture()
    {
        page.workWidth = 10;
        page.workHeight = 8;
        page.pixelSize = 1.0;
        scene.canvasSize = QSize(40, 30);
    }
    // A null view means the whole canvas, so a partial drawing can be compared with the same crop
    // of the full one.
    QImage Draw(QRect view = QRect())
    {
        if (view.isNull())
            view = QRect(QPoint(0, 0), scene.canvasSize);
        QImage out;
        page.DrawPreview(out, view, scene);
        return out;
    }
};

// Expected preview colours: dark for the frame, axes and ticks, red for the work-area edge, green
// for the burn cross.
const QRgb kDark = qRgb(20, 20, 20), kRed = qRgb(255, 0, 0), kGreen = qRgb(50, 255, 50),
           kWhite = qRgb(255, 255, 255), kBlack = qRgb(0, 0, 0);

// Forces the alpha byte to opaque so pixels compare equal to qRgb values whatever alpha the image
// holds.
QRgb At(const QImage &img, int x, int y) { return img.pixel(x, y) | 0xff000000u; }

} // namespace

// The axes meet at (11, PH − 11) and the work area starts at (12, PH − 12). Every tick and edge is
// a line whose final pixel is left out, so each is probed at its last drawn pixel and at the
// omitted end. The 10 mm wide area ends at column 21 and its right edge runs in column 22 from the
// x axis up to PH − 20, the top edge row (PH − 12 − 8).
TEST(MC_WorkPicture, PreviewDrawsRulerTicksAndWorkAreaWithoutLineEnds)
{
    PreviewFixture f;
    const QImage img = f.Draw();
    const int PH = 30;
    struct Pixel {
        int x, y;
        QRgb colour;
        const char *what;
    } pixels[] = {
        {0, 0, kDark, "frame corner"},
        {39, 29, kDark, "frame corner"},
        {11, PH - 11, kDark, "axes meet"},
        {38, PH - 11, kDark, "x axis"},
        {11, 1, kDark, "y axis"},
        {12, PH - 11 + 4, kDark, "1 mm tick, last pixel"},
        {12, PH - 11 + 5, kWhite, "1 mm tick, end left out"},
        {16, PH - 11 + 7, kDark, "5 mm tick"},
        {16, PH - 11 + 8, kWhite, "5 mm tick, end left out"},
        {21, PH - 11 + 10, kDark, "10 mm tick"},
        {7, PH - 12, kDark, "1 mm y tick"},
        {6, PH - 12, kWhite, "1 mm y tick, end left out"},
        {3, PH - 16, kWhite, "5 mm y tick, end left out"},
        {4, PH - 16, kDark, "5 mm y tick"},
        {12, PH - 20, kRed, "top edge start"},
        {21, PH - 20, kRed, "top edge"},
        {22, PH - 11, kRed, "right edge over the axis"},
        {22, PH - 20, kRed, "right edge top"},
        {22, PH - 21, kWhite, "right edge end left out"},
        {12, PH - 12, kWhite, "inside the area"},
    };
    for (const Pixel &p : pixels)
        EXPECT_EQ(At(img, p.x, p.y), p.colour) << p.what << " at " << p.x << "," << p.y;
    // With no burn position set, no pixel anywhere may be green.
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_NE(At(img, x, y), kGreen) << "no burn position, no cross";
}

// Picture pixel (0, 0) lands on the work-area origin (12, PH − 12); picture x grows to the right
// and picture y grows upwards, so (2, 1) shows at (14, PH − 13). A negative drag moves the picture
// right and up: dragX −3 puts (0, 0) at column 15, dragY −2 at row PH − 14.
TEST(MC_WorkPicture, PreviewPlacesThePictureAtTheOriginAndFollowsTheDrag)
{
    PreviewFixture f;
    f.page.processed = Picture(3, 2, kWhite);
    f.page.processed.SetColour(0, 0, kBlack);
    f.page.processed.SetColour(2, 1, kBlack);
    const int PH = 30;
    QImage img = f.Draw();
    EXPECT_EQ(At(img, 12, PH - 12), kBlack);
    EXPECT_EQ(At(img, 14, PH - 13), kBlack);
    EXPECT_EQ(At(img, 13, PH - 12), kWhite);

    f.page.dragX = -3; // dragged right by 3 and up by 2
    f.page.dragY = -2;
    img = f.Draw();
    EXPECT_EQ(At(img, 15, PH - 14), kBlack);
    EXPECT_EQ(At(img, 17, PH - 15), kBlack);
    EXPECT_EQ(At(img, 12, PH - 12), kWhite);
}

// For burn position (5, 3) mm the vertical line runs in column 16 from row 1 down to PH − 3, and
// the horizontal line in row PH − 15 from column 1 to 37; column 17 at row 5 shows the line is one
// pixel wide.
TEST(MC_WorkPicture, PreviewCrossMarksTheBurnPosition)
{
    PreviewFixture f;
    f.scene.burnX = 5;
    f.scene.burnY = 3;
    const QImage img = f.Draw();
    const int PH = 30;
    EXPECT_EQ(At(img, 16, 1), kGreen);         // x = A + 11, one left of the dot at 12 + A
    EXPECT_EQ(At(img, 16, PH - 3), kGreen);
    EXPECT_NE(At(img, 16, PH - 2), kGreen);
    EXPECT_EQ(At(img, 1, PH - 15), kGreen);    // y = PH − 12 − B
    EXPECT_EQ(At(img, 37, PH - 15), kGreen);
    EXPECT_NE(At(img, 38, PH - 15), kGreen);
    EXPECT_NE(At(img, 17, 5), kGreen);
}

// With picture, drag and cross all present, drawing only a view must match the same crop of the
// whole drawing, including views on the canvas edges and a single corner pixel.
TEST(MC_WorkPicture, PreviewOfAViewEqualsThatPartOfTheWholeCanvas)
{
    PreviewFixture f;
    f.page.processed = Picture(5, 4, kWhite);
    f.page.processed.SetColour(1, 2, kBlack);
    f.page.dragX = -2;
    f.scene.burnX = 4;
    f.scene.burnY = 6;
    const QImage whole = f.Draw();
    for (const QRect view : {QRect(0, 0, 13, 9), QRect(10, 15, 17, 15), QRect(25, 3, 15, 27), QRect(39, 29, 1, 1)})
        EXPECT_EQ(f.Draw(view), whole.copy(view)) << view.x() << "," << view.y();
}

// 999 mm at 0.05 is 19980 px; the canvas adds 20 px and exceeds the 677 × 586 viewport, so scroll
// is set. Drawing just the bottom-left viewport yields an image of exactly that size, and the axes
// corner sits at (11, 586 − 11) because the view's bottom row is the canvas's bottom row.
TEST(MC_WorkPicture, BigWorkAreaPreviewCostsOnlyItsView)
{
    MC_WorkPicture page;
    page.workWidth = page.workHeight = 999;
    page.pixelSize = 0.05;
    bool scroll = false;
    const QSize canvas = page.WorkAreaCanvasSize(677, 586, &scroll);
    EXPECT_EQ(canvas, QSize(19980 + 20, 19980 + 20));
    EXPECT_TRUE(scroll);
    MC_WorkPicture::PreviewScene scene;
    scene.canvasSize = canvas;
    QImage out;
    page.DrawPreview(out, QRect(0, canvas.height() - 586, 677, 586), scene);
    EXPECT_EQ(out.size(), QSize(677, 586));
    EXPECT_EQ(At(out, 11, 586 - 11), kDark);
}

// The sizes match a 100 mm default work area plus 20 px: 0.125 gives 800 + 20 and 0.1 gives 1000 +
// 20, both larger than the viewport; at 0.2 the 520 px fit, so the canvas is the viewport itself
// and nothing scrolls.
TEST(MC_WorkPicture, WorkAreaCanvasTable)
{
    struct Case {
        double pixelSize;
        QSize expected;
        bool scroll;
    } cases[] = {{0.125, {820, 820}, true}, {0.2, {677, 586}, false}, {0.1, {1020, 1020}, true}};
    for (const Case &c : cases) {
        MC_WorkPicture page;
        page.pixelSize = c.pixelSize;
        // Starting scroll at the opposite of the expected value shows the call writes it in both
        // directions.
        bool scroll = !c.scroll;
        EXPECT_EQ(page.WorkAreaCanvasSize(677, 586, &scroll), c.expected) << c.pixelSize;
        EXPECT_EQ(scroll, c.scroll) << c.pixelSize;
    }
}

// DrawPreview returns the row of the text's top, PH − 12 − height, with the height held to the 8
// mm area. Text rows run downwards from that top: with height 20 the top is PH − 20 and text row 1
// is PH − 19; with height 5 the top is PH − 17 and row 1 is PH − 16.
TEST(MC_WorkPicture, PreviewDrawsTextTopAlignedAndHeldInTheWorkArea)
{
    PreviewFixture f;
    QImage text(4, 20, QImage::Format_RGB32);
    text.fill(Qt::white);
    text.setPixel(0, 1, qRgb(0, 0, 0));
    text.setPixel(3, 2, qRgb(128, 128, 128)); // any colour that is not white shows black
    f.scene.textCanvas = &text;
    f.scene.textWidth = 4;
    f.scene.textHeight = 20;
    const int PH = 30;
    QImage img;
    // Taller than the 8 mm area: the text's top stays at the area's top edge.
    EXPECT_EQ(f.page.DrawPreview(img, QRect(0, 0, 40, 30), f.scene), PH - 12 - 8);
    EXPECT_EQ(At(img, 12, PH - 19), kBlack);
    EXPECT_EQ(At(img, 15, PH - 18), kBlack);
    f.scene.textHeight = 5;
    f.page.DrawPreview(img, QRect(0, 0, 40, 30), f.scene);
    EXPECT_EQ(At(img, 12, PH - 16), kBlack);
    EXPECT_EQ(At(img, 12, PH - 19), kWhite);
}

// BurnFont turns the point size into 27 px, and RenderText gives each line, empty ones included, a
// band of one line height. Picture rows count from the bottom: rows 0 to lineHeight − 1 hold the
// last line "B", the next band is blank, and the top band holds "A". Counting dark pixels in "B"
// makes sure the comparison is not between two blank bands.
TEST(MC_WorkPicture, RenderTextStacksLinesAtAFixedPixelSize)
{
    NeedGui();
    MC_WorkPicture page;
    const QFont font(QStringLiteral("DejaVu Sans"), MC_WorkPicture::kTextPointSize);
    EXPECT_EQ(MC_WorkPicture::BurnFont(font).pixelSize(), 27);
    const int lineHeight = QFontMetrics(MC_WorkPicture::BurnFont(font)).height();

    const auto three = page.RenderText({"A", "", "B"}, font, QSize(500, 500));
    EXPECT_EQ(three.height, 3 * lineHeight);
    const Picture stacked = page.text;
    EXPECT_EQ(SizeOf(stacked), QSize(three.width, three.height));
    page.RenderText({"B"}, font, QSize(500, 500));
    const Picture b = page.text;
    page.RenderText({"A"}, font, QSize(500, 500));
    const Picture a = page.text;
    // Bottom-up rows: the last line is at the bottom, the first at the top, the middle is blank.
    int dark = 0;
    for (int y = 0; y < lineHeight; ++y) {
        for (int x = 0; x < b.Width(); ++x) {
            ASSERT_EQ(stacked.Colour(x, y), b.Colour(x, y)) << x << "," << y;
            ASSERT_EQ(stacked.Colour(x, y + lineHeight), kWhite);
            dark += b.Colour(x, y) == kBlack;
        }
        for (int x = 0; x < a.Width(); ++x)
            ASSERT_EQ(stacked.Colour(x, y + 2 * lineHeight), a.Colour(x, y)) << x << "," << y;
    }
    EXPECT_GT(dark, 20);

    // A point size is read at 96 dpi whatever the screen: the same as 27 px.
    QFont pixels = font;
    pixels.setPixelSize(27);
    page.RenderText({"Wy"}, pixels, QSize(500, 500));
    const QImage byPixels = page.text.Image();
    page.RenderText({"Wy"}, font, QSize(500, 500));
    EXPECT_EQ(page.text.Image(), byPixels);
}

// The returned width and height are those of the whole text, but only the 40 × 30 canvas is
// painted; picture rows below it (y < height − 30, since rows count from the bottom) and columns
// from 40 on stay white. No lines give width 0 and an invalid text picture.
TEST(MC_WorkPicture, RenderTextBeyondTheCanvasIsWhite)
{
    NeedGui();
    MC_WorkPicture page;
    const QFont font(QStringLiteral("DejaVu Sans"), MC_WorkPicture::kTextPointSize);
    const auto r = page.RenderText({"MMMMMMMM", "MMMMMMMM"}, font, QSize(40, 30));
    EXPECT_GT(r.width, 40);
    EXPECT_GT(r.height, 30);
    EXPECT_EQ(r.canvas.size(), QSize(40, 30));
    for (int y = 0; y < r.height - 30; ++y) // picture rows below the canvas
        for (int x = 0; x < r.width; ++x)
            ASSERT_EQ(page.text.Colour(x, y), kWhite);
    for (int y = 0; y < r.height; ++y)
        for (int x = 40; x < r.width; ++x)
            ASSERT_EQ(page.text.Colour(x, y), kWhite);

    const auto none = page.RenderText({}, font, QSize(40, 30));
    EXPECT_EQ(none.width, 0);
    EXPECT_FALSE(page.text.IsValid());
}

// The test is skipped without the default family; more than 100 black pixels shows the Chinese
// glyphs produced ink.
TEST(MC_WorkPicture, RenderTextDrawsChineseWithTheDefaultFont)
{
    NeedGui();
    if (!QFontDatabase::families().contains(MC_WorkPicture::kTextFontFamily))
        GTEST_SKIP() << MC_WorkPicture::kTextFontFamily << " is not installed";
    MC_WorkPicture page;
    const QFont font(MC_WorkPicture::kTextFontFamily, MC_WorkPicture::kTextPointSize);
    page.RenderText({QString::fromUtf8("激光雕刻")}, font, QSize(500, 100));
    int dark = 0;
    for (int y = 0; y < page.text.Height(); ++y)
        for (int x = 0; x < page.text.Width(); ++x)
            dark += page.text.Colour(x, y) == kBlack;
    EXPECT_GT(dark, 100);
}

// Every glyph of the text reaches the picture whole, the last one at the right edge too: the picture
// holds as much ink as the same line drawn with room all round, and its outer columns stay white.
TEST(MC_WorkPicture, RenderTextKeepsTheInkOfTheFirstAndLastGlyphWhole)
{
    NeedGui();
    const struct {
        const char *family;
        bool italic;
        const char *text;
    } cases[] = {
        {MC_WorkPicture::kTextFontFamily, false, "Corvane 2027"},
        {MC_WorkPicture::kTextFontFamily, false, "Grabado en madera"},
        {MC_WorkPicture::kTextFontFamily, false, "\u6FC0\u5149\u96D5\u523B"}, // 激光雕刻
        {MC_WorkPicture::kTextFontFamily, false, "\u96F7\u5C04\u96D5\u523B"}, // 雷射雕刻
        {"DejaVu Sans", false, "Wave 7"},
        {"DejaVu Sans", true, "fff"}, // an italic's ink leans past both ends
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.family) + (c.italic ? " italic: " : ": ") + c.text);
        // A missing family counts as a failure here rather than a skip, and the case is passed
        // over.
        if (!QFontDatabase::families().contains(c.family)) {
            ADD_FAILURE() << c.family << " is not installed";
            continue;
        }
        QFont font(c.family, MC_WorkPicture::kTextPointSize);
        font.setItalic(c.italic);
        const QString line = QString::fromUtf8(c.text);
        MC_WorkPicture page;
        const auto r = page.RenderText({line}, font, QSize(2000, 200));
        ASSERT_EQ(page.text.Width(), r.width);

        // Reference drawing: the same burn font on a canvas 200 px wider, text placed 100 px in on
        // the ascent baseline, so no glyph can be clipped; its count of pixels darker than grey
        // 128 is the ink the rendered picture must hold exactly.
        QImage roomy(r.width + 200, r.height, QImage::Format_RGB32);
        roomy.fill(Qt::white);
        {
            QPainter painter(&roomy);
            const QFont burn = MC_WorkPicture::BurnFont(font);
            painter.setFont(burn);
            painter.setPen(Qt::black);
            painter.drawText(100, QFontMetrics(burn).ascent(), line);
        }
        int wanted = 0, got = 0;
        for (int y = 0; y < roomy.height(); ++y)
            for (int x = 0; x < roomy.width(); ++x)
                wanted += qGray(roomy.pixel(x, y)) < 128;
        for (int y = 0; y < page.text.Height(); ++y)
            for (int x = 0; x < page.text.Width(); ++x) {
                const bool dark = page.text.Colour(x, y) == kBlack;
                got += dark;
                // The first and last columns must stay white, so the rendering leaves room past
                // the ink at both ends.
                if (x == 0 || x == page.text.Width() - 1) {
                    EXPECT_FALSE(dark) << "ink in the outer column " << x << ", row " << y;
                }
            }
        EXPECT_GT(wanted, 20);
        EXPECT_EQ(got, wanted) << "the picture lost ink at an edge";
    }
}

// WrapThumbnailIndex maps a slot index to a logo index, or −1 for an empty slot, and the table
// fixes ten slots per case. Examples: with 6 logos, −10 maps to 2 and −9 to 3; with 8 logos, 20 to
// 23 map to 4 to 7 and 24 onwards are empty; with 25 logos, 25 wraps to 0.
TEST(MC_WorkPicture, ThumbnailSlotsWrapAroundTheLogoList)
{
    struct Case {
        int n, first;
        std::vector<int> shown;
    } cases[] = {
        {0, 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {3, 0, {0, 1, 2, -1, -1, -1, -1, -1, -1, -1}},
        {3, -10, {-1, -1, -1, -1, 0, 1, 2, 0, 1, 2}},
        {6, 0, {0, 1, 2, 3, 4, 5, 0, 1, 2, 3}},
        {6, -10, {2, 3, 4, 5, 0, 1, 2, 3, 4, 5}},
        {8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1}},
        {8, 20, {4, 5, 6, 7, -1, -1, -1, -1, -1, -1}},
        {25, -10, {15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        {25, 20, {20, 21, 22, 23, 24, 0, 1, 2, 3, 4}},
        {3, 20, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case &c : cases) {
        std::vector<int> shown;
        for (int k = 0; k < 10; ++k)
            shown.push_back(MC_WorkPicture::WrapThumbnailIndex(c.first + k, c.n));
        EXPECT_EQ(shown, c.shown) << "n " << c.n << " first " << c.first;
    }
}

// Shrinks keeping the aspect ratio: 148 × 37 halves to 74 × 18, the 18.5 rounded down; a picture
// that already fits keeps its size.
TEST(MC_WorkPicture, ThumbnailsShrinkIntoTheirBox)
{
    Picture wide(148, 37, kWhite);
    ASSERT_TRUE(MC_WorkPicture::FitIntoBox(wide, 74, 74));
    EXPECT_EQ(SizeOf(wide), QSize(74, 18));
    Picture small(50, 60, kWhite);
    ASSERT_TRUE(MC_WorkPicture::FitIntoBox(small, 74, 74));
    EXPECT_EQ(SizeOf(small), QSize(50, 60));
}

// Only regular files with a listed extension, of any case, are taken, sorted by name; hidden
// names, directories, text files and .jpeg are left out. A folder that does not exist gives an
// empty list.
TEST(MC_WorkPicture, LogoListTakesPicturesInNameOrder)
{
    TempFolder dir;
    for (const char *name : {"b.PNG", "a.jpg", "c.bmp", ".hidden.jpg", "notes.txt", "d.jpeg"})
        TempFolder::WriteBytes(dir.File(name), "x");
    std::filesystem::create_directory(dir.File("folder.jpg"));
    EXPECT_EQ(MC_WorkPicture::ListLogoFiles(dir.Path()),
              (std::vector<std::string>{dir.File("a.jpg"), dir.File("b.PNG"), dir.File("c.bmp")}));
    EXPECT_TRUE(MC_WorkPicture::ListLogoFiles(dir.File("none")).empty());
}

// ImageSize scales the working copy by new ÷ current size of the dark part and returns an empty
// string on success. Here the factor is 2, so 200 × 150 becomes 400 × 300. The second call scales
// by 0.5 again from the full source, which the black (0, 0) carried into the result proves.
TEST(MC_WorkPicture, ImageSizeScalesTheDarkPartFromTheSource)
{
    MC_WorkPicture page;
    page.source = Picture(400, 300, kWhite);
    page.working = page.source;
    page.working.ResampleNearest(200, 150);
    // A dark block of 100 × 51 px at 0.1 mm measures 9.9 × 5 mm (one pixel short).
    EXPECT_EQ(page.ImageSize(9.9f, 5.0f, 19.8, 10.0), "");
    EXPECT_EQ(SizeOf(page.working), QSize(400, 300));
    // Again from the full source, not from the resized picture.
    page.source.SetColour(0, 0, kBlack);
    EXPECT_EQ(page.ImageSize(19.8f, 10.0f, 9.9, 5.0), "");
    EXPECT_EQ(SizeOf(page.working), QSize(200, 150));
    EXPECT_EQ(page.working.Colour(0, 0), kBlack);
}

// Each refusal returns a message and leaves working as it was: no source picture, a zero current
// or new size, the −0.1 frame of a picture without dark pixels, a result beyond the size cap, and
// a result too small to keep any pixel.
TEST(MC_WorkPicture, ImageSizeRefusesWhatItCannotMeasureOrHold)
{
    MC_WorkPicture page;
    EXPECT_NE(page.ImageSize(10, 10, 20, 20), "") << "no picture";
    page.source = Picture(100, 100, kWhite);
    page.working = page.source;
    struct Case {
        float w, h;
        double nw, nh;
    } refused[] = {
        {0, 5, 10, 10},        // no dark pixel or a single column
        {5, 0, 10, 10},
        {-0.1f, -0.1f, 10, 10}, // the frame of an empty picture
        {5, 5, 0, 10},
        {5, 5, 1e6, 1e6},      // beyond the cap
        {5, 5, 0.001, 0.001},  // nothing left
    };
    for (const Case &c : refused) {
        EXPECT_NE(page.ImageSize(c.w, c.h, c.nw, c.nh), "") << c.w << " " << c.h << " " << c.nw;
        EXPECT_EQ(SizeOf(page.working), QSize(100, 100));
    }
}

// Invert replaces each channel c with 255 − c in both processed and text, so (10, 200, 30) becomes
// (245, 55, 225) and a second call restores both. Flip mirrors only processed left to right, x
// going to 7 − x on width 8. ClearPixle turns the isolated black (2, 5) white but keeps (6, 0),
// which has (7, 0) beside it.
TEST(MC_WorkPicture, InvertFlipAndClear)
{
    MC_WorkPicture page;
    page.processed = Picture(8, 8, kWhite);
    page.processed.SetColour(0, 0, qRgb(10, 200, 30));
    page.processed.SetColour(5, 5, kBlack);
    page.text = Picture(3, 2, kBlack);
    const QImage processed = page.processed.Image();
    const QImage text = page.text.Image();
    page.Invert();
    EXPECT_EQ(page.processed.Colour(0, 0), qRgb(245, 55, 225));
    EXPECT_EQ(page.text.Colour(2, 1), kWhite);
    page.Invert();
    EXPECT_EQ(page.processed.Image(), processed);
    EXPECT_EQ(page.text.Image(), text);

    page.Flip();
    EXPECT_EQ(page.processed.Colour(7, 0), qRgb(10, 200, 30));
    EXPECT_EQ(page.processed.Colour(2, 5), kBlack);
    EXPECT_EQ(page.text.Image(), text) << "the text is not flipped";

    page.processed.SetColour(6, 0, kBlack); // a neighbour keeps (7, 0)
    page.ClearPixle();
    EXPECT_EQ(page.processed.Colour(2, 5), kWhite);
    EXPECT_EQ(page.processed.Colour(6, 0), kBlack);
}

// MC_PreviewDrag keeps its state between calls: Down stores the mouse point, the starting offset
// and whether a burn is running; Move sets x to start + down − mouse and y to start + mouse −
// down, here 1 + 10 − 13 = −2 and 2 + 15 − 10 = 7. Move returns false after Up and during a burn.
TEST(MC_WorkPicture, DragMovesThePictureWithTheMouseUnlessBurning)
{
    QPoint offset(4, 4);
    MC_PreviewDrag::Down(QPoint(10, 10), QPoint(1, 2), false);
    ASSERT_TRUE(MC_PreviewDrag::Move(QPoint(13, 15), &offset));
    EXPECT_EQ(offset, QPoint(1 + 10 - 13, 2 + 15 - 10));
    MC_PreviewDrag::Up();
    EXPECT_FALSE(MC_PreviewDrag::Move(QPoint(20, 20), &offset));
    MC_PreviewDrag::Down(QPoint(10, 10), QPoint(0, 0), true);
    EXPECT_FALSE(MC_PreviewDrag::Move(QPoint(20, 20), &offset));
}

// The demo picture must decode as JPEG, the marker as a 6 × 6 BMP whose corner colour differs from
// its centre, and every bundled logo must load and fit a 74 × 74 thumbnail box.
TEST(MC_WorkPicture, TheProgramsOwnPicturesLoad)
{
    const std::string resources = std::string(CORVANE_SOURCE_DIR) + "/resources/";
    MC_WorkPicture page;
    const std::string demo = TempFolder::ReadBytes(resources + "corvane/MYDATA/DEMOPIC");
    ASSERT_TRUE(Load(page, demo, Picture::Jpeg));
    EXPECT_EQ(demo.substr(0, 3), "\xFF\xD8\xFF") << "a JPEG file";

    const std::string ball = TempFolder::ReadBytes(resources + "corvane/MYDATA/BALLPIC");
    Picture marker;
    ASSERT_TRUE(marker.Decode(ball.data(), ball.size(), Picture::Bmp));
    EXPECT_EQ(SizeOf(marker), QSize(6, 6));
    EXPECT_EQ(ball[28], 24) << "24 bits a pixel";
    EXPECT_NE(marker.Colour(0, 0), marker.Colour(2, 2)) << "the corner colour is the transparent one";

    const auto logos = MC_WorkPicture::ListLogoFiles(resources + "logo");
    EXPECT_GE(logos.size(), 6u);
    for (const std::string &file : logos) {
        Picture thumb;
        ASSERT_TRUE(thumb.Load(file)) << file;
        ASSERT_TRUE(MC_WorkPicture::FitIntoBox(thumb, 74, 74)) << file;
        EXPECT_LE(thumb.Width(), 74);
        EXPECT_LE(thumb.Height(), 74);
    }
}
