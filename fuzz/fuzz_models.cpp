// Fuzzes the model interpreter: random byte code behind a valid model
// table. The input's first 60 bytes are the offsets of models 2..31 (models
// 0 and 1 keep the table's signature words as their offsets); the rest is
// the code area from the code base. Every model is placed once, with one of
// two sets of variables, then a small level's model objects, their boxes and a door's
// models are built. Output must stay inside the room, in whole triangles.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base.h"
#include "cards.h"
#include "doors.h"
#include "level.h"
#include "models.h"
#include "world.h"

namespace {

constexpr size_t TABLE_AT = 314576;     // one of the places the loader looks
constexpr size_t CODE_BASE = 142;
constexpr size_t OFFSET_BYTES = 2 * (MODEL_COUNT - 2);
constexpr int ROOM = 4096;

std::vector<uint8_t> g_exe;
uint8_t g_pals[768];
std::unique_ptr<level_rec> g_lv;
std::unique_ptr<level_gpu> g_m;
Vtx g_out[ROOM];

void check(int n, int room) {
    if (n < 0 || n > room || n % 3) __builtin_trap();
}

void setup() {
    arena_ensure();
    // The interpreter logs each fault of each model once per load: a line
    // for nearly every input. Keep the fuzzer's own report readable.
    if (!freopen("/dev/null", "w", stdout)) __builtin_trap();
    for (int i = 0; i < 768; i++) g_pals[i] = uint8_t(i * 7);
    g_lv = std::make_unique<level_rec>();
    g_m = std::make_unique<level_gpu>();
    g_lv->level = 1;
    for (int i = 0; i < LEVEL_WALLS; i++) g_lv->walls[i] = uint16_t(i * 50);
    for (int t = 0; t < MAP_TILES; t++) g_lv->tiles[t].type = TILE_OPEN;
    // Every id drawn as a model, with varied flags and headings, and a door.
    const uint16_t ids[] = {17, 18, 336, 337, 341, 343, 346, 348, 351, 352, 353, 354, 356, 365, 366, 367};
    int index = 300;
    for (uint16_t id : ids) {
        obj_rec& o = g_lv->objects[index];
        o.item = id;
        o.flags = uint8_t(index % 16);
        o.heading = uint8_t(index % 8);
        o.owner = uint8_t(index % 64);
        o.next = g_lv->tiles[10].first_object;
        g_lv->tiles[10].first_object = uint16_t(index++);
    }
    g_m->item_w[WALL_OBJ_SLOT + 2] = 16;
    g_m->item_h[WALL_OBJ_SLOT + 2] = 16;
    g_m->door_w[1] = 32;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setup();
        ready = true;
    }
    size_t head = size < OFFSET_BYTES ? size : OFFSET_BYTES;
    g_exe.assign(TABLE_AT + CODE_BASE + (size - head), 0);
    uint8_t* table = &g_exe[TABLE_AT];
    table[0] = 0xB6, table[1] = 0x4A, table[2] = 0x06, table[3] = 0x40;
    memcpy(table + 4, data, head);
    if (size > head) memcpy(&g_exe[TABLE_AT + CODE_BASE], data + head, size - head);
    models_unload();
    if (!models_load_image(g_exe.data(), g_exe.size(), g_pals, sizeof g_pals, "fuzz.exe")) __builtin_trap();

    // Each model once, odd models with the second set of inputs (a program
    // that loops costs its whole work budget, so placements are few).
    for (int m = 0; m < MODEL_COUNT; m++) {
        int k = m & 1;
        model_place p{};
        p.model = m;
        p.x = 10, p.y = 0.5f, p.z = 20;
        p.turn = k * 0.3f;
        for (int v = 0; v < MODEL_VARS; v++) p.vars[v] = k ? v * 97 - 300 : v;
        p.clearance = 2;
        p.rect[0] = 64, p.rect[1] = 128, p.rect[2] = k ? 64 : 0, p.rect[3] = 64;
        p.colour[0] = k ? 0.7f : -1, p.colour[1] = 0.5f, p.colour[2] = 0.3f;
        p.kind_tex = KIND_FLAT, p.kind_plain = KIND_FACE;
        p.height_scale = k ? 2 : 0;
        int room = k ? 7 : ROOM;
        check(models_place(&p, g_out, room), room);
    }
    check(world_model_quads(g_lv.get(), g_m.get(), g_out, ROOM), ROOM);
    int ids[8];
    float lo[8][3], hi[8][3];
    int boxes = world_model_boxes(g_lv.get(), ids, lo, hi, 8);
    if (boxes < 0 || boxes > 8) __builtin_trap();
    for (int item : {320, 326, 327}) {
        door_rec d{10, 0, 2, item, 300, 0.6f};
        check(world_door_model_quads(g_lv.get(), g_m.get(), &d, &g_lv->objects[300], g_out, ROOM), ROOM);
    }
    return 0;
}
