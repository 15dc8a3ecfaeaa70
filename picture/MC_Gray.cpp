#include "MC_Gray.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

MC_Gray g_Gray;

const std::uint8_t MC_Gray::kMatrix[8][8] = {
    {52, 44, 36, 124, 132, 140, 148, 156},
    {60, 4, 28, 116, 220, 228, 236, 164},
    {68, 12, 20, 108, 212, 252, 244, 172},
    {76, 84, 92, 100, 204, 196, 188, 180},
    {132, 140, 148, 156, 52, 44, 36, 124},
    {220, 228, 236, 164, 60, 4, 28, 116},
    {212, 252, 244, 172, 68, 12, 20, 108},
    {204, 196, 188, 180, 76, 84, 92, 100},
};

namespace {

constexpr QRgb kBlack = 0xff000000u;
constexpr QRgb kWhite = 0xffffffffu;

// Grey of bottom-up row y, brightened by 30 (capped at 255) when asked.
void GreyRow(const Picture& src, int y, bool bright, std::vector<int>& out)
{
    const QRgb* row = src.Row(y);
    for (int x = 0; x < src.Width(); ++x) {
        const int g = Picture::GreyOf(row[x]);
        out[std::size_t(x)] = bright ? std::min(g + 30, 255) : g;
    }
}

// b + e * num / den, cut toward zero: the sum is formed before truncating, never b + trunc(e * w).
inline int AddShare(int b, int e, int num, int den) { return (b * den + e * num) / den; }

// Three-neighbour diffusion: rows from the top down, each left to right; threshold 128. The value
// of the pixel next in line is carried in a register: only its share chains pixel to pixel.
void ThreeNeighbour(const Picture& src, Picture& dst, bool bright)
{
    const int w = src.Width(), h = src.Height();
    if (!dst.Create(w, h) || w < 1)
        return;
    const std::size_t n = static_cast<std::size_t>(w);
    std::vector<int> curRow(n), belowRow(n);
    if (h > 0)
        GreyRow(src, h - 1, bright, curRow);
    for (int y = h - 1; y >= 0; --y) {
        if (y > 0)
            GreyRow(src, y - 1, bright, belowRow);
        int* cur = curRow.data();
        int* below = belowRow.data();
        QRgb* out = dst.MutableRow(y);
        int v = cur[0];
        for (int x = 0; x < w; ++x) {
            const bool white = v > 128;
            const int e = white ? v - 255 : v;
            out[x] = white ? kWhite : kBlack;
            if (x < w - 1)
                v = AddShare(cur[x + 1], e, 3, 8);
            if (y > 0) {
                below[x] = AddShare(below[x], e, 3, 8);
                if (x < w - 1)
                    below[x + 1] = AddShare(below[x + 1], e, 1, 4);
            }
        }
        std::swap(curRow, belowRow);
    }
}

// One row of the serpentine, in direction D (1: left to right), the next pixel's value carried in a
// register.
template <int D> void SerpentineRow(int* cur, int* above, bool hasAbove, QRgb* out, int w)
{
    int x = D > 0 ? 0 : w - 1;
    int v = cur[x];
    for (int i = 0; i < w; ++i, x += D) {
        const bool white = v >= 127;
        const int e = white ? v - 255 : v;
        out[x] = white ? kWhite : kBlack;
        const bool aheadIn = i + 1 < w;
        if (aheadIn)
            v = AddShare(cur[x + D], e, 7, 16);
        if (hasAbove) {
            if (i > 0)
                above[x - D] = AddShare(above[x - D], e, 3, 16);
            above[x] = AddShare(above[x], e, 5, 16);
            if (aheadIn)
                above[x + D] = AddShare(above[x + D], e, 1, 16);
        }
    }
}

// Serpentine Floyd-Steinberg: rows from the bottom up, even rows left to right; threshold 127.
void Serpentine(const Picture& src, Picture& dst, bool bright)
{
    const int w = src.Width(), h = src.Height();
    if (!dst.Create(w, h) || w < 1 || h < 1)
        return;
    const std::size_t n = static_cast<std::size_t>(w);
    std::vector<int> cur(n), above(n);
    GreyRow(src, 0, bright, cur);
    for (int y = 0; y < h; ++y) {
        const bool hasAbove = y < h - 1;
        if (hasAbove)
            GreyRow(src, y + 1, bright, above);
        QRgb* out = dst.MutableRow(y);
        if (y % 2 == 0)
            SerpentineRow<1>(cur.data(), above.data(), hasAbove, out, w);
        else
            SerpentineRow<-1>(cur.data(), above.data(), hasAbove, out, w);
        std::swap(cur, above);
    }
}

// White where grey > t.
void Threshold(const Picture& src, Picture& dst, int t)
{
    if (!dst.Create(src.Width(), src.Height()))
        return;
    for (int y = 0; y < src.Height(); ++y) {
        const QRgb* in = src.Row(y);
        QRgb* out = dst.MutableRow(y);
        for (int x = 0; x < src.Width(); ++x)
            out[x] = Picture::GreyOf(in[x]) > t ? kWhite : kBlack;
    }
}

// A small generator of our own: numbers 0..32767 like the C library's, but per call.
class Draws {
public:
    explicit Draws(std::uint32_t seed) : state_(seed) {}
    int Next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return int((state_ >> 16) & 0x7fff);
    }

private:
    std::uint32_t state_;
};

} // namespace

