// The interface overlay, the text layer and the picture caches.
#include <algorithm>

#include "ui_fixtures.h"

using namespace uitest;

namespace {

class Overlay : public Fresh {};

// Each row is a frame size with the overlay scale and size the test expects, and ui_start must
// return 1 for every row. For 1920x1080 the scale is 4, giving 1920/4 by 1080/4 = 480x270. The
// rows 600x449 (scale 1) and 600x450 (scale 2, overlay 300x225) share a width, so they pin the
// height at which the scale steps up.
TEST_F(Overlay, StartPicksTheScaleFromTheFrameHeight) {
    struct row {
        int w, h, scale, ow, oh;
    };
    const row rows[] = {
        {1920, 1080, 4, 480, 270}, {1280, 720, 2, 640, 360}, {2560, 1440, 5, 512, 288},
        {200, 149, 1, 200, 149},   {600, 449, 1, 600, 449},  {600, 450, 2, 300, 225},
        {1, 1, 1, 1, 1},
    };
    for (const row& r : rows) {
        ASSERT_EQ(ui_start("", r.w, r.h), 1);
        ui_surface* o = ui_overlay();
        EXPECT_EQ(o->scale, r.scale) << r.w << "x" << r.h;
        EXPECT_EQ(o->w, r.ow) << r.w << "x" << r.h;
        EXPECT_EQ(o->h, r.oh) << r.w << "x" << r.h;
    }
    // A zero width or a negative height makes ui_start return 0.
    EXPECT_EQ(ui_start("", 0, 100), 0);
    EXPECT_EQ(ui_start("", 100, -1), 0);
}

TEST_F(Overlay, FixedScaleAndBackToAutomatic) {
    ui_set_scale(3);  // before start: nothing
    // Before any ui_start the overlay has no size, so the earlier ui_set_scale could not resize
    // it.
    EXPECT_EQ(ui_overlay()->w, 0);
    ASSERT_EQ(ui_start("", 1920, 1080), 1);
    // With a fixed scale of 3, the 1920x1080 frame gives a 640x360 overlay.
    ui_set_scale(3);
    EXPECT_EQ(ui_overlay()->w, 640);
    EXPECT_EQ(ui_overlay()->h, 360);
    // Scale 0 returns to the height-derived scale, which is 4 for 1080 lines as in the first test.
    ui_set_scale(0);
    EXPECT_EQ(ui_overlay()->scale, 4);
    EXPECT_EQ(ui_overlay()->w, 480);
}

TEST_F(Overlay, BlendRules) {
    ASSERT_EQ(ui_start("", 320, 200), 1);
    const uint8_t red[3] = {200, 10, 20};
    // Alpha 0 leaves the cleared pixel's alpha at 0.
    blend(1, 1, red, 0);
    EXPECT_EQ(overlay_px(1, 1)[3], 0);
    blend(2, 1, red, 255);
    EXPECT_EQ(0, memcmp(overlay_px(2, 1), "\xC8\x0A\x14\xFF", 4));
    // Over a cleared pixel, alpha 128 keeps the source colour at full strength and stores the
    // alpha alone, so the colour is not darkened.
    blend(3, 1, red, 128);
    const uint8_t* p = overlay_px(3, 1);
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 10);
    EXPECT_EQ(p[2], 20);
    EXPECT_EQ(p[3], 128);
    // Half over opaque black: the colour halves.
    const uint8_t black[3] = {0, 0, 0};
    // Over opaque black, half red keeps alpha 255 and gives a red channel near 200 * 128 / 255,
    // about 100.
    blend(4, 1, black, 255);
    blend(4, 1, red, 128);
    EXPECT_EQ(overlay_px(4, 1)[3], 255);
    EXPECT_NEAR(overlay_px(4, 1)[0], 100, 1);
    // Over cleared, opaque and translucent pixels the result is the rule's:
    // e = (255 - a) old_a, alpha a + e / 255, colour (a src + e dst / 255) /
    // alpha, at most 255 (over a faint pixel the rounded-down alpha would
    // carry the colour past it).
    for (unsigned old_a : {0u, 1u, 100u, 254u, 255u})
        for (unsigned a : {1u, 99u, 128u, 200u, 254u})
            for (uint8_t src : {uint8_t(0), uint8_t(77), uint8_t(255)}) {
                const uint8_t dst = 201, under[3] = {dst, dst, dst}, over[3] = {src, src, src};
                ui_clear();
                // For old_a 0 the ui_clear alone gives the cleared pixel, so nothing is blended
                // beneath.
                if (old_a) blend(5, 5, under, old_a);
                blend(5, 5, over, a);
                // For old_a 100 and a 128: e = 127 * 100 = 12700 and na = 128 + 49 = 177. With src
                // 255 the colour is (32640 + 12700 * 201 / 255) / 177 = (32640 + 10010) / 177 =
                // 240.
                const unsigned e = (255 - a) * old_a, na = a + e / 255;
                EXPECT_EQ(overlay_px(5, 5)[3], na) << old_a << " " << a;
                // The min with 255 matters over a faint pixel, where the rounded-down na can be
                // smaller than the weighted sum needs.
                EXPECT_EQ(overlay_px(5, 5)[0], std::min(255u, (a * src + e * dst / 255) / na)) << old_a << " " << a << " " << int(src);
            }
}

