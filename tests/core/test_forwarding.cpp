// The thin exports: the options menu handed to the menu drawing with the
// interface frame (and the menu settings that reach it), the inventory
// handed to a stand-in of the inventory panel, and the acoustic records of
// a staged level.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "forwarding.h"
#include "menu_draw.h"
#include "gamegen.h"
#include "models.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"
#include "ui_fixtures.h"
#include "world_things.h"

using namespace uitest;

namespace {

// Panel colour the menu tests expect where the options menu draws its solid background; a pixel
// that differs shows another background was drawn.
constexpr uint32_t SOLID = rgba(26, 16, 10);

// The renderer running at w x h, the interface on a data folder with the
// synthetic bitmap fonts, the frame made opaque black by qzv_compose.
class Forwarding : public Fresh {
protected:
    // Fonts are written before core_set_data_dir points the core at the folder, and the inventory
    // panel is detached so each test starts with none; TearDown reattaches the interface's own
    // panel.
    void SetUp() override {
        Fresh::SetUp();
        write_fonts(data, sys_font());
        settings_defaults();
        hud_reset();
        md_reset();
        // A fresh recorder so no started flag or output size leaks in from an earlier test.
        g_rec = render_recorder();
        core_set_data_dir(data.str().c_str());
        inventory_attach_panel(nullptr);
    }
    void TearDown() override {
        unsetenv("QZVIEW_MENU_DUMP");
        inventory_attach_panel(inventory_interface_panel());
        hud_reset();
        md_reset();
        settings_defaults();
        core_set_started(false);
        core_set_output(0, 0);
        core_set_data_dir("");
        Fresh::TearDown();
    }
    // Sets both the recorder and the core's own started flag and output size; the forwarding calls
    // answer -1 until both say the renderer runs.
    void start(int w, int h) {
        g_rec.started = true;
        g_rec.out_w = W = w;
        g_rec.out_h = H = h;
        core_set_output(w, h);
        core_set_started(true);
    }
    // Composes a 1 x 1 source of value 0 into a W x H frame. The menu and inventory calls need
    // this frame to exist and answer -1 before it.
    uint32_t* black_frame() {
        uint32_t px = 0;
        return qzv_compose(&px, 1, 1, nullptr, 0, 0, W, H);
    }
    // Row-major read of the composed frame, widened to size_t before multiplying: at 1920 wide,
    // at(516, 324) reads index 324 * 1920 + 516 = 622596.
    uint32_t at(int x, int y) const { return hud_frame(nullptr, nullptr)[size_t(y) * size_t(W) + size_t(x)]; }
    int W = 0, H = 0;
    qztest::TempDir data;
};

// The pointers aim into the strings' own buffers, so they are valid only while s lives unchanged.
std::vector<const char*> pointers(const std::vector<std::string>& s) {
    std::vector<const char*> p;
    for (const std::string& t : s) p.push_back(t.c_str());
    return p;
}

}  // namespace

// ---- options menu ---------------------------------------------------------------------

// At 1920 x 1080 the menu's overlay is 640 x 360: five rows without tabs
// make a panel 147 high at x 170, y 106, its first row at y 128.
TEST_F(Forwarding, MenuRowsDrawIntoTheFrame) {
    std::vector<std::string> l = {"One", "Two", "Three", "Four", "Five"}, v = {"On", "Off", "1", "2", "3"};
    std::vector<const char*> labels = pointers(l), values = pointers(v);
    // Before start() the call answers -1 without drawing.
    EXPECT_EQ(qzv_menu_rows("Options", labels.data(), values.data(), 5, 0, 600, 489), -1) << "not started";
    start(1920, 1080);
    EXPECT_EQ(qzv_menu_rows("Options", labels.data(), values.data(), 5, 0, 600, 489), -1) << "no frame";
    black_frame();
    // Mouse coordinates are in output pixels, three per overlay pixel at this size, so this point
    // is overlay (200, 163), which the call reports as row index 2.
    EXPECT_EQ(qzv_menu_rows("Options", labels.data(), values.data(), 5, 0, 3 * 200, 3 * (128 + 30 + 5)), 2);
    // Output (516, 324) is overlay (172, 108), just inside the panel's corner at (170, 106).
    EXPECT_EQ(at(3 * 172, 3 * 108), SOLID) << "the solid panel";
    // A mouse at (-1, -1) is over no row, so -1.
    EXPECT_EQ(qzv_menu_rows2("Options", labels.data(), values.data(), nullptr, 5, 0, -1, -1), -1);
    // Counts past the table, null tables and entries.
    std::vector<std::string> many(300, "Row");
    std::vector<const char*> many_p = pointers(many);
    // A null label inside the table, with a count of 300, checks only that the call returns at
    // least -1.
    many_p[7] = nullptr;
    EXPECT_GE(qzv_menu_rows2(nullptr, many_p.data(), nullptr, nullptr, 300, 299, 3 * 200, 3 * 50), -1);
    // A null label table answers -1.
    EXPECT_EQ(qzv_menu_rows(nullptr, nullptr, nullptr, 5, 0, 0, 0), -1);
}

