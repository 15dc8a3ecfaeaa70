// Reads generated DXF drawings that place one block of 100 entities (lines, arcs and polylines with
// bulges) by 1,000 and by 10,000 INSERTs, turned, scaled and mirrored at random, and prints the read
// time, the chaining time and the whole route to G-code for each, with their ratios: reading and
// placing must grow with the inserts, not faster. Best of three runs each.

#include "BenchTime.h"
#include "MC_DXF.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

std::string DxfText(size_t inserts, std::mt19937 &rng)
{
    std::uniform_real_distribution<double> at(0, 1000), unit(0, 1), turn(0, 360);
    std::string text = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nPART\n70\n0\n10\n1\n20\n1\n";
    char item[400];
    for (int i = 0; i < 80; ++i) {
        std::snprintf(item, sizeof item, "0\nLINE\n8\n0\n10\n%.4f\n20\n%.4f\n11\n%.4f\n21\n%.4f\n", unit(rng) * 10,
                      unit(rng) * 10, unit(rng) * 10, unit(rng) * 10);
        text += item;
    }
    for (int i = 0; i < 10; ++i) {
        const double start = turn(rng);
        std::snprintf(item, sizeof item, "0\nARC\n8\n0\n10\n%.4f\n20\n%.4f\n40\n%.4f\n50\n%.4f\n51\n%.4f\n",
                      unit(rng) * 10, unit(rng) * 10, 1 + unit(rng) * 3, start, start + 17);
        text += item;
    }
    for (int i = 0; i < 10; ++i) {
        const double x = unit(rng) * 8, y = unit(rng) * 8;
        std::snprintf(item, sizeof item,
                      "0\nLWPOLYLINE\n8\n0\n90\n3\n70\n1\n10\n%.4f\n20\n%.4f\n42\n0.05\n10\n%.4f\n20\n%.4f\n10\n%.4f\n20\n%.4f\n",
                      x, y, x + 2, y, x + 2, y + 2);
        text += item;
    }
    text += "0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    for (size_t i = 0; i < inserts; ++i) {
        const double scale = 0.5 + unit(rng);
        std::snprintf(item, sizeof item, "0\nINSERT\n8\n0\n2\nPART\n10\n%.4f\n20\n%.4f\n41\n%.4f\n42\n%.4f\n50\n%.4f\n",
                      at(rng), at(rng), scale, rng() % 2 ? scale : -scale, turn(rng));
        text += item;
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

} // namespace

int main()
{
    std::string dirName = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(dirName.data()))
        return 1;
    const std::filesystem::path dir = dirName;
    std::mt19937 rng(2026);
    double read[2] = {}, chain[2] = {}, route[2] = {};
    const size_t counts[2] = {1000, 10000};
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        const std::string file = WriteFile(dir / "blocks.dxf", DxfText(counts[i], rng));
        size_t points = 0, lines = 0;
        MC_LineDraw loaded;
        read[i] = Milliseconds([&] {
            loaded = MC_LineDraw();
            MC_DXF dxf;
            ok = dxf.Load(file, loaded) && ok;
            points = loaded.PointCount();
        });
        chain[i] = Milliseconds([&] {
            MC_LineDraw store = loaded;
            store.OrderPaths();
        });
        route[i] = Milliseconds([&] {
            NCLines gcode;
            std::string error;
            ok = NC_DxfToGCode(file, gcode, error) && ok;
            lines = gcode.size();
        });
        std::printf("%zu inserts of a 100-entity block: read %.0f ms (%zu points), chaining %.0f ms, whole route to "
                    "G-code %.0f ms (%zu lines)\n",
                    counts[i], read[i], points, chain[i], route[i], lines);
    }
    // The route adds the chaining, which is not linear; the placing is what must be.
    std::printf("10000 / 1000 inserts: read %.1f times (at most 12), chaining %.1f times, whole route %.1f times\n",
                read[1] / read[0], chain[1] / chain[0], route[1] / route[0]);
    std::filesystem::remove_all(dir);
    return ok && read[1] <= 12 * read[0] ? 0 : 1;
}
