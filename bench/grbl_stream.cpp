// Streams short commands through the link's queue to a fake controller that acknowledges at
// once, and prints commands per second and CPU time per command.
//   bench_grbl_stream [count]

#include "FakeGrbl.h"
#include "MC_MyGrbl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Reads the CPU time of the whole process, counting every thread, so the per-command figure covers
// the link and the fake controller together, as the printed label says.
double CpuSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    // The default is 100000 commands, and any number given on the command line replaces it.
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    FakeGrblOptions options;
    // An overflow is reported on stderr when it happens; the exit code checks Overflowed() again
    // at the end.
    options.onOverflow = [](const std::string& what) { std::fprintf(stderr, "OVERFLOW: %s\n", what.c_str()); };
    FakeGrbl grbl(options);
    MC_MyGrbl link;
    MC_GrblTiming timing;
    // Both settle times are set to 0 ms here.
    timing.openSettleMs = 0;
    timing.queueSettleMs = 0;
    link.SetTiming(timing);
    if (!link.Open(grbl.SlavePath(), 115200)) {
        std::fprintf(stderr, "cannot connect to the fake controller\n");
        return 1;
    }
    link.QueueReset();

    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int acked = 0;
    std::string cmd, reply;
    // Even i sends "M5" and odd i sends "G0X1". Each send is followed by a poll and a drain of
    // every finished result, so acknowledgements are counted while streaming goes on.
    for (int i = 0; i < count; ++i) {
        if (!link.QueueSend(i % 2 ? "G0X1" : "M5")) {
            std::fprintf(stderr, "send failed at %d\n", i);
            return 1;
        }
        link.QueuePoll();
        while (link.Queue_GetResult(cmd, reply))
            ++acked;
    }
    // After the last send, the remaining acknowledgements are waited for in 100 ms slices for up
    // to 5 s. The wait stops early if the link drops.
    const auto tailEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (acked < count && link.IsConnected() && std::chrono::steady_clock::now() < tailEnd) {
        link.WaitForInput(100);
        link.QueuePoll();
        while (link.Queue_GetResult(cmd, reply))
            ++acked;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    std::printf("commands: %d acknowledged: %d\n", count, acked);
    // The rate divides by the whole wall time, the tail wait included.
    std::printf("commands per second: %.0f\n", count / seconds);
    std::printf("CPU per command (link and fake): %.2f us\n", cpu / count * 1e6);
    std::printf("receive buffer peak: %d of %d bytes%s\n", grbl.MaxBufferUsed(), FakeGrbl::kBufferSize,
                grbl.Overflowed() ? ", OVERFLOWED" : "");
    // The exit code is 0 only when every command was acknowledged and the controller's buffer
    // never overflowed.
    return acked == count && !grbl.Overflowed() ? 0 : 1;
}
