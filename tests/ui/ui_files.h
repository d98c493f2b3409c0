// What the interface tests share without the viewer core: a synthetic .sys
// bitmap font, small PNG pictures and the arena size of the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "png.h"
#include "testutil.h"

namespace uitest {

// Glyph widths of the synthetic font: "A".."Z" and "a".."z" are 4 pixels
// wide and solid ink on every row; "I" is 1 pixel; every other code below
// the count has width 0. Space width 2, height 5, one byte a row.
constexpr int FONT_H = 5;
constexpr int FONT_SPACE = 2;
constexpr int FONT_COUNT = 128;
constexpr int FONT_ROW_BYTES = 1;

inline std::string sys_font(int height = FONT_H, int row_bytes = FONT_ROW_BYTES, int bpc = FONT_H * FONT_ROW_BYTES,
                            int count = FONT_COUNT, int space = FONT_SPACE) {
    std::string f(12, '\0');
    auto put16 = [&](size_t at, int v) {
        f[at] = char(v & 0xFF);
        f[at + 1] = char((v >> 8) & 0xFF);
    };
    put16(2, bpc);
    put16(4, space);
    put16(6, height);
    put16(8, row_bytes);
    for (int c = 0; c < count; c++) {
        std::string rec(size_t(bpc) + 1, '\0');
        int w = 0;
        if (c == 'I') w = 1;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) w = 4;
        for (int r = 0; r < height && r * row_bytes < bpc; r++) rec[size_t(r * row_bytes)] = char(w == 1 ? 0x80 : w ? 0xF0 : 0);
        rec[size_t(bpc)] = char(w);
        f += rec;
    }
    return f;
}

// Writes the three interface fonts of a data folder.
inline void write_fonts(const qztest::TempDir& dir, const std::string& bytes) {
    for (const char* n : {"font4x5p", "font5x6p", "fontbig"}) qztest::write_file(dir / ("ui/fonts/" + std::string(n) + ".sys"), bytes);
}

// A w x h picture of one RGBA colour as a PNG; false when it was not written.
inline bool write_png(const std::string& path, int w, int h, uint32_t rgba) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) memcpy(&px[i], &rgba, 4);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return png_write(path.c_str(), px.data(), w, h, 4);
}

// A small arena: the tests read small files, and reserving the full one
// costs seconds under the address sanitizer.
// A w x h picture whose pixel (x, y) is rgba(x, y) (0xAABBGGRR) as a PNG.
template <class F>
bool write_png_fn(const std::string& path, int w, int h, F rgba) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = rgba(x, y);
            memcpy(&px[(size_t(y) * size_t(w) + size_t(x)) * 4], &c, 4);
        }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return png_write(path.c_str(), px.data(), w, h, 4);
}

// An RGBA8 pixel as the frames and the text layer hold it (R in the low byte).
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return r | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}

constexpr uint64_t TEST_ARENA = 64ull << 20;

// An automap of 64 x 64 tile bytes, tiles 1..62 each way of a scripted
// mix of types and flags, the border empty.
inline void automap_tiles(uint8_t tiles[4096]) {
    memset(tiles, 0, 4096);
    uint32_t seed = 7;
    for (int r = 1; r <= 62; r++)
        for (int c = 1; c <= 62; c++) {
            seed = seed * 1664525u + 1013904223u;
            tiles[r * 64 + c] = uint8_t(1 + (seed >> 20) % 9) | uint8_t((seed >> 8) & 0xF0);
        }
}

}  // namespace uitest
