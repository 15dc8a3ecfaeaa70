/*
 * Holds a picture as an opaque 32-bit RGB QImage and loads it from files or memory. Decode first
 * checks the size the header claims against SizeFits, before any decoding. It then tries the
 * decoder the format hint names, then one chosen from the content, and finally lays any
 * transparency over white through Normalise. Create, the two resamplers and ConvertToGrey change
 * image_ in place. error_ and tooLarge_ tell why the last load failed.
 */
#include "Picture.h"

#include "PictureCodecs.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Maps the format codes that Qt decodes to Qt's format names. Any other code gives null and is
// left to picture_codecs or to content sniffing.
const char* QtFormatName(int format)
{
    switch (format) {
    case Picture::Bmp: return "bmp";
    case Picture::Gif: return "gif";
    case Picture::Jpeg: return "jpeg";
    case Picture::Png: return "png";
    case Picture::Tiff: return "tiff";
    case Picture::Tga: return "tga";
    default: return nullptr;
    }
}

QImage ReadWithQt(const QByteArray& bytes, const char* format, std::string& error)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Qt refuses pictures above 256 MB decoded; a large photo is a normal input here.
    if (QImageReader::allocationLimit() < 1024)
        QImageReader::setAllocationLimit(1024);
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    // With a format named, autodetection is off, so only that reader tries; with none, Qt guesses
    // the format from the content.
    reader.setAutoDetectImageFormat(format == nullptr);
    QImage image = reader.read();
    if (image.isNull())
        error = "cannot read the picture: " + reader.errorString().toStdString();
    return image;
}

// Reads n bytes starting at "at" as a little-endian number: bytes 0x10 0x27 give 0x2710, that is
// 10000. Callers check the length first.
std::uint32_t Little(const QByteArray& b, int at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | std::uint8_t(b[at + i]);
    return v;
}

// The size a picture's header claims, before any decoder makes a pixel buffer; (0, 0) when it is
// not known. Qt reads most headers; its BMP reader refuses a header above 16384 x 16384 pixels
// and its TGA reader a file without the version 2 footer, so those two are read here.
std::pair<std::uint64_t, std::uint64_t> HeaderSize(const QByteArray& bytes, int format)
{
    // Offset 14 holds the DIB header size; 26 bytes cover every field read below.
    const std::uint32_t dib = bytes.size() >= 26 ? Little(bytes, 14, 4) : 0;
    // Only the header sizes BMP files have: text that happens to start with "BM" is no picture.
    const bool bmp = dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
    if (bytes.startsWith("BM") && bmp) {
        if (dib == 12) // the OS/2 header: 16-bit sizes
            return {Little(bytes, 18, 2), Little(bytes, 20, 2)};
        const auto w = std::int32_t(Little(bytes, 18, 4)), h = std::int32_t(Little(bytes, 22, 4));
        // A negative height marks a top-down BMP, so the absolute value is the size; the width is
        // treated the same way.
        return {std::uint64_t(std::abs(std::int64_t(w))), std::uint64_t(std::abs(std::int64_t(h)))};
    }
    if (format == Picture::Tga && bytes.size() >= 18)
        return {Little(bytes, 12, 2), Little(bytes, 14, 2)};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const char* name = QtFormatName(format);
    QImageReader reader(&buffer, name ? QByteArray(name) : QByteArray());
    QSize size = reader.size();
    // When the named reader cannot tell the size, a second reader guesses the format from the
    // content, as Decode later does.
    if (!size.isValid() && name) {
        buffer.seek(0);
        QImageReader sniffing(&buffer);
        size = sniffing.size();
    }
    if (!size.isValid())
        return {0, 0};
    return {std::uint64_t(size.width()), std::uint64_t(size.height())};
}

// Opaque 0xffRRGGBB pixels; transparency is laid over white so a clear background never burns.
QImage Normalise(const QImage& in)
{
    if (in.isNull())
        return {};
    if (!in.hasAlphaChannel())
        return in.convertToFormat(QImage::Format_RGB32);
    QImage img = in.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            const int a = qAlpha(c);
            // Example: alpha 128 over white with red 0 gives (0 + 255*127 + 127) / 255 = 127.
            // Alpha 0 gives 255 (white); alpha 255 keeps the value.
            auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
            line[x] = qRgb(over(qRed(c)), over(qGreen(c)), over(qBlue(c)));
        }
    }
    return img.convertToFormat(QImage::Format_RGB32);
}

} // namespace

bool Picture::Create(int width, int height, QRgb fill)
{
    if (width < 1 || height < 1) {
        image_ = QImage();
        return false;
    }
    // The same size again keeps the pixels when no other picture shares them: a large picture made
    // anew each time costs more in fresh pages than in the filling.
    const bool reuse = image_.width() == width && image_.height() == height &&
                       image_.format() == QImage::Format_RGB32 && image_.isDetached();
    if (!reuse) {
        image_ = QImage(width, height, QImage::Format_RGB32);
        // A failed allocation leaves image_ null and returns false.
        if (image_.isNull())
            return false;
    }
    // The alpha byte is forced to 0xff, so every pixel stays opaque whatever fill carries.
    image_.fill(fill | 0xff000000u);
    return true;
}

int Picture::FormatFromName(const std::string& path)
{
    std::string name = path;
    // The name is lowercased, so ".PNG" and ".Jpg" match.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto ends = [&name](const char* ext) {
        const std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".tga")) return Tga;
    if (ends(".wmf")) return Wmf;
    if (ends(".tif") || ends(".tiff")) return Tiff;
    if (ends(".gif")) return Gif;
    if (ends(".bmp")) return Bmp;
    if (ends(".png")) return Png;
    if (ends(".jpg") || ends(".jpeg")) return Jpeg;
    if (ends(".jp2") || ends(".j2k") || ends(".j2c") || ends(".jpc")) return Jpeg2000;
    // A name without one of these extensions gives Unknown, which Decode leaves to content
    // sniffing.
    return Unknown;
}

