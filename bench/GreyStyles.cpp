// Runs every grey style on a 4000 x 3000 photo-like picture and prints milliseconds per style
// next to one plain pass over the same pixels (grey of each pixel, one black or white write).

#include "BenchTime.h"
#include "MC_Gray.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

Picture PhotoLike(int w, int h)
{
    Picture p(w, h);
    std::uint32_t s = 12345;
    for (int y = 0; y < h; ++y) {
        QRgb* row = p.MutableRow(y);
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const double fx = double(x) / w, fy = double(y) / h;
            const double shade = 0.5 + 0.3 * std::sin(fx * 9.0 + fy * 4.0) * std::cos(fy * 7.0)
                + 0.15 * (fx - fy) + ((s >> 24) - 128) / 1024.0;
            const int g = std::clamp(int(shade * 255), 0, 255);
            row[x] = qRgb(std::min(255, g + 20), g, std::max(0, g - 25));
        }
    }
    return p;
}

} // namespace

int main()
{
    const int w = 4000, h = 3000;
    const Picture src = PhotoLike(w, h);
    Picture dst;

    const double floor = Milliseconds([&] {
        dst.Create(w, h);
        for (int y = 0; y < h; ++y) {
            const QRgb* in = src.Row(y);
            QRgb* out = dst.MutableRow(y);
            for (int x = 0; x < w; ++x)
                out[x] = Picture::GreyOf(in[x]) > 127 ? 0xffffffffu : 0xff000000u;
        }
    });
    std::printf("picture %d x %d, best of 3 runs\n", w, h);
    std::printf("%-22s %9.1f ms  x%.2f\n", "plain pass (floor)", floor, 1.0);

    const char* names[] = {"", "1 DiffuseBright", "2 Diffuse", "3 MatrixDither", "4 FloydSteinbergBright",
                           "5 FloydSteinberg", "6 AutoThreshold", "7 RandomDots", "8 FixedThreshold"};
    for (int style = 1; style <= 8; ++style) {
        const double ms = Milliseconds([&] { g_Gray.ApplyStyle(style, src, dst); });
        std::printf("%-22s %9.1f ms  x%.2f\n", names[style], ms, ms / floor);
    }
    Picture dots;
    g_Gray.FixedThreshold(src, dots);
    std::vector<Picture> copies(3, dots);
    for (Picture& c : copies)
        c.MutableRow(0); // detach now, outside the timing
    std::size_t next = 0;
    const double clean = Milliseconds([&] { g_Gray.RemoveIsolatedDots(copies[next++]); });
    std::printf("%-22s %9.1f ms  x%.2f\n", "RemoveIsolatedDots", clean, clean / floor);
    return 0;
}
