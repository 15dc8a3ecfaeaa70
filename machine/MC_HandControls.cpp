#include "MC_HandControls.h"

std::vector<std::string> MC_JogLines(const std::string& axis, const std::string& step, int speed)
{
    return {"G91", "G1 " + axis + step + " F" + std::to_string(speed), "G92 x0 y0 z0", "G90"};
}

std::vector<std::string> MC_HomeLines()
{
    return {"$H", "G92 x0 y0 z0"};
}
