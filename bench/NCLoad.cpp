// Loads a generated 1,000,000-line G-code file the way a user's file is loaded (read, check,
// normalise, first pass, write of the working file; then the preview parse and drawing) and prints
// the times next to merely reading the file's lines with std::getline, the peak memory, and the
// time of one progress tick at 50 % and at 100 % of the job. Best of three runs each.

#include "MC_NCPreview.h"
#include "NCLoader.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

double Once(const std::function<void()> &run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Ms(const std::function<void()> &run)
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i)
        best = std::min(best, Once(run));
    return best;
}

// The resident high-water mark of this process in kB; ResetPeak starts it again from now.
long StatusKb(const char *key)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    char row[256];
    long kb = 0;
    while (f && std::fgets(row, sizeof row, f))
        if (std::strncmp(row, key, std::strlen(key)) == 0)
            kb = std::atol(row + std::strlen(key));
    if (f)
        std::fclose(f);
    return kb;
}
void ResetPeak()
{
    if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

} // namespace

// The peak memory of one load in a process of its own, in kB: in this one the heap keeps what the
// timed loads freed, and a later load would reuse it unseen.
long PeakOfOneLoad(const char *self, const std::string &source, const std::string &dir)
{
    const std::string command = std::string("'") + self + "' --peak '" + source + "' '" + dir + "'";
    std::FILE *child = ::popen(command.c_str(), "r");
    long kb = -1;
    if (child) {
        if (std::fscanf(child, "%ld", &kb) != 1)
            kb = -1;
        ::pclose(child);
    }
    return kb;
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        const long baseKb = StatusKb("VmRSS:");
        MC_NCLoader loader((std::filesystem::path(argv[3]) / "TempLoadPeak").string());
        const bool ok = loader.OpenNCFile(argv[2]) == MC_NCLoader::Result::Loaded;
        std::printf("%ld\n", ok ? StatusKb("VmHWM:") - baseKb : -1);
        return ok ? 0 : 1;
    }
    const size_t kLines = 1000000;
    double fileMb = 0;
    std::string dirName = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!mkdtemp(dirName.data()))
        return 1;
    const std::filesystem::path dir = dirName;
    const std::string source = (dir / "big.nc").string();
    {
        // Random moves over a 300 x 200 mm work area: 87 % "G1 X Y F", 5 % "M3 S", 5 % "M5",
        // 2 % "G0 X Y Z-0.5" and 1 % comments.
        std::string text;
        text.reserve(kLines * 26);
        char line[96];
        std::uint32_t r = 2463534242u;
        auto next = [&r] {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            return r;
        };
        for (size_t i = 0; i < kLines; ++i) {
            const unsigned kind = next() % 100;
            const double x = (next() % 3000000) / 10000.0, y = (next() % 2000000) / 10000.0;
            if (kind < 87)
                std::snprintf(line, sizeof line, "G1 X%.4f Y%.4f F%u\r\n", x, y, 600 + next() % 2400);
            else if (kind < 92)
                std::snprintf(line, sizeof line, "M3 S%u\r\n", next() % 1000);
            else if (kind < 97)
                std::snprintf(line, sizeof line, "M5\r\n");
            else if (kind < 99)
                std::snprintf(line, sizeof line, "G0 X%.4f Y%.4f Z-0.5\r\n", x, y);
            else
                std::snprintf(line, sizeof line, "(pass %zu)\r\n", i);
            text += line;
        }
        std::FILE *f = std::fopen(source.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        fileMb = text.size() / 1048576.0;
        std::printf("file: %zu lines, %.1f MB\n", kLines, text.size() / 1e6);
    }
    // The yardstick: every line of the file read into a string by the standard library.
    size_t getlineBytes = 0;
    const double getlineMs = Ms([&] {
        std::ifstream in(source, std::ios::binary);
        std::string line;
        getlineBytes = 0;
        while (std::getline(in, line))
            getlineBytes += line.size();
    });
    NCLines plain;
    const double readMs = Ms([&] { NC_ReadLines(source, plain); });
    plain = NCLines();

    MC_NCLoader::Result result{};
    double loadMs = 0;
    {
        MC_NCLoader timed((dir / "TempLoadNC").string());
        loadMs = Ms([&] { result = timed.OpenNCFile(source); });
    }
    const long loadKb = PeakOfOneLoad(argv[0], source, dir.string());
    ResetPeak();
    const long baseKb = StatusKb("VmRSS:");
    MC_NCLoader loader((dir / "TempLoadNC").string());
    result = loader.OpenNCFile(source);
    MC_NCPreview preview(620, 540);
    const auto lines = loader.Lines();
    const double drawMs = Ms([&] { preview.Load(*lines, loader.Extents()); });
    const long peakKb = StatusKb("VmHWM:");

    // The stages of a load, each on its own.
    NCLines staged;
    const double stageRead = Once([&] { NC_ReadLines(source, staged); });
    const double stageCheck = Once([&] { NC_CleanAndCheck(staged); });
    const double stageNormalise = Once([&] { NC_NormalizeLines(staged); });
    const double stageScan = Once([&] { NC_ScanLines(staged); });
    const double stageWrite = Once([&] { NC_WriteLines((dir / "staged").string(), staged); });
    NC_ReadLines(source, staged);
    NCScan scan;
    const double stagePrepare = Once([&] { NC_PrepareLines(staged, true, scan); });
    NC_ReadLines(source, staged);
    const double stageOneThread = Once([&] { NC_PrepareLinesInParts(staged, true, scan, staged.size() + 1, 1); });
    staged = NCLines();

    // Ticks: the job streams about 450 lines a second, so each tick adds that many.
    preview.ResetProgress();
    const int64_t n = int64_t(lines->size());
    const double catchUpMs = Once([&] { preview.DrawProgress(0, n / 2 - 450, 10, 10); });
    const double tick50Ms = Once([&] { preview.DrawProgress(0, n / 2, 10, 10); });
    preview.DrawProgress(0, n - 450, 10, 10);
    const double tick100Ms = Once([&] { preview.DrawProgress(0, n, 10, 10); });

    std::printf("load result: %s, %zu lines in the working file\n",
                result == MC_NCLoader::Result::Loaded ? "loaded" : "FAILED", lines->size());
    std::printf("std::getline over every line:    %8.1f ms  (%zu bytes)\n", getlineMs, getlineBytes);
    std::printf("the program's line reader:       %8.1f ms\n", readMs);
    std::printf("load + normalise (user's file):  %8.1f ms  (x%.1f std::getline; goal: at most x5)\n", loadMs,
                loadMs / getlineMs);
    std::printf("  stages: read %.1f, check %.1f, normalise %.1f, scan %.1f, write %.1f ms; check, normalise "
                "and scan in the load's one walk %.1f ms (%.1f ms on one thread)\n",
                stageRead, stageCheck, stageNormalise, stageScan, stageWrite, stagePrepare, stageOneThread);
    std::printf("preview parse + full drawing:    %8.1f ms  (goal: under 300 ms)\n", drawMs);
    std::printf("peak memory of the load:         %8.1f MB  (x%.1f the file; goal: at most x3; in a process "
                "of its own)\n",
                loadKb / 1024.0, loadKb / 1024.0 / fileMb);
    std::printf("peak memory of load and preview: %8.1f MB\n", (peakKb - baseKb) / 1024.0);
    std::printf("progress tick at 50 %%:           %8.3f ms (first tick drawing half the file: %.1f ms)\n", tick50Ms,
                catchUpMs);
    std::printf("progress tick at 100 %%:          %8.3f ms\n", tick100Ms);
    std::filesystem::remove_all(dir);
    return result == MC_NCLoader::Result::Loaded ? 0 : 1;
}
