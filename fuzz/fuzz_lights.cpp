// Fuzzes lights.txt: the input is the data folder's lights.txt for a small
// level (a room with a step, a diagonal and rock around it); its lights are
// read and the per-tile light lists filled, every listed index a light's.
#include <cstdint>
#include <cstring>

#include "base.h"
#include "level.h"
#include "lights.h"

static const char* DATA = "/qz-fuzz-lights";
constexpr int FUZZ_LIGHTS = 64;

static level_rec g_lv;
static light_rec g_lights[FUZZ_LIGHTS];
static int g_tiles[MAP_TILES][TILE_LIGHTS];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(64ull << 20);
        file_memory_root(DATA);
        g_lv.level = 1;
        for (int z = 1; z < 9; z++)
            for (int x = 1; x < 9; x++) g_lv.tiles[x + 64 * z].type = TILE_OPEN;
        g_lv.tiles[3 + 64 * 3].height = 4;
        g_lv.tiles[5 + 64 * 5].type = TILE_DIAG_SW;
        logf_("fuzz: lights\n");
        ready = true;
    }
    uint64_t mark = arena_mark();
    file_write("/qz-fuzz-lights\\lights.txt", data, size);
    int n = lights_load(DATA, &g_lv, g_lights, FUZZ_LIGHTS);
    if (n < 0 || n > FUZZ_LIGHTS) __builtin_trap();
    lights_tiles(&g_lv, g_lights, n, g_tiles);
    for (auto& tile : g_tiles)
        for (int i : tile)
            if (i < -1 || i >= n) __builtin_trap();
    arena_reset(mark);
    return 0;
}
