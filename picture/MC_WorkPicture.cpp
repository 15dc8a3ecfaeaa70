/*
 * Loads a picture file into grey source and working pictures, fitted to the work area. Edits the
 * processed picture, resizes on request and renders text into a bottom-up picture. Draws the
 * preview with its rulers, work-area frame and burn cross. Each millimetre-to-pixel step uses
 * pixelSize, so workWidth, workHeight and pixelSize must be current before loading or drawing.
 * MC_PreviewDrag keeps the drag state in statics shared by the whole program.
 */
#include "MC_WorkPicture.h"

#include "MC_BurnRaster.h"
#include "MC_Gray.h"
#include "XC_File.h"
#include "XC_MemSpace.h"
#include "XF_Text.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>

const char *const MC_WorkPicture::kTextFontFamily = "WenQuanYi Micro Hei";

QPoint MC_PreviewDrag::down;
QPoint MC_PreviewDrag::start;

int MC_WorkPicture::MmToPixels(double mm) const { return MC_BurnRaster::MmToPixels(mm, pixelSize); }

int MC_WorkPicture::PictureFileFormat(const std::string &path)
{
    // Any code other than these seven becomes Unknown, so the loader refuses it.
    const int format = Picture::FormatFromName(path);
    switch (format) {
    case Picture::Tga:
    case Picture::Wmf:
    case Picture::Tiff:
    case Picture::Gif:
    case Picture::Bmp:
    case Picture::Png:
    case Picture::Jpeg:
        return format;
    default:
        return Picture::Unknown;
    }
}

bool MC_WorkPicture::LoadPictureFile(const std::string &path)
{
    const int format = PictureFileFormat(path);
    if (format == Picture::Unknown)
        return false;
    // Cleared before reading, so a failed read or an empty file reports no size refusal.
    loadTooLarge = false;
    XC_MemSpace bytes;
    if (!g_File.Read(path, bytes) || bytes.Size() == 0)
        return false;
    return LoadPictureData(bytes.Data(), bytes.Size(), format);
}

QSize MC_WorkPicture::FitSize(int w, int h, int W, int H)
{
    if (W <= 0 || H <= 0 || (w <= W && h <= H))
        return QSize(w, h);
    const double sx = w > W ? double(w) / W : 1.0;
    const double sy = h > H ? double(h) / H : 1.0;
    // The larger overshoot sets the scale: 2000 × 1000 into 1000 × 1000 gives 2 and 1, so the
    // result is 1000 × 500.
    const double s = std::max(sx, sy);
    // A very long, thin picture keeps at least one pixel across.
    return QSize(std::max(1, int(std::trunc(w / s))), std::max(1, int(std::trunc(h / s))));
}

bool MC_WorkPicture::LoadPictureData(const void *data, std::size_t size, int format)
{
    Picture decoded;
    const bool decodedOk = decoded.Decode(data, size, format);
    // Only a failed decode can be too large; a decoded picture that is refused for being small
    // gives false with the flag cleared.
    loadTooLarge = !decodedOk && decoded.TooLarge();
    if (!decodedOk || decoded.Width() <= 9 || decoded.Height() <= 9)
        return false;
    dragX = dragY = 0;
    // Grey conversion comes before the copies, so source and working are both grey; working is
    // shrunk by nearest sampling only when the fit differs.
    decoded.ConvertToGrey();
    source = decoded;
    working = source;
    const QSize fit = FitSize(source.Width(), source.Height(), MmToPixels(workWidth), MmToPixels(workHeight));
    if (fit != QSize(source.Width(), source.Height()))
        working.ResampleNearest(fit.width(), fit.height());
    return true;
}

namespace {

void InvertPicture(Picture &p)
{
    for (int y = 0; y < p.Height(); ++y) {
        QRgb *row = p.MutableRow(y);
        // Each channel becomes 255 minus itself; qRgb also sets alpha to 255.
        for (int x = 0; x < p.Width(); ++x)
            row[x] = qRgb(255 - qRed(row[x]), 255 - qGreen(row[x]), 255 - qBlue(row[x]));
    }
}

} // namespace

void MC_WorkPicture::Invert()
{
    InvertPicture(processed);
    InvertPicture(text);
}

void MC_WorkPicture::Flip()
{
    for (int y = 0; y < processed.Height(); ++y) {
        QRgb *row = processed.MutableRow(y);
        std::reverse(row, row + processed.Width());
    }
}

void MC_WorkPicture::ClearPixle()
{
    if (processed.IsValid())
        g_Gray.RemoveIsolatedDots(processed);
}

