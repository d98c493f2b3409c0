// Fuzzes conversations.txt, the variables the conversation machine keeps:
// the input is read, written back and read again, and the second reading
// must give what the first gave.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base.h"
#include "conv.h"

static const char* DATA = "/qz-fuzz-conv";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        arena_init(64ull << 20);
        file_memory_root(DATA);
        ready = true;
    }
    uint64_t mark = arena_mark();
    file_write("/qz-fuzz-conv\\conversations.txt", data, size);
    conv_load(DATA);
    static int16_t first[CONV_SLOTS][CONV_VARS];
    static int32_t first_n[CONV_SLOTS];
    for (int s = 0; s < CONV_SLOTS; s++)
        if (g_glob_n[s] < 0 || g_glob_n[s] > CONV_VARS) __builtin_trap();
    memcpy(first, g_glob, sizeof first);
    memcpy(first_n, g_glob_n, sizeof first_n);
    if (!conv_save(DATA)) __builtin_trap();
    conv_load(DATA);
    for (int s = 0; s < CONV_SLOTS; s++)
        if (g_glob_n[s] != first_n[s] || memcmp(g_glob[s], first[s], sizeof(int16_t) * size_t(first_n[s])) != 0)
            __builtin_trap();
    if (arena_mark() != mark) __builtin_trap();
    return 0;
}