void MC_Gray::DiffuseBright(const Picture& src, Picture& dst) const
{
    if (&src == &dst)
        return DiffuseBright(Picture(src), dst);
    ThreeNeighbour(src, dst, true);
}

void MC_Gray::Diffuse(const Picture& src, Picture& dst) const
{
    if (&src == &dst)
        return Diffuse(Picture(src), dst);
    ThreeNeighbour(src, dst, false);
}

void MC_Gray::MatrixDither(const Picture& src, Picture& dst) const
{
    if (&src == &dst)
        return MatrixDither(Picture(src), dst);
    if (!dst.Create(src.Width(), src.Height()))
        return;
    for (int y = 0; y < src.Height(); ++y) {
        const QRgb* in = src.Row(y);
        QRgb* out = dst.MutableRow(y);
        for (int x = 0; x < src.Width(); ++x)
            out[x] = Picture::GreyOf(in[x]) > kMatrix[x % 8][y % 8] ? kWhite : kBlack;
    }
}

void MC_Gray::FloydSteinbergBright(const Picture& src, Picture& dst) const
{
    if (&src == &dst)
        return FloydSteinbergBright(Picture(src), dst);
    Serpentine(src, dst, true);
}

void MC_Gray::FloydSteinberg(const Picture& src, Picture& dst) const
{
    if (&src == &dst)
        return FloydSteinberg(Picture(src), dst);
    Serpentine(src, dst, false);
}

void MC_Gray::AutoThreshold(const Picture& src, Picture& dst, int detail) const
{
    if (&src == &dst)
        return AutoThreshold(Picture(src), dst, detail);
    std::array<long long, 256> hist{};
    for (int y = 0; y < src.Height(); ++y) {
        const QRgb* in = src.Row(y);
        for (int x = 0; x < src.Width(); ++x)
            ++hist[std::size_t(Picture::GreyOf(in[x]))];
    }
    int lowest = 255, highest = 0;
    for (int g = 0; g < 256; ++g)
        if (hist[std::size_t(g)]) {
            lowest = std::min(lowest, g);
            highest = std::max(highest, g);
        }
    auto mean = [&hist](int from, int to, int& m) { // greys from..to-1
        long long n = 0, sum = 0;
        for (int g = std::max(from, 0); g < to && g < 256; ++g) {
            n += hist[std::size_t(g)];
            sum += hist[std::size_t(g)] * g;
        }
        if (n == 0)
            return false;
        m = int(sum / n);
        return true;
    };
    int t = (lowest + highest) / 2, previous = 0;
    for (int passes = 0; t != previous && passes < 100; ++passes) {
        int m1 = 0, m2 = 0;
        // Lower class lowest <= g < t; upper class t < g < highest (the highest grey itself is in neither).
        if (!mean(lowest, t, m1) || !mean(t + 1, highest, m2))
            break;
        previous = t;
        t = (m1 + m2) / 2;
    }
    // 254 at most: pure white never burns, so a blank or uniformly white picture stays white.
    int threshold = std::clamp(previous - detail, 0, 254);
    if (lowest > threshold)
        threshold = std::min(lowest, 254);
    Threshold(src, dst, threshold);
}