// The menu font setting picks the menu's text (as the layout dump says),
// and the menu background reaches the drawing from the options row and the
// settings file.
TEST_F(Forwarding, MenuFontAndBackground) {
    start(1920, 1080);
    black_frame();
    // While this variable names a path, drawing the menu writes its layout to that file, which the
    // next lines search.
    setenv("QZVIEW_MENU_DUMP", (data / "menu.txt").c_str(), 1);
    std::vector<std::string> l = {"One", "Two"};
    std::vector<const char*> labels = pointers(l);
    g_option_set.menu_font_original = 1;
    qzv_menu_rows("Options", labels.data(), nullptr, 2, 0, -1, -1);
    EXPECT_NE(qztest::read_file(data / "menu.txt").find("\toriginal\tFONT_SMALL\t"), std::string::npos);
    // The smooth-font check runs only when st_usable() says so.
    if (st_usable()) {
        g_option_set.menu_font_original = 0;
        qzv_menu_rows("Options", labels.data(), nullptr, 2, 0, -1, -1);
        EXPECT_NE(qztest::read_file(data / "menu.txt").find("\tsmooth\t"), std::string::npos);
    }
    unsetenv("QZVIEW_MENU_DUMP");

    // Each call composes a fresh black frame first, so a background from the previous call can't
    // linger; overlay (172, 131) lies inside the two-row panel.
    auto panel_pixel = [&] {
        black_frame();
        qzv_menu_rows("Options", labels.data(), nullptr, 2, 0, -1, -1);
        // Two rows: the panel is 102 high at y 129.
        return at(3 * 172, 3 * 131);
    };
    ASSERT_EQ(panel_pixel(), SOLID);
    setenv("QZVIEW_SETTINGS", (data / "settings.txt").c_str(), 1);
    char text[32];
    EXPECT_EQ(qzv_option(63, 1, text, sizeof text), 1);
    EXPECT_STREQ(text, "Leather");
    EXPECT_NE(panel_pixel(), SOLID) << "leather (parchment without the picture)";
    qzv_option(63, 1, text, sizeof text);
    EXPECT_EQ(panel_pixel(), SOLID);
    qztest::write_file(data / "settings.txt", "menu_background leather\n");
    // The same background also reaches the drawing through the settings file.
    read_settings((data / "settings.txt").c_str());
    EXPECT_NE(panel_pixel(), SOLID) << "read from the file";
    settings_defaults();
    EXPECT_EQ(panel_pixel(), SOLID) << "a restart's defaults";
    unsetenv("QZVIEW_SETTINGS");
}

