// Runs every grey style on two 4000 x 3000 photo-like pictures, a light one and a dark one (random
// dots costs more where cells are dark), and prints milliseconds per style next to one plain pass
// over the same pixels (one read and one write of every pixel, into a picture already made, as the
// styles' own results are) and next to ImageMagick's
// Floyd-Steinberg on the same picture when `convert` is installed.
// Goals: error diffusion (styles 1, 2, 4, 5) and random dots at least 20 times faster than
// ImageMagick; random dots at most 3 times the plain pass.

#include "BenchTime.h"
#include "MC_Gray.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Smooth shading with a little noise, like a photograph; `light` shifts the mean grey (about 0.5
// for the light picture, about 0.2 for the dark one); the noise is signed, so it stays a little.
Picture PhotoLike(int w, int h, double light)
{
    Picture p(w, h);
    std::uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        QRgb* row = p.MutableRow(y);
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const double fx = double(x) / w, fy = double(y) / h;
            const double shade = light + 0.3 * std::sin(fx * 9.0 + fy * 4.0) * std::cos(fy * 7.0) +
                                 0.1 * std::sin(fx * 31.0) * std::sin(fy * 23.0) + 0.15 * (fx - fy) +
                                 (int(s >> 24) - 128) / 1024.0;
            const int g = std::clamp(int(shade * 255), 0, 255);
            row[x] = qRgb(std::min(255, g + 20), g, std::max(0, g - 25));
        }
    }
    return p;
}

double MeanGrey(const Picture& p)
{
    double sum = 0;
    for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
            sum += Picture::GreyOf(p.Row(y)[x]);
    return sum / (double(p.Width()) * p.Height());
}

bool HasConvert() { return std::system("convert -version >/dev/null 2>&1") == 0; }

// ImageMagick's Floyd-Steinberg to black and white, the picture read from and written to PPM/PBM
// (the quickest formats it has); best of three runs, in ms.
double ImageMagickMs(const Picture& p, const std::filesystem::path& dir)
{
    const std::string in = (dir / "in.ppm").string(), out = (dir / "out.pbm").string();
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fprintf(f, "P6\n%d %d\n255\n", p.Width(), p.Height());
    std::vector<unsigned char> row(std::size_t(p.Width()) * 3);
    for (int y = p.Height() - 1; y >= 0; --y) {
        const QRgb* in = p.Row(y);
        for (int x = 0; x < p.Width(); ++x) {
            row[std::size_t(x) * 3] = static_cast<unsigned char>(qRed(in[x]));
            row[std::size_t(x) * 3 + 1] = static_cast<unsigned char>(qGreen(in[x]));
            row[std::size_t(x) * 3 + 2] = static_cast<unsigned char>(qBlue(in[x]));
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
    const std::string command = "convert " + in + " -dither FloydSteinberg -monochrome " + out;
    bool ok = true;
    const double ms = Milliseconds([&] { ok = ok && std::system(command.c_str()) == 0; });
    return ok ? ms : 0;
}

void Run(const char* title, const Picture& src, bool convert, const std::filesystem::path& dir)
{
    const int w = src.Width(), h = src.Height();
    // Every style writes into this picture, already of the size: Create then keeps its pixels, so
    // neither the styles nor the plain pass pay for fresh pages, which in a virtual machine can
    // cost more than the pass itself and vary from run to run.
    Picture dst(w, h);
    const double floor = Milliseconds([&] {
        for (int y = 0; y < h; ++y) {
            const QRgb* in = src.Row(y);
            QRgb* out = dst.MutableRow(y);
            for (int x = 0; x < w; ++x)
                out[x] = Picture::GreyOf(in[x]) > 127 ? 0xffffffffu : 0xff000000u;
        }
    });
    const double magick = convert ? ImageMagickMs(src, dir) : 0;
    std::printf("\n%s picture %d x %d (mean grey %.0f), best of 3 runs\n", title, w, h, MeanGrey(src));
    std::printf("%-22s %9.1f ms  x%.2f\n", "plain pass (floor)", floor, 1.0);
    if (magick > 0)
        std::printf("%-22s %9.1f ms  x%.2f\n", "ImageMagick F-S", magick, magick / floor);
    else
        std::printf("%-22s (convert not installed or failed)\n", "ImageMagick F-S");

    const char* names[] = {"", "1 DiffuseBright", "2 Diffuse", "3 MatrixDither", "4 FloydSteinbergBright",
                           "5 FloydSteinberg", "6 AutoThreshold", "7 RandomDots", "8 FixedThreshold"};
    for (int style = 1; style <= 8; ++style) {
        const double ms = Milliseconds([&] { g_Gray.ApplyStyle(style, src, dst); });
        std::printf("%-22s %9.1f ms  x%.2f", names[style], ms, ms / floor);
        if (magick > 0)
            std::printf("  %5.1f times faster than ImageMagick", magick / ms);
        const bool diffusion = style == 1 || style == 2 || style == 4 || style == 5;
        if (diffusion || style == 7)
            std::printf("  (goal: 20 times%s)", style == 7 ? "; at most x3.00 the plain pass" : "");
        std::printf("\n");
    }
    Picture dots;
    g_Gray.FixedThreshold(src, dots);
    std::vector<Picture> copies(3, dots);
    for (Picture& c : copies)
        c.MutableRow(0); // detach now, outside the timing
    std::size_t next = 0;
    const double clean = Milliseconds([&] { g_Gray.RemoveIsolatedDots(copies[next++]); });
    std::printf("%-22s %9.1f ms  x%.2f\n", "RemoveIsolatedDots", clean, clean / floor);
}

} // namespace

int main()
{
    std::string dirName = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(dirName.data()))
        return 1;
    const std::filesystem::path dir = dirName;
    const bool convert = HasConvert();
    const int w = 4000, h = 3000;
    Run("Light", PhotoLike(w, h, 0.5), convert, dir);
    Run("Dark", PhotoLike(w, h, 0.2), convert, dir);
    std::filesystem::remove_all(dir);
    return 0;
}
