// How long a picture burn takes to end after its last dot: a small black picture is burned against
// the fake controller on work areas from the smallest to the largest a burn takes, and the time from
// the controller receiving the last dot's laser-off to the job's end is printed for each (the end's
// own lines and its wait for the machine to stand included). The goal: the same on every area.
//   bench_burn_end [rounds]

#include "FakeGrbl.h"
#include "MC_BurnJob.h"
#include "MC_MyGrbl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const struct {
        const char* what;
        int area; // mm, square
        double pixelSize;
    } areas[] = {
        {"1 x 1 mm at 0.1 mm", 1, 0.1},
        {"100 x 100 mm at 0.1 mm (the default)", 100, 0.1},
        {"1000000 x 1000000 mm at 0.05 mm (the largest)", 1000000, 0.05},
    };
    const int width = 4, height = 3; // every pixel a dot
    std::printf("The end of a %d x %d picture burn, from the last dot's laser-off to the job's end (best of %d)\n",
                width, height, rounds);
    for (const auto& a : areas) {
        FakeGrbl grbl;
        MC_MyGrbl link;
        MC_GrblTiming timing;
        timing.openSettleMs = 10;
        link.SetTiming(timing);
        if (!link.Open(grbl.SlavePath(), 115200)) {
            std::printf("could not connect to the fake controller\n");
            return 1;
        }
        MC_BurnJob job(link);
        std::mutex mutex;
        std::condition_variable ended;
        bool end = false;
        MC_BurnJob::Events events;
        events.jobEnd = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            end = true;
            ended.notify_all();
        };
        job.SetEvents(events);
        double best = 1e300;
        for (int round = 0; round < rounds; ++round) {
            MC_BurnJob::Snapshot s;
            s.picture = Picture(width, height, qRgb(0, 0, 0));
            s.workWidth = s.workHeight = a.area;
            s.pixelSize = a.pixelSize;
            end = false;
            grbl.ClearReceived();
            if (!job.Start(s)) {
                std::printf("%-48s did not start\n", a.what);
                return 1;
            }
            // The burn's own "M5" before the dots, then one after each dot of the walked raster
            // (its row and column 0 are never walked).
            const int dots = (width - 1) * (height - 1);
            if (!grbl.WaitForLine("M5", 60000, dots + 1)) {
                std::printf("%-48s the last dot never came\n", a.what);
                return 1;
            }
            const auto lastDot = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> lock(mutex);
            if (!ended.wait_for(lock, std::chrono::minutes(10), [&] { return end; })) {
                std::printf("%-48s no end within 10 minutes\n", a.what);
                return 1;
            }
            best = std::min(best,
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastDot).count());
        }
        std::printf("%-48s %8.1f ms\n", a.what, best);
    }
    return 0;
}
