// Fuzzes the VOC to WAV converter with the output room the unpacking gives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    file_data f;
    f.data = copy.data();
    f.len = copy.size();
    for (uint64_t capacity : {uint64_t(4 * size + 4096), uint64_t(44 + size / 3)}) {
        std::vector<uint8_t> out(capacity);
        uint64_t len = 0;
        if (voc_to_wav(f, out.data(), out.size(), &len) && len > capacity) __builtin_trap();
    }
    return 0;
}
