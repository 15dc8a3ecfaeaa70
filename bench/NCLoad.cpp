// Loads a generated 1,000,000-line G-code file the way a user's file is loaded (normalise into the
// working file, read it back, first pass, preview parse and drawing) and prints the times next to
// merely reading the file's lines, the peak memory, and the time of one progress tick at 50 % and
// at 100 % of the job.

#include "MC_NCPreview.h"
#include "NCLoader.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

double Ms(const std::function<void()> &run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

long PeakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main()
{
    const size_t kLines = 1000000;
    std::string dirName = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(dirName.data()))
        return 1;
    const std::filesystem::path dir = dirName;
    const std::string source = (dir / "big.nc").string();
    {
        // A plotter-style file: every tenth line lifts or lowers Z with a move, the rest cut.
        std::string text = "G21\r\nG90\r\nF1500\r\n";
        text.reserve(kLines * 26);
        char line[80];
        for (size_t i = 3; i < kLines; ++i) {
            const double x = (i % 2000) * 0.05, y = (i / 2000) * 0.2;
            if (i % 10 == 0)
                std::snprintf(line, sizeof line, "G0 X%.4f Y%.4f Z%s\r\n", x, y, (i % 20) ? "-0.5000" : "1.0000");
            else
                std::snprintf(line, sizeof line, "G1 X%.4f Y%.4f\r\n", x, y);
            text += line;
        }
        std::FILE *f = std::fopen(source.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::printf("file: %zu lines, %.1f MB\n", kLines, text.size() / 1e6);
    }
    const long baseKb = PeakKb();

    NCLines plain;
    const double readMs = Ms([&] { NC_ReadLines(source, plain); });
    plain = NCLines();

    MC_NCLoader loader((dir / "TempLoadNC").string());
    MC_NCLoader::Result result{};
    const double loadMs = Ms([&] { result = loader.OpenNCFile(source); });
    MC_NCPreview preview(813, 640);
    const auto lines = loader.Lines();
    const double drawMs = Ms([&] { preview.Load(*lines, loader.Extents()); });
    const long peakKb = PeakKb();

    // Ticks: the job streams about 450 lines a second, so each tick adds that many.
    preview.ResetProgress();
    const int64_t n = int64_t(lines->size());
    const double catchUpMs = Ms([&] { preview.DrawProgress(0, n / 2 - 450, 10, 10); });
    const double tick50Ms = Ms([&] { preview.DrawProgress(0, n / 2, 10, 10); });
    preview.DrawProgress(0, n - 450, 10, 10);
    const double tick100Ms = Ms([&] { preview.DrawProgress(0, n, 10, 10); });

    std::printf("load result: %s, %zu lines in the working file\n",
                result == MC_NCLoader::Result::Loaded ? "loaded" : "FAILED", lines->size());
    std::printf("read lines only:                 %8.1f ms\n", readMs);
    std::printf("load + normalise (user's file):  %8.1f ms\n", loadMs);
    std::printf("preview parse + load drawing:    %8.1f ms\n", drawMs);
    std::printf("peak memory:                     %8.1f MB (%.1f MB before loading)\n", peakKb / 1024.0,
                baseKb / 1024.0);
    std::printf("progress tick at 50 %%:           %8.3f ms (first tick drawing half the file: %.1f ms)\n", tick50Ms,
                catchUpMs);
    std::printf("progress tick at 100 %%:          %8.3f ms\n", tick100Ms);
    std::filesystem::remove_all(dir);
    return result == MC_NCLoader::Result::Loaded ? 0 : 1;
}