// The hit tests reach the menu drawing; indexes past its tables answer
// nothing and write nothing.
TEST_F(Forwarding, MenuHitTests) {
    start(1920, 1080);
    black_frame();
    std::vector<std::string> l(40, "Row");
    std::vector<const char*> labels = pointers(l);
    std::vector<float> frac(40, -1.0f);
    qzv_menu_sliders(frac.data(), 40);
    // 40 rows: 16 visible from y 46, a scroll bar at x 460.
    EXPECT_EQ(qzv_menu_rows("Options", labels.data(), nullptr, 40, -1, 3 * 200, 3 * 50), 0);
    // One wheel step scrolls three rows, so the same point then hits row 3.
    qzv_menu_wheel(-1);
    EXPECT_EQ(qzv_menu_rows("Options", labels.data(), nullptr, 40, -1, 3 * 200, 3 * 50), 3) << "three rows a step";
    qzv_menu_wheel(1);
    // Drawn with no mouse so the thumb is back at the top before the click tests.
    qzv_menu_rows("Options", labels.data(), nullptr, 40, -1, -1, -1);  // the thumb back at the top
    // Overlay (461, 50) is on the scroll bar's thumb; a press starts a drag and answers 1, the
    // release ends it, and a second release finds no drag and answers 0.
    EXPECT_EQ(qzv_menu_click(3 * 461, 3 * 50, 1), 1) << "a press on the thumb";
    EXPECT_EQ(qzv_menu_click(3 * 461, 3 * 50, 0), 1) << "the drag ends";
    EXPECT_EQ(qzv_menu_click(3 * 461, 3 * 50, 0), 0);
    EXPECT_EQ(qzv_menu_click(3 * 10, 3 * 10, 1), 0) << "off the bar";

    float f = 7.0f;
    // Index 200 is past the slider table, so -1 and f is left at 7.
    EXPECT_EQ(qzv_menu_slider(3 * 300, 3 * 50, 200, &f), -1);
    EXPECT_EQ(qzv_menu_slider(3 * 300, 3 * 50, 3, &f), -1) << "no slider drawn";
    EXPECT_EQ(qzv_menu_slider(3 * 300, 3 * 50, -1, &f), -1);
    EXPECT_EQ(f, 7.0f);
    qzv_menu_sliders(nullptr, 50);

    std::vector<std::string> n(14, "Tab");
    std::vector<const char*> names = pointers(n);
    // Fourteen names give 12 tabs; a null table gives 0.
    EXPECT_EQ(qzv_menu_tabs(names.data(), 14, 0), 12);
    EXPECT_EQ(qzv_menu_tabs(nullptr, 3, 0), 0);
    EXPECT_EQ(qzv_menu_tabs(names.data(), 2, 1), 2);
    qzv_menu_rows("Options", labels.data(), nullptr, 40, -1, -1, -1);
    // Points far outside the overlay, on either side, find no tab.
    EXPECT_EQ(qzv_menu_tab_at(-3, -3), -1);
    EXPECT_EQ(qzv_menu_tab_at(1 << 30, 1 << 30), -1);
}

// ---- inventory -----------------------------------------------------------------------

namespace {

// A stand-in of the inventory panel: it notes its calls, paints a red
// 10 x 10 box at the overlay's corner when it draws, and answers code 100.
struct panel_calls {
    // Call counters plus the last arguments the panel saw, so tests can check what was forwarded.
    int panels = 0, draws = 0, wheels = 0, clicks = 0;
    const void* snap = nullptr;
    int mx = 0, my = 0, stats = 0;
};
panel_calls g_calls;

// Paints only when draw is set, so a hit test (draw 0) leaves draws unchanged; the fractions are
// written only through non-null pointers.
int standin_panel(const qzv_snap* snap, int mx, int my, int stats, int draw, float* fx, float* fy) {
    g_calls.panels++;
    g_calls.snap = snap;
    g_calls.mx = mx, g_calls.my = my, g_calls.stats = stats;
    if (draw) {
        g_calls.draws++;
        ui_fill(0, 0, 10, 10, 255, 0, 0, 255);
    }
    if (fx) *fx = 0.25f;
    if (fy) *fy = 0.75f;
    return 100;
}
// Returns the call count plus steps, so both the call and its argument show: the first call with 4
// answers 1 + 4 = 5.
int standin_wheel(int steps) { return ++g_calls.wheels + steps; }
// The first click at (1, 2) pressed answers 1 + 1 + 2 + 1 = 5.
int standin_click(int mx, int my, int down) { return ++g_calls.clicks + mx + my + down; }
// Entries in the order panel, wheel, click.
const inventory_panel STANDIN = {standin_panel, standin_wheel, standin_click};

}  // namespace

TEST_F(Forwarding, InventoryWithoutThePanelDrawsNothing) {
    start(640, 400);
    black_frame();
    std::vector<uint8_t> snap(size_t(qzv_snap_size()), 0);
    // The host must hand a buffer of exactly this many bytes.
    EXPECT_EQ(qzv_snap_size(), 26276);
    float fx = 3, fy = 3;
    // With no panel attached the draw and hit test answer -1, the wheel and click 0, the fractions
    // stay unwritten and the frame stays black.
    EXPECT_EQ(qzv_inventory(snap.data(), 5, 5, 0), -1);
    EXPECT_EQ(qzv_inv_hit(snap.data(), 5, 5, 0, &fx, &fy), -1);
    EXPECT_EQ(qzv_inv_wheel(1), 0);
    EXPECT_EQ(qzv_inv_click(5, 5, 1), 0);
    EXPECT_EQ(fx, 3.0f);
    EXPECT_EQ(at(5, 5), rgba(0, 0, 0));
}

