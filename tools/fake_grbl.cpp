// Runs the fake GRBL controller by hand, so the program can be tried without a machine.
//   fake_grbl [--firmware 1.1|1.1f|0.9|0.8c|wall] [--baud N] [--homing] [--locked] [--boot-ms N]
//           [--speed F]
// Prints a port path holding "serial" (a link in a private temporary folder) and the
// CORVANE_SERIAL_PORTS setting that lists it; runs until interrupted.

#include "FakeGrbl.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: fake_grbl [--firmware 1.1|1.1f|0.9|0.8c|wall] [--baud N] [--homing] [--locked] "
                 "[--boot-ms N] [--speed F]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    FakeGrblOptions options;
    options.speed = 1.0;  // a person watching sees moves take as long as on a machine
    options.onOverflow = [](const std::string& what) { std::fprintf(stderr, "fake GRBL: %s\n", what.c_str()); };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--firmware") {
            std::string v = value();
            if (v == "1.1")
                options.firmware = GrblFirmware::Grbl11;
            else if (v == "1.1f")
                options.firmware = GrblFirmware::Grbl11, options.version = "1.1f";
            else if (v == "0.9")
                options.firmware = GrblFirmware::Grbl09;
            else if (v == "0.8c")
                options.firmware = GrblFirmware::Grbl08c;
            else if (v == "wall")
                options.firmware = GrblFirmware::WallDrawer;
            else
                return Usage();
        } else if (arg == "--baud") {
            options.baud = std::atoi(value().c_str());
        } else if (arg == "--homing") {
            options.homing = true;
        } else if (arg == "--locked") {
            options.locked = true;
        } else if (arg == "--speed") {
            options.speed = std::atof(value().c_str());
            if (options.speed <= 0)
                return Usage();
        } else if (arg == "--boot-ms") {
            options.bootBannerDelayMs = std::atoi(value().c_str());
        } else {
            return Usage();
        }
    }

    FakeGrbl grbl(options);
    char folder[] = "/tmp/corvane-fake-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string link = std::string(folder) + "/fake-grbl-serial";
    if (::symlink(grbl.SlavePath().c_str(), link.c_str()) != 0) {
        std::perror("symlink");
        ::rmdir(folder);
        return 1;
    }
    std::printf("%s\n", link.c_str());
    std::printf("# device %s; list it in the port box with:\n", grbl.SlavePath().c_str());
    std::printf("#   export CORVANE_SERIAL_PORTS='%s=Fake GRBL (%s)'\n", link.c_str(), grbl.SlavePath().c_str() + 5);
    std::fflush(stdout);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_Stop)
        ::pause();
    ::unlink(link.c_str());
    ::rmdir(folder);
    return 0;
}
