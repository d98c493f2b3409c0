// The inventory panel and the character sheet: the snapshot's layout, the
// panel's layout with 0, 1 and 128 objects and nested bags, hit codes and
// fractions, scrolling and the thumb drag, the still-picture cache, texts
// without a NUL and counts past their limits, where things land at two
// output sizes, the sheets' tooltips, and hostile host arguments. The
// viewer core is the stand-in of ui_hooks_standin.h.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base.h"
#include "qzinv_draw.h"
#include "sheet_draw.h"
#include "smoothtext.h"
#include "snap_writer.h"
#include "ui.h"
#include "ui_files.h"
#include "ui_hooks_standin.h"

namespace {

using snapw::thing;
using uitest::rgba;

// Pictures of the test data folder.
constexpr uint32_t RUNE_BAG = rgba(10, 200, 10);
constexpr uint32_t CURSOR = rgba(250, 0, 250);
constexpr uint32_t EDGE = rgba(60, 60, 200);
constexpr int SPRITE = 6;  // sprites are 6 x 6
// The still picture's pixel (x, y).
constexpr uint32_t still_px(int x, int y) { return rgba(uint8_t(x - 200), uint8_t(y), 77); }
// Sprite n's colour.
constexpr uint32_t sprite_px(int n) { return rgba(200, uint8_t(n), uint8_t(10 + (n >> 8))); }
// The game sheet picture's row r.
constexpr uint32_t sheet_px(int r) { return rgba(uint8_t(r), 60, 160); }
constexpr uint32_t head_px(int n) { return rgba(uint8_t(100 + n), 0, 0); }

constexpr uint32_t BLUE_INK = rgba(16, 40, 116);
constexpr uint32_t BROWN_INK = rgba(60, 40, 32);
constexpr uint32_t GREEN = rgba(20, 110, 20);
constexpr uint32_t HOVER = rgba(125, 89, 69);
constexpr uint32_t GOLD = rgba(232, 190, 40);
constexpr uint32_t PARCHMENT = rgba(142, 105, 85, 250);
constexpr uint32_t THUMB = rgba(210, 170, 40);
constexpr uint32_t THUMB_LIT = rgba(255, 220, 60);

const std::vector<int> SPRITES = {5, 7, 128, 129, 130, 131, 232, 233, 236, 237, 255, 300};

class Inventory : public ::testing::Test {
protected:
    qztest::TempDir data;
    snapw::writer w = snapw::writer::usual();

    void SetUp() override {
        if (!g_arena) arena_init(uitest::TEST_ARENA);
        reset_all();
        uitest::write_fonts(data, uitest::sys_font());
        auto pic = [&](const std::string& rel, int pw, int ph, auto f) {
            ASSERT_TRUE(uitest::write_png_fn(data / rel, pw, ph, f)) << rel;
        };
        pic("ui/screens/MAIN.png", 320, 200, [](int x, int y) { return still_px(x, y); });
        pic("ui/panels/001.png", 82, 114, [](int, int) { return RUNE_BAG; });
        pic("ui/panels/002.png", 83, 120, [](int, int y) { return sheet_px(y); });
        pic("ui/panels/000.png", 83, 114, [](int, int) { return EDGE; });
        pic("ui/cursors/010.png", 11, 11, [](int, int) { return CURSOR; });
        for (int n : SPRITES) {
            char rel[64];
            snprintf(rel, sizeof rel, "sprites/objects/%03d.png", n);
            pic(rel, SPRITE, SPRITE, [n](int, int) { return sprite_px(n); });
        }
        for (int n = 0; n < 10; n++) {
            char rel[64];
            snprintf(rel, sizeof rel, "ui/heads/%03d.png", n);
            pic(rel, 10, 12, [n](int, int) { return head_px(n); });
        }
        start(640, 400);
    }
    void TearDown() override { reset_all(); }
    static void reset_all() {
        qzi_reset();
        ui_shutdown();
        st_shutdown();
        ui_game_dir("");
        uihooks::reset();
    }
    void start(int fw, int fh) {
        uihooks::set_ui(data.str(), fw, fh);
        ASSERT_EQ(ui_core_ready(), 1);
    }
    const qzv_snap* snap() const { return reinterpret_cast<const qzv_snap*>(w.b.data()); }
    int panel(int x, int y, int stats = 0, bool draw = true, float* fx = nullptr, float* fy = nullptr) {
        ui_clear();
        const int s = ui_overlay()->scale;
        return qzi_panel(snap(), x * s, y * s, stats, draw ? 1 : 0, fx, fy);
    }
    int hit(int x, int y, int stats = 0, float* fx = nullptr, float* fy = nullptr) {
        return panel(x, y, stats, false, fx, fy);
    }
    static uint32_t at(int x, int y) {
        const ui_surface* o = ui_overlay();
        uint32_t v;
        memcpy(&v, o->pixels + (size_t(y) * size_t(o->w) + size_t(x)) * 4, 4);
        return v;
    }
    const qzi_layout& L() const { return *qzi_last_layout(); }
    // A bag (object 0, id 128) in panel slot 0, open, holding `n` things
    // (objects 1..n, sprite 5).
    void bag_with(int n) {
        w.object(0, thing{.id = 128, .name = "bag"}, -1, 0, 77, true);
        for (int k = 1; k <= n; k++) w.object(k, thing{.id = 5, .qty = 1, .name = "gem"}, 0);
        w.i32(snapw::N_OBJECTS, n + 1);
        w.open_handles({77});
    }
};

// ---- the snapshot ------------------------------------------------------------------------

// The writer's bytes read through the library's struct: every group of
// fields lands where the host puts it.
TEST_F(Inventory, SnapshotFieldsAtTheHostsOffsets) {
    EXPECT_EQ(sizeof(qzv_snap), snapw::SIZE);
    w.object(127,
             thing{.id = 9,
                   .qty = 2,
                   .weight = 15,
                   .name = "last",
                   .condition = "worn",
                   .wear_slot = 3,
                   .kind = 1,
                   .protection = 4,
                   .stab = 6},
             5, 2, 33, true);
    w.worn(22, thing{.id = 44, .name = "ring"});
    w.i32(snapw::DAMAGE + 8, -7);
    w.text(snapw::DAY_WORD, 88, "tenth");
    w.i32(snapw::RUNE_BAG, 1);
    const qzv_snap* s = snap();
    const qzv_obj& o = s->objects[127];
    EXPECT_EQ(o.thing.id, 9);
    EXPECT_EQ(o.thing.quantity, 2);
    EXPECT_EQ(o.thing.weight, 15);
    EXPECT_STREQ(o.thing.name, "last");
    EXPECT_STREQ(o.thing.condition, "worn");
    EXPECT_EQ(o.thing.wear_slot, 3);
    EXPECT_EQ(o.thing.kind, 1);
    EXPECT_EQ(o.thing.protection, 4);
    EXPECT_EQ(o.thing.stab, 6);
    EXPECT_EQ(o.holder, 5);
    EXPECT_EQ(o.panel_slot, 13);
    EXPECT_EQ(o.handle, 33);
    EXPECT_EQ(o.listed, 1);
    EXPECT_EQ(s->worn[22].id, 44);
    EXPECT_STREQ(s->worn[22].name, "ring");
    EXPECT_EQ(s->slots[7].x0, 297);
    EXPECT_EQ(s->slots[7].y1, 92);
    EXPECT_EQ(s->figure[10].x1, 315);
    EXPECT_EQ(s->still[0].y1, 15);
    EXPECT_EQ(s->held_id, -1);
    EXPECT_EQ(s->rune_bag, 1);
    EXPECT_STREQ(s->name, "Avery");
    EXPECT_EQ(s->dexterity, 21);
    EXPECT_STREQ(s->skill_names[19], "swimming");
    EXPECT_EQ(s->skills[19], 23);
    EXPECT_STREQ(s->class_name, "ranger");
    EXPECT_EQ(s->level, 3);
    EXPECT_EQ(s->damage[2], -7);
    EXPECT_EQ(s->day, -1);
    EXPECT_STREQ(s->time_word, "morning");
    EXPECT_STREQ(s->day_word, "tenth");
}

// ---- layout ------------------------------------------------------------------------------

// The usual rectangles without an open container: the bag has no height
// and the panel ends right under the two slot rows.
TEST_F(Inventory, LayoutWithNoObjects) {
    EXPECT_EQ(hit(0, 0), QZI_OFF);
    const qzi_layout& l = L();
    EXPECT_EQ(l.p, 18);
    EXPECT_EQ(l.sh, 15);
    EXPECT_EQ(l.sw, 16);
    EXPECT_EQ(l.e, 1);
    EXPECT_EQ(l.s0, 59);
    EXPECT_EQ(l.upper_rows, 52);
    EXPECT_EQ(l.b0, 95);
    EXPECT_EQ(l.lower_rows, 26);
    EXPECT_EQ(l.px, 640 - 84);
    EXPECT_EQ(l.bt, 90);
    EXPECT_EQ(l.bh, 0);
    EXPECT_FALSE(l.bar);
    EXPECT_EQ(l.ph, 90 + 12 + 26 - 2);
    EXPECT_EQ(l.name_y, 93);
    EXPECT_EQ(l.switch_x, 556 + 48);
    ASSERT_EQ(l.n_entries, 8);
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(l.entries[j].code, QZI_PANEL_SLOT + j);
        EXPECT_EQ(l.entries[j].x, 556 + 3 + 19 * (j % 4));
        EXPECT_EQ(l.entries[j].y, 55 + 18 * (j / 4));
    }
    ASSERT_EQ(l.n_strips, 3);
    EXPECT_EQ(l.strips[0].y, 54);
    EXPECT_EQ(l.strips[1].y, 72);
    EXPECT_EQ(l.strips[2].kind, 1);
    EXPECT_EQ(l.strips[2].y, 90);
}

