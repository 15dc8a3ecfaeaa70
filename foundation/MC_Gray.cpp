#include "MC_Gray.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>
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
        state_ = state_ * kA + kC;
        return int((state_ >> 16) & 0x7fff);
    }
    // As if Next() had been called `steps` times.
    void Skip(std::uint64_t steps)
    {
        std::uint32_t a = kA, c = kC; // one step, then doubled
        for (; steps; steps >>= 1) {
            if (steps & 1)
                state_ = state_ * a + c;
            c *= a + 1;
            a *= a;
        }
    }

private:
    static constexpr std::uint32_t kA = 1103515245u, kC = 12345u;
    std::uint32_t state_;
};

// The draws a cell with that many dots takes: nine for the shuffle, then one per comparison.
inline int DrawsOfCell(int dots) { return 9 + 8 * dots - dots * (dots - 1) / 2; }

// The order of the nine positions of a cell, carried from cell to cell: position At(i) is i-th,
// four bits each, so it stays in a register and a swap does not wait on memory.
class Order {
public:
    static constexpr std::uint64_t kIdentity = 0x876543210ull;

    int At(int i) const { return int(order_ >> (4 * i) & 15u); }

    static void Swap(std::uint64_t& order, int i, int j)
    {
        const std::uint64_t x = ((order >> (4 * i)) ^ (order >> (4 * j))) & 15u;
        order ^= (x << (4 * i)) | (x << (4 * j));
    }

    // The rearrangement of a cell's shuffle, which depends on its nine draws alone: each swaps the
    // first place with place 1..8. Place i then takes what was at place From(i).
    static std::uint64_t Shuffle(Draws& draws)
    {
        std::uint64_t from = kIdentity;
        for (int k = 0; k < 9; ++k)
            Swap(from, 0, draws.Next() % 8 + 1);
        return from;
    }

    void Rearrange(std::uint64_t from)
    {
        std::uint64_t moved = 0;
        for (int i = 0; i < 9; ++i)
            moved |= std::uint64_t(At(int(from >> (4 * i) & 15u))) << (4 * i);
        order_ = moved;
    }

    // Picks `dots` places in turn, each the darkest of those left with an allowance per comparison
    // (taken in order from `allowance`); the result has bit k set for each picked position k.
    unsigned Pick(const std::uint8_t* dark, int dots, const std::uint8_t*& allowance)
    {
        // The darkness of each place, in registers: the comparisons then wait on nothing but
        // one another, not on the order or on memory.
        int q[9];
        for (int i = 0; i < 9; ++i)
            q[i] = dark[At(i)];
        unsigned mark = 0;
        if (dots > 0) PickAt<0>(q, mark, allowance);
        if (dots > 1) PickAt<1>(q, mark, allowance);
        if (dots > 2) PickAt<2>(q, mark, allowance);
        if (dots > 3) PickAt<3>(q, mark, allowance);
        if (dots > 4) PickAt<4>(q, mark, allowance);
        if (dots > 5) PickAt<5>(q, mark, allowance);
        if (dots > 6) PickAt<6>(q, mark, allowance);
        if (dots > 7) PickAt<7>(q, mark, allowance);
        if (dots > 8) mark |= 1u << At(8);
        return mark;
    }

private:
    // Place T takes the darkest of places T..8: a later place wins when it is darker by more than
    // the allowance (0..25) drawn for that comparison. The place it came from takes place T's.
    template <int T> void PickAt(int (&q)[9], unsigned& mark, const std::uint8_t*& allowance)
    {
        int best = T, darkest = q[T];
#pragma GCC unroll 8
        for (int s = T + 1; s < 9; ++s) {
            // Without a branch: the outcome is a coin toss in an even area, which a predicted
            // branch would get wrong half of the time.
            const bool take = darkest < q[s] - allowance[s - T - 1];
            best = take ? s : best;
            darkest = take ? q[s] : darkest;
        }
#pragma GCC unroll 8
        for (int s = T + 1; s < 9; ++s)
            q[s] = s == best ? q[T] : q[s];
        allowance += 8 - T;
        Swap(order_, T, best);
        mark |= 1u << At(T);
    }

