// The composition's spans in each kind of lanes the processor has, held to
// the one-pixel arithmetic (also built for Windows, where the wide lanes
// run under another calling convention).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui_pixel.h"

// The composition's spans in every kind of lanes the processor has give
// what one pixel at a time gives: every alpha, both variants, transparent
// and opaque frame pixels, runs of every length.
TEST(ComposeLanes, EachKindAsOnePixelAtATime) {
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<uint32_t> frame(300), over(300);
    for (size_t i = 0; i < frame.size(); i++) {
        frame[i] = next();
        if (i % 5 == 0) frame[i] &= 0x00FFFFFFu;  // transparent
        over[i] = next();
        if (i % 7 == 0) over[i] &= 0x00FFFFFFu;
        if (i % 11 == 0) over[i] |= 0xFF000000u;
    }
    over[0] = 0x12345678u;
    for (const px_lanes kind : {PX_LANES_AVX512, PX_LANES_AVX2, PX_LANES_PLAIN}) {
        if (!px_lanes_use(kind)) continue;
        for (const bool keep : {false, true})
            for (const size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15), size_t(16), size_t(17), size_t(300)}) {
                std::vector<uint32_t> want = frame, span = frame, fill = frame, fill_want = frame;
                for (size_t i = 0; i < n; i++) want[i] = px_over(over[i], want[i], keep);
                for (size_t i = 0; i < n; i++) fill_want[i] = px_over(over[0], fill_want[i], keep);
                px_over_span(span.data(), over.data(), n, keep);
                px_over_fill(fill.data(), over[0], n, keep);
                EXPECT_EQ(span, want) << int(kind) << " " << keep << " " << n;
                EXPECT_EQ(fill, fill_want) << int(kind) << " " << keep << " " << n;
            }
        // One colour for all: opaque and transparent.
        std::vector<uint32_t> fill = frame;
        px_over_fill(fill.data(), 0xFF102030u, 20, true);
        px_over_fill(fill.data() + 20, 0x00102030u, 20, true);
        EXPECT_EQ(fill[19], 0xFF102030u);
        EXPECT_EQ(fill[20], frame[20]);
    }
    px_lanes_use(PX_LANES_BEST);
}