// One object in panel slot 6 replaces that slot's entry.
TEST_F(Inventory, LayoutWithOneObject) {
    w.object(0, thing{.id = 7, .name = "apple"}, -1, 6);
    w.i32(snapw::N_OBJECTS, 1);
    float fx = -1, fy = -1;
    const int x = 556 + 41 + 4, y = 73 + 3;
    EXPECT_EQ(hit(x, y, 0, &fx, &fy), QZI_OBJECT + 0);
    EXPECT_FLOAT_EQ(fx, 4.0f / 16);
    EXPECT_FLOAT_EQ(fy, 3.0f / 15);
    EXPECT_EQ(L().entries[6].obj, 0);
    EXPECT_EQ(hit(x - 19, y), QZI_PANEL_SLOT + 5);
    EXPECT_EQ(L().n_entries, 8);
}

// An open container of 5 things takes two rows: its things, then empty
// cells naming the container; an empty one takes one row of empty cells.
TEST_F(Inventory, ContainerRows) {
    bag_with(5);
    w.object(6, thing{.id = 130, .name = "pouch"}, -1, 1, 78, true);
    w.i32(snapw::N_OBJECTS, 7);
    w.open_handles({77, 78});
    hit(0, 0);
    const qzi_layout& l = L();
    ASSERT_EQ(l.n_entries, 8 + 12);
    const int want[12] = {101, 102, 103, 104, 105, 500, 500, 500, 506, 506, 506, 506};
    for (int t = 0; t < 12; t++) {
        EXPECT_EQ(l.entries[8 + t].code, want[t]) << "cell " << t;
        EXPECT_EQ(l.entries[8 + t].y, 90 + 18 * (t / 4) + 1) << "cell " << t;
        EXPECT_EQ(l.entries[8 + t].x, 556 + 3 + 19 * (t % 4)) << "cell " << t;
    }
    EXPECT_EQ(l.bh, 3 * 18);
    int rows = 0;
    qzi_bag_state(nullptr, &rows, nullptr);
    EXPECT_EQ(rows, 3);
    // Closing the pouch's handle takes its row away.
    w.open_handles({77});
    hit(0, 0);
    EXPECT_EQ(L().n_entries, 8 + 8);
}

// A bag in a bag: both open, each lists its own things, the inner bag's row
// after the outer one's; both are drawn as open bags (id + 1).
TEST_F(Inventory, NestedBags) {
    w.object(0, thing{.id = 128, .name = "sack"}, -1, 0, 10, true);
    w.object(1, thing{.id = 130, .name = "pouch"}, 0, -1, 11, true);
    w.object(2, thing{.id = 5, .name = "gem"}, 0);
    w.object(3, thing{.id = 7, .name = "apple"}, 1);
    w.i32(snapw::N_OBJECTS, 4);
    w.open_handles({10, 11});
    panel(0, 0);
    const qzi_layout& l = L();
    ASSERT_EQ(l.n_entries, 16);
    const int want[8] = {101, 102, 500, 500, 103, 501, 501, 501};
    for (int t = 0; t < 8; t++) EXPECT_EQ(l.entries[8 + t].code, want[t]) << "cell " << t;
    // Sprites centred in their boxes: the open sack in panel slot 0, the open
    // pouch in the sack's first cell, the apple in the pouch's.
    auto centre = [&](int i) { return at(l.entries[i].x + 8, l.entries[i].y + 7); };
    EXPECT_EQ(centre(0), sprite_px(129));
    EXPECT_EQ(centre(8), sprite_px(131));
    EXPECT_EQ(centre(9), sprite_px(5));
    EXPECT_EQ(centre(12), sprite_px(7));
    // The inner bag closed: its row goes and it is drawn closed.
    w.open_handles({10});
    panel(0, 0);
    EXPECT_EQ(L().n_entries, 12);
    EXPECT_EQ(centre(8), sprite_px(130));
}

