// Fuzzes the string block reader shared by the item kinds and the
// conversation machine: every entry stays within the block's limits.
#include <cstdint>
#include <cstring>

#include "string_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    string_block b;
    string_block_parse((const char*)data, size, &b);
    if (b.count < 0 || b.count > STRING_BLOCK_MAX) __builtin_trap();
    for (int i = 0; i < b.count; i++)
        if (strlen(string_block_get(&b, i)) > size_t(STRING_TEXT_MAX)) __builtin_trap();
    string_block_free(&b);
    return 0;
}