std::string MC_WorkPicture::ImageSize(float w, float h, double nw, double nh)
{
    if (std::string refused = ImageSizeRefusal(w, h, nw, nh); !refused.empty())
        return refused;
    // Uses the same numbers ImageSizeRefusal checked, applied to a copy of the source; working is
    // replaced only when resampling succeeds.
    const double newWidth = std::trunc(working.Width() * (nw / w));
    const double newHeight = std::trunc(working.Height() * (nh / h));
    Picture resized = source;
    if (!resized.ResampleNearest(int(newWidth), int(newHeight)))
        return "The picture cannot be resized.";
    working = resized;
    return "";
}

std::string MC_WorkPicture::ImageSizeRefusal(float w, float h, double nw, double nh) const
{
    if (!source.IsValid() || !working.IsValid())
        return "There is no picture to resize.";
    if (!(w > 0) || !(h > 0))
        return "The picture has no dark part to measure.";
    if (!(nw > 0) || !(nh > 0))
        return "The new size must be above 0.";
    // The working picture's pixels scale by the mm ratio: 500 px across with w 50 and nw 100 gives
    // 1000 px. The result is truncated, so anything under one pixel is refused below.
    const double newWidth = std::trunc(working.Width() * (nw / w));
    const double newHeight = std::trunc(working.Height() * (nh / h));
    if (!(newWidth >= 1) || !(newHeight >= 1))
        return "The new size is too small.";
    if (newWidth * newHeight > double(kMaxImagePixels))
        return "The new size is too large.";
    return "";
}