// 128 objects: one bag holding 127 things needs 32 rows; 13 fit at 640 x
// 400, so a bar appears and the panel moves 8 pixels left.
TEST_F(Inventory, LayoutWith128Objects) {
    bag_with(127);
    panel(0, 0);
    const qzi_layout& l = L();
    int top, rows, vis;
    qzi_bag_state(&top, &rows, &vis);
    EXPECT_EQ(rows, 32);
    EXPECT_EQ(vis, 13);
    EXPECT_EQ(top, 0);
    ASSERT_TRUE(l.bar);
    EXPECT_EQ(l.px, 640 - 92);
    EXPECT_EQ(l.bh, 13 * 18);
    EXPECT_EQ(l.bar_x, l.px + 84);
    EXPECT_EQ(l.thumb_h, 13 * 234 / 32);
    EXPECT_EQ(l.thumb_y, 90);
    EXPECT_EQ(l.n_entries, 8 + 13 * 4);
    EXPECT_EQ(l.entries[8].code, QZI_OBJECT + 1);
    EXPECT_EQ(l.entries[8 + 51].code, QZI_OBJECT + 52);
    EXPECT_EQ(at(l.bar_x + 2, l.thumb_y + 50), THUMB);
    EXPECT_EQ(hit(l.bar_x - 2, l.bt + 100), QZI_SCROLL);
    EXPECT_EQ(hit(l.bar_x + 6, l.bt), QZI_SCROLL);
    EXPECT_NE(hit(l.bar_x + 7, l.bt), QZI_SCROLL);
    // Hovered, the thumb lights.
    panel(l.bar_x + 1, l.thumb_y + 3);
    EXPECT_EQ(at(l.bar_x + 2, l.thumb_y + 50), THUMB_LIT);
}

// ---- scrolling and dragging ------------------------------------------------------------

TEST_F(Inventory, WheelAndBarClicks) {
    bag_with(127);
    hit(0, 0);
    EXPECT_EQ(qzi_inv_wheel(-100), 32 - 13);
    EXPECT_EQ(qzi_inv_wheel(1), 32 - 14);
    EXPECT_EQ(qzi_inv_wheel(INT_MIN), 32 - 13);
    EXPECT_EQ(qzi_inv_wheel(INT_MAX), 0);
    qzi_inv_wheel(-1);
    hit(0, 0);
    // Rows before the first shown are skipped.
    EXPECT_EQ(L().entries[8].code, QZI_OBJECT + 5);
    const qzi_layout l = L();
    const int s = ui_overlay()->scale;
    // A press above the thumb pages up, below it pages down, off the bar nothing.
    qzi_inv_wheel(-10);
    hit(0, 0);
    const qzi_layout m = L();
    EXPECT_EQ(qzi_inv_click(m.bar_x * s, (m.thumb_y - 1) * s, 1), 1);
    int top;
    qzi_bag_state(&top, nullptr, nullptr);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(qzi_inv_click(m.bar_x * s, (m.bar_y + m.bar_h - 1) * s, 1), 1);
    qzi_bag_state(&top, nullptr, nullptr);
    EXPECT_EQ(top, 13);
    EXPECT_EQ(qzi_inv_click((l.bar_x + 7) * s, l.bar_y * s, 1), 0);
    EXPECT_EQ(qzi_inv_click(l.bar_x * s, l.bar_y * s, 0), 0);
}

// A press on the thumb starts a drag; the bag follows the pointer; a
// release ends it. Things are picked and dropped through the hit codes.
TEST_F(Inventory, ThumbDragAndThingDrop) {
    bag_with(127);
    hit(0, 0);
    const qzi_layout l = L();
    const int track = l.bar_h - l.thumb_h;
    EXPECT_EQ(qzi_inv_click(l.bar_x, l.thumb_y + 10, 1), 1);
    EXPECT_EQ(panel(l.bar_x, l.thumb_y + 10 + track / 2), QZI_SCROLL);
    int top;
    qzi_bag_state(&top, nullptr, nullptr);
    EXPECT_EQ(top, int(19.0 * (track / 2) / track + 0.5));
    EXPECT_EQ(at(l.bar_x + 2, L().thumb_y + 1), THUMB_LIT);
    hit(l.bar_x, l.thumb_y + 10 + track + 40);
    qzi_bag_state(&top, nullptr, nullptr);
    EXPECT_EQ(top, 19);
    EXPECT_EQ(L().thumb_y, l.bt + track);
    EXPECT_EQ(qzi_inv_click(0, 0, 0), 1);
    EXPECT_EQ(qzi_inv_click(0, 0, 0), 0);
    hit(l.bar_x, 0);
    qzi_bag_state(&top, nullptr, nullptr);
    EXPECT_EQ(top, 19);

    // Holding a gem: the empty cell under the pointer is named with the
    // pointer's place in it, and the gem is drawn at the pointer.
    w.i32(snapw::HOLDING, 1);
    w.i32(snapw::HELD_ID, 5);
    w.i32(snapw::HELD_QTY, 1);
    qzi_inv_wheel(-100);
    hit(0, 0);
    const qzi_entry& empty = L().entries[L().n_entries - 1];
    ASSERT_EQ(empty.code, QZI_BAG_CELL + 0);
    float fx = 0, fy = 0;
    EXPECT_EQ(panel(empty.x + 8, empty.y + 12, 0, true, &fx, &fy), QZI_BAG_CELL);
    EXPECT_FLOAT_EQ(fx, 0.5f);
    EXPECT_FLOAT_EQ(fy, 12.0f / 15);
    EXPECT_EQ(at(empty.x + 8, empty.y + 12), sprite_px(5));
    EXPECT_NE(at(empty.x + 8 + 5, empty.y + 12 + 5), CURSOR);
    // Dropping on figure slot 4 (x 261..266, rows 20..29).
    EXPECT_EQ(hit(l.px + 261 - 237 + 3, 20 - 5 + 5, 0, &fx, &fy), QZI_FIGURE + 4);
    EXPECT_FLOAT_EQ(fx, 3.0f / 6);
    EXPECT_FLOAT_EQ(fy, 5.0f / 10);
}

