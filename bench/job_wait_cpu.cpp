// The program's CPU use while a job waits on a controller that holds its acknowledgements:
// each job of both pages is started against a fake controller, the controller stops
// acknowledging, and the process's CPU time over a few seconds of waiting is printed as a share
// of one core (the fake controller's own thread is counted too, so the figure is an upper bound).
//   bench_job_wait_cpu [seconds]

#include "FakeGrbl.h"
#include "MC_BurnJob.h"
#include "MC_KernelWork.h"
#include "MC_MyGrbl.h"
#include "MC_NCJob.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace {

double CpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string Moves(int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "G1 X" + std::to_string(i % 50 + 1) + ".5 Y2.5 F1200\n";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    MC_KernelWork settings;
    struct Job {
        const char* name;
        std::function<bool(MC_MyGrbl&, MC_BurnJob&, MC_NCJob&)> start;
    };
    const Job jobs[] = {
        {"picture burn",
         [](MC_MyGrbl&, MC_BurnJob& burn, MC_NCJob&) {
             MC_BurnJob::Snapshot s;
             s.picture = Picture(200, 200, qRgb(0, 0, 0));
             s.workWidth = s.workHeight = 20;
             return burn.Start(s);
         }},
        {"text burn",
         [](MC_MyGrbl&, MC_BurnJob& burn, MC_NCJob&) {
             MC_BurnJob::Snapshot s;
             s.picture = Picture(200, 200, qRgb(0, 0, 0));
             s.text = true;
             s.workWidth = s.workHeight = 20;
             return burn.Start(s);
         }},
        {"NC job (lines with F words)",
         [](MC_MyGrbl&, MC_BurnJob&, MC_NCJob& nc) {
             return nc.Start(std::make_shared<const NCLines>(NCLines::FromText(Moves(2000))), 1);
         }},
    };
    std::printf("CPU use while a job waits on held acknowledgements (goal: under 5 %% of one core)\n");
    for (const Job& job : jobs) {
        FakeGrbl grbl;
        MC_MyGrbl link;
        MC_GrblTiming timing;
        timing.openSettleMs = 10;
        link.SetTiming(timing);
        if (!link.Open(grbl.SlavePath(), 115200)) {
            std::printf("%-30s could not connect to the fake controller\n", job.name);
            return 1;
        }
        MC_BurnJob burn(link);
        MC_NCJob nc(link, settings);
        nc.SetEndSettleMs(0);
        if (!job.start(link, burn, nc)) {
            std::printf("%-30s did not start\n", job.name);
            return 1;
        }
        grbl.WaitForLineCount(20, 5000);
        grbl.WithholdAcks(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window fills, the job waits
        const double cpu0 = CpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = CpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        std::printf("%-30s %6.2f %% of one core over %.1f s\n", job.name, 100.0 * cpu / wall, wall);
        grbl.WithholdAcks(false);
        grbl.ReleaseAcks();
        burn.RequestStop();
        nc.RequestStop();
        while (burn.IsRunning() || nc.IsBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