void MC_Gray::RandomDots(const Picture& src, Picture& dst, std::uint32_t seed) const
{
    if (&src == &dst)
        return RandomDots(Picture(src), dst, seed);
    const int w = src.Width(), h = src.Height();
    if (!dst.Create(w, h, kWhite))
        return;
    Draws draws(seed);
    int p[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8}; // carried over from cell to cell
    for (int cy = 0; cy + 2 < h; cy += 3) {
        const QRgb* in[3] = {src.Row(cy), src.Row(cy + 1), src.Row(cy + 2)};
        QRgb* out[3] = {dst.MutableRow(cy), dst.MutableRow(cy + 1), dst.MutableRow(cy + 2)};
        for (int cx = 0; cx + 2 < w; cx += 3) {
            int dark[9];
            int sum = 0;
            // p[0] stays in a register through the shuffle (the position swapped with it is never 0),
            // so the swaps do not wait on one another through memory.
            int first = p[0];
            for (int k = 0; k < 9; ++k) {
                const QRgb c = in[k / 3][cx + k % 3];
                dark[k] = 255 - (qRed(c) + qGreen(c) + qBlue(c)) / 3;
                sum += dark[k];
                const int j = draws.Next() % 8 + 1;
                const int other = p[j];
                p[j] = first;
                first = other;
            }
            p[0] = first;
            const int n = sum / 234;
            for (int t = 0; t < n; ++t) {
                int best = t, darkest = dark[p[t]];
                for (int s = t + 1; s < 9; ++s) {
                    const int candidate = dark[p[s]];
                    // Without a branch: the outcome is a coin toss in an even area, which a
                    // predicted branch would get wrong half of the time.
                    const bool take = darkest + draws.Next() % 26 < candidate;
                    best = take ? s : best;
                    darkest = take ? candidate : darkest;
                }
                std::swap(p[best], p[t]);
                out[p[t] / 3][cx + p[t] % 3] = kBlack;
            }
        }
    }
}

void MC_Gray::FixedThreshold(const Picture& src, Picture& dst) const
{
    if (&src == &dst)
        return FixedThreshold(Picture(src), dst);
    Threshold(src, dst, 242);
}

bool MC_Gray::ApplyStyle(int style, const Picture& src, Picture& dst, int detail) const
{
    switch (style) {
    case 1: DiffuseBright(src, dst); return true;
    case 2: Diffuse(src, dst); return true;
    case 3: MatrixDither(src, dst); return true;
    case 4: FloydSteinbergBright(src, dst); return true;
    case 5: FloydSteinberg(src, dst); return true;
    case 6: AutoThreshold(src, dst, detail); return true;
    case 7: RandomDots(src, dst); return true;
    case 8: FixedThreshold(src, dst); return true;
    default: return false;
    }
}

void MC_Gray::RemoveIsolatedDots(Picture& picture) const
{
    const int w = picture.Width(), h = picture.Height();
    if (w < 1 || h < 1)
        return;
    // A removed dot has no dark pixel within reach, so no other dot ever counted it:
    // counting on the untouched mask gives the same result as any in-place scan.
    std::vector<std::uint8_t> dark(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb* row = picture.Row(y);
        for (int x = 0; x < w; ++x)
            dark[std::size_t(y) * w + x] = Picture::GreyOf(row[x]) < 255;
    }
    auto darkRow = [&](int y) { return &dark[std::size_t(y) * w]; };
    // column[x] = dark pixels of column x in rows y-2..y+2.
    std::vector<int> column(static_cast<std::size_t>(w), 0);
    for (int y = 0; y <= std::min(2, h - 1); ++y)
        for (int x = 0; x < w; ++x)
            column[std::size_t(x)] += darkRow(y)[x];
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            if (y + 2 < h)
                for (int x = 0; x < w; ++x)
                    column[std::size_t(x)] += darkRow(y + 2)[x];
            if (y - 3 >= 0)
                for (int x = 0; x < w; ++x)
                    column[std::size_t(x)] -= darkRow(y - 3)[x];
        }
        const std::uint8_t* mine = darkRow(y);
        QRgb* out = picture.MutableRow(y);
        int window = 0; // columns x-2..x+2
        for (int x = 0; x <= std::min(2, w - 1); ++x)
            window += column[std::size_t(x)];
        for (int x = 0; x < w; ++x) {
            if (x > 0) {
                if (x + 2 < w)
                    window += column[std::size_t(x) + 2];
                if (x - 3 >= 0)
                    window -= column[std::size_t(x) - 3];
            }
            if (mine[x] && window == 1)
                out[x] = kWhite;
        }
    }
}