// ---- the other hit codes --------------------------------------------------------------

TEST_F(Inventory, RuneBagSwitchAndOff) {
    w.i32(snapw::RUNE_BAG, 1);
    hit(0, 0);
    const int px = L().px, bag = px - 85;
    struct row {
        int x, y, code;
    };
    for (const row r : {row{bag + 6 + 20, 2 + 4 + 16, QZI_RUNE + 5}, row{bag + 6, 6, QZI_RUNE},
                        row{bag + 6 + 71, 6 + 89, QZI_RUNE + 23}, row{bag + 10, 100, QZI_BAG_LEFT},
                        row{bag + 52, 100, QZI_BAG_RIGHT}, row{bag + 51, 115, QZI_BAG_LEFT},
                        row{bag + 52, 116, QZI_OFF}, row{bag + 2, 50, QZI_ON}, row{L().switch_x, L().switch_y, -2},
                        row{L().switch_x + 31, L().switch_y + 7, -2}, row{px, 30, QZI_ON}, row{px - 1, 200, QZI_OFF},
                        row{px + 3, 20 - 5 + 2, QZI_FIGURE + 1}, row{px + 81, 2, QZI_ON}, row{px + 82, 2, QZI_OFF}})
        EXPECT_EQ(hit(r.x, r.y), r.code) << r.x << "," << r.y;
    // Drawn: the rune bag's picture, owned runes in their cells, the
    // hovered one lit.
    w.i32(snapw::RUNES, 0x40);  // rune 1
    w.i32(snapw::SHELF, 4);
    w.i32(snapw::N_SHELF, 1);
    // The pointer at the lower right corner of rune 1's cell, clear of its sprite.
    EXPECT_EQ(panel(px - 79 + 18 + 17, 6 + 14), QZI_RUNE + 1);
    EXPECT_EQ(at(bag + 1, 3), RUNE_BAG);
    EXPECT_EQ(at(bag - 1, 1), rgba(30, 20, 14));
    EXPECT_NE(at(px - 79 + 18 + 7, 6 + 5), sprite_px(233));
    panel(0, 0);
    EXPECT_EQ(at(px - 79 + 18 + 7, 6 + 5), sprite_px(233));
    EXPECT_EQ(at(px - 81 + 7, 99 + 7), sprite_px(236));
}

// Without an interface or a snapshot nothing is drawn and -1 comes back.
TEST_F(Inventory, NothingWithoutSnapshotOrInterface) {
    ui_clear();
    EXPECT_EQ(qzi_panel(nullptr, 600, 60, 1, 1, nullptr, nullptr), QZI_OFF);
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 640; x += 7) ASSERT_EQ(at(x, y), 0u);
    ui_shutdown();
    EXPECT_EQ(qzi_panel(snap(), 600, 60, 1, 1, nullptr, nullptr), QZI_OFF);
}

// A snapshot at an odd address reads the same.
TEST_F(Inventory, UnalignedSnapshot) {
    bag_with(3);
    std::vector<uint8_t> odd(snapw::SIZE + 1);
    memcpy(odd.data() + 1, w.b.data(), snapw::SIZE);
    const qzv_snap* s = reinterpret_cast<const qzv_snap*>(odd.data() + 1);
    ui_clear();
    EXPECT_EQ(qzi_panel(s, (556 + 3 + 19) * 1, 92, 0, 1, nullptr, nullptr), QZI_OBJECT + 2);
    EXPECT_EQ(L().n_entries, 12);
}

// ---- pictures: where things land ---------------------------------------------------------

// The panel cut from the still picture at two output sizes: game column
// 237 + c at panel x + c, game row r at overlay row r - 5; the strips and
// the lower part from their rows; the name line; the cursor.
TEST_F(Inventory, PanelPixelsAtTwoSizes) {
    w.object(0, thing{.id = 7, .name = "Apple"}, -1, 0);
    w.i32(snapw::N_OBJECTS, 1);
    for (const int fw : {640, 1280}) {
        start(fw, fw * 5 / 8);
        SCOPED_TRACE(fw);
        qzi_reset();
        // The pointer in slot 0's lower right corner, clear of the sprite.
        const int e_x = ui_overlay()->w - 84 + 3 + 14, e_y = 55 + 13;
        EXPECT_EQ(panel(e_x, e_y), QZI_OBJECT);
        const qzi_layout& l = L();
        EXPECT_EQ(l.px, ui_overlay()->w - 84);
        // Upper part (no live screen): rows 7..58.
        EXPECT_EQ(at(l.px, 2), still_px(237, 7));
        EXPECT_EQ(at(l.px + 81, 2 + 51), still_px(318, 58));
        // Slot-row strips from row 59 (p rows), separator from row 45, lower part from row 95.
        EXPECT_EQ(at(l.px + 40, 72 + 17), still_px(277, 59 + 17));
        EXPECT_EQ(at(l.px + 40, 90), still_px(277, 45));
        EXPECT_EQ(at(l.px + 40, 90 + 12 + 25), still_px(277, 95 + 25));
        EXPECT_EQ(at(l.px + 40, 90 + 12 + 26), 0u);
        // The apple centred in slot 0; its name on the name line.
        EXPECT_EQ(at(l.px + 3 + 5, 55 + 4), sprite_px(7));
        EXPECT_EQ(at(l.px + 3 + 8, 55 + 7), sprite_px(7));
        EXPECT_NE(at(l.px + 3 + 4, 55 + 3), sprite_px(7));
        EXPECT_EQ(at(l.px + 4, l.name_y), GOLD);
        // The cursor's hot spot (5, 5) at the pointer.
        EXPECT_EQ(at(e_x - 5, e_y - 5), CURSOR);
        EXPECT_EQ(at(e_x + 5, e_y + 5), CURSOR);
        EXPECT_NE(at(e_x - 6, e_y - 5), CURSOR);
        // Composed: each overlay pixel covers scale x scale frame pixels.
        const int s = ui_overlay()->scale, fh = fw * 5 / 8;
        std::vector<uint32_t> frame(size_t(fw) * fh, rgba(1, 2, 3));
        ui_compose(frame.data(), fw, fh, UI_COMPOSE_PLAIN, 0, 0, ui_overlay()->w, ui_overlay()->h);
        EXPECT_EQ(frame[size_t(2 * s + s - 1) * fw + size_t(l.px * s)], still_px(237, 7));
    }
}

