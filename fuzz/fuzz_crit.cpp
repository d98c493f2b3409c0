// Fuzzes the animation page reader: the input is one CRIT page.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t pixels[GR_MAX_SIDE * GR_MAX_SIDE];
    std::vector<uint8_t> copy(data, data + size);
    crit_page_info info;
    if (!crit_page(copy.data(), copy.size(), &info)) return 0;
    for (int i = 0; i < info.frame_count && i < 16; i++) {
        int w, h, hx, hy;
        crit_frame(copy.data(), copy.size(), &info, i, pixels, &w, &h, &hx, &hy);
    }
    return 0;
}