QFont MC_WorkPicture::BurnFont(const QFont &font)
{
    QFont f = font;
    // A font given in pixels keeps its size; otherwise points, or kTextPointSize when none is set,
    // become pixels at 96 dpi: 12 pt gives 16 px.
    if (font.pixelSize() <= 0) {
        const double points = font.pointSizeF() > 0 ? font.pointSizeF() : kTextPointSize;
        f.setPixelSize(std::max(1, int(std::lround(points * 96.0 / 72.0))));
    }
    // Sharp edges: a dot is burned or not, and the preview shows exactly the dots burned.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

MC_WorkPicture::TextResult MC_WorkPicture::RenderText(const QStringList &lines, const QFont &font, QSize canvasSize)
{
    const QFont f = BurnFont(font);
    const QFontMetrics metrics(f);
    // Measure first, so only the part of the canvas the text covers is made.
    TextResult r;
    std::vector<int> tops;
    // A glyph's ink may reach past the advance (the last "7" or "a") or before the pen (an italic's
    // first letter): the picture takes the ink whole, the text shifted right by what lies before the pen.
    int left = 0;
    // First pass: the largest ink overhang before the pen, over all lines, sets one left shift
    // shared by every line, so the lines stay aligned.
    for (const QString &line : lines) {
        const QString shown = line.isEmpty() ? QStringLiteral(" ") : line;
        const QRect ink = metrics.tightBoundingRect(shown);
        left = std::max(left, ink.isEmpty() ? 0 : -ink.left());
    }
    for (const QString &line : lines) {
        const QString shown = line.isEmpty() ? QStringLiteral(" ") : line;
        const QRect ink = metrics.tightBoundingRect(shown);
        tops.push_back(r.height);
        // Width covers the advance and the ink's right edge plus 2, both after the shift; each
        // line adds the font's full line height.
        r.width = std::max({r.width, left + metrics.horizontalAdvance(shown), ink.isEmpty() ? 0 : left + ink.right() + 2});
        r.height += metrics.height();
    }
    // The canvas is only the part of the text inside canvasSize; a negative size counts as 0, and
    // nothing is drawn when either side is 0.
    const int cw = std::min(r.width, std::max(0, canvasSize.width()));
    const int ch = std::min(r.height, std::max(0, canvasSize.height()));
    if (cw > 0 && ch > 0) {
        r.canvas = QImage(cw, ch, QImage::Format_RGB32);
        r.canvas.fill(Qt::white);
        QPainter painter(&r.canvas);
        painter.setFont(f);
        painter.setPen(Qt::black);
        // Lines whose top is already below the canvas are skipped; drawText takes a baseline,
        // hence the ascent added to the top.
        for (int i = 0; i < lines.size(); ++i)
            if (tops[std::size_t(i)] < ch)
                painter.drawText(left, tops[std::size_t(i)] + metrics.ascent(), lines[i]);
    }
    text = Picture();
    // The text picture has the full measured size, but only the cw × ch block comes from the
    // canvas, so text beyond the canvas stays white.
    if (r.width > 0 && r.height > 0 && text.Create(r.width, r.height, qRgb(255, 255, 255))) {
        // Picture row y is canvas row height − 1 − y: the top-down image is the canvas itself.
        for (int y = 0; y < ch; ++y) {
            const QRgb *src = reinterpret_cast<const QRgb *>(r.canvas.constScanLine(y));
            std::copy(src, src + cw, text.MutableRow(r.height - 1 - y));
        }
    }
    return r;
}

QSize MC_WorkPicture::WorkAreaCanvasSize(int pw, int ph, bool *scroll) const
{
    // A 100 mm area at 0.1 mm per pixel needs 1000 + 20 px; on an 800 × 1200 panel the canvas
    // becomes 1020 × 1200 and scrolls.
    const int w = MmToPixels(workWidth) + 20;
    const int h = MmToPixels(workHeight) + 20;
    const bool larger = pw < w || ph < h;
    if (scroll)
        *scroll = larger;
    return larger ? QSize(std::max(w, pw), std::max(h, ph)) : QSize(pw, ph);
}

namespace {

// Painting into the visible part of a virtual canvas: coordinates are the canvas's own.
class ViewPainter {
public:
    ViewPainter(QImage &out, QPoint origin) : out_(out), origin_(origin) {}

    void Set(int x, int y, QRgb c)
    {
        // Canvas coordinates are shifted into out and anything outside it is dropped, so callers
        // draw without clipping.
        x -= origin_.x();
        y -= origin_.y();
        if (x >= 0 && y >= 0 && x < out_.width() && y < out_.height())
            reinterpret_cast<QRgb *>(out_.scanLine(y))[x] = c;
    }
    // A horizontal or vertical line from (x0, y0) up to, not including, (x1, y1); only the part in
    // view is visited.
    void Line(int x0, int y0, int x1, int y1, QRgb c)
    {
        // Only axis-aligned lines are drawn; two points that differ in both x and y draw nothing.
        if (y0 == y1) {
            if (y0 < origin_.y() || y0 >= origin_.y() + out_.height())
                return;
            Walk(x0, x1, origin_.x(), origin_.x() + out_.width(), [&](int x) { Set(x, y0, c); });
        } else if (x0 == x1) {
            if (x0 < origin_.x() || x0 >= origin_.x() + out_.width())
                return;
            Walk(y0, y1, origin_.y(), origin_.y() + out_.height(), [&](int y) { Set(x0, y, c); });
        }
    }

private:
    // Visits from, from ± 1, ... up to but not including to, skipping what lies outside [lo, hi).
    template <class F> static void Walk(int from, int to, int lo, int hi, F f)
    {
        // Both directions are clamped to the view first; going down, the start is capped at hi − 1
        // and the loop stops above max(to, lo − 1), so to itself is never visited.
        if (to > from) {
            for (int v = std::max(from, lo); v < std::min(to, hi); ++v)
                f(v);
        } else {
            for (int v = std::min(from, hi - 1); v > std::max(to, lo - 1); --v)
                f(v);
        }
    }

    QImage &out_;
    QPoint origin_;
};

} // namespace

int MC_WorkPicture::DrawPreview(QImage &out, const QRect &view, const PreviewScene &scene) const
{
    if (out.size() != view.size() || out.format() != QImage::Format_RGB32)
        out = QImage(view.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    ViewPainter paint(out, view.topLeft());
    const int PW = scene.canvasSize.width();
    const int PH = scene.canvasSize.height();
    const int wpx = MmToPixels(workWidth);
    const int hpx = MmToPixels(workHeight);
    const QRect visible = view.intersected(QRect(0, 0, PW, PH));

    // The text's top sits textHeight above the work area's bottom edge at PH − 12, but is never
    // placed above the work area's top.
    int textTop = PH - 12 - scene.textHeight;
    if (scene.textCanvas) {
        if (textTop < PH - 12 - hpx)
            textTop = PH - 12 - hpx;
        const QImage &tc = *scene.textCanvas;
        const int tw = std::min(scene.textWidth, tc.width());
        const int th = std::min(scene.textHeight, tc.height());
        const QRect block = QRect(12, textTop, tw, th).intersected(visible);
        for (int y = block.top(); y <= block.bottom(); ++y) {
            const QRgb *row = reinterpret_cast<const QRgb *>(tc.constScanLine(y - textTop));
            // Any pixel of the text canvas that is not white is drawn black; white pixels are left
            // as background.
            for (int x = block.left(); x <= block.right(); ++x)
                if ((row[x - 12] & 0xffffffu) != 0xffffffu)
                    paint.Set(x, y, qRgb(0, 0, 0));
        }
    } else if (processed.IsValid()) {
        const QImage &img = processed.Image();
        // The picture's bottom row lands on PH − 12 + dragY and its left edge on 12 − dragX, so a
        // larger dragX moves it left and a larger dragY moves it down.
        const QPoint at(12 - dragX, PH - 11 - img.height() + dragY);
        const QRect block = QRect(at, img.size()).intersected(visible);
        for (int y = block.top(); y <= block.bottom(); ++y) {
            const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y - at.y()));
            for (int x = block.left(); x <= block.right(); ++x)
                paint.Set(x, y, row[x - at.x()] | 0xff000000u);
        }
    }

    const QRgb dark = qRgb(20, 20, 20);
    // The outer frame, then the two ruler axes along the work area's bottom edge and its left edge
    // at x 11.
    paint.Line(0, 0, PW - 1, 0, dark);
    paint.Line(PW - 1, 0, PW - 1, PH - 1, dark);
    paint.Line(PW - 1, PH - 1, 0, PH - 1, dark);
    paint.Line(0, PH - 1, 0, 0, dark);
    paint.Line(11, PH - 11, PW - 1, PH - 11, dark);
    paint.Line(11, PH - 11, 11, 0, dark);

    // One tick a millimetre: 12 px every 10 mm, 8 px every 5 mm, else 5 px.
    const int reach = std::max(PW, PH);
    for (int i = 1;; ++i) {
        // At 0.1 mm per pixel the 10 mm tick is 100 px from the origin; a zero or negative
        // position also ends the loop, so no tick is drawn when one millimetre maps to no pixel.
        const int p = MmToPixels(i);
        if (p > reach || p <= 0)
            break;
        const int length = i % 10 == 0 ? 12 : i % 5 == 0 ? 8 : 5;
        if (p <= PW)
            paint.Line(p + 11, PH - 11, p + 11, PH - 11 + length, dark);
        if (p <= PH)
            paint.Line(11, PH - 11 - p, 11 - length, PH - 11 - p, dark);
    }

    const QRgb red = qRgb(255, 0, 0);
    paint.Line(12, PH - 12 - hpx, 12 + wpx, PH - 12 - hpx, red);
    paint.Line(12 + wpx, PH - 11, 12 + wpx, PH - 13 - hpx, red);

    // A cross through the burn position, spanning the canvas inside its frame.
    if (scene.burnX > 0 || scene.burnY > 0) {
        const QRgb green = qRgb(50, 255, 50);
        paint.Line(1, PH - 12 - scene.burnY, PW - 2, PH - 12 - scene.burnY, green);
        paint.Line(scene.burnX + 11, 1, scene.burnX + 11, PH - 2, green);
    }
    // Without a text canvas this is PH − 12 − textHeight, with no clamping.
    return textTop;
}

