// Fuzzes the GR picture reader: the input is a whole archive.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t palettes[GR_ALLPALS_BYTES];
    static uint8_t pixels[GR_MAX_SIDE * GR_MAX_SIDE];
    for (int i = 0; i < GR_ALLPALS_BYTES; i++) palettes[i] = uint8_t(i * 7);
    // An exact-size copy so that any read past the end is caught.
    std::vector<uint8_t> copy(data, data + size);
    file_data f;
    f.data = copy.data();
    f.len = copy.size();
    int n = gr_count(f);
    for (int i = 0; i < n && i < 16; i++) {
        int w = 0, h = 0;
        gr_picture(f, i, palettes, pixels, &w, &h);
    }
    return 0;
}