    std::uint64_t order_ = kIdentity;
};

// Runs work(0) .. work(count - 1) on a few threads; each index once, in no particular order.
template <class Work> void OnThreads(int count, const Work& work)
{
    std::atomic<int> next{0};
    auto run = [&] {
        for (int i = next++; i < count; i = next++)
            work(i);
    };
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads && t < count; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break; // the threads there are do the rest
        }
    }
    run();
    for (std::thread& h : helpers)
        h.join();
}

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

namespace {

// A stretch of cell rows of random dots, from its darkness to its dots, so the next one can be made
// ready while the cells of this one are walked.
struct DotsStretch {
    static constexpr int kBand = 4; // cell rows, the share of one thread

    int firstRow = 0, rows = 0, across = 0;
    std::vector<std::uint8_t> darkness; // nine a cell, in the order bottom row first
    std::vector<std::uint8_t> dots;
    std::vector<std::uint64_t> shuffles;
    std::vector<std::uint8_t> allowances; // one a comparison, cell after cell
    std::vector<std::size_t> allowancesBefore; // per band, and the total
    std::vector<std::uint16_t> marks; // bit k: position k is black

    std::size_t Cells() const { return std::size_t(rows) * std::size_t(across); }
    int Bands() const { return (rows + kBand - 1) / kBand; }
    int BandEnd(int b) const { return std::min(rows, (b + 1) * kBand); }

    // Room for `cells` cells, made here so that Prepare, which may run on another thread, never
    // has to allocate.
    void Reserve(std::size_t cells, int bands)
    {
        darkness.reserve(cells * 9);
        dots.reserve(cells);
        shuffles.reserve(cells);
        marks.reserve(cells);
        allowances.reserve(cells * std::size_t(DrawsOfCell(9) - 9));
        allowancesBefore.reserve(std::size_t(bands) + 1);
    }

    // Cell rows from..from+count-1 of `src`; `draws` is where this stretch's draws start, and is
    // moved past them.
    void Prepare(const Picture& src, int from, int count, Draws& draws)
    {
        firstRow = from;
        rows = count;
        across = src.Width() / 3;
        darkness.resize(Cells() * 9);
        dots.resize(Cells());
        shuffles.resize(Cells());
        marks.resize(Cells());
        allowancesBefore.assign(std::size_t(Bands()) + 1, 0);
        OnThreads(Bands(), [&](int b) {
            std::size_t cell = std::size_t(b) * kBand * std::size_t(across), count = 0;
            for (int cy = b * kBand; cy < BandEnd(b); ++cy) {
                const int y = 3 * (firstRow + cy);
                const QRgb* in[3] = {src.Row(y), src.Row(y + 1), src.Row(y + 2)};
                for (int cx = 0; cx < across; ++cx, ++cell) {
                    std::uint8_t* d = &darkness[cell * 9];
                    int sum = 0;
                    for (int k = 0; k < 9; ++k) {
                        const QRgb c = in[k / 3][3 * cx + k % 3];
                        const int v = 255 - (qRed(c) + qGreen(c) + qBlue(c)) / 3;
                        d[k] = std::uint8_t(v);
                        sum += v;
                    }
                    dots[cell] = std::uint8_t(sum / 234);
                    count += std::size_t(DrawsOfCell(dots[cell]) - 9);
                }
            }
            allowancesBefore[std::size_t(b) + 1] = count;
        });
        for (int b = 0; b < Bands(); ++b)
            allowancesBefore[std::size_t(b) + 1] += allowancesBefore[std::size_t(b)];
        allowances.resize(allowancesBefore.back());
        OnThreads(Bands(), [&](int b) {
            const std::size_t first = std::size_t(b) * kBand * std::size_t(across);
            const std::size_t last = std::size_t(BandEnd(b)) * std::size_t(across);
            Draws mine = draws;
            mine.Skip(9 * first + allowancesBefore[std::size_t(b)]);
            std::uint8_t* allowance = allowances.data() + allowancesBefore[std::size_t(b)];
            for (std::size_t cell = first; cell < last; ++cell) {
                shuffles[cell] = Order::Shuffle(mine);
                for (int k = DrawsOfCell(dots[cell]) - 9; k > 0; --k)
                    *allowance++ = std::uint8_t(mine.Next() % 26);
            }
        });
        draws.Skip(9 * Cells() + allowances.size());
    }