// Text written into the text layer, then covered by the overlay.
TEST_F(Overlay, OpaqueOverlayHidesTextBeneath) {
    ASSERT_EQ(ui_start("", 1920, 1080), 1);  // scale 4
    // The text layer is frame-sized, with one uint32_t for each frame pixel, so an 8x8 white
    // square is written into the frame's top-left corner.
    uint32_t* t = ui_text_layer();
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) t[size_t(y) * 1920 + x] = 0xFFFFFFFFu;
    ui_text_dirty(0, 0, 7, 7);
    ui_fill(0, 0, 1, 1, 0, 0, 255, 250);  // covers frame block [0,4) x [0,4)
    ui_fill(1, 1, 1, 1, 0, 0, 255, 140);  // translucent: text stays
    // The alpha-250 fill at overlay (0,0) cleared the text under its 4x4 frame block, which
    // includes (0,0) and (3,3). The alpha-140 fill at overlay (1,1) left frame pixel (4,4) white.
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[3 * 1920 + 3], 0u);
    EXPECT_EQ(t[4 * 1920 + 4], 0xFFFFFFFFu);
    std::vector<uint32_t> frame(1920 * 1080, 0xFF000000u);
    // Applying the layer copies the remaining white text into the frame, while the cleared pixels
    // leave the frame's black in place.
    ui_text_apply(frame.data(), 1920, 1080);
    EXPECT_EQ(frame[0], 0xFF000000u);
    EXPECT_EQ(frame[5 * 1920 + 5], 0xFFFFFFFFu);
    // ui_clear empties both the dirty rectangle and the text layer itself.
    ui_clear();
    int x0, y0, x1, y1;
    EXPECT_FALSE(ui_text_dirty_rect(&x0, &y0, &x1, &y1));
    EXPECT_EQ(t[5 * 1920 + 5], 0u);
}

TEST_F(Overlay, TextFadeHalvesAndZeroLeavesTheFrame) {
    ASSERT_EQ(ui_start("", 320, 200), 1);
    ui_text_layer()[0] = 0xFFFFFFFFu;  // white, opaque
    ui_text_dirty(0, 0, 0, 0);
    uint32_t frame[4] = {0xFF000000u, 0, 0, 0};
    // A fade of 0 leaves the frame unchanged.
    ui_text_apply_a(frame, 2, 2, 0);
    EXPECT_EQ(frame[0], 0xFF000000u);
    // A fade of 128 puts white text over black at about half brightness, 127 in the red byte, and
    // the frame's alpha stays 255.
    ui_text_apply_a(frame, 2, 2, 128);
    EXPECT_NEAR(int(frame[0] & 0xFF), 127, 1);
    EXPECT_EQ(frame[0] >> 24, 255u);
}

