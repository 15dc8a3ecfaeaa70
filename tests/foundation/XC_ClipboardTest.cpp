/*
 * Tests the clipboard helper on Qt's clipboard: text writes must replace an image, and an image
 * must be read back as a bottom-up 24-bit BMP file whose header fields and pixel bytes are checked
 * at fixed offsets. The fixture builds a QApplication for each test, and one test runs without one
 * and expects every call to fail.
 */
#include "XC_Clipboard.h"
#include "XC_MemSpace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>

namespace {

uint32_t Get32(const uint8_t *p)
{
    // Reads a little-endian 32-bit value; the top byte is widened before the shift by 24 so a byte
    // of 0x80 or more cannot shift into an int's sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

class ClipboardTest : public testing::Test {
protected:
    // Declared before app so they are built first: QApplication keeps references to argc and argv,
    // which must outlive it.
    int argc = 1;
    char name[8] = "tests";
    char *argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

} // namespace

TEST(XC_ClipboardNoApp, WithoutAnApplicationEverythingFails)
{
    XC_MemSpace buffer;
    EXPECT_FALSE(g_Clipboard.SetText("x"));
    EXPECT_FALSE(g_Clipboard.HasBitmap());
    EXPECT_FALSE(g_Clipboard.GetBitmap(buffer));
}

TEST_F(ClipboardTest, TextReplacesTheContent)
{
    // An image is on the clipboard first, so the later HasBitmap check shows that the text write
    // replaced it.
    QGuiApplication::clipboard()->setImage(QImage(2, 2, QImage::Format_RGB32));
    ASSERT_TRUE(g_Clipboard.SetText("http://host/update/corvane/setup.exe \xC3\xA9"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("http://host/update/corvane/setup.exe \xC3\xA9"));
    EXPECT_FALSE(g_Clipboard.HasBitmap());
    // Empty text is still a successful write and leaves nothing that GetBitmap can read.
    ASSERT_TRUE(g_Clipboard.SetText(""));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    XC_MemSpace buffer;
    EXPECT_FALSE(g_Clipboard.GetBitmap(buffer));
}

TEST_F(ClipboardTest, PictureBecomesA24BitBottomUpBmp)
{
    // Rows are 3 bytes a pixel padded to a multiple of 4: width 10 gives 30, padded to 32, and 54
    // + 32 * 10 = 374; width 3 gives 54 + 12 * 2 = 78.
    const struct { int width, height; uint32_t fileSize, rowSize; } cases[] = {
        {10, 10, 374, 32},
        {3, 2, 78, 12}, // 9 bytes of pixels padded to 12
    };
    for (const auto &c : cases) {
        QImage image(c.width, c.height, QImage::Format_ARGB32);
        image.fill(qRgb(10, 20, 30));
        image.setPixel(0, 0, qRgb(255, 0, 0));                  // top left: red
        image.setPixel(c.width - 1, c.height - 1, qRgb(0, 0, 255)); // bottom right: blue
        QGuiApplication::clipboard()->setImage(image);
        ASSERT_TRUE(g_Clipboard.HasBitmap());

        XC_MemSpace buffer;
        ASSERT_TRUE(g_Clipboard.GetBitmap(buffer));
        ASSERT_EQ(buffer.Size(), c.fileSize);
        const uint8_t *p = buffer.Data();
        EXPECT_EQ(p[0], 'B');
        EXPECT_EQ(p[1], 'M');
        EXPECT_EQ(Get32(p + 2), c.fileSize);
        EXPECT_EQ(Get32(p + 6), 0u);
        // Offset 10 holds where the pixels start, right after the 14-byte file header and the
        // 40-byte info header.
        EXPECT_EQ(Get32(p + 10), 54u);
        EXPECT_EQ(Get32(p + 14), 40u);
        EXPECT_EQ(Get32(p + 18), uint32_t(c.width));
        // A positive height here marks the rows as stored bottom-up.
        EXPECT_EQ(Get32(p + 22), uint32_t(c.height));
        // Planes and bit count are two 16-bit fields read together as one 32-bit value.
        EXPECT_EQ(Get32(p + 26), 1u | 24u << 16); // planes, bits
        for (int off = 30; off < 54; off += 4)
            EXPECT_EQ(Get32(p + off), 0u) << off; // no compression, image size 0, ...

        const uint8_t *bottom = p + 54;
        // The image's top row is stored last, so the red top-left pixel appears there with its
        // bytes in blue, green, red order.
        const uint8_t *top = p + 54 + c.rowSize * (c.height - 1);
        EXPECT_EQ(top[0], 0);   // B
        EXPECT_EQ(top[2], 255); // R
        // Bottom right is blue: byte 0 of that pixel is blue at 255 and byte 2 is red at 0.
        EXPECT_EQ(bottom[3 * (c.width - 1)], 255);
        EXPECT_EQ(bottom[3 * (c.width - 1) + 2], 0);
        EXPECT_EQ(bottom[0], 30);
        EXPECT_EQ(bottom[1], 20);
        EXPECT_EQ(bottom[2], 10);
    }
}
