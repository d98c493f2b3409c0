// Fuzzes the relief mesh reader (textures\walls_mesh and floors_mesh OBJ
// files) and the relief faces made from it: the input is the mesh of the
// walls' and floors' texture 0 of a small room with steps, a slope and a
// diagonal, built with relief on.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base.h"
#include "level.h"
#include "world.h"

static const char* DATA = "/qz-fuzz-relief";
static level_rec g_lv;
static level_gpu g_gpu;

static void make_room() {
    memset(&g_lv, 0, sizeof g_lv);
    g_lv.level = 1;
    for (int z = 10; z < 14; z++)
        for (int x = 10; x < 14; x++) {
            tile_rec& t = g_lv.tiles[x + 64 * z];
            t.type = TILE_OPEN;
            t.height = uint8_t((x + z) % 3);
        }
    g_lv.tiles[11 + 64 * 11].type = TILE_SLOPE_E;
    g_lv.tiles[13 + 64 * 13].type = TILE_DIAG_NW;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(1ull << 30);
        file_memory_root(DATA);
        make_room();
        logf_("fuzz: relief\n");
        ready = true;
    }
    level_relief = 1;
    uint64_t mark = arena_mark();
    file_write("/qz-fuzz-relief\\textures\\walls_mesh\\000.obj", data, size);
    file_write("/qz-fuzz-relief\\textures\\floors_mesh\\000.obj", data, size);
    level_faces(&g_lv, DATA, nullptr, 0, &g_gpu);
    for (int i = 0; i < g_gpu.nindices; i++)
        if (g_gpu.indices[i] >= uint32_t(g_gpu.nverts)) __builtin_trap();
    for (int i = 0; i < g_gpu.nverts; i++)
        for (float c : g_gpu.verts[i].pos)
            if (!std::isfinite(c)) __builtin_trap();
    arena_reset(mark);
    return 0;
}
