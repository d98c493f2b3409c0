// Fuzzes world building's readers of outside bytes: the input is the level
// text file and lights.txt at once, and also the host's level block; every
// level that loads is turned into light lists and level faces.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base.h"
#include "level.h"
#include "lights.h"
#include "world.h"

static const char* DATA = "/qz-fuzz-world";
constexpr int FUZZ_LIGHTS = 16;  // enough to reach every path, few enough to stay fast

static level_rec g_lv;
static level_gpu g_gpu;
static light_rec g_lights[FUZZ_LIGHTS];
static int g_tiles[MAP_TILES][TILE_LIGHTS];

static void build(uint64_t mark) {
    int n = lights_load(DATA, &g_lv, g_lights, FUZZ_LIGHTS);
    lights_tiles(&g_lv, g_lights, n < 0 ? 0 : n, g_tiles);
    level_faces(&g_lv, DATA, nullptr, 0, &g_gpu);
    for (int i = 0; i < g_gpu.nindices; i++)
        if (g_gpu.indices[i] >= uint32_t(g_gpu.nverts)) __builtin_trap();
    arena_reset(mark);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(256ull << 20);
        file_memory_root(DATA);
        logf_("fuzz: world\n");
        ready = true;
    }
    level_relief = 0;
    uint64_t mark = arena_mark();
    file_write("/qz-fuzz-world\\levels\\level1.txt", data, size);
    file_write("/qz-fuzz-world\\lights.txt", data, size);
    if (level_load(&g_lv, DATA, 1)) build(mark);
    arena_reset(mark);

    std::vector<uint8_t> block(LV_BLOCK_SIZE, 0);
    memcpy(block.data(), data, size < block.size() ? size : block.size());
    memset(&g_lv, 0, sizeof g_lv);
    g_lv.level = 1;
    level_from_block(&g_lv, block.data());
    build(mark);
    return 0;
}
