// Fuzzes the collision routines over the host's level block and the
// item-kind table, both allocated at their exact sizes: a fixed pattern of
// tiles, object chains (some circular) and kinds, patched by the input, and
// bodies taken from the input's first bytes, run through every routine.
#include <cstdint>
#include <cstring>
#include <vector>

#include "collide.h"
#include "level.h"

constexpr int BODIES = 4;
constexpr int BODY_BYTES = 12;
constexpr int KIND_TABLE = COLL_KINDS * COLL_KIND_BYTES;
constexpr int PATCH_SPACE = LV_BLOCK_SIZE + KIND_TABLE + 2 * COLL_TERRAIN_WORDS;

static void pattern(std::vector<uint8_t>& block, std::vector<uint8_t>& kinds, coll_world_def& def) {
    uint32_t r = 12345;
    auto next = [&] { return r = r * 1103515245u + 12345u, uint8_t(r >> 16); };
    for (uint8_t& b : block) b = next();
    for (uint8_t& k : kinds) k = next();
    for (uint16_t& t : def.terrain) t = uint16_t(next() << 8 | next());
}

static int16_t s16(const uint8_t* p) { return int16_t(p[0] | p[1] << 8); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block(LV_BLOCK_SIZE), kinds(KIND_TABLE);
    coll_world_def def = {};
    pattern(block, kinds, def);
    size_t body_bytes = size < size_t(BODIES * BODY_BYTES) ? size : size_t(BODIES * BODY_BYTES);
    // Patches: three bytes of place (little-endian, wrapped) and one value.
    for (size_t at = body_bytes; at + 4 <= size; at += 4) {
        uint32_t place = (uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16) % PATCH_SPACE;
        if (place < uint32_t(LV_BLOCK_SIZE)) block[place] = data[at + 3];
        else if (place < uint32_t(LV_BLOCK_SIZE + KIND_TABLE)) kinds[place - LV_BLOCK_SIZE] = data[at + 3];
        else ((uint8_t*)def.terrain)[place - LV_BLOCK_SIZE - KIND_TABLE] = data[at + 3];
    }
    def.block = block.data();
    def.kinds = kinds.data();
    coll_world(&def);
    uint8_t b[BODY_BYTES] = {};
    for (size_t i = 0; i < body_bytes; i += BODY_BYTES) {
        memset(b, 0, sizeof b);
        memcpy(b, data + i, body_bytes - i < BODY_BYTES ? body_bytes - i : BODY_BYTES);
        coll_body body = {};
        body.x = s16(b), body.y = s16(b + 2), body.z = s16(b + 4);
        body.heading = uint16_t(s16(b + 6));
        body.radius = b[8];
        body.climb = int8_t(b[9]);
        body.own = s16(b + 10);
        int step = b[9] & 31;
        coll_terrain_check(&body, step);
        if (coll_compute_heading(&body) > 9 || body.slide > 9) __builtin_trap();
        for (int point = -1; point <= 5; point++) coll_get_hgt(point, nullptr);
        coll_get_slope_hgt(body.x, body.y);
        coll_object_check(&body, b[8] & 1, b[8] & 2);
        if (body.hits > COLL_MAX_HITS) __builtin_trap();
        if (coll_process_objlist(&body) > body.hits || body.blocking_hits > body.hits) __builtin_trap();
        coll_can_place(s16(b + 6) % 600, body.own, body.x, body.y, body.z, b[9] & 1, step);
    }
    coll_world(nullptr);
    return 0;
}