// Missing pictures leave their parts undrawn; the slots still answer.
TEST_F(Inventory, MissingStillPicture) {
    std::filesystem::remove(data / "ui/screens/MAIN.png");
    EXPECT_EQ(panel(556 + 5, 60), QZI_PANEL_SLOT);
    EXPECT_EQ(at(556, 2), 0u);
    EXPECT_EQ(at(556 + 40, 80), 0u);
}

// The upper part while the game redraws its panel: the copy of five calls
// earlier, until six calls in a row were steady again.
TEST_F(Inventory, StillPictureCache) {
    std::vector<uint32_t> screen(320 * 200, 0x102030);
    uihooks::set_screen(screen.data());
    const uint32_t OLD = rgba(0x10, 0x20, 0x30), NEW = rgba(0x40, 0x50, 0x60);
    const int px = 556, x = px + 2, y = 40;  // game column 239, row 45: no still rectangle there
    // Still rectangles are taken from the still picture over the live screen.
    panel(0, 0);
    EXPECT_EQ(at(x, y), OLD);
    EXPECT_EQ(at(px + 250 - 237, 10 - 5), still_px(250, 10));
    EXPECT_EQ(at(px + 249 - 237, 9 - 5), still_px(249, 9));
    EXPECT_EQ(at(px + 248 - 237, 9 - 5), OLD);
    for (int i = 0; i < 6; i++) panel(0, 0);
    std::fill(screen.begin(), screen.end(), 0x405060);
    w.i32(snapw::BUSY, 1);
    panel(0, 0);
    EXPECT_EQ(at(x, y), OLD) << "busy: the cached copy";
    w.i32(snapw::BUSY, 0);
    for (int i = 0; i < 6; i++) {
        panel(0, 0);
        EXPECT_EQ(at(x, y), OLD) << "steady call " << i + 1;
    }
    panel(0, 0);
    EXPECT_EQ(at(x, y), NEW);
    // Busy before any copy exists: the still picture.
    qzi_reset();
    panel(0, 0);
    w.i32(snapw::BUSY, 1);
    panel(0, 0);
    EXPECT_EQ(at(x, y), still_px(239, 45));
}

// Outputs smaller than the panel: the upper part, its capture and the
// cached copy stay inside the overlay (the sanitizers watch the reads).
TEST_F(Inventory, SmallOutputs) {
    std::vector<uint32_t> screen(320 * 200, 0x102030);
    uihooks::set_screen(screen.data());
    for (int j = 0; j < 8; j++) {
        const int x0 = 240 + 19 * (j % 4), y0 = 160 + 18 * (j / 4);
        w.rect(snapw::SLOTS + 16 * size_t(j), x0, y0, x0 + 15, y0 + 14);
    }
    struct row {
        int fw, fh;
    };
    for (const row r : {row{320, 100}, row{40, 30}, row{1, 1}}) {
        start(r.fw, r.fh);
        SCOPED_TRACE(r.fw);
        qzi_reset();
        w.i32(snapw::BUSY, 0);
        for (int i = 0; i < 8; i++) panel(r.fw / 2, r.fh / 2, 1);
        w.i32(snapw::BUSY, 1);
        panel(r.fw / 2, r.fh / 2, 1);
        EXPECT_EQ(L().upper_rows, 152);
        if (r.fw == 320) {
            EXPECT_EQ(at(236 + 2, 99), rgba(0x10, 0x20, 0x30)) << "the cached copy's last row";
        }
    }
}

// ---- the character sheets ----------------------------------------------------------------

// The full sheet at two output sizes: a hovered segment lights its box and
// shows its tooltip beside the pointer; the gap between two segments and the
// portrait follow the snapshot.
TEST_F(Inventory, FullSheetLinesAndTooltip) {
    w.i32(snapw::HEAD, 7);
    w.i32(snapw::FEMALE, 1);
    for (const int fw : {640, 1280}) {
        start(fw, fw * 5 / 8);
        SCOPED_TRACE(fw);
        const int P = ui_font_height(UI_FONT_NORMAL) + 1;
        const int line2 = 4 + 2 * P;
        EXPECT_EQ(panel(10, line2 + 1, 1), QZI_ON);
        EXPECT_EQ(sheet_hot(10, line2 + 1), -10);
        EXPECT_EQ(at(3, line2), HOVER);
        EXPECT_EQ(at(3, line2 - 1), PARCHMENT);
        // The tooltip opens right of and below the pointer, its title first.
        EXPECT_EQ(at(10 + 14 + 2, line2 + 1 + 6 + 2), BLUE_INK);
        // Portrait 7 % 5 + 5 = 7, right-aligned to column 120.
        EXPECT_EQ(at(119, 4), head_px(7));
        EXPECT_EQ(at(112, 4), head_px(7));
        EXPECT_NE(at(109, 4), head_px(7));
        // "Strength 18" ends at 4 + width; "Dexterity 21" starts 4 later.
        const int w1 = ui_text_width(UI_FONT_NORMAL, "Strength 18");
        panel(4 + w1 + 1, line2 + 1, 1);
        EXPECT_EQ(sheet_hot(4 + w1 + 1, line2 + 1), SHEET_HOT_NONE);
        EXPECT_EQ(at(4 + w1 + 1 + 14 + 2, line2 + 1 + 6 + 2), PARCHMENT) << "no tooltip in the gap";
        panel(4 + w1 + 3, line2 + 1, 1);
        EXPECT_EQ(sheet_hot(4 + w1 + 3, line2 + 1), -11);
        // Skill 13 in the right column's fourth row.
        const int y0 = 4 + 10 * P + ui_font_height(UI_FONT_NORMAL) + 3;
        panel(70, y0 + 3 * P + 1, 1);
        EXPECT_EQ(sheet_hot(70, y0 + 3 * P + 1), 13);
        EXPECT_EQ(at(63, y0 + 3 * P), HOVER);
        EXPECT_EQ(at(63 + 56, y0 + 3 * P), HOVER);
        EXPECT_EQ(at(63 + 57, y0 + 3 * P), PARCHMENT);
    }
    // No portrait for a negative number.
    w.i32(snapw::HEAD, -3);
    panel(0, 0, 1);
    EXPECT_EQ(at(119, 4), PARCHMENT);
}

