// Fuzzes the viewer core's per-frame reading of the host's level block: the
// frame's cards (items, doors refreshed from their objects, models,
// effects, halos, creatures from the mobile records) and qzv_pick, with
// the recording stand-in of the renderer and the generator's models
// loaded. Parts (fuzz_parts.h): untagged the host's block (29440 bytes,
// zero-padded); 'a' bytes laid over the creature kinds' animation tables;
// 'c' the camera (seven floats: x, y, z, yaw, pitch, fov, roll) and the
// picked point (two floats), NaN and all.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base.h"
#include "cards_frame.h"
#include "fuzz_parts.h"
#include "gamegen.h"
#include "models.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"

static std::vector<uint8_t> g_block(LV_BLOCK_SIZE);

static void start() {
    setenv("QZVIEW_DATA", "/nonexistent/qzfuzz-objects-data", 1);
    arena_ensure();
    g_rec.list_calls = false;
    qzv_init(nullptr, 64, 40);
    gg_game g = gg_make_game(gg_options{1, false});
    gg_bytes exe = gg_exe_encode(g.exe);
    models_load_image(exe.data(), exe.size(), g.pals.data(), g.pals.size(), "QZ.EXE");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        start();
        ready = true;
    }
    std::vector<fuzz_part> parts = fuzz_split(data, size);
    const std::string& block = parts[0].bytes;
    std::fill(g_block.begin(), g_block.end(), 0);
    memcpy(g_block.data(), block.data(), block.size() < g_block.size() ? block.size() : g_block.size());

    memset(&g_level_gpu, 0, sizeof g_level_gpu);
    for (int i = 0; i < ITEM_SLOTS; i++) g_level_gpu.item_w[i] = g_level_gpu.item_h[i] = uint8_t(8 + i % 24);
    for (int k = 0; k < ANIMO_COUNT; k++) g_level_gpu.animo_w[k] = g_level_gpu.animo_h[k] = 16;
    for (int k = 0; k < DOOR_PICTURES; k++) {
        g_level_gpu.door_w[k] = 32;
        g_level_gpu.door_h[k] = 64;
        g_level_gpu.door_right[k] = 32;
    }
    if (const std::string* anim = fuzz_part_of(parts, 'a'))
        memcpy(g_level_gpu.anim, anim->data(), anim->size() < sizeof g_level_gpu.anim ? anim->size() : sizeof g_level_gpu.anim);

    float cam[9] = {32, 1, 32, 0.3f, 0, 1.15f, 0, 0.5f, 0.5f};
    if (const std::string* c = fuzz_part_of(parts, 'c')) memcpy(cam, c->data(), c->size() < sizeof cam ? c->size() : sizeof cam);
    g_camera = render_view{cam[0], cam[1], cam[2], cam[3], cam[4], cam[5], cam[6]};

    memset(&g_level, 0, sizeof g_level);
    g_level.level = 1;
    level_from_block(&g_level, g_block.data());
    level_list_doors();
    g_level_number = 1;
    g_level_block = g_block.data();

    int n = cards_frame();
    if (n < 0 || n > CARDS_MAX || g_rec.sprites != n) __builtin_trap();
    int32_t hits[64];
    int found = qzv_pick(cam[7], cam[8], hits, 64);
    if (found < 0 || found > 64) __builtin_trap();
    g_level_number = 0;
    g_level_block = nullptr;
    return 0;
}