TEST_F(Forwarding, InventoryDrawsTheInterfacesPanel) {
    inventory_attach_panel(inventory_interface_panel());
    start(640, 400);
    black_frame();
    std::vector<uint8_t> snap(size_t(qzv_snap_size()), 0);
    const int drawn = qzv_inventory(snap.data(), 5, 5, 0);
    int painted = 0;
    // Counts every pixel that is no longer black after the real panel drew.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) painted += at(x, y) != rgba(0, 0, 0);
    EXPECT_GT(painted, 0) << "the panel's words are drawn into the frame (its pictures are not in this data folder)";
    float fx = 0, fy = 0;
    EXPECT_EQ(qzv_inv_hit(snap.data(), 5, 5, 0, &fx, &fy), drawn) << "the hit test answers as the drawing did";
}

TEST_F(Forwarding, InventoryForwardsToThePanel) {
    inventory_attach_panel(&STANDIN);
    g_calls = panel_calls();
    std::vector<uint8_t> snap(size_t(qzv_snap_size()), 0);
    // An attached panel is still not reached before start() and a composed frame.
    EXPECT_EQ(qzv_inventory(snap.data(), 5, 5, 0), -1) << "not started";
    start(640, 400);
    EXPECT_EQ(qzv_inventory(snap.data(), 5, 5, 0), -1) << "no frame";
    EXPECT_EQ(qzv_inv_click(5, 5, 1), 0) << "no frame";
    black_frame();
    EXPECT_EQ(qzv_inventory(nullptr, 5, 5, 0), -1);
    EXPECT_EQ(qzv_inv_hit(nullptr, 5, 5, 0, nullptr, nullptr), -1);
    EXPECT_EQ(g_calls.panels, 0);
    EXPECT_EQ(at(5, 5), rgba(0, 0, 0));

    EXPECT_EQ(qzv_inventory(snap.data(), 12, 34, 1), 100);
    EXPECT_EQ(g_calls.snap, snap.data());
    EXPECT_EQ(g_calls.mx, 12);
    EXPECT_EQ(g_calls.my, 34);
    EXPECT_EQ(g_calls.stats, 1);
    EXPECT_EQ(at(5, 5), rgba(255, 0, 0)) << "the overlay composed into the frame";
    EXPECT_EQ(at(15, 15), rgba(0, 0, 0));

    float fx = 0, fy = 0;
    EXPECT_EQ(qzv_inv_hit(snap.data(), 1, 2, 0, &fx, &fy), 100);
    EXPECT_EQ(g_calls.draws, 1) << "the hit test draws nothing";
    EXPECT_EQ(fx, 0.25f);
    EXPECT_EQ(fy, 0.75f);
    EXPECT_EQ(qzv_inv_wheel(4), 5);
    EXPECT_EQ(qzv_inv_click(1, 2, 1), 5);

    // The HUD leaves its cursor out for the next two frames.
    std::vector<uint32_t> screen(320 * 200, 0x202020);
    qzv_inventory(snap.data(), 5, 5, 0);
    const uint32_t crosshair = 0xFFD8E0E8u;
    EXPECT_NE(qzv_hud(screen.data(), 320, 200)[200 * 640 + 320], crosshair);
    EXPECT_NE(qzv_hud(screen.data(), 320, 200)[200 * 640 + 320], crosshair);
    EXPECT_EQ(qzv_hud(screen.data(), 320, 200)[200 * 640 + 320], crosshair);
}

// ---- acoustics --------------------------------------------------------------------------

static_assert(sizeof(qzv_acoustic_tile) == 6 && offsetof(qzv_acoustic_tile, wall_tex) == 2 &&
                  offsetof(qzv_acoustic_tile, floor_tex) == 4,
              "tile: type, step, wall, floor");
// Seven 4-byte fields, with material at 20 and closed at 24.
static_assert(sizeof(qzv_acoustic_door) == 28 && offsetof(qzv_acoustic_door, material) == 20 &&
                  offsetof(qzv_acoustic_door, closed) == 24,
              "door: seven int32");
// An item at 0, then two three-value corners of 4-byte values, lo at 4 and hi at 16.
static_assert(sizeof(qzv_acoustic_thing) == 28 && offsetof(qzv_acoustic_thing, lo) == 4 &&
                  offsetof(qzv_acoustic_thing, hi) == 16,
              "thing: item and two corners");