// The game's sheet from its pictures, and its tooltips by band.
TEST_F(Inventory, GameSheet) {
    uihooks::sheet_full = 0;
    const int lh0 = ui_font_height(UI_FONT_SMALL);
    EXPECT_EQ(panel(40, 30, 1), QZI_ON);
    EXPECT_EQ(at(3, 3), sheet_px(1));
    EXPECT_EQ(at(3, 67), sheet_px(65));
    EXPECT_EQ(at(3, 68 + 30), sheet_px(66 + 30 - 24));
    EXPECT_EQ(at(3, 20 * lh0 + 111), sheet_px(91));
    EXPECT_EQ(at(3, 20 * lh0 + 125), EDGE);
    EXPECT_EQ(at(3, 20 * lh0 + 129), 0u);
    EXPECT_EQ(hit(84, 20 * lh0 + 128, 1), QZI_ON);
    EXPECT_EQ(hit(85, 20 * lh0 + 128, 1), QZI_OFF);
    EXPECT_EQ(hit(84, 20 * lh0 + 129, 1), QZI_OFF);
    struct row {
        int y, code;
    };
    for (const row r :
         {row{5, -1}, row{14, -1}, row{15, -2}, row{23, -10}, row{30, -11}, row{64, -15}, row{65, SHEET_HOT_NONE},
          row{69, 0}, row{69 + 19 * (lh0 + 2), 19}, row{20 * lh0 + 109, SHEET_HOT_NONE}})
        EXPECT_EQ(sheet_hot(40, r.y), r.code) << r.y;
    EXPECT_EQ(sheet_hot(85, 30), SHEET_HOT_NONE);
    // Without its picture: a parchment, and the tooltips still work.
    std::filesystem::remove(data / "ui/panels/002.png");
    ui_shutdown();
    start(640, 400);
    panel(40, 30, 1);
    EXPECT_EQ(at(3, 100), PARCHMENT);
    EXPECT_EQ(at(40 + 14 + 2, 30 + 6 + 2), BLUE_INK);
}

std::string tip_body(const qzv_snap* s, int code, std::string* title = nullptr) {
    char t[SHEET_TIP_TITLE], b[SHEET_TIP_BODY];
    const bool ok = sheet_tip_text(s, code, t, sizeof t, b, sizeof b);
    if (title) *title = t;
    return ok ? b : "<none>";
}

// The tooltips' texts for the cases a player checks.
TEST_F(Inventory, SheetTooltipTexts) {
    std::string title;
    w.i32(snapw::LEVEL, 16);
    EXPECT_NE(tip_body(snap(), -2).find("The highest level."), std::string::npos);
    EXPECT_EQ(tip_body(snap(), -15).find("Next level"), std::string::npos);
    w.i32(snapw::LEVEL, 3);
    EXPECT_NE(tip_body(snap(), -2, &title).find("Next level at 150 experience."), std::string::npos);
    EXPECT_EQ(title, "Level 3");
    EXPECT_NE(tip_body(snap(), -15).find(" Next level at 150."), std::string::npos);
    w.i32(snapw::LEVEL, INT_MIN);
    EXPECT_NE(tip_body(snap(), -2).find("The highest level."), std::string::npos);
    const std::string swim = tip_body(snap(), 19, &title);
    EXPECT_EQ(title, "Swimming 23");
    EXPECT_NE(swim.find("while below half thy Dexterity, +1 more by chance (likelier the further below Dexterity it "
                        "is). It stops at 30, or once above twice thy Dexterity (42)."),
              std::string::npos)
        << swim;
    EXPECT_NE(tip_body(snap(), 0).find("Thy attack score now: 9 (with fists).\n"), std::string::npos);
    EXPECT_NE(tip_body(snap(), 4).find("Thy attack score with it: 11.\n"), std::string::npos);
    EXPECT_NE(tip_body(snap(), 4).find("above twice thy Strength (36)."), std::string::npos);
    // The weapon skill outside 2..6 shows "?".
    w.i32(snapw::WEAPON_SKILL, 99);
    EXPECT_NE(tip_body(snap(), -24).find("+ ? (?) + Dexterity / 7 (3)."), std::string::npos);
    w.i32(snapw::WEAPON_SKILL, 4);
    w.i32(snapw::EASY, 1);
    EXPECT_NE(tip_body(snap(), -24).find("Attack / 2 (0) + Axe (8) + Dexterity / 7 (3) + 7 (easy)."),
              std::string::npos);
    w.i32(snapw::ATTACK, -1);
    w.i32(snapw::DAMAGE, 9);
    EXPECT_NE(tip_body(snap(), -24, &title).find("The launcher's damage: 9."), std::string::npos);
    EXPECT_EQ(title, "Missile 0");
    // Poison adds its line; codes without a tooltip give none.
    w.i32(snapw::POISON, 4);
    EXPECT_NE(tip_body(snap(), -21).find("\nPoisoned: strength 4."), std::string::npos);
    for (int code : {20, -3, -16, -29, INT_MIN, INT_MAX}) EXPECT_EQ(tip_body(snap(), code), "<none>") << code;
    // Numbers past int's range are worked without overflow.
    w.i32(snapw::STRENGTH, INT_MAX);
    EXPECT_NE(tip_body(snap(), -10).find("Strength x 2 stones (4294967294)"), std::string::npos);
}

// ---- the thing tooltip --------------------------------------------------------------------

std::vector<std::string> tip_texts() {
    std::vector<std::string> v;
    for (int i = 0; i < tip_count(); i++) v.push_back(tip_lines()[i].text);
    return v;
}

