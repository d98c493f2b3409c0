// Fuzzes the STRINGS.PAK reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gr.h"

static int check(void*, int, int, const char* text, int length) {
    // The text is NUL-ended at its length and never longer than the buffer.
    if (length < 0 || length >= STRINGS_BUF_SIZE || text[length] != 0) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    file_data f;
    f.data = copy.data();
    f.len = copy.size();
    strings_each(f, check, nullptr);
    return 0;
}
