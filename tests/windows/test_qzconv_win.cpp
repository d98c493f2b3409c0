// The conversation scroll's smooth glyphs on Windows: GDI rasterises them
// ("Tahoma", green coverage, the text extent as advance), and the
// conversation text drawn with them lands inside its area. The viewer core
// is the tests' stand-in of its routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base.h"
#include "qzconv_draw.h"
#include "qzview.h"
#include "smoothtext.h"
#include "ui.h"
#include "ui_hooks_standin.h"

namespace {

TEST(ConvGlyphsGdi, RasteriseTahomaWithAdvanceAndAscent) {
    uint8_t cell[64 * 64] = {};
    int adv = 0, asc = 0;
    ASSERT_EQ(st_conv_glyph(20, 'M', cell, 40, 40, 4, &adv, &asc), 1);
    EXPECT_GT(adv, 10);
    EXPECT_GT(asc, 10);
    int inked = 0;
    for (uint8_t c : cell) inked += c != 0;
    EXPECT_GT(inked, 20);
    int space_adv = 0;
    uint8_t blank[64 * 64] = {};
    ASSERT_EQ(st_conv_glyph(20, ' ', blank, 40, 40, 4, &space_adv, &asc), 1);
    EXPECT_GT(space_adv, 0);
    EXPECT_LT(space_adv, adv);
    for (uint8_t c : blank) ASSERT_EQ(c, 0);
    // Sizes the rasteriser refuses.
    EXPECT_EQ(st_conv_glyph(0, 'M', cell, 40, 40, 4, &adv, &asc), 0);
    EXPECT_EQ(st_conv_glyph(97, 'M', cell, 40, 40, 4, &adv, &asc), 0);
    EXPECT_EQ(st_conv_glyph(20, 'M', cell, 65, 64, 4, &adv, &asc), 0);
    EXPECT_EQ(st_conv_glyph(20, 'M', nullptr, 40, 40, 4, &adv, &asc), 0);
}

TEST(ConvGlyphsGdi, ConversationTextInksOnlyItsArea) {
    if (!g_arena) arena_init(64ull << 20);
    qzconv_reset();
    uihooks::reset();
    std::vector<uint32_t> screen(320 * 200, 0xD8C8A0);
    const int k = 3, W = 960, H = 600;
    const uint32_t* img = qzv_conv(screen.data(), 320, 200, W, H, nullptr, 0, k, 0x80);
    ASSERT_NE(img, nullptr);
    const std::vector<uint32_t> before(img, img + size_t(W) * H);
    const uint32_t text_colours[1] = {0x302010};
    const uint32_t colours[7] = {0xFF2010, 0, 0, 0, 0, 0, 0};
    int32_t starts[4];
    const int dy = 50, h = 14;  // two lines of 7
    ASSERT_EQ(qzv_conv_text(screen.data(), 320, 200, 20, 30, 100, h, 40, dy, k, text_colours, 1, "Hello, gyp\nMore text",
                            colours, 24, 7, 0, -1, starts, 4),
              2);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(starts[1], 11);
    int inked = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            size_t i = size_t(y) * W + size_t(x);
            if (img[i] == before[i]) continue;
            ASSERT_TRUE(y >= dy && y < dy + k * h) << "row " << y;
            inked++;
        }
    EXPECT_GT(inked, 100);
    qzconv_reset();
    st_shutdown();
}

}  // namespace