TEST_F(Inventory, ThingTooltip) {
    const int y = 55 + 7;
    // A sword whose slash equals the worn sword's and whose stab is 2 higher.
    w.object(0,
             thing{.id = 7,
                   .weight = 35,
                   .worth = 12,
                   .name = "sword",
                   .condition = "good",
                   .wear_slot = 8,
                   .kind = 2,
                   .slash = 5,
                   .bash = 3,
                   .stab = 4},
             -1, 0);
    w.i32(snapw::N_OBJECTS, 1);
    w.worn(8, thing{.id = 8, .name = "old sword", .kind = 2, .slash = 5, .bash = 3, .stab = 2});
    for (const int fw : {640, 1280}) {
        start(fw, fw * 5 / 8);
        SCOPED_TRACE(fw);
        const int px = ui_overlay()->w - 84, ex = px + 3 + 8;
        EXPECT_EQ(panel(ex, y), QZI_OBJECT);
        EXPECT_EQ(tip_texts(),
                  (std::vector<std::string>{"Sword", "Good condition", "Damage: slash 5  bash 3  stab 4",
                                            "Weight 3.5 stones", "Worth 12 gold", "If you equip this:", "+2 stab"}));
        EXPECT_EQ(tip_lines()[6].colour.g, 110);
        // Placed left of the pointer, centred on it vertically.
        int widest = 0;
        for (const std::string& t : tip_texts()) widest = std::max(widest, ui_text_width(UI_FONT_NORMAL, t.c_str()));
        const int lh1 = ui_font_height(UI_FONT_NORMAL), h = 7 * (lh1 + 1) + 4;
        const int tx = ex - (widest + 4) - 8, ty = y - h / 2;
        EXPECT_EQ(at(tx + 2, ty + 2), BLUE_INK);
        EXPECT_EQ(at(tx + 2 + ui_text_width(UI_FONT_NORMAL, "+2 "), ty + 2 + 6 * (lh1 + 1)), GREEN);
    }
    start(640, 400);
    // Held things hide it; a worn thing under its figure slot is not compared.
    w.i32(snapw::HOLDING, 1);
    panel(556 + 3 + 8, y);
    EXPECT_EQ(tip_count(), 0);
    w.i32(snapw::HOLDING, 0);
    EXPECT_EQ(panel(556 + 3 + 49, 20), QZI_FIGURE + 8);
    EXPECT_EQ(tip_texts().back(), "Weight 0.0 stones");
    // A ring (kind 0) never shows "Can be worn"; a free slot's armour does.
    w.object(0, thing{.id = 7, .qty = 3, .name = "ring", .wear_slot = 10}, -1, 0);
    panel(556 + 3 + 8, y);
    EXPECT_EQ(tip_texts(), (std::vector<std::string>{"3 ring", "Weight 0.0 stones"}));
    w.object(0, thing{.id = 7, .name = "helm", .wear_slot = 2, .kind = 1, .protection = 3}, -1, 0);
    panel(556 + 3 + 8, y);
    EXPECT_EQ(tip_texts().back(), "Can be worn: the slot is free");
    // Worse armour is red.
    w.worn(2, thing{.id = 9, .name = "great helm", .kind = 1, .protection = 5});
    panel(556 + 3 + 8, y);
    EXPECT_EQ(tip_texts().back(), "-2 protection");
    EXPECT_EQ(tip_lines()[tip_count() - 1].colour.r, 150);
}

// An empty figure slot under the pointer gets its name on a small label.
TEST_F(Inventory, EmptyFigureSlotLabel) {
    const int x = 556 + 3 + 7, y = 20;  // figure slot 2, "Head"
    EXPECT_EQ(panel(x, y), QZI_FIGURE + 2);
    const int nw = ui_text_width(UI_FONT_NORMAL, "Head"), lh = ui_font_height(UI_FONT_NORMAL);
    const int bx = x - nw - 12, by = y - (lh + 4) / 2;
    EXPECT_EQ(at(bx + 2, by + 2), BROWN_INK);
    EXPECT_EQ(at(bx + 1, by + 1), PARCHMENT);
}

// ---- texts and counts the host got wrong ---------------------------------------------------

// Texts that fill their field have no NUL: each is read to its field's end
// and no further.
TEST_F(Inventory, TextsWithoutNul) {
    const std::string a64(64, 'a'), c28(28, 'c');
    w.object(0, thing{.id = 7, .name = a64, .condition = c28}, -1, 0);
    w.i32(snapw::writer::obj(0) + snapw::T_WEAR_SLOT, 0x41414141);  // "AAAA" right after the condition
    w.i32(snapw::N_OBJECTS, 1);
    w.text(snapw::NAME, 32, std::string(32, 'n'));
    w.i32(snapw::STRENGTH, 0x42424242);
    w.text(snapw::DAY_WORD, 88, std::string(88, 'd'));  // the snapshot's last bytes
    w.i32(snapw::DAY, 2);
    panel(556 + 3 + 8, 55 + 7, 1);
    ASSERT_GE(tip_count(), 2);
    EXPECT_EQ(std::string(tip_lines()[0].text), "A" + std::string(62, 'a'));
    EXPECT_EQ(std::string(tip_lines()[1].text), "C" + std::string(27, 'c') + " condition");
    std::string title;
    tip_body(snap(), -1, &title);
    EXPECT_EQ(title, std::string(32, 'n'));
    snap_str<88> day = snap_text(snap()->day_word);
    EXPECT_EQ(strlen(day.c_str()), 88u);
}

// Object counts past 128 and handle counts past 16 are clamped; negative
// ones count as none; the shelf holds at most 3 runes.
TEST_F(Inventory, CountsPastTheirLimits) {
    bag_with(127);
    struct row {
        int32_t objects, open;
        int entries;
    };
    for (const row r : {row{1000, 1, 8 + 52}, row{INT_MAX, 1, 8 + 52}, row{-5, 1, 8}, row{128, 99, 8 + 52},
                        row{128, -1, 8}, row{128, INT_MIN, 8}}) {
        w.i32(snapw::N_OBJECTS, r.objects);
        w.i32(snapw::N_OPEN, r.open);
        panel(0, 0);
        EXPECT_EQ(L().n_entries, r.entries) << r.objects << " objects, " << r.open << " handles";
    }
    // The 17th handle does not exist: a container named only by it stays closed.
    w.i32(snapw::N_OBJECTS, 128);
    for (int i = 0; i < 16; i++) w.i32(snapw::HANDLES + 4 * size_t(i), 1000 + i);
    w.i32(snapw::N_OPEN, 17);
    w.i32(snapw::writer::obj(0) + snapw::O_HANDLE, 17);  // the count's own bytes follow the list
    panel(0, 0);
    EXPECT_EQ(L().n_entries, 8);
    w.i32(snapw::RUNE_BAG, 1);
    w.i32(snapw::N_SHELF, 1000);
    for (int k = 0; k < 3; k++) w.i32(snapw::SHELF + 4 * size_t(k), 0);
    panel(0, 0);
    for (int k = 0; k < 3; k++) EXPECT_EQ(at(L().px - 81 + 14 * k + 7, 99 + 7), sprite_px(232)) << k;
}

// ---- hostile host arguments ----------------------------------------------------------------

