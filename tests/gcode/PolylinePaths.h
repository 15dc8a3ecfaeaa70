#pragma once
// Polylines as plain coordinate pairs, so tests compare and print them whole.

#include "MC_LineDraw.h"

#include <utility>
#include <vector>

using Path = std::vector<std::pair<double, double>>;

inline std::vector<Path> Paths(const std::vector<MC_Polyline> &list)
{
    std::vector<Path> out;
    for (const MC_Polyline &p : list) {
        out.emplace_back();
        for (const _LINEPOINT &q : p)
            out.back().emplace_back(q.x, q.y);
    }
    return out;
}