namespace {

class Acoustic : public ::testing::Test {
protected:
    // Level globals are cleared before and after each test, and models unloaded after, so no level
    // or model set carries over.
    void SetUp() override { forget(); }
    void TearDown() override {
        forget();
        models_unload();
    }
    static void forget() {
        g_level = level_rec();
        g_level_number = 0;
        g_door_count = 0;
    }
    // The small level as the build leaves it.
    static void build(const qztest::small_level& s) {
        // Copies the staged level and sets a level number of 1; with number 0 the acoustic calls
        // answer 0.
        g_level = *s.lv;
        g_level_number = 1;
    }
};

}  // namespace

TEST_F(Acoustic, NothingWithoutALevelOrABuffer) {
    // Filled with 9s so any write would show; with no level the grid call answers 0 and leaves
    // both the buffer and the ceiling untouched.
    std::vector<qzv_acoustic_tile> tiles(4096, qzv_acoustic_tile{9, 9, 9, 9});
    qzv_acoustic_door doors[2] = {};
    qzv_acoustic_thing things[2] = {};
    int32_t ceiling = -5;
    EXPECT_EQ(qzv_acoustic_grid(tiles.data(), &ceiling), 0);
    EXPECT_EQ(tiles[0].type, 9);
    EXPECT_EQ(ceiling, -5);
    EXPECT_EQ(qzv_acoustic_doors(doors, 2), 0);
    EXPECT_EQ(qzv_acoustic_things(things, 2), 0);
    qztest::small_level s;
    build(s);
    EXPECT_EQ(qzv_acoustic_grid(nullptr, &ceiling), 0);
    EXPECT_EQ(qzv_acoustic_doors(nullptr, 2), 0);
    EXPECT_EQ(qzv_acoustic_doors(doors, 2), 0) << "no doors";
    EXPECT_EQ(qzv_acoustic_things(nullptr, 2), 0);
    // A level with no doors and no loaded models gives zero doors and zero things.
    EXPECT_EQ(qzv_acoustic_things(things, 2), 0) << "no models loaded";
    EXPECT_EQ(qzv_acoustic_epoch(), g_acoustic_epoch);
}

// Texture numbers come modulo their tables and capped.
TEST_F(Acoustic, Grid) {
    qztest::small_level s;
    s.open(3, 4, 3, 4, 5);
    // Texture index 50 wraps mod 48 to walls[2], so the tile reports 77.
    s.tile(3, 4).wall = 50;  // walls[50 mod 48]
    s.lv->walls[2] = 77;
    s.tile(5, 6).wall = 7;
    // Wall textures above 209 are capped to 209.
    s.lv->walls[7] = 300;     // past 209
    s.tile(5, 6).type = TILE_SLOPE_E;
    // Floor index 13 wraps mod 10 to floors[3], so 40.
    s.tile(3, 4).floor = 13;  // floors[13 mod 10]
    s.lv->floors[3] = 40;
    s.tile(5, 6).floor = 4;
    // Floor textures above 51 are capped to 51, and so is the ceiling slot's 70.
    s.lv->floors[4] = 90;     // past 51
    s.lv->floors[LEVEL_CEILING_SLOT] = 70;
    build(s);
    std::vector<qzv_acoustic_tile> t(4096);
    int32_t ceiling = -1;
    ASSERT_EQ(qzv_acoustic_grid(t.data(), &ceiling), 1);
    // The grid is 64 x 64 in 4096 entries, indexed x + 64 * z.
    const qzv_acoustic_tile& a = t[3 + 64 * 4];
    EXPECT_EQ(a.type, TILE_OPEN);
    EXPECT_EQ(a.step, 5);
    EXPECT_EQ(a.wall_tex, 77);
    EXPECT_EQ(a.floor_tex, 40);
    const qzv_acoustic_tile& b = t[5 + 64 * 6];
    EXPECT_EQ(b.type, TILE_SLOPE_E);
    EXPECT_EQ(b.wall_tex, 209);
    EXPECT_EQ(b.floor_tex, 51);
    EXPECT_EQ(ceiling, 51);
    // A null ceiling pointer is accepted and the grid is still filled.
    EXPECT_EQ(qzv_acoustic_grid(t.data(), nullptr), 1);
}

