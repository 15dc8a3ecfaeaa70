// libFuzzer target: any bytes as a DXF drawing. The reader must refuse or read them, never touch
// memory it does not own (run with the address and undefined-behaviour sanitizers).

#include "MC_DXF.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/dev/shm/corvane-dxf-fuzz-" + std::to_string(getpid()) + ".dxf";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    MC_LineDraw store;
    // A small cap keeps each run quick; the refusals past the cap are the same code.
    store.SetPointCap(200'000);
    MC_DXF dxf;
    dxf.Load(path, store);
    return 0;
}
