// Reads a generated DXF drawing of 100,000 LINE entities that form 10,000 chains of 10 segments (the
// segments shuffled, half of them written backwards) and prints the read time, the chaining time and,
// beside them, the plain quadratic search on 10,000 of the entities with the indexed chaining of the
// same ones. Best of three runs each. The drawing is also read with CR line ends only.

#include "BenchTime.h"
#include "MC_DXF.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

struct Segment {
    double x1, y1, x2, y2;
};

// Chains as random walks of 10 steps from random starts on a 1000 x 1000 mm sheet.
std::vector<Segment> Drawing(size_t chains, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> start(0, 1000), step(-3, 3);
    std::vector<Segment> segments;
    segments.reserve(chains * 10);
    for (size_t c = 0; c < chains; ++c) {
        double x = start(rng), y = start(rng);
        for (int i = 0; i < 10; ++i) {
            const double nx = x + step(rng), ny = y + step(rng);
            if (rng() % 2)
                segments.push_back({x, y, nx, ny});
            else
                segments.push_back({nx, ny, x, y});
            x = nx;
            y = ny;
        }
    }
    std::shuffle(segments.begin(), segments.end(), rng);
    return segments;
}

std::string DxfText(const std::vector<Segment> &segments)
{
    std::string text = "0\nSECTION\n2\nENTITIES\n";
    text.reserve(segments.size() * 90);
    char line[200];
    for (const Segment &s : segments) {
        std::snprintf(line, sizeof line, "0\nLINE\n8\n0\n10\n%.4f\n20\n%.4f\n11\n%.4f\n21\n%.4f\n", s.x1, s.y1, s.x2,
                      s.y2);
        text += line;
    }
    text += "0\nENDSEC\n0\nEOF\n";
    return text;
}

std::string WriteFile(const std::filesystem::path &path, const std::string &text)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
    return path.string();
}

size_t Polylines(const MC_LineDraw &store) { return store.Finished().size(); }

} // namespace

int main()
{
    std::string dirName = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(dirName.data()))
        return 1;
    const std::filesystem::path dir = dirName;
    std::mt19937 rng(2026);
    const std::vector<Segment> all = Drawing(10000, rng);
    const std::string big = WriteFile(dir / "big.dxf", DxfText(all));
    const std::vector<Segment> some(all.begin(), all.begin() + 10000);
    const std::string small = WriteFile(dir / "small.dxf", DxfText(some));
    std::printf("drawing: %zu LINE entities in 10000 chains, %.1f MB\n", all.size(),
                std::filesystem::file_size(big) / 1e6);

    MC_LineDraw loaded;
    const double readMs = Milliseconds([&] {
        loaded = MC_LineDraw();
        MC_DXF().Load(big, loaded);
    });
    // Line ends of one kind only (old Mac files end lines with CR) must read as fast.
    std::string crText = DxfText(all);
    std::replace(crText.begin(), crText.end(), '\n', '\r');
    const std::string crOnly = WriteFile(dir / "cr.dxf", crText);
    const double crReadMs = Milliseconds([&] {
        MC_LineDraw store;
        MC_DXF().Load(crOnly, store);
    });
    MC_LineDraw chained;
    const double chainMs = Milliseconds([&] {
        chained = loaded;
        chained.OrderPaths();
    });
    NCLines gcode;
    std::string error;
    const double routeMs = Milliseconds([&] {
        gcode = NCLines();
        NC_DxfToGCode(big, gcode, error);
    });
    std::printf("100000 entities: read %.0f ms (CR line ends: %.0f ms), chaining %.0f ms (%zu paths), whole route "
                "to G-code %.0f ms (%zu lines)\n",
                readMs, crReadMs, chainMs, Polylines(chained), routeMs, gcode.size());

    MC_LineDraw part;
    MC_DXF().Load(small, part);
    MC_LineDraw plain, indexed;
    const double plainMs = Milliseconds([&] {
        plain = part;
        plain.OrderPathsPlain();
    });
    const double indexedMs = Milliseconds([&] {
        indexed = part;
        indexed.OrderPaths();
    });
    bool same = Polylines(plain) == Polylines(indexed);
    for (size_t i = 0; same && i < Polylines(plain); ++i) {
        const MC_Polyline &a = plain.Finished()[i], &b = indexed.Finished()[i];
        same = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const _LINEPOINT &p, const _LINEPOINT &q) {
                   return p.x == q.x && p.y == q.y;
               });
    }
    std::printf("10000 entities: plain search %.0f ms, indexed chaining %.1f ms, same result: %s\n", plainMs,
                indexedMs, same ? "yes" : "NO");
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}