// Every drawing call clips: odd frame sizes, negative and huge positions.
TEST_F(Overlay, DrawingClipsToTheOverlay) {
    std::vector<uint8_t> px(7 * 5 * 4, 0xFF);
    ui_picture pic{7, 5, px.data()};
    // The frame sizes include a 1x1 frame and a 3x1000 frame.
    for (auto [w, h] : {std::pair{200, 150}, std::pair{1, 1}, std::pair{3, 1000}}) {
        ASSERT_EQ(ui_start("", w, h), 1);
        // The calls from here to the text apply use negative origins and values near INT_MAX and
        // carry no expectation. They only have to return without writing outside the overlay or
        // the 2x2 frame.
        ui_fill(-5, -5, 1 << 30, 1 << 30, 1, 2, 3, 255);
        ui_fill(0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFF0, 100, 1, 2, 3, 255);
        ui_draw(&pic, -3, -2, 1);
        ui_draw(&pic, 0x7FFFFFF0, 5, 1 << 20);
        ui_draw(&pic, ui_overlay()->w - 2, ui_overlay()->h - 2, 9);
        ui_blit(&pic, -10, -10, 100, 100, -3, -3);
        ui_blit(&pic, 2, 2, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0);
        ui_text_dirty(-100, -100, 1 << 30, 1 << 30);
        std::vector<uint32_t> small(4, 0);
        ui_text_apply(small.data(), 2, 2);
        // Scale 7 on a small frame may leave an empty overlay, so the pixel is checked only when
        // the overlay has a size.
        ui_set_scale(7);
        ui_fill(0, 0, 3, 3, 9, 9, 9, 255);
        if (ui_overlay()->w > 0 && ui_overlay()->h > 0) {
            EXPECT_EQ(overlay_px(0, 0)[0], 9);
        }
    }
}

// Each overlay pixel covers scale x scale frame pixels; alpha 0 leaves the
// frame alone; the transparency-keeping variant copies over transparent
// frame pixels and blends like the plain one elsewhere.
TEST_F(Overlay, ComposeVariants) {
    ASSERT_EQ(ui_start("", 8, 4), 1);
    // At scale 2, overlay pixel (x, y) covers frame pixels 2x..2x+1 by 2y..2y+1.
    ui_set_scale(2);  // a 4 x 2 overlay
    ui_fill(0, 0, 1, 1, 200, 100, 50, 128);
    ui_fill(2, 0, 1, 1, 200, 100, 50, 128);
    ui_fill(3, 1, 1, 1, 7, 8, 9, 255);
    const uint32_t clear = 0, opaque = rgba(10, 20, 30);
    struct row {
        ui_compose_mode mode;
        uint32_t over_clear, over_opaque;
    };
    // Plain over a cleared pixel gives the colour scaled by 128/255, about (100, 50, 25), and
    // opaque. Over (10,20,30) the red is (200*128 + 10*127) / 255 = 105, the green (12800 + 2540)
    // / 255 = 60 and the blue 40. The keep-transparent mode copies the overlay pixel with its
    // alpha 128.
    const row rows[] = {
        {UI_COMPOSE_PLAIN, rgba(100, 50, 25), rgba(105, 60, 40)},
        {UI_COMPOSE_KEEP_TRANSPARENT, rgba(200, 100, 50, 128), rgba(105, 60, 40)},
    };
    for (const row& r : rows) {
        // The left half of the frame is cleared and the right half is opaque, so the two overlay
        // fills at x 0 and x 2 land on one of each.
        std::vector<uint32_t> frame(8 * 4, clear);
        for (int y = 0; y < 4; y++)
            for (int x = 4; x < 8; x++) frame[size_t(y) * 8 + size_t(x)] = opaque;
        ui_compose(frame.data(), 8, 4, r.mode, 0, 0, 4, 2);
        EXPECT_EQ(frame[0], r.over_clear) << r.mode;
        EXPECT_EQ(frame[1 * 8 + 1], r.over_clear) << r.mode << ": the whole 2 x 2 block";
        // frame[2] lies under overlay pixel (1,0), which no fill touched.
        EXPECT_EQ(frame[2], clear) << r.mode << ": overlay alpha 0";
        EXPECT_EQ(frame[4], r.over_opaque) << r.mode;
        // Frame pixel (7,3) lies under overlay pixel (3,1), the opaque fill.
        EXPECT_EQ(frame[3 * 8 + 7], rgba(7, 8, 9)) << r.mode;
    }
    // Clipped to the box asked for and to a frame of odd size.
    std::vector<uint32_t> small(3 * 3, clear);
    // A 1x1 box covers only overlay pixel (0,0), which is the 2x2 frame block at the origin, so
    // small[2] stays clear.
    ui_compose(small.data(), 3, 3, UI_COMPOSE_PLAIN, 0, 0, 1, 1);
    EXPECT_EQ(small[0], rgba(100, 50, 25));
    EXPECT_EQ(small[2], clear);
    // Boxes far outside the frame, near INT_MAX, and a null frame must all return without effect.
    ui_compose(small.data(), 3, 3, UI_COMPOSE_PLAIN, -5, -5, 1 << 30, 1 << 30);
    ui_compose(small.data(), 3, 3, UI_COMPOSE_PLAIN, 0x7FFFFFFF, 0, 0x7FFFFFFF, 5);
    ui_compose(nullptr, 3, 3, UI_COMPOSE_PLAIN, 0, 0, 4, 2);
}

