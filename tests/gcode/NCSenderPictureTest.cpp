// The picture route of "NC Sender": a picture file through both wizard pages into the working file,
// the mode radios, the pixel-size box and the size edits.
#include "FakeFormHost.h"
#include "FormLoadPicture.h"
#include "FormLoadPictureII.h"
#include "MC_Gray.h"
#include "MC_KernelWork.h"
#include "MC_PictureNC.h"
#include "NCSender.h"

#include "../machine/LinkTestUtil.h"
#include "QtTestApp.h"
#include "QtWait.h"

#include <QBuffer>
#include <QClipboard>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

namespace {

class PictureRoute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("CORVANE_TEMP_DIR", temp.Path().c_str(), 1);
        host.panel->resize(964, 586);
        host.window.resize(964, 586);
        FormHost::Set(&host);
        host.window.show();
        g_KernelWork.SetItem("NCSender", "PixelSize", "0.1");
        nc = std::make_unique<TForm_NCSender>();
        size = std::make_unique<TForm_LoadPicture>();
        detail = std::make_unique<TForm_LoadPictureII>();
        Form_NCSender = nc.get();
        Form_LoadPicture = size.get();
        Form_LoadPictureII = detail.get();
        nc->Init();
        size->Init();
        detail->Init();
    }
    void TearDown() override
    {
        Form_NCSender = nullptr;
        Form_LoadPicture = nullptr;
        Form_LoadPictureII = nullptr;
        detail.reset();
        size.reset();
        nc.reset();
        FormHost::Set(nullptr);
        ::unsetenv("CORVANE_TEMP_DIR");
    }

    std::string SavePicture(const std::string &name, const QImage &image)
    {
        const std::string path = temp.File(name);
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }
    // 20 x 10, white, with a black block over columns 5..14 of rows 2..7 (counted from the top).
    std::string Block20x10()
    {
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (int y = 2; y <= 7; ++y)
            for (int x = 5; x <= 14; ++x)
                image.setPixel(x, y, qRgb(0, 0, 0));
        return SavePicture("block.png", image);
    }
    bool Load(const std::string &path)
    {
        nc->m_PicturePath = path;
        return nc->LoadPicture();
    }
    // Load Picture, both wizard pages' Next, as a user goes through them.
    void RunWizard(const std::string &path)
    {
        ASSERT_TRUE(Load(path));
        ASSERT_TRUE(InFront(size->ui.Panel_Work));
        size->ui.suiButton1->click();
        ASSERT_TRUE(InFront(detail->ui.Panel_Work));
        detail->ui.suiButton1->click();
        ASSERT_TRUE(ProcessEventsUntil([&] { return !nc->IsBuildingPicture(); }, 60000));
        ASSERT_TRUE(InFront(nc->ui.Panel_Work));
    }
    bool InFront(QWidget *panel)
    {
        const QList<QWidget *> children = host.panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        return panel->isVisible() && !children.isEmpty() && children.last() == panel;
    }
    std::string WorkingFile() { return TempFolder::ReadBytes(nc->Loader().WorkingFile()); }
    // Answers the next message box and keeps its text.
    void AnswerMessage(QString &text)
    {
        QTimer::singleShot(0, [&text] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                text = box->text();
                box->accept();
            }
        });
    }
    QImage Shown(QLabel *label) { return label->pixmap().toImage().convertToFormat(QImage::Format_RGB32); }

    QApplication &qt = QtTestApp();
    AppFolder app;
    TempFolder temp;
    FakeFormHost host;
    std::unique_ptr<TForm_NCSender> nc;
    std::unique_ptr<TForm_LoadPicture> size;
    std::unique_ptr<TForm_LoadPictureII> detail;
};

} // namespace