    // The one part that goes cell after cell: `order` comes from the cell before.
    void Walk(Order& order)
    {
        const std::uint8_t* allowance = allowances.data();
        for (std::size_t cell = 0; cell < Cells(); ++cell) {
            order.Rearrange(shuffles[cell]);
            marks[cell] = std::uint16_t(order.Pick(&darkness[cell * 9], dots[cell], allowance));
        }
    }

    void Write(const std::vector<QRgb*>& outRows) const
    {
        OnThreads(Bands(), [&](int b) {
            const std::uint16_t* m = &marks[std::size_t(b) * kBand * std::size_t(across)];
            for (int cy = b * kBand; cy < BandEnd(b); ++cy, m += across)
                for (int r = 0; r < 3; ++r) {
                    QRgb* out = outRows[std::size_t(3 * (firstRow + cy) + r)];
                    for (int cx = 0; cx < across; ++cx) {
                        const unsigned bits = m[cx] >> (3 * r);
                        for (int i = 0; i < 3; ++i)
                            out[3 * cx + i] = bits >> i & 1u ? kBlack : kWhite;
                    }
                }
        });
    }
};

} // namespace

// Cells of 3 x 3 from the bottom-left corner; a cell of darkness sum (255 - the mean of red, green
// and blue, per pixel) gets sum / 234 dots. The positions are kept in an order carried from cell to
// cell, shuffled in each cell, and the dots go to the darkest positions with a random allowance.
// Only that walk depends on the cells before. How many draws a cell takes follows from its darkness,
// so a band of cell rows can make its draws on its own: reading the darkness, making the draws and
// writing the dots are done on other threads, the next stretch made ready while one is walked.
void MC_Gray::RandomDots(const Picture& src, Picture& dst, std::uint32_t seed) const
{
    if (&src == &dst)
        return RandomDots(Picture(src), dst, seed);
    const int w = src.Width(), h = src.Height();
    if (!dst.Create(w, h, kWhite))
        return;
    const int across = w / 3, rows = h / 3;
    if (across < 1 || rows < 1)
        return;
    // Row pointers once, here: a writable row from several threads at once would race in QImage.
    std::vector<QRgb*> outRows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        outRows[std::size_t(y)] = dst.MutableRow(y);

    // About 128k cells a stretch (its draws take at most 45 bytes a cell), whole bands.
    const int stretchRows = std::max(1, (1 << 17) / (DotsStretch::kBand * across)) * DotsStretch::kBand;
    Draws draws(seed);
    Order order;
    DotsStretch stretch[2];
    for (DotsStretch& s : stretch)
        s.Reserve(std::size_t(stretchRows) * std::size_t(across), stretchRows / DotsStretch::kBand);
    stretch[0].Prepare(src, 0, std::min(rows, stretchRows), draws);
    for (int i = 0;; ++i) {
        DotsStretch& now = stretch[i % 2];
        DotsStretch& other = stretch[(i + 1) % 2];
        const int next = now.firstRow + now.rows;
        auto aside = [&] {
            if (i > 0)
                other.Write(outRows);
            if (next < rows)
                other.Prepare(src, next, std::min(rows - next, stretchRows), draws);
        };
        std::thread helper;
        try {
            helper = std::thread(aside);
        } catch (const std::system_error&) {
            aside(); // no thread to spare: one after the other
        }
        now.Walk(order);
        if (helper.joinable())
            helper.join();
        if (next >= rows) {
            now.Write(outRows);
            break;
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
