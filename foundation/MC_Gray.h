#pragma once
// The grey styles: each turns a picture into pure black and white burn dots. Stateless; every
// operation makes its destination anew (source size, black or white pixels) and only reads its source.

#include "Picture.h"

#include <cstdint>

class MC_Gray {
public:
    void DiffuseBright(const Picture& src, Picture& dst) const;        // style 1
    void Diffuse(const Picture& src, Picture& dst) const;              // style 2
    void MatrixDither(const Picture& src, Picture& dst) const;         // style 3
    void FloydSteinbergBright(const Picture& src, Picture& dst) const; // style 4
    void FloydSteinberg(const Picture& src, Picture& dst) const;       // style 5
    void AutoThreshold(const Picture& src, Picture& dst, int detail) const; // style 6
    // Style 7; the draws come from a generator of its own seeded with `seed`.
    void RandomDots(const Picture& src, Picture& dst, std::uint32_t seed = 1) const;
    void FixedThreshold(const Picture& src, Picture& dst) const;       // style 8

    // Style 1..8 by number (style 6 with the given detail); false for any other number.
    bool ApplyStyle(int style, const Picture& src, Picture& dst, int detail = 0) const;

    // In place: a dark pixel (grey < 255) with no dark pixel within two columns and two rows turns white.
    void RemoveIsolatedDots(Picture& picture) const;

    // The ordered-dither table, indexed [column mod 8][row mod 8] with rows counted from the bottom.
    static const std::uint8_t kMatrix[8][8];
};

extern MC_Gray g_Gray;
