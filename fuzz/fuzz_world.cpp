// Fuzzes world building's readers of outside bytes with all their paths on:
// the level text file, lights.txt and the relief meshes (OBJ) of the walls'
// and floors' texture 0, and also the host's level block; every level that
// loads is turned into light lists and level faces, relief included.
// Parts (fuzz_parts.h): untagged the level text (and, whole, the block),
// 'l' lights.txt (else the level text), 'o' the relief mesh (else none).
#include <cstdint>
#include <cstring>
#include <vector>

#include "base.h"
#include "fuzz_parts.h"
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
    for (auto& tile : g_tiles)
        for (int i : tile)
            if (i < -1 || i >= n) __builtin_trap();
    level_faces(&g_lv, DATA, nullptr, 0, &g_gpu);
    for (int i = 0; i < g_gpu.nindices; i++)
        if (g_gpu.indices[i] >= uint32_t(g_gpu.nverts)) __builtin_trap();
    arena_reset(mark);
}

static void put(const char* path, const std::string& bytes) { file_write(path, bytes.data(), bytes.size()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(1ull << 30);
        file_memory_root(DATA);
        logf_("fuzz: world\n");
        ready = true;
    }
    level_relief = 1;
    std::vector<fuzz_part> parts = fuzz_split(data, size);
    const std::string& level = parts[0].bytes;
    const std::string* lights = fuzz_part_of(parts, 'l');
    const std::string* mesh = fuzz_part_of(parts, 'o');
    uint64_t mark = arena_mark();
    put("/qz-fuzz-world\\levels\\level1.txt", level);
    put("/qz-fuzz-world\\lights.txt", lights ? *lights : level);
    put("/qz-fuzz-world\\textures\\walls_mesh\\000.obj", mesh ? *mesh : std::string());
    put("/qz-fuzz-world\\textures\\floors_mesh\\000.obj", mesh ? *mesh : std::string());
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
