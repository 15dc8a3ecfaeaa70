#pragma once
// A picture held as 32-bit RGB (alpha always opaque) over QImage, addressed bottom-up:
// pixel (0, 0) is the bottom-left corner, so row y is the image's scan line height - 1 - y.
// Grey is our own weighting, (b*117 + g*601 + r*306) >> 10, never Qt's.

#include <QImage>
#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Picture {
public:
    // Format codes for decoding; 0 detects the format from the content.
    enum Format {
        Unknown = 0,
        Bmp = 1,
        Gif = 2,
        Jpeg = 3,
        Png = 4,
        Tiff = 6,
        Tga = 7,
        Wmf = 10,
        Jpeg2000 = 20,
    };

    Picture() = default;
    Picture(int width, int height, QRgb fill = qRgb(0, 0, 0)) { Create(width, height, fill); }

    // A new picture of that size, every pixel `fill`; false (and empty) for a size below 1. The
    // pixels of a picture of the same size that no other picture shares are reused.
    bool Create(int width, int height, QRgb fill = qRgb(0, 0, 0));
    void Clear() { image_ = QImage(); }

    // Decodes a whole file image. The format code is a hint: when it fails the content decides.
    // Transparent pixels are composited onto white. On failure the picture is left unchanged
    // and ErrorText() says why.
    bool Decode(const void* data, std::size_t size, int format = Unknown);
    bool Load(const std::string& path, int format = Unknown);
    const std::string& ErrorText() const { return error_; }

    // Decoded pictures are held to this many pixels (Qt's 1024 MB at four bytes a pixel); anything
    // beyond is refused as too large, whichever layer finds it, so the user hears the real reason
    // rather than a generic read error.
    static constexpr std::uint64_t kMaxPixels = std::uint64_t(1) << 28;
    static bool SizeFits(std::uint64_t width, std::uint64_t height) { return width * height <= kMaxPixels; }
    // What a page that loads pictures for itself says then (an English key of the language files).
    static constexpr const char* kTooLargeText = "The picture is too large to load: at most 268 million pixels.";
    // True after a failed Decode or Load whose picture was beyond the size limits.
    bool TooLarge() const { return tooLarge_; }

    // The format code for a file name by its extension (letters case-blind), Unknown when none fits.
    static int FormatFromName(const std::string& path);

    bool IsValid() const { return !image_.isNull(); }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }

    static int GreyOf(QRgb c) { return (qBlue(c) * 117 + qGreen(c) * 601 + qRed(c) * 306) >> 10; }
    int Grey(int x, int y) const { return GreyOf(Row(y)[x]); }
    QRgb Colour(int x, int y) const { return Row(y)[x] | 0xff000000u; }
    void SetColour(int x, int y, QRgb c) { MutableRow(y)[x] = c | 0xff000000u; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < Width() && y < Height(); }

    // Direct access to bottom-up row y (no bounds check); each pixel is 0xffRRGGBB.
    const QRgb* Row(int y) const { return reinterpret_cast<const QRgb*>(image_.constScanLine(Height() - 1 - y)); }
    QRgb* MutableRow(int y) { return reinterpret_cast<QRgb*>(image_.scanLine(Height() - 1 - y)); }

    // Every pixel becomes its grey value in red, green and blue.
    void ConvertToGrey();
    // Nearest pixel: target (x, y) takes source (floor(x*w/nw), floor(y*h/nh)), counted bottom-up.
    bool ResampleNearest(int width, int height);
    // Interpolated: averages when shrinking.
    bool ResampleSmooth(int width, int height);

    // For showing, painting and the clipboard: the top-down image, and back.
    const QImage& Image() const { return image_; }
    static Picture FromImage(const QImage& image);

private:
    QImage image_;
    std::string error_;
    bool tooLarge_ = false;
};