TEST_F(Overlay, DrawZoomAndBlitThreshold) {
    ASSERT_EQ(ui_start("", 320, 200), 1);
    // Pixel 0 is opaque red and pixel 1 is green with alpha 100.
    uint8_t px[2 * 4] = {255, 0, 0, 255, 0, 255, 0, 100};
    ui_picture pic{2, 1, px};
    // At zoom 3 each picture pixel becomes a 3x3 block: red covers x 10..12, green covers x
    // 13..15, and x 16 is untouched.
    ui_draw(&pic, 10, 10, 3);
    EXPECT_EQ(overlay_px(12, 12)[0], 255);
    EXPECT_EQ(overlay_px(13, 10)[1], 255);
    EXPECT_EQ(overlay_px(13, 10)[3], 100);
    EXPECT_EQ(overlay_px(16, 10)[3], 0);
    // ui_blit copies the opaque pixel and leaves out the alpha-100 pixel.
    ui_blit(&pic, 0, 0, 2, 1, 50, 50);
    EXPECT_EQ(overlay_px(50, 50)[3], 255);
    EXPECT_EQ(overlay_px(51, 50)[3], 0);  // alpha 100 stays out
}

class Pictures : public Fresh {};

TEST_F(Pictures, LoadedOnceFailuresRememberedThenRetried) {
    qztest::TempDir data;
    ASSERT_TRUE(write_png(data / "ui/cursors/010.png", 3, 2, 0xFF0000FFu));
    ASSERT_EQ(ui_start(data.str().c_str(), 320, 200), 1);
    // Number 10 in folder "ui\cursors" is found at ui/cursors/010.png, and the backslash folder is
    // resolved under the data folder.
    const ui_picture* p = ui_pic("ui\\cursors", 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 3);
    EXPECT_EQ(p->height, 2);
    EXPECT_EQ(p->rgba[0], 0xFF);
    // A second lookup returns the same pointer, so the picture is cached and not loaded again.
    EXPECT_EQ(ui_pic("ui\\cursors", 10), p);

    EXPECT_EQ(ui_pic("ui\\cursors", 11), nullptr);
    ASSERT_TRUE(write_png(data / "ui/cursors/011.png", 1, 1, 0xFFFFFFFFu));
    EXPECT_EQ(ui_pic("ui\\cursors", 11), nullptr) << "a failed load is remembered for a while";
    // A retry time of 0 lets the remembered failure be tried again at once. 2000 is then put back
    // for the later calls.
    ui_pic_retry_ms(0);
    EXPECT_NE(ui_pic("ui\\cursors", 11), nullptr) << "and then tried again";
    ui_pic_retry_ms(2000);

    ASSERT_TRUE(write_png(data / "ui/screens/MAIN.png", 4, 4, 0xFF00FF00u));
    const ui_picture* f = ui_pic_file("ui\\screens\\MAIN.png");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 4);
}

TEST_F(Pictures, CachesAreBounded) {
    qztest::TempDir data;
    ASSERT_EQ(ui_start(data.str().c_str(), 320, 200), 1);
    // These 512 lookups all fail, and the test expects them to use up the numbered cache, so 512
    // stays null even after its file is written.
    for (int i = 0; i < 512; i++) ui_pic("x", i);
    ASSERT_TRUE(write_png(data / "x/512.png", 1, 1, 0xFFFFFFFFu));
    EXPECT_EQ(ui_pic("x", 512), nullptr) << "the 513th numbered picture";
    // Eight failed file lookups likewise use up the file cache.
    for (int i = 0; i < 8; i++) ui_pic_file(("none" + std::to_string(i) + ".png").c_str());
    ASSERT_TRUE(write_png(data / "late.png", 1, 1, 0xFFFFFFFFu));
    EXPECT_EQ(ui_pic_file("late.png"), nullptr) << "a ninth file picture";
}

