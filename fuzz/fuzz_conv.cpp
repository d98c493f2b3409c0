// Fuzzes the conversation text writer: the input is a whole CNV.ARK.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "conv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char text[1 << 20];
    std::vector<uint8_t> copy(data, data + size);
    for (int slot = 0; slot < 32; slot++) {
        int64_t n = conv_text(copy.data(), copy.size(), slot, text, sizeof text);
        if (n >= int64_t(sizeof text)) __builtin_trap();
    }
    // A small buffer: the text must be refused, never cut past the buffer.
    static char small[256];
    conv_text(copy.data(), copy.size(), 1, small, sizeof small);
    return 0;
}
