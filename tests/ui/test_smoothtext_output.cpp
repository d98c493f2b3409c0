// Smooth text as the interface shows it, the same checks for every back end
// (stb_truetype natively, GDI in the Windows build under wine): the glyph
// sets of the default face (cell geometry, where letters put their ink,
// Windows-1252 bytes, the semibold style) and what reaches the text layer
// (ink inside the pen's box and the dirty rectangle, the shadow's offset,
// premultiplied values, compositing onto a frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "smoothtext.h"
#include "ui.h"

namespace {

constexpr uint64_t ARENA = 64ull << 20;
constexpr int PX = 19;

// The ink of one glyph cell: pixels covered and their bounding box.
struct ink_box {
    int pixels = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
};

const uint8_t* cell(const st_glyph_set* s, int code) {
    return s->cells + size_t(code - ST_FIRST_CODE) * size_t(s->cell_w) * size_t(s->cell_h);
}

ink_box ink(const st_glyph_set* s, int code) {
    ink_box b;
    const uint8_t* c = cell(s, code);
    for (int y = 0; y < s->cell_h; y++)
        for (int x = 0; x < s->cell_w; x++)
            if (c[y * s->cell_w + x]) {
                b.pixels++;
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

bool same_cells(const st_glyph_set* s, int a, int b) {
    return memcmp(cell(s, a), cell(s, b), size_t(s->cell_w) * size_t(s->cell_h)) == 0;
}

unsigned ch(uint32_t p, int c) { return (p >> (8 * c)) & 0xFF; }

class SmoothOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_arena) arena_init(ARENA);
        ui_shutdown();
        st_shutdown();
        ui_set_font(0);
        ui_clip(-1, -1);
        face = st_face_find(st_font_name());
        ASSERT_GE(face, 0) << "the default face " << st_font_name() << " is not in the face list";
        ASSERT_TRUE(st_usable()) << "no usable face: the fonts are not installed";
    }
    void TearDown() override {
        ui_set_font(0);
        ui_shutdown();
        st_shutdown();
    }
    // Starts the interface on a w x h frame with the default smooth face.
    void start_layer(int w, int h) {
        ASSERT_EQ(ui_start("", w, h), 1);
        ui_set_font(face + 1);
    }
    int face = -1;
};

TEST_F(SmoothOutput, GlyphSetGeometryAndInk) {
    const st_glyph_set* s = set_get(0, PX);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cell_w, (PX + PX / 3 + 2) * 2);
    EXPECT_EQ(s->cell_h, 2 * PX);
    EXPECT_EQ(s->x_off, PX / 3 + 2);
    EXPECT_GT(s->line_h, PX);
    EXPECT_LE(s->line_h, s->cell_h);
    const int adv_h = s->adv['H' - ST_FIRST_CODE];
    EXPECT_GT(s->adv['M' - ST_FIRST_CODE], s->adv['i' - ST_FIRST_CODE]);
    EXPECT_GT(s->adv['i' - ST_FIRST_CODE], 0);
    EXPECT_EQ(ink(s, ' ').pixels, 0);

    // "H" stands on the baseline inside its advance, starting at the pen
    // column; "g" reaches below the baseline; both stay inside the line.
    ink_box h = ink(s, 'H'), g = ink(s, 'g');
    ASSERT_GT(h.pixels, 20);
    EXPECT_GE(h.x0, s->x_off - 1);
    EXPECT_LE(h.x1, s->x_off + adv_h);
    EXPECT_GT(h.x1 - h.x0, adv_h / 3);
    EXPECT_GT(h.y1 - h.y0, PX / 2) << "a capital is over half the pixel size high";
    EXPECT_GT(g.y1, h.y1) << "descender below the baseline";
    EXPECT_LT(g.y1, s->line_h + 1);
    EXPECT_LT(h.y0, PX / 2) << "the cell's top is the face's ascent: capitals start near it";

    // Windows-1252: the euro sign and e-acute have glyphs of their own.
    EXPECT_GT(ink(s, 0x80).pixels, 0) << "euro sign";
    EXPECT_FALSE(same_cells(s, 0xE9, 'e'));
    EXPECT_GT(ink(s, 0xE9).pixels, ink(s, 'e').pixels) << "e-acute has its accent";
    EXPECT_LT(ink(s, 0xE9).y0, ink(s, 'e').y0) << "the accent sits above the e";

    // Some stem pixels are fully covered (the coverage is not a thin grey).
    const uint8_t* hc = cell(s, 'H');
    EXPECT_GE(*std::max_element(hc, hc + s->cell_w * s->cell_h), 250);
}

// (On a face with a bold font of its own: wine's Tahoma bold draws like
// its regular.)
TEST_F(SmoothOutput, SemiboldHasMoreInk) {
    int verdana = st_face_find("Verdana");
    ASSERT_GE(verdana, 0);
    st_set_face(verdana);
    auto coverage = [](int style) {
        const st_glyph_set* s = set_get(style, PX);
        if (!s) return 0u;
        unsigned sum = 0;
        for (const char* p = "Hamburg"; *p; p++) {
            const uint8_t* c = cell(s, uint8_t(*p));
            for (int i = 0; i < s->cell_w * s->cell_h; i++) sum += c[i];
        }
        return sum;
    };
    unsigned regular = coverage(0), semibold = coverage(1);
    EXPECT_GT(regular, 0u);
    EXPECT_GT(semibold, regular + regular / 20);
}