TEST_F(PictureRoute, AWizardRunLoadsTheSelectedTextAndRadiosSwitchWithoutABuild)
{
    RunWizard(Block20x10());
    // Line is selected: row 2 from the bottom is the block's first run, left to right.
    EXPECT_TRUE(nc->ui.Radio_ModeLine->isChecked());
    EXPECT_EQ(nc->m_GCodeLine.rfind("M5\r\nG0 X0.5000 Y0.2000\r\nM3\r\nG1 X1.4000\r\nM5\r\n", 0), 0u) << nc->m_GCodeLine;
    EXPECT_EQ(WorkingFile(), nc->m_GCodeLine);
    EXPECT_EQ(nc->ui.Edit_NewXMM->text(), "1.40");
    EXPECT_EQ(nc->ui.Edit_NewYMM->text(), "0.70");
    EXPECT_EQ(nc->ui.Label2->text(), "1.40 mm X 0.70 mm");
    const QImage preview = Shown(nc->ui.Image1);
    int red = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x)
            red += preview.pixel(x, y) == qRgb(255, 5, 5);
    EXPECT_GT(red, 100) << "the drawing is on the preview";

    nc->ui.Radio_ModeFull->click();
    EXPECT_EQ(WorkingFile(), nc->m_GCodeFull);
    EXPECT_NE(nc->m_GCodeFull, nc->m_GCodeLine);
    // The radio loads the text it has: a build would have replaced this one.
    const std::string held = "M5\r\nG0 X3.0000 Y3.0000\r\nM3\r\nG1 X4.0000\r\nM5\r\n\r\n\r\n";
    nc->m_GCodeCut = held;
    nc->ui.Radio_ModeCut->click();
    EXPECT_EQ(WorkingFile(), held);
    EXPECT_EQ(nc->ui.Label2->text(), "4.00 mm X 3.00 mm");
    EXPECT_EQ(nc->m_GCodeCut, held);
}

