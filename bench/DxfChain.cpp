// Reads a generated DXF drawing of 100,000 LINE entities that form 10,000 chains of 10 segments (the
// segments shuffled, half of them written backwards) and prints the read time, the chaining time and,
// beside them, the plain quadratic search on 10,000 of the entities with the indexed chaining of the
// same ones. Best of three runs each. The drawing is also read with CR line ends only.
// Then a drawing as users give them, 100,000 entities of lines, arcs, circles and polylines, stage
// by stage up to the loaded lines; and the shared-point drawings (N lines from one point to a ring
// around it, inside and outside the joining distance, drawn outwards and inwards) at 10k, 20k and
// 40k, whose chaining time must double with N, not quadruple.

#include "BenchTime.h"
#include "MC_DXF.h"
#include "NCLoader.h"

#include <algorithm>
#include <cmath>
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

// 55 % lines, 7 % arcs (up to half a turn), 3 % circles and 35 % polylines of 3 to 12 vertices,
// about a third of them touching the entity before, on a 1000 x 1000 mm sheet: about 3 million
// points, as arcs and circles are sampled every 0.01 radian.
std::string MixedDxf(size_t entities, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> at(0, 1000), step(-5, 5), radius(0.5, 20), angle(0, 360), sweep(0, 180);
    std::string text = "0\nSECTION\n2\nENTITIES\n";
    text.reserve(entities * 200);
    char buf[256];
    double x = at(rng), y = at(rng);
    for (size_t i = 0; i < entities; ++i) {
        if (rng() % 3 != 0) {
            x = at(rng);
            y = at(rng);
        }
        const unsigned kind = rng() % 100;
        if (kind < 55) {
            const double nx = x + step(rng), ny = y + step(rng);
            std::snprintf(buf, sizeof buf, "0\nLINE\n8\n0\n10\n%.4f\n20\n%.4f\n11\n%.4f\n21\n%.4f\n", x, y, nx, ny);
            text += buf;
            x = nx;
            y = ny;
        } else if (kind < 62) {
            const double from = angle(rng), to = std::fmod(from + sweep(rng), 360.0);
            std::snprintf(buf, sizeof buf, "0\nARC\n8\n0\n10\n%.4f\n20\n%.4f\n40\n%.4f\n50\n%.2f\n51\n%.2f\n", x, y,
                          radius(rng), from, to);
            text += buf;
        } else if (kind < 65) {
            std::snprintf(buf, sizeof buf, "0\nCIRCLE\n8\n0\n10\n%.4f\n20\n%.4f\n40\n%.4f\n", x, y, radius(rng));
            text += buf;
        } else {
            const int vertices = 3 + int(rng() % 10);
            std::snprintf(buf, sizeof buf, "0\nLWPOLYLINE\n8\n0\n90\n%d\n70\n%d\n", vertices, int(rng() % 2));
            text += buf;
            for (int v = 0; v < vertices; ++v) {
                std::snprintf(buf, sizeof buf, "10\n%.4f\n20\n%.4f\n", x, y);
                text += buf;
                x += step(rng);
                y += step(rng);
            }
        }
    }
    text += "0\nENDSEC\n0\nEOF\n";
    return text;
}

// N lines between one point and N points on a ring around it.
MC_LineDraw Star(size_t n, double radius, bool outwards)
{
    MC_LineDraw store;
    for (size_t i = 0; i < n; ++i) {
        const double a = 6.283185307179586 * double(i) / double(n);
        const double x = 50 + radius * std::cos(a), y = 50 + radius * std::sin(a);
        if (outwards)
            store.AddLine(50, 50, x, y);
        else
            store.AddLine(x, y, 50, 50);
    }
    return store;
}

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

    // A drawing as users give them, stage by stage.
    const std::string mixed = WriteFile(dir / "mixed.dxf", MixedDxf(100000, rng));
    MC_LineDraw mixedStore;
    const double mixedReadMs = Milliseconds([&] {
        mixedStore = MC_LineDraw();
        MC_DXF().Load(mixed, mixedStore);
    });
    const size_t rawPaths = mixedStore.Raw().size(), rawPoints = mixedStore.PointCount();
    MC_LineDraw mixedChained;
    const double mixedChainMs = Milliseconds([&] {
        mixedChained = mixedStore;
        mixedChained.OrderPaths();
    });
    MC_LineDraw mixedThinned;
    const double mixedThinMs = Milliseconds([&] {
        mixedThinned = mixedChained;
        mixedThinned.RemoveClosePoints();
    });
    NCLines mixedGCode;
    const double mixedWriteMs = Milliseconds([&] {
        mixedGCode = NCLines();
        MC_GDraw::LineDrawToGCode(mixedThinned, mixedGCode);
    });
    MC_NCLoader loader((dir / "TempLoadNC").string());
    loader.DxfToGCode = NC_DxfToGCode;
    bool routeOk = true;
    const double mixedRouteMs = Milliseconds([&] { routeOk = routeOk && loader.OpenNCFile(mixed) == MC_NCLoader::Result::Loaded; });
    std::printf("\nmixed drawing: 100000 entities (lines, arcs, circles, polylines), %.1f MB, %zu polylines, %zu points\n",
                std::filesystem::file_size(mixed) / 1e6, rawPaths, rawPoints);
    std::printf("  read %.0f ms, chaining %.0f ms, thinning %.0f ms, G-code %.0f ms (%zu lines); "
                "whole route to the loaded lines %.0f ms (%s, %zu lines)\n",
                mixedReadMs, mixedChainMs, mixedThinMs, mixedWriteMs, mixedGCode.size(), mixedRouteMs,
                routeOk ? "loaded" : "FAILED", loader.Lines()->size());

    // Shared-point drawings: the chaining time must grow as N does.
    std::printf("\nshared-point drawings, chaining ms at 10k / 20k / 40k lines (goal: doubling, not quadrupling)\n");
    const struct {
        const char *name;
        double radius;
        bool outwards;
    } stars[] = {{"0.05 mm ring, drawn outwards", 0.05, true},
                 {"0.05 mm ring, drawn inwards", 0.05, false},
                 {"10 mm sunburst", 10, true}};
    for (const auto &star : stars) {
        double times[3];
        for (int k = 0; k < 3; ++k) {
            const MC_LineDraw drawing = Star(size_t(10000) << k, star.radius, star.outwards);
            times[k] = Milliseconds([&] {
                MC_LineDraw store = drawing;
                store.OrderPaths();
            });
        }
        std::printf("  %-30s %8.1f %8.1f %8.1f  (x%.1f, x%.1f)\n", star.name, times[0], times[1], times[2],
                    times[1] / times[0], times[2] / times[1]);
    }
    std::filesystem::remove_all(dir);
    return same && routeOk ? 0 : 1;
}
