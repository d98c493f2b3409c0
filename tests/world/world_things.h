// A small level for the tests of the per-frame builders (cards, doors,
// models): open tiles where a test wants them, objects put at the head of a
// tile's chain, picture sizes set by hand in the atlas tables, and a 768-byte
// palette and executables for the model interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gamegen.h"
#include "level.h"
#include "world.h"

namespace qztest {

struct small_level {
    std::unique_ptr<level_rec> lv = std::make_unique<level_rec>();
    std::unique_ptr<level_gpu> m = std::make_unique<level_gpu>();
    int next_object = 300;

    small_level() {
        lv->level = 1;
        for (int i = 0; i < LEVEL_WALLS; i++) lv->walls[i] = uint16_t(i);
    }
    tile_rec& tile(int x, int z) { return lv->tiles[x + MAP_SIZE * z]; }
    // Opens a block of tiles at a floor step.
    void open(int x0, int z0, int x1, int z1, int step = 0) {
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) {
                tile(x, z).type = TILE_OPEN;
                tile(x, z).height = uint8_t(step);
            }
    }
    // Puts a copy of `o` at the head of tile (x, z)'s chain; its index.
    int put(int x, int z, obj_rec o, int index = 0) {
        if (index == 0) index = next_object++;
        o.next = tile(x, z).first_object;
        lv->objects[index] = o;
        tile(x, z).first_object = uint16_t(index);
        return index;
    }
    void item_picture(int slot, int w, int h) {
        m->item_w[slot] = uint8_t(w);
        m->item_h[slot] = uint8_t(h);
    }
};

inline obj_rec object(int item, int heading = 0, int fx = 3, int fy = 3, int z = 0, int flags = 0) {
    obj_rec o{};
    o.item = uint16_t(item);
    o.heading = uint8_t(heading);
    o.x = uint8_t(fx);
    o.y = uint8_t(fy);
    o.z = uint8_t(z);
    o.flags = uint8_t(flags);
    return o;
}

// Palette 0 for the models: colour n = (n & 63, (2 n) & 63, (3 n) & 63).
inline gg_bytes test_palette() {
    gg_bytes p(768);
    for (int n = 0; n < 256; n++) {
        p[size_t(3 * n)] = uint8_t(n & 63);
        p[size_t(3 * n + 1)] = uint8_t((2 * n) & 63);
        p[size_t(3 * n + 2)] = uint8_t((3 * n) & 63);
    }
    return p;
}
// Its colour n as the interpreter gives it (6 bits widened to 8, then 0..1).
inline float palette_channel(int v) { return float((v & 63) << 2 | (v & 63) >> 4) / 255; }
inline std::array<float, 3> palette_colour(int n) {
    return {palette_channel(n), palette_channel(2 * n), palette_channel(3 * n)};
}

inline bool near(float a, float b, float eps = 1e-4f) { return std::fabs(a - b) <= eps; }

}  // namespace qztest
