// Fuzzes the item-kind data: the input is objects.txt, then a NUL and the
// text given to every string block it reads (names, quality words, owners,
// special texts, walls and floors); kinds are then named, described and put
// into container kinds.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base.h"
#include "objdata.h"

static const char* ROOT = "/qz-fuzz-obj";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(256ull << 20);
        file_memory_root(ROOT);
        ready = true;
    }
    uint64_t mark = arena_mark();
    const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
    size_t objects_len = nul ? size_t(nul - data) : size;
    file_write("/qz-fuzz-obj\\objects\\objects.txt", data, objects_len);
    const int blocks[] = {1, 4, 5, 8, 10};
    char path[64];
    for (int b : blocks) {
        snprintf(path, sizeof path, "/qz-fuzz-obj\\strings\\block%04d.txt", b);
        if (nul)
            file_write(path, nul + 1, size - objects_len - 1);
        else
            file_write(path, "", 0);
    }
    objdata_forget();
    objdata_load(ROOT);
    char buf[96];
    // 64 kinds a run, a different spread each time: every kind is reached
    // over the runs, and a run stays quick.
    const int step = size ? 1 + 2 * data[size - 1] : 1;
    for (int i = 0; i < 64; i++) {
        const int id = (i * step + int(size)) & (OBJ_KINDS - 1);
        obj_rec o = {};
        o.item = uint16_t(id);
        const uint8_t* b = size ? data + (size_t(i) * 5) % size : nullptr;
        if (b && b + 4 < data + size) {
            o.flags = b[0];
            o.quality = b[1];
            o.owner = b[2];
            o.link = uint16_t(b[3] | b[4] << 8);
        }
        obj_name(&o, buf, sizeof buf);
        obj_noun(&o, buf, sizeof buf);
        obj_describe(&o, buf, sizeof buf);
        if (strnlen(buf, sizeof buf) >= sizeof buf) __builtin_trap();
        obj_fits(128 + id % 16, &o, id * 97 - 20000, buf, sizeof buf);
        obj_mass(&o);
        obj_stacks(id);
        wall_describe(id - 5, buf, sizeof buf);
        floor_describe(id, buf, sizeof buf);
    }
    arena_reset(mark);
    return 0;
}