bool Picture::Decode(const void* data, std::size_t size, int format)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!bytes || size == 0) {
        tooLarge_ = false;
        error_ = "cannot read the picture: no data";
        return false;
    }
    std::string hinted, sniffed;
    bool tooLarge = false;
    QImage image;
    // fromRawData wraps the caller's bytes without copying; the data must stay valid until Decode
    // returns.
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size));
    const auto [headerWidth, headerHeight] = HeaderSize(raw, format);
    // The header check comes before any decoder allocates pixels, so a small file that claims a
    // huge size fails at once, with both sizes in the message.
    if (!SizeFits(headerWidth, headerHeight)) {
        tooLarge_ = true;
        error_ = "the picture is too large: " + std::to_string(headerWidth) + " x " + std::to_string(headerHeight);
        return false;
    }
    // The hint first, then the content: a PNG named .jpg still loads.
    if (format == Jpeg2000)
        image = picture_codecs::DecodeJpeg2000(bytes, size, hinted, tooLarge);
    else if (format == Wmf)
        image = picture_codecs::DecodeWmf(bytes, size, hinted, tooLarge);
    else if (const char* name = QtFormatName(format))
        image = ReadWithQt(raw, name, hinted);
    if (image.isNull() && format == Tga) {
        // Qt reads only TGA files that carry the version 2 footer; older files lack it.
        QByteArray withFooter = raw;
        // Appends the footer Qt looks for: zero extension and developer offsets (4 bytes each),
        // then the 18-byte signature with its terminating null.
        withFooter.append(8, '\0');
        withFooter.append("TRUEVISION-XFILE.", 17);
        withFooter.append('\0');
        image = ReadWithQt(withFooter, "tga", hinted);
    }
    // When the hint failed or named nothing, the content chooses the decoder. Errors from this
    // path go to sniffed, apart from those of the hinted path.
    if (image.isNull()) {
        if (picture_codecs::LooksLikeJpeg2000(bytes, size))
            image = picture_codecs::DecodeJpeg2000(bytes, size, sniffed, tooLarge);
        else if (picture_codecs::LooksLikeWmf(bytes, size))
            image = picture_codecs::DecodeWmf(bytes, size, sniffed, tooLarge);
        else
            image = ReadWithQt(raw, nullptr, sniffed);
    }
    // The decoded size is checked again, because the header size may be unknown or differ from
    // what the decoder produced.
    if (!image.isNull() && !SizeFits(std::uint64_t(image.width()), std::uint64_t(image.height()))) {
        tooLarge = true;
        image = QImage();
    }
    // Too-large counts only when no image came out: a hinted decoder may report it and the content
    // path still succeed.
    tooLarge_ = image.isNull() && tooLarge;
    if (tooLarge_) {
        error_ = "the picture is too large";
        return false;
    }
    if (image.isNull()) {
        // The content's own verdict says more than the hint's when the hint was wrong.
        error_ = sniffed.empty() ? hinted : sniffed;
        return false;
    }
    QImage normal = Normalise(image);
    // Normalise gives null here only when a conversion cannot allocate, because the image is known
    // not to be null.
    if (normal.isNull()) {
        tooLarge_ = false;
        error_ = "not enough memory for the picture";
        return false;
    }
    image_ = std::move(normal);
    error_.clear();
    return true;
}

bool Picture::Load(const std::string& path, int format)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        tooLarge_ = false;
        error_ = "cannot open " + path;
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Unknown takes its hint from the file's extension. The whole file is read into memory before
    // decoding.
    return Decode(bytes.constData(), std::size_t(bytes.size()), format == Unknown ? FormatFromName(path) : format);
}

void Picture::ConvertToGrey()
{
    for (int y = 0; y < Height(); ++y) {
        // Rows are changed in place through MutableRow.
        QRgb* row = MutableRow(y);
        for (int x = 0; x < Width(); ++x) {
            const int g = GreyOf(row[x]);
            row[x] = qRgb(g, g, g);
        }
    }
}

bool Picture::ResampleNearest(int width, int height)
{
    if (!IsValid() || width < 1 || height < 1)
        return false;
    const int sw = Width(), sh = Height();
    QImage out(width, height, QImage::Format_RGB32);
    if (out.isNull())
        return false;
    std::vector<int> cols(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        cols[std::size_t(x)] = int(std::int64_t(x) * sw / width);
    for (int y = 0; y < height; ++y) {
        // Rows are counted from the bottom in both images, so rounding down drops top rows first.
        // Example: 3 rows to 2 takes source rows 2 and 1 and drops row 0.
        const int sy = int(std::int64_t(y) * sh / height); // bottom-up rows
        const auto* src = reinterpret_cast<const QRgb*>(image_.constScanLine(sh - 1 - sy));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(height - 1 - y));
        for (int x = 0; x < width; ++x)
            dst[x] = src[cols[std::size_t(x)]];
    }
    image_ = std::move(out);
    return true;
}

bool Picture::ResampleSmooth(int width, int height)
{
    if (!IsValid() || width < 1 || height < 1)
        return false;
    // Smooth scaling ignores the aspect ratio. The conversion keeps image_ in RGB32 whatever
    // format scaled returns.
    QImage out = image_.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32);
    if (out.isNull())
        return false;
    image_ = std::move(out);
    return true;
}

Picture Picture::FromImage(const QImage& image)
{
    Picture p;
    // A null image gives a Picture whose image_ is null.
    p.image_ = Normalise(image);
    return p;
}
