// Feeds arbitrary bytes to the PNG decoder and to the header's size reader
// (a picture that decodes has the size the header reader saw); every input runs between an
// arena mark and a reset so the arena never fills. The arena is kept small
// so that huge declared sizes meet the arena check instead of zeroing
// hundreds of megabytes per input.
#include <cstddef>
#include <cstdint>

#include "base.h"
#include "png.h"

namespace {
constexpr uint64_t FUZZ_ARENA_SIZE = 64ull << 20;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    arena_init(FUZZ_ARENA_SIZE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t mark = arena_mark();
    png_image image;
    uint32_t w = 0, h = 0;
    const bool sized = png_size(data, size, &w, &h);
    if (png_decode(data, size, &image)) {
        if (!sized || w != uint32_t(image.width) || h != uint32_t(image.height)) __builtin_trap();
        // Touch the ends of what the decoder handed out.
        const uint64_t n = uint64_t(image.width) * uint64_t(image.height);
        volatile uint8_t sink = image.rgba[0] ^ image.rgba[n * 4 - 1];
        if (image.indices) sink = sink ^ image.indices[n - 1];
        (void)sink;
    }
    arena_reset(mark);
    return 0;
}
