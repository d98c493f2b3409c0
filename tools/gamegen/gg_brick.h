// gg_brick: a brick texture for the normal-map maker's tests and benchmarks:
// light bricks in a running bond with dark mortar lines between them, as a
// tiling RGBA picture, with the mask of the texels that are mortar. Not part
// of the synthetic game folder (the game's own textures are palette
// pictures in W64.TR and F32.TR); deterministic from a seed.
#pragma once

#include <cstdint>
#include <vector>

struct gg_brick {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;    // width x height x 4, rows top to bottom
    std::vector<uint8_t> mortar;  // width x height: 1 on mortar
};

// A square texture of `size` texels (a multiple of 8): four courses of
// bricks half the size long, each course shifted by half a brick, with
// mortar lines `mortar_width` texels wide at the top of each course and the
// left of each brick (so the picture tiles).
gg_brick gg_brick_texture(int size, int mortar_width, uint64_t seed);