TEST_F(PictureRoute, WizardPageOneSizesThePictureOnlyWhenTheUserEditedIt)
{
    QImage image(1000, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    const std::string path = SavePicture("wide.png", image);

    // 100 x 40 mm at 0.1; typing a width of 50 gives the height and the pixels.
    ASSERT_TRUE(Load(path));
    EXPECT_EQ(size->ui.Edit_NewXMM->text(), "100.0000");
    EXPECT_EQ(size->ui.Label_YPixels->text(), "400 Pixels");
    EXPECT_LE(size->ui.Image_Img->width(), size->ui.ImagePanel_Img->width() - 20) << "the display copy is shrunk";
    size->ui.Edit_NewXMM->clear();
    QTest::keyClicks(size->ui.Edit_NewXMM, "50");
    EXPECT_EQ(size->ui.Edit_NewYMM->text(), "20.0000");
    EXPECT_EQ(size->ui.Label_XPixels->text(), "500 Pixels");
    EXPECT_EQ(size->ui.Label_YPixels->text(), "200 Pixels");
    // Sizes are truncated: 49.99 mm at 0.1 mm is 499 pixels.
    size->ui.Edit_NewXMM->clear();
    QTest::keyClicks(size->ui.Edit_NewXMM, "49.99x");
    EXPECT_EQ(size->ui.Edit_NewXMM->text(), "49.99") << "the letter is dropped";
    size->ui.suiButton1->click();
    EXPECT_EQ(QSize(nc->m_NCPicture.Width(), nc->m_NCPicture.Height()), QSize(499, 199));

    // Texts the program wrote are no edit: "Next" keeps the size.
    ASSERT_TRUE(Load(path));
    size->ui.Edit_NewXMM->setText("10");
    size->ui.Edit_NewYMM->setText("10");
    size->ui.suiButton1->click();
    EXPECT_EQ(QSize(nc->m_NCPicture.Width(), nc->m_NCPicture.Height()), QSize(1000, 400));

    // A letter alone, or a size pasted with the mouse, marks the size as edited.
    ASSERT_TRUE(Load(path));
    QTest::keyClicks(size->ui.Edit_NewYMM, "a");
    EXPECT_EQ(size->ui.Edit_NewYMM->text(), "40.0000");
    EXPECT_TRUE(size->Edited());
    ASSERT_TRUE(Load(path));
    QApplication::clipboard()->setText("30");
    size->ui.Edit_NewXMM->selectAll();
    size->ui.Edit_NewXMM->paste();
    EXPECT_TRUE(size->Edited());
    EXPECT_EQ(size->ui.Edit_NewYMM->text(), "12.0000");
    size->ui.suiButton1->click();
    EXPECT_EQ(QSize(nc->m_NCPicture.Width(), nc->m_NCPicture.Height()), QSize(300, 120));

    // No usable pixel size in the NC page's box: the page puts the default back and works with it.
    nc->ui.ComboBox_PixelSize->setEditText("0");
    ASSERT_TRUE(Load(path));
    EXPECT_EQ(nc->ui.ComboBox_PixelSize->currentText(), "0.08");
    EXPECT_EQ(size->ui.Edit_NewXMM->text(), "80.0000");
    EXPECT_EQ(size->ui.Label_XPixels->text(), "1000 Pixels");
}

TEST_F(PictureRoute, TheBuiltInPictureIsFittedAndBuiltWithoutTheWizard)
{
    QImage pi(120, 60, QImage::Format_RGB32);
    pi.fill(Qt::white);
    for (int y = 10; y < 50; ++y)
        for (int x = 20; x < 100; ++x)
            pi.setPixel(x, y, qRgb(0, 0, 0));
    std::filesystem::create_directories(app.Folder().File("logo"));
    ASSERT_TRUE(pi.save(QString::fromStdString(app.Folder().File("logo/pi.png")), "PNG"));
    nc->LoadDefaultPicture();
    // "0.1" gives a box of 299: the picture is enlarged into it, keeping its aspect.
    EXPECT_EQ(QSize(nc->m_NCPicture.Width(), nc->m_NCPicture.Height()), QSize(299, 149));
    EXPECT_FALSE(nc->m_GCodeLine.empty());
    EXPECT_EQ(WorkingFile(), nc->m_GCodeLine);
    EXPECT_TRUE(nc->ui.Button_NewSize->isEnabled());
    EXPECT_TRUE(nc->ui.Button_ResetSize->isEnabled());
    EXPECT_FALSE(size->ui.Panel_Work->isVisible()) << "no wizard for the built-in picture";
}

TEST_F(PictureRoute, WizardPageTwoPreviewsEachDetail)
{
    // A grey ramp: the offsets 0 and -1 of the automatic threshold cut it one grey apart.
    QImage ramp(256, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 256; ++x)
            ramp.setPixel(x, y, qRgb(x, x, x));
    ASSERT_TRUE(Load(SavePicture("ramp.png", ramp)));
    size->ui.suiButton1->click();
    const Picture &display = size->Display();
    auto expected = [&](int offset, bool fixed) {
        Picture p;
        if (fixed) {
            g_Gray.FixedThreshold(display, p);
        } else {
            g_Gray.AutoThreshold(display, p, offset);
            g_Gray.RemoveIsolatedDots(p);
        }
        return p.Image();
    };
    ASSERT_NE(expected(0, false), expected(-1, false)) << "the fixture must tell the offsets apart";
    EXPECT_EQ(detail->ui.TrackBar_Detail->value(), 50);
    EXPECT_EQ(Shown(detail->ui.Image_Img), expected(0, false)) << "first preview at offset 0";
    detail->ui.TrackBar_Detail->setValue(100);
    EXPECT_EQ(detail->Detail(), -50);
    EXPECT_EQ(Shown(detail->ui.Image_Img), expected(0, true)) << "right end: fixed threshold";
    detail->ui.TrackBar_Detail->setValue(50);
    EXPECT_EQ(Shown(detail->ui.Image_Img), expected(-1, false)) << "the middle, moved to: offset -1";

    detail->ui.TrackBar_Detail->setValue(100);
    detail->ui.suiButton1->click();
    EXPECT_EQ(nc->m_Detail, -50);
    EXPECT_TRUE(InFront(nc->ui.Panel_Work));
}

TEST_F(PictureRoute, PixelSizeBoxAndSizeButtons)
{
    RunWizard(Block20x10());
    QComboBox *box = nc->ui.ComboBox_PixelSize;
    nc->ui.Button_NewSize->setEnabled(true); // as "Load Picture" leaves them after a load
    nc->ui.Button_ResetSize->setEnabled(true);

    // Enter in the box builds at the typed size.
    box->setEditText("0.2");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(nc->ui.Edit_NewXMM->text(), "2.80");
    EXPECT_EQ(g_KernelWork.GetItem("NCSender", "PixelSize"), "0.2");

    // No usable size: nothing is built, the box gets its default back.
    const std::string built = nc->m_GCodeLine;
    for (const char *bad : {"0", "abc", "-1", "nan", "inf"}) {
        box->setEditText(bad);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(box->currentText(), "0.08") << bad;
        EXPECT_EQ(nc->m_GCodeLine, built) << bad;
        box->setEditText("0");
        nc->LoadDefaultPicture(); // no default picture beside the program here: nothing happens either
        EXPECT_EQ(nc->m_GCodeLine, built) << bad;
    }
    box->setEditText("");
    EXPECT_EQ(box->currentText(), "0.08");
    EXPECT_EQ(g_KernelWork.GetItem("NCSender", "PixelSize"), "0.08");

    // "OK" at twice the width doubles the pixels; "Reset" goes back to the picture's own size.
    box->setEditText("0.1");
    nc->Button_ResetSizeClick();
    ASSERT_EQ(nc->ui.Edit_NewXMM->text(), "1.40");
    nc->ui.Edit_NewXMM->setText("2.8");
    nc->ui.Button_NewSize->click();
    EXPECT_EQ(QSize(nc->m_WorkPicture.Width(), nc->m_WorkPicture.Height()), QSize(40, 20));
    EXPECT_EQ(nc->ui.Edit_NewXMM->text(), "2.90"); // the dark part's extent, not the picture's width
    nc->ui.Button_ResetSize->click();
    EXPECT_EQ(QSize(nc->m_WorkPicture.Width(), nc->m_WorkPicture.Height()), QSize(20, 10));

    // A list choice builds only while "OK" is enabled.
    nc->ui.Button_NewSize->setEnabled(false);
    nc->m_GCodeLine.clear();
    emit box->activated(2);
    EXPECT_TRUE(nc->m_GCodeLine.empty());

    // While a job holds the working file nothing is built.
    nc->ui.Button_NewSize->setEnabled(true);
    nc->Loader().SetLocked(true);
    emit box->activated(2);
    EXPECT_TRUE(nc->m_GCodeLine.empty());
    nc->Loader().SetLocked(false);
}

TEST_F(PictureRoute, SizeEditsKeepTheAspectWhileTyping)
{
    RunWizard(Block20x10()); // a 20 x 10 picture
    QLineEdit *x = nc->ui.Edit_NewXMM, *y = nc->ui.Edit_NewYMM;
    const struct {
        QLineEdit *typedInto, *other;
        const char *typed, *expected;
    } cases[] = {{x, y, "3", "1"}, {x, y, "3.0", "1.5"}, {x, y, "12.", "6"}, {x, y, "0", ""}, {x, y, "abc", ""},
                 {y, x, "3", "6"}};
    for (const auto &c : cases) {
        c.typedInto->clear();
        c.other->setText("keep");
        QTest::keyClicks(c.typedInto, c.typed);
        EXPECT_EQ(c.other->text(), c.expected) << c.typed;
    }
}

TEST_F(PictureRoute, ALargePictureIsBuiltOnAWorkerWithThePageLocked)
{
    QImage image(700, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 100; y < 300; ++y)
        for (int x = 100; x < 600; ++x)
            image.setPixel(x, y, (x / 7 + y / 5) % 3 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    ASSERT_TRUE(Load(SavePicture("large.png", image)));
    nc->ShowPage();
    nc->BuildImageNC();
    EXPECT_TRUE(nc->IsBuildingPicture());
    EXPECT_FALSE(nc->ui.Panel_Work->isEnabled());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    nc->BuildImageNC(); // a second request while one runs wins; the first one's outcome is dropped
    ASSERT_TRUE(ProcessEventsUntil([&] { return !nc->IsBuildingPicture(); }, 60000));
    EXPECT_TRUE(nc->ui.Panel_Work->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(nc->m_GCodeFull.empty());
    EXPECT_FALSE(nc->m_GCodeCut.empty());
    EXPECT_EQ(WorkingFile(), nc->m_GCodeLine);
    EXPECT_EQ(nc->ui.Edit_NewXMM->text(), "59.90");
}

TEST_F(PictureRoute, PictureFilesByTheirEnding)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::black);
    const std::string upper = SavePicture("PIC.PNG", image);
    EXPECT_TRUE(Load(upper));
    EXPECT_EQ(nc->m_NCPicture.Width(), 8);

    TempFolder::WriteBytes(temp.File("notes.xyz"), "x");
    TempFolder::WriteBytes(temp.File("broken.png"), "not a picture");
    TempFolder::WriteBytes(temp.File("broken.wmf"), "not a picture either");
    // A valid BMP whose header claims 20000 x 20000 pixels.
    QByteArray huge;
    {
        QBuffer buffer(&huge);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "BMP"));
    }
    for (int at : {18, 22})
        for (int i = 0; i < 4; ++i)
            huge[at + i] = char((20000 >> (8 * i)) & 0xff);
    TempFolder::WriteBytes(temp.File("huge.bmp"), huge.toStdString());
    const struct {
        std::string path, message;
    } refused[] = {{temp.File("notes.xyz"), "ImageType not supported:" + temp.File("notes.xyz")},
                   {temp.File("broken.png"), "Image Load Error:" + temp.File("broken.png")},
                   {temp.File("broken.wmf"), "Image Load Error:" + temp.File("broken.wmf")},
                   {temp.File("missing.jpg"), "Image Load Error:" + temp.File("missing.jpg")},
                   // the generator's own message: the decoder's limit lies beyond the generator's
                   {temp.File("huge.bmp"), "The picture is too large for G-code: at most 100 million pixels."}};
    for (const auto &r : refused) {
        QString text;
        AnswerMessage(text);
        EXPECT_FALSE(Load(r.path)) << r.path;
        EXPECT_EQ(text.toStdString(), r.message);
        EXPECT_EQ(nc->m_NCPicture.Width(), 8) << "the loaded picture stays";
    }
}

