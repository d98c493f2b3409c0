// Fuzzes the normal-map maker's readers and makers. The input is, at once,
// normal_maps.txt and the head of one relief mesh in a small data tree held
// in the in-memory store (its maps and meshes made once at start, so the
// list and the head decide what is made again), and a texture: its first
// four bytes give the size, the strength and the bevel, the rest its
// texels. The texture's normal map is made and its height field meshed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base.h"
#include "layout.h"
#include "normals.h"
#include "png.h"

static const char* DATA = "/qz-fuzz-normals";
constexpr int TREE_SIDE = 4;  // the tree's textures: small, so a run that makes them again stays fast
constexpr int MAX_SIDE = 24;  // of the texture taken from the input

static void make_tree() {
    for (int t = 0; t < TEXTURE_COUNT; t++) {
        uint8_t px[TREE_SIDE * TREE_SIDE * 4];
        for (int i = 0; i < TREE_SIDE * TREE_SIDE; i++) {
            bool mortar = i % TREE_SIDE == 0 || i / TREE_SIDE == 0;
            px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = uint8_t(mortar ? 30 : 200 + t % 50);
            px[4 * i + 3] = 255;
        }
        bool wall = t < FLOOR_TEX_BASE;
        char path[128];
        snprintf(path, sizeof path, "%s\\textures\\%s\\%03d.png", DATA, wall ? "walls" : "floors",
                 wall ? t : t - FLOOR_TEX_BASE);
        png_write(path, px, TREE_SIDE, TREE_SIDE, 4);
    }
    if (normals_missing(DATA) != TEXTURE_COUNT) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(512ull << 20);
        file_memory_root(DATA);
        logf_("fuzz: normals\n");
        make_tree();
        ready = true;
    }
    const uint64_t mark = arena_mark();
    char path[128];
    snprintf(path, sizeof path, "%s\\textures\\normal_maps.txt", DATA);
    file_write(path, data, size);
    snprintf(path, sizeof path, "%s\\textures\\walls_mesh\\000.obj", DATA);
    file_write(path, data, size);
    int made = normals_missing(DATA);
    if (made < 0 || made > TEXTURE_COUNT || arena_mark() != mark) __builtin_trap();

    if (size >= 4) {
        int w = 1 + data[0] % MAX_SIDE, h = data[1] & 0x80 ? w : 1 + data[1] % MAX_SIDE;
        float strength = data[2] == 255 ? NAN : float(int8_t(data[2]));
        float bevel = data[3] == 255 ? INFINITY : float(data[3]) / 16;
        std::vector<uint8_t> rgba(size_t(w) * h * 4), map(size_t(w) * h * 64);
        std::vector<float> height(size_t(w) * h);
        for (size_t i = 0; i < rgba.size(); i++) rgba[i] = size > 4 ? data[4 + i % (size - 4)] : 0;
        if (!normals_make(rgba.data(), w, h, strength, bevel, map.data(), height.data())) __builtin_trap();
        for (float v : height)
            if (!(v >= 0 && v <= 1)) __builtin_trap();
        snprintf(path, sizeof path, "%s\\fuzz.obj", DATA);
        if (!relief_mesh_write(path, height.data(), w, h, 64)) __builtin_trap();
    }
    arena_reset(mark);
    return 0;
}
