// Fuzzes the atlas readers: a creature's anim.txt, levels\terrain.txt and
// one picture placed in every kind of cell (item, flat and wall object,
// door, effect sprite, creature frames of both pages, a wall and a floor
// texture, and the relief maps of the walls' and the items' first cells).
// Parts (fuzz_parts.h): untagged anim.txt of creature kind 0, 't'
// terrain.txt, 'p' the picture. After each build the cells beside the
// placed ones must be as the atlas starts: no copy leaves its cell. The
// atlas build's steps run as level_atlases runs them, on atlases made once.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "fuzz_parts.h"
#include "level.h"
#include "world.h"

static const char* DATA = "/qz-fuzz-atlas";
static level_rec g_lv;
static level_gpu g_gpu;

static const char* const PICTURE_AT[] = {
    "sprites\\objects\\000.png",          "sprites\\flat_objects\\000.png", "sprites\\wall_objects\\000.png",
    "sprites\\doors\\000.png",            "ui\\animo\\000.png",             "sprites\\creatures\\00\\p0_000.png",
    "sprites\\creatures\\00\\p0_001.png", "sprites\\creatures\\00\\p1_000.png", "textures\\walls\\000.png",
    "textures\\floors\\000.png",          "relyst\\walls\\000_n.png",       "relyst\\walls\\000_p.png",
    "relyst\\walls\\000_o.png",           "relyst\\sprites\\objects\\000_n.png", "relyst\\sprites\\objects\\000_p.png",
    "relyst\\sprites\\objects\\000_o.png",
};

static void put(const std::string& rel, const std::string& bytes) {
    std::string path = std::string(DATA) + "\\" + rel;
    file_write(path.c_str(), bytes.data(), bytes.size());
}

// The colour atlas is clear in a cell no picture was placed in.
static void expect_clear(int x, int y, int w, int h) {
    for (int r = y; r < y + h; r++)
        for (int c = x; c < x + w; c++)
            if (g_gpu.atlas[(size_t(r) * ATLAS_W + size_t(c)) * 4 + 3] != 0) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(1ull << 30);
        file_memory_root(DATA);
        g_lv.level = 1;
        g_lv.tiles[65].type = TILE_OPEN;
        g_lv.tiles[65].first_object = 1;
        g_lv.objects[1].item = 64;  // creature kind 0
        logf_("fuzz: atlas\n");
        ready = true;
    }
    std::vector<fuzz_part> parts = fuzz_split(data, size);
    const std::string* terrain = fuzz_part_of(parts, 't');
    const std::string* picture = fuzz_part_of(parts, 'p');
    put("sprites\\creatures\\00\\anim.txt", parts[0].bytes);
    put("levels\\terrain.txt", terrain ? *terrain : std::string());
    for (const char* rel : PICTURE_AT) put(rel, picture ? *picture : std::string());

    // The atlases are made once; each run starts from cleared ones and a
    // cleared record, and builds the first wall and floor textures and every
    // sprite (the other textures are missing files, as texture 0 may be).
    static level_gpu empty;
    if (!empty.atlas) {
        empty.atlas = (uint8_t*)arena_alloc(size_t(ATLAS_W) * ATLAS_H * 4);
        empty.natlas = (uint8_t*)arena_alloc(size_t(NATLAS_W) * NATLAS_H * 4);
        empty.snatlas = (uint8_t*)arena_alloc(size_t(SNATLAS_W) * SNATLAS_H * 4);
        empty.saoatlas = (uint8_t*)arena_alloc(size_t(SNATLAS_W) * SNATLAS_H);
    }
    g_gpu = empty;
    memset(g_gpu.atlas, 0, size_t(ATLAS_W) * ATLAS_H * 4);
    uint64_t mark = arena_mark();
    level_atlas_texture(&g_gpu, DATA, 0);
    level_atlas_texture(&g_gpu, DATA, FLOOR_TEX_BASE);
    level_atlas_sprites(&g_lv, DATA, &g_gpu);
    if (arena_mark() != mark) __builtin_trap();
    if (g_gpu.item_w[0] > SPRITE_CELL || g_gpu.item_h[0] > SPRITE_CELL || g_gpu.door_w[0] > DOOR_CELL_W ||
        g_gpu.door_h[0] > DOOR_CELL_H || g_gpu.animo_w[0] > SPRITE_CELL || g_gpu.animo_h[0] > SPRITE_CELL)
        __builtin_trap();
    expect_clear(SPRITE_CELL, ITEM_Y, SPRITE_CELL, SPRITE_CELL);                        // item 1
    expect_clear(FLAT_OBJ_X + SPRITE_CELL, FLAT_OBJ_Y, SPRITE_CELL, SPRITE_CELL);       // flat object 1
    expect_clear(SPRITE_CELL, WALL_OBJ_Y, SPRITE_CELL, SPRITE_CELL);                    // wall object 1
    expect_clear(DOOR_CELL_W, DOOR_Y, DOOR_CELL_W, DOOR_CELL_H);                        // door 1
    expect_clear(SPRITE_CELL, ANIMO_Y, SPRITE_CELL, SPRITE_CELL);                       // effect sprite 1
    for (int g = 0; g < MAP_TILES; g++)
        if (g_gpu.grid[g][2] > TERRAIN_LAVA) __builtin_trap();
    arena_reset(mark);
    return 0;
}