TEST_F(Pictures, NothingBeforeStartAndNewDataFolderEmptiesTheCache) {
    EXPECT_EQ(ui_pic("ui\\cursors", 0), nullptr);
    EXPECT_EQ(ui_pic_file("a.png"), nullptr);
    const std::string too_long(700, 'a');  // would be cut into another folder's name
    ASSERT_EQ(ui_start(too_long.c_str(), 320, 200), 1);
    // The overlong folder is dropped, leaving an empty data folder, and ui_start still returns 1.
    EXPECT_STREQ(ui_data_dir(), "");
    EXPECT_EQ(ui_pic("ui\\cursors", 0), nullptr);
    qztest::TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    ASSERT_TRUE(write_png(a + "/p/000.png", 1, 1, 0xFF0000FFu));
    ASSERT_TRUE(write_png(b + "/p/000.png", 2, 2, 0xFF00FF00u));
    ASSERT_EQ(ui_start(a.c_str(), 320, 200), 1);
    ASSERT_NE(ui_pic("p", 0), nullptr);
    EXPECT_EQ(ui_pic("p", 0)->width, 1);
    // Starting again with folder b drops the pictures of folder a, so the same name now gives the
    // 2x2 picture.
    ASSERT_EQ(ui_start(b.c_str(), 320, 200), 1);
    ASSERT_NE(ui_pic("p", 0), nullptr);
    EXPECT_EQ(ui_pic("p", 0)->width, 2);
}

// The core's routines: safe answers before the core hands its table over
// (and after it takes it back), the core's answers once it has.
class CoreRoutines : public Fresh {};

const uint32_t FAKE_SCREEN[1] = {0x123456};
int fake_ready() { return 1; }
const uint32_t* fake_screen() { return FAKE_SCREEN; }
int fake_game_file(const char*, uint8_t* buf, int len) {
    if (len > 0) buf[0] = 'g';
    return len;
}
int fake_conv_font_original() { return 1; }
int fake_sheet_full() { return 0; }

TEST_F(CoreRoutines, ThroughTheTableOnly) {
    uint8_t buf[4] = {};
    // With no table installed, ready is 0, the screen is null, a file read gives 0, the font is 0
    // and the sheet is 1.
    EXPECT_EQ(ui_core_ready(), 0);
    EXPECT_EQ(ui_core_screen(), nullptr);
    EXPECT_EQ(ui_core_game_file("x", buf, 4), 0);
    EXPECT_EQ(ui_core_conv_font_original(), 0);
    EXPECT_EQ(ui_core_sheet_full(), 1);
    const ui_core_hooks empty = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // A table of null routines gives the same answers as having no table.
    ui_set_core_hooks(&empty);
    EXPECT_EQ(ui_core_ready(), 0);
    EXPECT_EQ(ui_core_screen(), nullptr);
    EXPECT_EQ(ui_core_game_file("x", buf, 4), 0);
    EXPECT_EQ(ui_core_conv_font_original(), 0);
    EXPECT_EQ(ui_core_sheet_full(), 1);
    const ui_core_hooks core = {fake_ready, fake_screen, fake_game_file, fake_conv_font_original, fake_sheet_full};
    ui_set_core_hooks(&core);
    EXPECT_EQ(ui_core_ready(), 1);
    EXPECT_EQ(ui_core_screen(), FAKE_SCREEN);
    EXPECT_EQ(ui_core_game_file("x", buf, 4), 4);
    EXPECT_EQ(buf[0], 'g');
    EXPECT_EQ(ui_core_conv_font_original(), 1);
    EXPECT_EQ(ui_core_sheet_full(), 0);
    // Passing null takes the table back, and the defaults return.
    ui_set_core_hooks(nullptr);
    EXPECT_EQ(ui_core_screen(), nullptr);
}

}  // namespace