// A big picture file is decoded on a worker: the page is locked and keeps answering meanwhile, then
// the first wizard page shows it; one that cannot be decoded is refused as at once.
TEST_F(PictureRoute, ABigPictureFileIsDecodedOffTheWindowThread)
{
    QImage noise(800, 600, QImage::Format_RGB32);
    std::mt19937 rng(27);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, rng() | 0xff000000u);
    const std::string photo = SavePicture("photo.png", noise);
    ASSERT_GE(std::filesystem::file_size(photo), TForm_NCSender::kDecodeWorkerBytes);
    const std::string broken = temp.File("broken-big.png");
    TempFolder::WriteBytes(broken, std::string(TForm_NCSender::kDecodeWorkerBytes, 'x'));
    QStringList shown;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->done(QMessageBox::Ok);
        }
    });
    closer.start();
    const int before = nc->m_NCPicture.Width();

    EXPECT_TRUE(Load(broken));
    EXPECT_TRUE(nc->IsDecodingPicture());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !nc->IsWorking(); }, 30000));
    EXPECT_EQ(shown, QStringList({QString::fromStdString("Image Load Error:" + broken)}));
    EXPECT_EQ(nc->m_NCPicture.Width(), before) << "the loaded picture stays";

    EXPECT_TRUE(Load(photo));
    EXPECT_TRUE(nc->IsDecodingPicture());
    EXPECT_FALSE(nc->ui.Panel_Work->isEnabled());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return !nc->IsWorking(); }, 30000));
    EXPECT_TRUE(ran);
    EXPECT_EQ(QSize(nc->m_NCPicture.Width(), nc->m_NCPicture.Height()), QSize(800, 600));
    EXPECT_TRUE(InFront(size->ui.Panel_Work));
    EXPECT_TRUE(nc->ui.Panel_Work->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(shown.size(), 1);
}