// Doors in list order, at most the host's count; materials by kind; a
// portcullis is never closed.
TEST_F(Acoustic, Doors) {
    qztest::small_level s;
    // The material table, holding 20 + k per door kind.
    for (int k = 0; k < LEVEL_DOORS; k++) s.lv->doors[k] = uint8_t(20 + k);
    build(s);
    g_door_count = 10;
    // Door i sits at (i, 2i) with heading 6, item 320 + i and object 500 + i, fully shut.
    for (int i = 0; i < 10; i++) g_doors[i] = door_rec{i, 2 * i, 6, 320 + i, 500 + i, 0.0f};
    // Open at 0.5 and above, closed below.
    g_doors[1].open = 0.5f;   // half open: open
    g_doors[2].open = 0.49f;  // closed
    struct row {
        int i, material, closed;
    } rows[] = {{0, 20, 1}, {1, 21, 0}, {2, 22, 1}, {5, 25, 1}, {6, 12, 0}, {7, -1, 1}, {8, 20, 1}, {9, 21, 1}};
    std::vector<qzv_acoustic_door> out(12, qzv_acoustic_door{-9, -9, -9, -9, -9, -9, -9});
    // A host count of 100 still gives the 10 doors, and out[10] keeps its -9s.
    ASSERT_EQ(qzv_acoustic_doors(out.data(), 100), 10);
    for (const row& r : rows) {
        SCOPED_TRACE(r.i);
        EXPECT_EQ(out[size_t(r.i)].object, 500 + r.i);
        EXPECT_EQ(out[size_t(r.i)].x, r.i);
        EXPECT_EQ(out[size_t(r.i)].z, 2 * r.i);
        EXPECT_EQ(out[size_t(r.i)].heading, 6);
        EXPECT_EQ(out[size_t(r.i)].item, 320 + r.i);
        EXPECT_EQ(out[size_t(r.i)].material, r.material);
        EXPECT_EQ(out[size_t(r.i)].closed, r.closed);
    }
    EXPECT_EQ(out[10].object, -9);
    g_doors[6].open = 0.0f;
    ASSERT_EQ(qzv_acoustic_doors(out.data(), 100), 10);
    EXPECT_EQ(out[6].closed, 0) << "a shut portcullis still lets sound through";

    std::vector<qzv_acoustic_door> three(4, qzv_acoustic_door{-9, -9, -9, -9, -9, -9, -9});
    EXPECT_EQ(qzv_acoustic_doors(three.data(), 3), 3);
    EXPECT_EQ(three[2].object, 502);
    EXPECT_EQ(three[3].object, -9) << "nothing past the count given";
    EXPECT_EQ(qzv_acoustic_doors(three.data(), 0), 0);
    // Zero and negative counts write nothing and answer 0.
    EXPECT_EQ(qzv_acoustic_doors(three.data(), -4), 0);
}

// The boxes of the things drawn as models, at most 256 and at most the
// host's count.
TEST_F(Acoustic, ThingsCapped) {
    gg_exe e;
    // Every model is the same box, so each placed object gets a box with extent on all three axes.
    for (auto& m : e.models) m = gg_model_box(128, 256, 64, 7);
    gg_bytes exe = gg_exe_encode(e), pals = qztest::test_palette();
    ASSERT_EQ(models_load_image(exe.data(), exe.size(), pals.data(), pals.size(), "test.exe"), 1);
    qztest::small_level s;
    s.open(0, 0, 63, 63);
    // Three hundred objects of item 336, sixty per row.
    for (int i = 0; i < 300; i++) s.put(i % 60, i / 60, qztest::object(336));
    build(s);
    std::vector<qzv_acoustic_thing> out(1001);
    out[256].item = -7;
    // Room for 1000 still yields only 256, and the sentinel at index 256 stays.
    EXPECT_EQ(qzv_acoustic_things(out.data(), 1000), 256);
    EXPECT_EQ(out[256].item, -7) << "no more than 256";
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(out[size_t(i)].item, 336);
        // Each box's low corner is below its high corner on every axis.
        for (int k = 0; k < 3; k++) EXPECT_LT(out[size_t(i)].lo[k], out[size_t(i)].hi[k]) << i << " " << k;
    }
    std::vector<qzv_acoustic_thing> five(6);
    five[5].item = -7;
    // A count of 5 writes five boxes and leaves the sentinel at index 5.
    EXPECT_EQ(qzv_acoustic_things(five.data(), 5), 5);
    EXPECT_EQ(five[5].item, -7);
    EXPECT_EQ(qzv_acoustic_things(five.data(), 0), 0);
}