// Drawing onto a cleared buffer leaves the colour times the coverage with
// the coverage as alpha, inside the box the pen moved through.
TEST_F(SmoothOutput, DrawingIsPremultipliedInsideThePenBox) {
    const int W = 200, H = 60, X = 10, Y = 5;
    const uint32_t colour = 0x3366CC;
    std::vector<uint32_t> buf(size_t(W) * H, 0);
    const char* text = "Hello";
    int width = st_width(0, PX, text);
    ASSERT_GT(width, 2 * PX);
    EXPECT_EQ(st_draw(buf.data(), W, H, X, Y, 0, PX, text, colour), X + width);
    int line = st_height(0, PX);
    int inked = 0;
    unsigned top_alpha = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t p = buf[size_t(y) * W + x];
            unsigned a = p >> 24;
            if (!a) {
                EXPECT_EQ(p, 0u) << x << "," << y;
                continue;
            }
            inked++;
            top_alpha = std::max(top_alpha, a);
            EXPECT_EQ(ch(p, 0), 0x33 * a / 255) << x << "," << y;  // R in the low byte
            EXPECT_EQ(ch(p, 1), 0x66 * a / 255) << x << "," << y;
            EXPECT_EQ(ch(p, 2), 0xCC * a / 255) << x << "," << y;
            EXPECT_GE(x, X - 1);
            EXPECT_LE(x, X + width);
            EXPECT_GE(y, Y);
            EXPECT_LT(y, Y + line);
        }
    EXPECT_GT(inked, 100);
    EXPECT_GE(top_alpha, 250u);
}

// Bright text gets a black shadow one pixel right and down: in the layer,
// white text over its shadow has R = G = B = the text's coverage and alpha
// = the larger of it and the coverage one pixel up and left. All ink lies
// inside the dirty rectangle, which is all that is composited.
TEST_F(SmoothOutput, TextLayerShadowOffsetAndDirtyRectangle) {
    const int W = 1920, H = 1080;
    start_layer(W, H);
    ASSERT_LT(ui_overlay()->scale, 6) << "the shadow is one pixel up to this scale";
    const int o = 1;
    ui_text(UI_FONT_NORMAL, "Hello, World", 10, 20, 255, 255, 255);
    const uint32_t* layer = ui_text_layer();
    ASSERT_NE(layer, nullptr);
    int x0, y0, x1, y1;
    ASSERT_TRUE(ui_text_dirty_rect(&x0, &y0, &x1, &y1));
    auto at = [&](int x, int y) -> uint32_t { return x < 0 || y < 0 ? 0 : layer[size_t(y) * W + x]; };
    int text = 0, shadow_only = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t p = at(x, y);
            if (!p) continue;
            unsigned a = p >> 24, r = ch(p, 0);
            ASSERT_TRUE(x >= x0 && x <= x1 && y >= y0 && y <= y1) << "ink outside the dirty rectangle at " << x << "," << y;
            EXPECT_EQ(ch(p, 1), r);
            EXPECT_EQ(ch(p, 2), r);
            EXPECT_EQ(a, std::max(r, ch(at(x - o, y - o), 0))) << x << "," << y;
            text += r > 0;
            shadow_only += r == 0;
        }
    EXPECT_GT(text, 200);
    EXPECT_GT(shadow_only, 20);
}

// Dark text has no shadow; composited onto a frame, the layer's
// premultiplied pixels go over it: full coverage gives the text's colour,
// none leaves the frame, part coverage mixes.
TEST_F(SmoothOutput, DarkTextHasNoShadowAndCompositesOver) {
    const int W = 1920, H = 1080;
    start_layer(W, H);
    ui_text(UI_FONT_NORMAL, "Hello", 10, 20, 40, 40, 40);
    const uint32_t* layer = ui_text_layer();
    std::vector<uint32_t> frame(size_t(W) * H, 0xFF00C800u);  // opaque green
    ui_text_apply(frame.data(), W, H);
    int full = 0, part = 0;
    for (size_t i = 0; i < frame.size(); i++) {
        uint32_t t = layer[i];
        unsigned a = t >> 24;
        EXPECT_EQ(ch(t, 0), 40 * a / 255) << "no shadow: every pixel is the text's";
        uint32_t f = frame[i];
        EXPECT_EQ(f >> 24, 255u);
        for (int c = 0; c < 3; c++) {
            int want = int(ch(t, c)) + int(ch(0xFF00C800u, c)) * int(255 - a) / 255;
            EXPECT_NEAR(int(ch(f, c)), want, 1) << i;
        }
        full += a == 255;
        part += a > 0 && a < 255;
    }
    EXPECT_GT(full, 10);
    EXPECT_GT(part, 10);
}

}  // namespace
