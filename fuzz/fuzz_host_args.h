// What the fuzz targets of the host-facing interface calls share: numbers
// of the kinds a host passes (small, in a range, anything) and floats with
// NaN and the infinities, taken from the bytes, and a small bitmap font for
// an interface started on an in-memory data folder.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "base.h"

// Any int: mostly in [-3, common_max] or [-10, 2000], sometimes any value.
inline int fuzz_any_int(FuzzedDataProvider& in, int common_max) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-10, 2000);
    case 1: return in.ConsumeIntegral<int>();
    default: return in.ConsumeIntegralInRange(-3, common_max);
    }
}

// Any float bit pattern (NaN and the infinities among them), or a fraction
// in [-1, 2] in hundredths.
inline float fuzz_any_float(FuzzedDataProvider& in) {
    uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float f;
    memcpy(&f, &bits, sizeof f);
    return in.ConsumeBool() ? f : float(in.ConsumeIntegralInRange(-100, 200)) / 100.0f;
}

// The interface's three bitmap fonts under `root` (the in-memory store's
// root): every code 4 pixels wide, 5 rows of ink.
inline void fuzz_write_fonts(const char* root) {
    std::string f(12, '\0');
    f[2] = 5;  // bytes a glyph
    f[4] = 2;  // space width
    f[6] = 5;  // rows
    f[8] = 1;  // bytes a row
    for (int c = 0; c < 128; c++) f += std::string(5, char(0xF0)) + char(4);
    for (const char* n : {"font4x5p", "font5x6p", "fontbig"}) {
        std::string path = std::string(root) + "\\ui\\fonts\\" + n + ".sys";
        file_write(path.c_str(), f.data(), f.size());
    }
}
