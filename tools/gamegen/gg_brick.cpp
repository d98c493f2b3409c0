// gg_brick: the brick texture. See gg_brick.h.
#include "gg_brick.h"

#include <cassert>

#include "gamegen.h"

// A multiple of 8 keeps the course height and the half-brick shift (both size/4) whole: at size 64
// courses are 16 texels high, bricks 32 long, odd courses shifted by 16.
gg_brick gg_brick_texture(int size, int mortar_width, uint64_t seed) {
    assert(size >= 8 && size % 8 == 0 && mortar_width >= 1 && mortar_width < size / 4);
    gg_brick b;
    b.width = b.height = size;
    b.rgba.resize(size_t(size) * size * 4);
    b.mortar.resize(size_t(size) * size);
    gg_rng rng(seed);
    const int course = size / 4, length = size / 2;
    // One colour per brick (four courses of two), then texel noise.
    int shade[4][2];
    for (auto& c : shade)
        for (int& s : c) s = rng.range(-20, 20);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            // The modulo wraps the shifted bricks across the right edge, which is what lets the
            // picture tile.
            int row = y / course, shifted = (x + (row & 1) * length / 2) % size;
            bool mortar = y % course < mortar_width || shifted % length < mortar_width;
            int noise = rng.range(-6, 6);
            uint8_t* p = &b.rgba[(size_t(y) * size + x) * 4];
            if (mortar) {
                p[0] = p[1] = p[2] = uint8_t(40 + noise);
            } else {
                int s = shade[row][shifted / length] + noise;
                // Shade plus noise stays within ±26, so channels run 189..241, 154..206 and
                // 124..176 and never wrap.
                p[0] = uint8_t(215 + s);
                p[1] = uint8_t(180 + s);
                p[2] = uint8_t(150 + s);
            }
            p[3] = 255;
            b.mortar[size_t(y) * size + x] = mortar;
        }
    return b;
}
