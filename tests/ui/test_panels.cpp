// Panel styles: the bevelled frame at each scale, parchment, leather and
// button pictures, the inset, the ink adjustment, cursor hot spots, the
// tooltip's placement, and clipping of every call.
#include <climits>

#include "panels.h"
#include "ui_fixtures.h"

using namespace uitest;

namespace {

// The ink, lit and dark colours passed to frame_half. LIT and DARK are the bands inside the ink
// line.
constexpr ui_rgb INK = {60, 40, 32}, LIT = {168, 130, 106}, DARK = {97, 69, 52};
// Parchment lands in the overlay at alpha 250.
constexpr uint32_t PARCHMENT = rgba(142, 105, 85, 250);
constexpr uint32_t INSET_FILL = rgba(125, 89, 69), INSET_PRESSED = rgba(156, 120, 98);
constexpr uint32_t INSET_SHADE = rgba(60, 40, 32), INSET_LIGHT = rgba(172, 136, 112);

// The same colour at full alpha, which is how both layers store drawn pixels here.
uint32_t opaque(ui_rgb c) { return rgba(c.r, c.g, c.b); }

// The overlay pixel is copied out with memcpy, so no alignment of the returned pointer is needed.
uint32_t overlay_at(int x, int y) {
    uint32_t v;
    memcpy(&v, overlay_px(x, y), 4);
    return v;
}

// The text layer is row-major at the frame's width.
uint32_t text_at(int x, int y) { return ui_text_layer()[size_t(y) * size_t(ui_frame_w()) + size_t(x)]; }

class Panels : public Fresh {
protected:
    qztest::TempDir data;
    // Starts at scale 1 on a 320 x 200 frame with the synthetic font.
    void start() {
        write_fonts(data, sys_font());
        ASSERT_EQ(ui_start(data.str().c_str(), 320, 200), 1);
        ASSERT_EQ(ui_overlay()->scale, 1);
    }
    // Builds folder/NNN.png with three digits, so ("ui/cursors", 3) gives ui/cursors/003.png.
    std::string pic(const char* folder, int n) {
        char name[16];
        snprintf(name, sizeof name, "%03d.png", n);
        return data / (std::string(folder) + "/" + name);
    }
};

// Along the middle column from the top and the middle row from the left:
// ink, then the lit band, then nothing; from the bottom and the right: ink,
// then the dark band.
TEST_F(Panels, FrameHalfBandsAtEachScale) {
    ASSERT_EQ(ui_start("", 640, 400), 1);
    struct row {
        int scale, ink, band;
    };
    // Scale 1 gives 1 pixel of ink and no band; scale 3 gives 2 of ink and 1 of band; scale 4
    // gives 2 and 2.
    for (const row r : {row{1, 1, 0}, row{3, 2, 1}, row{4, 2, 2}}) {
        ui_set_scale(r.scale);
        frame_half(2, 2, 10, 6, INK, LIT, DARK);
        // The box (2, 2, 10, 6) is in overlay pixels, but the text layer is checked in frame
        // pixels, so at scale 3 it runs from x 6 to 35.
        const int s = r.scale, X0 = 2 * s, X1 = 12 * s, Y0 = 2 * s, Y1 = 8 * s, cx = 7 * s, cy = 5 * s;
        // Walks one side inward: the ink run, then the band, then one pixel that must stay
        // untouched.
        auto expect_run = [&](auto at, const char* side, ui_rgb band) {
            for (int k = 0; k < r.ink + r.band + 1; k++) {
                uint32_t want = k < r.ink ? opaque(INK) : k < r.ink + r.band ? opaque(band) : 0u;
                EXPECT_EQ(at(k), want) << "scale " << s << " " << side << " pixel " << k;
            }
        };
        expect_run([&](int k) { return text_at(cx, Y0 + k); }, "top", LIT);
        expect_run([&](int k) { return text_at(X0 + k, cy); }, "left", LIT);
        expect_run([&](int k) { return text_at(cx, Y1 - 1 - k); }, "bottom", DARK);
        expect_run([&](int k) { return text_at(X1 - 1 - k, cy); }, "right", DARK);
        if (r.band) {
            // At the bottom-left and top-right corners, where a lit band meets a dark one, the
            // dark colour is what remains.
            EXPECT_EQ(text_at(X0 + r.ink, Y1 - s), opaque(DARK)) << "dark wins bottom left";
            EXPECT_EQ(text_at(X1 - s, Y0 + r.ink), opaque(DARK)) << "dark wins top right";
        }
        int x0, y0, x1, y1;
        // The dirty rectangle is inclusive, so its right and bottom are one less than the box's
        // end.
        ASSERT_TRUE(ui_text_dirty_rect(&x0, &y0, &x1, &y1));
        EXPECT_EQ(x0, X0);
        EXPECT_EQ(y0, Y0);
        EXPECT_EQ(x1, X1 - 1);
        EXPECT_EQ(y1, Y1 - 1);
        // Clearing between scales keeps one pass's pixels out of the next pass's checks and dirty
        // rectangle.
        ui_clear();
    }
}

TEST_F(Panels, ParchmentFillsAndFramesInTheTextLayer) {
    start();
    ui_parchment(10, 20, 30, 15);
    // The fill covers x 10–39 and y 20–34 in the overlay.
    EXPECT_EQ(overlay_at(10, 20), PARCHMENT);
    EXPECT_EQ(overlay_at(39, 34), PARCHMENT);
    EXPECT_EQ(overlay_at(40, 34), 0u);
    // The frame goes into the text layer, not the overlay, and inside the line the text layer
    // stays empty.
    EXPECT_EQ(text_at(10, 20), opaque(INK)) << "scale 1: the one-pixel ink line";
    EXPECT_EQ(text_at(11, 21), 0u);
}

// Leather: the 26 x 42 patch at (4, 62) of picture 3, repeated.
TEST_F(Panels, LeatherRepeatsThePatchOrFallsBackToParchment) {
    // The picture encodes x in red and y in green, so each probe shows which source pixel was
    // copied.
    ASSERT_TRUE(write_png_fn(pic("ui/options", 3), 40, 110, [](int x, int y) { return rgba(uint8_t(x), uint8_t(y), 7, 90); }));
    start();
    ui_leather(100, 50, 60, 100);
    struct probe {
        int c, r;
    };
    // Overlay pixel (c, r) takes picture pixel (4 + c mod 26, 62 + r mod 42) at full alpha. For
    // example, (30, 42) takes (8, 62).
    for (const probe p : {probe{0, 0}, probe{25, 41}, probe{26, 0}, probe{30, 42}, probe{59, 99}})
        EXPECT_EQ(overlay_at(100 + p.c, 50 + p.r), rgba(uint8_t(4 + p.c % 26), uint8_t(62 + p.r % 42), 7))
            << p.c << "," << p.r << ": the picture's alpha is ignored";
    EXPECT_EQ(text_at(100, 50), opaque({52, 24, 12}));

    // 103 rows cannot hold the patch, which needs 62 + 42 = 104. The interface is restarted so the
    // new picture is the one loaded.
    ASSERT_TRUE(write_png_fn(pic("ui/options", 3), 40, 103, [](int, int) { return rgba(1, 2, 3); }));
    ui_shutdown();
    start();
    ui_leather(100, 50, 60, 100);
    EXPECT_EQ(overlay_at(130, 80), PARCHMENT) << "a patch picture lower than 104 rows";
}

// Columns 0..2, then column 15 until the last seven; rows 5..9 repeat row 4.
TEST_F(Panels, ButtonStretchesItsPicture) {
    // Red holds the source column, green the row, and blue 24 plus the state. Pixel (1, 1) alone
    // has alpha 100.
    auto px = [](int state) {
        return [state](int x, int y) { return rgba(uint8_t(x), uint8_t(y), uint8_t(24 + state), x == 1 && y == 1 ? 100 : 255); };
    };
    ASSERT_TRUE(write_png_fn(pic("ui/options", 24), 40, 14, px(0)));
    ASSERT_TRUE(write_png_fn(pic("ui/options", 25), 40, 14, px(1)));
    start();
    struct row {
        int w, j, src;
    };
    // The last seven button columns count from the picture's right end: column j takes 40 − (w −
    // j), so w 9, j 3 gives 34. The first three columns win over that, so w 9, j 2 gives 2.
    const row rows[] = {{9, 0, 0}, {9, 2, 2}, {9, 3, 34}, {9, 8, 39}, {40, 3, 15}, {40, 32, 15}, {40, 33, 33}, {40, 39, 39}};
    int y = 0;
    for (const row& r : rows) {
        ui_button(10, y, r.w, 0);
        EXPECT_EQ(overlay_at(10 + r.j, y), rgba(uint8_t(r.src), 0, 24)) << r.w << " wide, column " << r.j;
        EXPECT_EQ(overlay_at(10 + r.j, y + 7), rgba(uint8_t(r.src), 4, 24)) << "rows 5..9 take row 4";
        EXPECT_EQ(overlay_at(10 + r.w, y), 0u);
        // Buttons are 14 high, so a 15-pixel step keeps them apart.
        y += 15;
    }
    // (11, 1) is picture pixel (1, 1) of the first button, which has alpha 100.
    EXPECT_EQ(overlay_at(11, 1), 0u) << "pixels of alpha below 128 are not written";
    ui_button(10, 150, 20, 1);
    // Row 13 of a lit button takes picture 25's row 13, giving green 13 and blue 25.
    EXPECT_EQ(overlay_at(10, 163), rgba(0, 13, 25)) << "lit: picture 25";
}

TEST_F(Panels, ButtonWithoutPictureIsAnInset) {
    start();
    // No button pictures exist here, so the button falls back to a 14-high inset, plain or
    // pressed.
    ui_button(10, 10, 20, 0);
    EXPECT_EQ(overlay_at(10, 10), INSET_SHADE);
    EXPECT_EQ(overlay_at(15, 15), INSET_FILL);
    EXPECT_EQ(overlay_at(15, 23), INSET_LIGHT) << "14 rows high";
    EXPECT_EQ(overlay_at(15, 24), 0u);
    ui_button(10, 40, 20, 1);
    EXPECT_EQ(overlay_at(15, 45), INSET_PRESSED);
}

TEST_F(Panels, InsetEdges) {
    start();
    // The top row and left column take the shade, the bottom row and right column the light, and
    // the inside the fill.
    ui_inset(10, 10, 5, 4, 0);
    EXPECT_EQ(overlay_at(10, 10), INSET_SHADE);
    EXPECT_EQ(overlay_at(10, 12), INSET_SHADE);
    EXPECT_EQ(overlay_at(12, 11), INSET_FILL);
    EXPECT_EQ(overlay_at(12, 13), INSET_LIGHT);
    EXPECT_EQ(overlay_at(14, 10), INSET_LIGHT) << "the right column is drawn after the top row";
    // A 2 × 2 inset has edges only.
    ui_inset(30, 10, 2, 2, 1);  // too small for a fill
    EXPECT_EQ(overlay_at(30, 10), INSET_SHADE);
    EXPECT_EQ(overlay_at(31, 11), INSET_LIGHT);
}

// ui_ink changes a colour in place: dark ones are kept, and bright or light ones are pulled toward
// the ink brown.
TEST(PanelInk, KeepsTextLegibleOnParchment) {
    struct row {
        ui_rgb in, out;
    };
    const row rows[] = {
        {{40, 40, 40}, {40, 40, 40}},      // dark: unchanged
        {{255, 220, 60}, {64, 55, 15}},    // bright and coloured: scaled by 14080 / 214
        {{150, 150, 150}, {88, 62, 48}},   // grey below 2000
        {{200, 200, 200}, {60, 40, 32}},   // light grey
    };
    for (const row& r : rows) {
        uint8_t c[3] = {r.in.r, r.in.g, r.in.b};
        ui_ink(&c[0], &c[1], &c[2]);
        EXPECT_EQ(rgba(c[0], c[1], c[2]), opaque(r.out)) << int(r.in.r) << "," << int(r.in.g) << "," << int(r.in.b);
    }
    // Null pointers are passed once; nothing is checked.
    ui_ink(nullptr, nullptr, nullptr);
}

TEST_F(Panels, CursorHotSpots) {
    ASSERT_TRUE(write_png(pic("ui/cursors", 0), 15, 15, rgba(1, 1, 1)));
    ASSERT_TRUE(write_png(pic("ui/cursors", 10), 11, 11, rgba(2, 2, 2)));
    ASSERT_TRUE(write_png(pic("ui/cursors", 3), 8, 6, rgba(3, 3, 3)));
    start();
    struct row {
        int n, x, y, left, top;
    };
    // The expected corners give the hot spots: cursor 0 (15 × 15) at (7, 7), cursor 10 (11 × 11)
    // at (5, 5), and cursor 3 (8 × 6) at (4, 3).
    for (const row r : {row{0, 20, 20, 13, 13}, row{10, 60, 20, 55, 15}, row{3, 100, 20, 96, 17}}) {
        ui_cursor(r.n, r.x, r.y);
        const uint8_t v = uint8_t(r.n == 0 ? 1 : r.n == 10 ? 2 : 3);
        EXPECT_EQ(overlay_at(r.left, r.top), rgba(v, v, v)) << "cursor " << r.n;
        EXPECT_EQ(overlay_at(r.left - 1, r.top), 0u) << "cursor " << r.n;
        EXPECT_EQ(overlay_at(r.left, r.top - 1), 0u) << "cursor " << r.n;
    }
    ui_cursor(7, 150, 150);  // no such picture
    EXPECT_EQ(overlay_at(150, 150), 0u);
    // A position far outside the overlay; the call's effect is not checked.
    ui_cursor(10, -1000000000, 2000000000);
}

// Synthetic font: letters 5 pixels a character, a space 3, lines 5 high.
TEST_F(Panels, TooltipPlacesItselfBesideThePointer) {
    start();
    const int lh = FONT_H;
    struct row {
        const char* what;
        int x, y;
        const char* title;
        const char* body;
        int box_x, box_y, box_w, box_h;
    };
    const std::string wide(50, 'A');  // 250 pixels
    // "AB CD" is 23 wide and its box 27, placed 14 right of and 6 below the pointer, and a title
    // adds 6 + 4 + lh + 3 in height. Near the right edge the box moves left of the pointer. 250
    // pixels of text is pinned at x 2. Near the bottom the box is lifted to 198 − 10. An empty
    // title draws like none.
    const row rows[] = {
        {"right and below", 100, 50, "AB", "AB CD", 114, 56, 27, 6 + 4 + lh + 3},
        {"near the right edge", 300, 50, "AB", "AB CD", 300 - 23 - 12, 56, 27, 6 + 4 + lh + 3},
        {"never left of 2", 100, 50, nullptr, wide.c_str(), 2, 56, 254, 10},
        {"near the bottom", 100, 190, "", "AB CD", 114, 198 - 10, 27, 10},
    };
    for (const row& r : rows) {
        ui_clear();
        ui_tip(r.x, r.y, r.title, r.body, 300);
        EXPECT_EQ(overlay_at(r.box_x, r.box_y), PARCHMENT) << r.what;
        EXPECT_EQ(overlay_at(r.box_x + r.box_w - 1, r.box_y + r.box_h - 1), PARCHMENT) << r.what;
        EXPECT_NE(overlay_at(r.box_x - 1, r.box_y), PARCHMENT) << r.what;
        EXPECT_NE(overlay_at(r.box_x + r.box_w, r.box_y + r.box_h), PARCHMENT) << r.what;
        // Text starts 2 pixels inside the box.
        const int tx = r.box_x + 2, ty = r.box_y + 2;
        if (r.title && *r.title) {
            // The title is drawn in blue. The rule lies lh + 3 below the box top, and the body
            // starts lh + 3 below the title.
            EXPECT_EQ(overlay_at(tx, ty), rgba(16, 40, 116)) << r.what;
            EXPECT_EQ(overlay_at(tx + 5, r.box_y + lh + 3), rgba(97, 69, 52)) << r.what << ": the rule";
            EXPECT_EQ(overlay_at(tx, ty + lh + 3), rgba(60, 40, 32)) << r.what << ": the body below";
        } else {
            EXPECT_EQ(overlay_at(tx, ty), rgba(60, 40, 32)) << r.what << ": the body at the top";
        }
    }
}

// Huge and negative positions and sizes draw only what lies inside.
TEST_F(Panels, EveryCallClips) {
    // Pictures 3 and 24 exist, so leather and button draw from pictures rather than their
    // fallbacks.
    ASSERT_TRUE(write_png(pic("ui/options", 3), 40, 110, rgba(5, 5, 5)));
    ASSERT_TRUE(write_png(pic("ui/options", 24), 40, 14, rgba(6, 6, 6)));
    start();
    const int big = INT_MAX, small = INT_MIN;
    struct box {
        int x, y, w, h;
    };
    // Boxes at INT_MIN and INT_MAX, past the right edge, and with negative and zero sizes.
    const box boxes[] = {{small, small, big, big}, {big, big, big, big}, {-5, -5, big, big}, {big - 1, 0, 5, 5},
                         {0, 0, -7, 9},          {small, 0, -1, small}, {3, 3, 0, 0}};
    // Every call runs at scales 1 and 4 with these boxes; their results are not checked.
    for (int scale : {1, 4}) {
        ui_set_scale(scale);
        for (const box& b : boxes) {
            ui_parchment(b.x, b.y, b.w, b.h);
            ui_leather(b.x, b.y, b.w, b.h);
            ui_inset(b.x, b.y, b.w, b.h, 1);
            ui_button(b.x, b.y, b.w, 0);
            frame_half(b.x, b.y, b.w, b.h, INK, LIT, DARK);
            ui_tip(b.x, b.y, "AB", "AB CD", b.w);
            ui_cursor(3, b.x, b.y);
        }
    }
    ui_set_scale(1);
    ui_clear();
    // A huge box starting at (-5, -5) fills the whole 320 × 200 overlay, corner to corner.
    ui_parchment(-5, -5, big, big);
    EXPECT_EQ(overlay_at(0, 0), PARCHMENT);
    EXPECT_EQ(overlay_at(319, 199), PARCHMENT);
}

}  // namespace