// Each row breaks one thing the host sends; with both sheets, drawn and
// hit-tested, nothing may read or write outside its buffers (the
// sanitizers watch), and the row's own check holds.
TEST_F(Inventory, HostileArguments) {
    using snapw::writer;
    struct row {
        const char* what;
        std::function<void(writer&)> change;
        int mx, my;
        std::function<bool(int code)> check;
    };
    auto nothing_at_pointer = [](int) {
        for (int y = 0; y < 400; y += 3)
            for (int x = 0; x < 640; x += 3)
                if (at(x, y) == CURSOR) return false;
        return true;
    };
    auto off = [](int code) { return code == QZI_OFF; };
    auto any = [](int) { return true; };
    const std::vector<row> rows = {
        {"pointer far left and up", [](writer&) {}, INT_MIN, INT_MIN,
         [&](int c) { return off(c) && nothing_at_pointer(c); }},
        {"pointer far right and down", [](writer&) {}, INT_MAX, INT_MAX,
         [&](int c) { return off(c) && nothing_at_pointer(c); }},
        {"pointer just outside", [](writer&) {}, 640, 10, nothing_at_pointer},
        {"pointer at -1", [](writer&) {}, -1, -1, [&](int c) { return off(c) && nothing_at_pointer(c); }},
        {"slot corners at int's ends",
         [](writer& w) {
             for (int j = 0; j < 8; j++) w.rect(snapw::SLOTS + 16 * size_t(j), INT_MIN, INT_MAX, INT_MAX, INT_MIN);
         },
         600, 60, any},
        {"slot corners reversed",
         [](writer& w) {
             for (int j = 0; j < 8; j++) w.rect(snapw::SLOTS + 16 * size_t(j), 300, 150, 240, -100000);
         },
         600, 60, any},
        {"figure and still rectangles huge",
         [](writer& w) {
             for (int i = 0; i < 11; i++) w.rect(snapw::FIGURE + 16 * size_t(i), INT_MIN, INT_MIN, INT_MAX, INT_MAX);
             for (int i = 0; i < 3; i++) w.rect(snapw::STILL + 16 * size_t(i), INT_MIN, INT_MIN, INT_MAX, INT_MAX);
         },
         580, 20, [](int c) { return c == QZI_FIGURE + 1; }},
        {"upper part taller than the screen",
         [](writer& w) {
             for (int j = 0; j < 8; j++) w.rect(snapw::SLOTS + 16 * size_t(j), 240, 5000 + 18 * (j / 4), 255, 5014);
         },
         600, 60, any},
        {"holders, handles and slots out of range",
         [](writer& w) {
             w.i32(snapw::N_OBJECTS, 128);
             w.open_handles({0, -1, INT_MIN});
             for (int k = 0; k < 128; k++) {
                 w.object(
                     k, thing{.id = k * 977, .qty = INT_MIN + k, .wear_slot = INT_MAX - k, .kind = 2, .slash = INT_MIN},
                     k % 3 == 0   ? k
                     : k % 3 == 1 ? INT_MAX
                                  : -k,
                     k % 9, 0, true);
             }
         },
         600, 95, any},
        {"every object its own container",
         [](writer& w) {
             w.i32(snapw::N_OBJECTS, 128);
             w.open_handles({5});
             for (int k = 0; k < 128; k++) w.object(k, thing{.id = 128, .name = "bag"}, k, 0, 5, true);
         },
         600, 95, any},
        {"item ids past the sprites, held and worn",
         [](writer& w) {
             w.i32(snapw::HOLDING, 1);
             w.i32(snapw::HELD_ID, INT_MAX);
             w.i32(snapw::HELD_QTY, INT_MAX);
             w.worn(1, thing{.id = INT_MAX, .qty = INT_MIN});
             w.i32(snapw::RUNE_BAG, 1);
             w.i32(snapw::N_SHELF, INT_MAX);
             w.i32(snapw::SHELF, INT_MAX);
             w.i32(snapw::SHELF + 4, INT_MIN);
             w.i32(snapw::SHELF + 8, -232);
             w.i32(snapw::RUNES, -1);
             w.i32(snapw::RUNES + 4, -1);
             w.i32(snapw::RUNES + 8, -1);
         },
         560, 20, any},
        {"character numbers at int's ends",
         [](writer& w) {
             for (size_t at : {snapw::STRENGTH, snapw::DEXTERITY, snapw::INTELLIGENCE, snapw::VITALITY, snapw::MANA,
                               snapw::LEVEL, snapw::EXPERIENCE, snapw::LOAD, snapw::LOAD_MAX, snapw::ATTACK,
                               snapw::DAMAGE, snapw::HUNGER, snapw::POISON, snapw::SKILL_POINTS})
                 w.i32(at, INT_MIN);
             for (int i = 0; i < 20; i++) w.i32(snapw::SKILLS + 4 * size_t(i), i % 2 ? INT_MAX : INT_MIN);
             w.i32(snapw::WEAPON_SKILL, INT_MIN);
             w.i32(snapw::HEAD, INT_MIN);
             w.i32(snapw::DAY, INT_MAX);
         },
         20, 20, any},
        {"negative portrait", [](writer& w) { w.i32(snapw::HEAD, -1); }, 20, 20,
         [](int) {
             for (int n = 0; n < 10; n++)
                 if (at(119, 4) == head_px(n)) return false;
             return true;
         }},
        {"weapon skill past its table", [](writer& w) { w.i32(snapw::WEAPON_SKILL, 7); }, 20, 4 + 8 * 6 + 1, any},
        {"all bytes 0xFF", [](writer& w) { std::fill(w.b.begin(), w.b.end(), uint8_t(0xFF)); }, 300, 100, any},
        {"all bytes 0x7F", [](writer& w) { std::fill(w.b.begin(), w.b.end(), uint8_t(0x7F)); }, 300, 100, any},
    };
    const writer base = writer::usual();
    for (const row& r : rows) {
        for (int full : {1, 0}) {
            for (int stats : {0, 1}) {
                w = base;
                r.change(w);
                uihooks::sheet_full = full;
                qzi_reset();
                ui_clear();
                const int code = qzi_panel(snap(), r.mx, r.my, stats, 1, nullptr, nullptr);
                EXPECT_TRUE(r.check(code)) << r.what << " (full " << full << ", stats " << stats << "): " << code;
                float fx = 2, fy = 2;
                qzi_panel(snap(), r.mx, r.my, stats, 0, &fx, &fy);
                EXPECT_TRUE(fx == 2 || (fx >= 0 && fx < 1)) << r.what;
                qzi_inv_click(r.mx, r.my, 1);
                qzi_inv_wheel(r.mx);
                qzi_panel(snap(), r.my, r.mx, stats, 1, nullptr, nullptr);
                qzi_inv_click(r.mx, r.my, 0);
            }
        }
    }
}

}  // namespace
