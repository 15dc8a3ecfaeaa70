#include "XC_Clipboard.h"

#include "Clipboard.h"
#include "Picture.h"
#include "XC_MemSpace.h"

#include <cstring>

XC_Clipboard g_Clipboard;

namespace {

void Put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t *p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

} // namespace

bool XC_Clipboard::SetText(const std::string &text) const
{
    return Clipboard::SetText(text);
}

bool XC_Clipboard::HasBitmap() const
{
    return Clipboard::HasImage();
}

bool XC_Clipboard::GetBitmap(XC_MemSpace &buffer) const
{
    if (!Clipboard::HasImage())
        return false;
    // Every display here has more than 8 bits a pixel, so the picture is always 24-bit without
    // a palette. Written by hand: Qt's BMP writer fills the header in differently. Transparency is
    // laid over white the way a loaded file's is; dropping the alpha would leave it black.
    const QImage image = Picture::FromImage(Clipboard::Image()).Image().convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return false;
    const uint32_t width = static_cast<uint32_t>(image.width());
    const uint32_t height = static_cast<uint32_t>(image.height());
    const uint64_t rowSize = (uint64_t{24} * width + 31) / 32 * 4;
    const uint64_t fileSize = 54 + rowSize * height;
    if (fileSize > UINT32_MAX || buffer.Resize(static_cast<size_t>(fileSize), 0) == nullptr)
        return false;

    uint8_t *p = buffer.Data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<uint32_t>(fileSize));
    Put32(p + 10, 54); // offset of the bits; reserved words stay 0
    Put32(p + 14, 40);
    Put32(p + 18, width);
    Put32(p + 22, height); // positive: rows bottom-up
    Put16(p + 26, 1);
    Put16(p + 28, 24);
    // Compression, image size, resolutions and colour counts are all 0 (the block is zeroed).

    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *src = image.constScanLine(static_cast<int>(height - 1 - y));
        uint8_t *dst = p + 54 + rowSize * y;
        for (uint32_t x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return true;
}