int MC_WorkPicture::WrapThumbnailIndex(int i, int n)
{
    if (n <= 0)
        return -1;
    // Two rounds of wrapping; a short list does not wrap past its end.
    for (int shortList : {6, 7}) {
        // With 8 files index 9 wraps to 1 and index −1 to 7; with 6 files index 13 wraps once to
        // 7, but the second round wraps only lists of 7 or more, so the slot is empty.
        if (i < 0)
            i += n;
        if (i >= n) {
            if (n < shortList)
                return -1;
            i -= n;
        }
    }
    return i < 0 || i >= n ? -1 : i;
}

bool MC_WorkPicture::FitIntoBox(Picture &picture, int boxWidth, int boxHeight)
{
    const int w = picture.Width(), h = picture.Height();
    if (w <= 0 || h <= 0)
        return false;
    if (w <= boxWidth && h <= boxHeight)
        return true;
    // The tighter ratio wins: 400 × 200 into 100 × 100 gives 0.25, so the result is 100 × 50.
    const double scale = std::min(double(boxWidth) / w, double(boxHeight) / h);
    return picture.ResampleNearest(std::max(1, int(std::trunc(w * scale))), std::max(1, int(std::trunc(h * scale))));
}

std::vector<std::string> MC_WorkPicture::ListLogoFiles(const std::string &folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    // Errors come back through ec instead of being thrown: an unreadable folder gives an empty
    // list, and an error while iterating ends the list early.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names starting with a dot count as hidden and are skipped, as are folders.
        if (name.empty() || name[0] == '.' || it->is_directory(ec))
            continue;
        if (XF_WildcardMatch(name, "*.jpg|*.bmp|*.png"))
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void MC_PreviewDrag::Down(QPoint p, QPoint offset, bool burning)
{
    if (burning)
        return;
    down = p;
    start = offset;
}

bool MC_PreviewDrag::Move(QPoint p, QPoint *offset)
{
    if (down == QPoint(0, 0))
        return false;
    *offset = QPoint(start.x() + down.x() - p.x(), start.y() + p.y() - down.y());
    // The offset follows the mouse: moving right lowers x and moving down raises y, which matches
    // DrawPreview's placement at 12 − dragX and dragY below the origin.
    return true;
}
