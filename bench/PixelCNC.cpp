// Builds the Full, Cutting and Line G-code of random black-and-white pictures from 500 x 500 to
// 2000 x 2000 and prints each mode's milliseconds next to one plain pass over the same grid (the
// grey of each pixel and one byte written). The ratios stay flat when the builders are linear.

#include "BenchTime.h"
#include "MC_PixelCNC.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

Picture RandomPicture(int w, int h)
{
    Picture p(w, h);
    std::uint32_t s = 2026;
    for (int y = 0; y < h; ++y) {
        QRgb *row = p.MutableRow(y);
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            row[x] = (s >> 24) < 128 ? 0xff000000u : 0xffffffffu;
        }
    }
    return p;
}

} // namespace

int main()
{
    std::printf("%-11s %9s %9s %9s %9s   %s\n", "picture", "pass ms", "Full ms", "Cut ms", "Line ms",
                "ratios to the pass; ms per million cells; text sizes");
    for (int side : {500, 1000, 2000}) {
        const Picture src = RandomPicture(side, side);
        std::vector<std::uint8_t> grid;
        const double pass = Milliseconds([&] {
            grid.assign(std::size_t(side) * std::size_t(side), 0);
            for (int y = 0; y < side; ++y) {
                const QRgb *row = src.Row(y);
                std::uint8_t *cells = grid.data() + std::size_t(y) * std::size_t(side);
                for (int x = 0; x < side; ++x)
                    cells[x] = Picture::GreyOf(row[x]) < 128 ? 2 : 0;
            }
        });
        std::size_t sizes[3] = {};
        double ms[3] = {};
        for (int mode = 0; mode < 3; ++mode) {
            ms[mode] = Milliseconds([&] {
                MC_PixelCNC cnc;
                cnc.m_CellSize = 0.1;
                cnc.LoadImage(src);
                const std::string text =
                    mode == 0 ? cnc.BuildFullMode() : mode == 1 ? cnc.BuildCutMode() : cnc.BuildLineMode();
                sizes[mode] = text.size();
            });
        }
        const double mega = double(side) * side / 1e6;
        std::printf("%4d x %-4d %9.1f %9.1f %9.1f %9.1f   %.0f %.0f %.0f; %.0f %.0f %.0f; %zu %zu %zu KB\n", side, side,
                    pass, ms[0], ms[1], ms[2], ms[0] / pass, ms[1] / pass, ms[2] / pass, ms[0] / mega, ms[1] / mega,
                    ms[2] / mega, sizes[0] >> 10, sizes[1] >> 10, sizes[2] >> 10);
    }
    return 0;
}
