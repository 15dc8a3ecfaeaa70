#include "Picture.h"

#include "PictureCodecs.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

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
    reader.setAutoDetectImageFormat(format == nullptr);
    QImage image = reader.read();
    if (image.isNull())
        error = "cannot read the picture: " + reader.errorString().toStdString();
    return image;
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
    image_ = QImage(width, height, QImage::Format_RGB32);
    if (image_.isNull())
        return false;
    image_.fill(fill | 0xff000000u);
    return true;
}

int Picture::FormatFromName(const std::string& path)
{
    std::string name = path;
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
    return Unknown;
}

bool Picture::Decode(const void* data, std::size_t size, int format)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (!bytes || size == 0) {
        error_ = "cannot read the picture: no data";
        return false;
    }
    std::string hinted, sniffed;
    QImage image;
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size));
    // The hint first, then the content: a PNG named .jpg still loads.
    if (format == Jpeg2000)
        image = picture_codecs::DecodeJpeg2000(bytes, size, hinted);
    else if (format == Wmf)
        image = picture_codecs::DecodeWmf(bytes, size, hinted);
    else if (const char* name = QtFormatName(format))
        image = ReadWithQt(raw, name, hinted);
    if (image.isNull() && format == Tga) {
        // Qt reads only TGA files that carry the version 2 footer; older files lack it.
        QByteArray withFooter = raw;
        withFooter.append(8, '\0');
        withFooter.append("TRUEVISION-XFILE.", 17);
        withFooter.append('\0');
        image = ReadWithQt(withFooter, "tga", hinted);
    }
    if (image.isNull()) {
        if (picture_codecs::LooksLikeJpeg2000(bytes, size))
            image = picture_codecs::DecodeJpeg2000(bytes, size, sniffed);
        else if (picture_codecs::LooksLikeWmf(bytes, size))
            image = picture_codecs::DecodeWmf(bytes, size, sniffed);
        else
            image = ReadWithQt(raw, nullptr, sniffed);
    }
    if (image.isNull()) {
        // The content's own verdict says more than the hint's when the hint was wrong.
        error_ = sniffed.empty() ? hinted : sniffed;
        return false;
    }
    QImage normal = Normalise(image);
    if (normal.isNull()) {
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
        error_ = "cannot open " + path;
        return false;
    }
    const QByteArray bytes = file.readAll();
    return Decode(bytes.constData(), std::size_t(bytes.size()), format == Unknown ? FormatFromName(path) : format);
}

void Picture::ConvertToGrey()
{
    for (int y = 0; y < Height(); ++y) {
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
    p.image_ = Normalise(image);
    return p;
}