// A photo of millions of pixels is shrunk for the first wizard page on a worker: the page is shown
// at once with "Next" held back, and the shrunk copy is what a shrink on the window thread gives.
// Closing the page meanwhile is safe.
TEST_F(PictureRoute, TheWizardShrinksABigPhotoOffTheWindowThread)
{
    Picture photo(4000, 3000, qRgb(255, 255, 255));
    for (int y = 0; y < 3000; y += 7)
        for (int x = 0; x < 4000; ++x)
            photo.SetColour(x, y, qRgb(0, 0, 0));
    nc->m_NCPicture = photo;
    size->ShowPage();
    EXPECT_TRUE(size->IsScaling()) << "the shrinking ended before the page came back";
    EXPECT_FALSE(size->ui.suiButton1->isEnabled());
    EXPECT_EQ(size->ui.Label_XPixels->text(), "4000 Pixels");
    size->ui.suiButton1->click();
    EXPECT_TRUE(InFront(size->ui.Panel_Work)) << "Next went on without the shrunk copy";
    ASSERT_TRUE(ProcessEventsUntil([&] { return !size->IsScaling(); }, 60000));
    EXPECT_TRUE(size->ui.suiButton1->isEnabled());
    const QSize panel = size->ui.ImagePanel_Img->size();
    Picture expected = photo;
    const auto fit = MC_PictureNC::FitDisplay({4000, 3000}, {panel.width(), panel.height()});
    ASSERT_TRUE(fit);
    expected.ResampleSmooth(fit->w, fit->h);
    EXPECT_EQ(size->Display().Image(), expected.Image());
    EXPECT_EQ(QSize(nc->m_NCPicture.Width(), nc->m_NCPicture.Height()), QSize(4000, 3000));

    size->ShowPage();
    EXPECT_TRUE(size->IsScaling());
    Form_LoadPicture = nullptr;
    size.reset();
}
