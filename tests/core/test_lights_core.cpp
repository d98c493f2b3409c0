// The light of burning and glowing things and the moving light on levels
// staged in the core, with the recording stand-in keeping the light lists
// it is handed: the rule table, the signature (no rebuild for an unchanged
// frame, one after a change, a moved torch), the caps, the light-source
// table's lines, the corridor search and the light's path; and one frame of
// the generator's showroom with a campfire, built through the core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cards.h"
#include "compare.h"
#include "effects.h"
#include "objects_fixture.h"
#include "settings.h"
#include "testutil.h"

namespace {

// A started core with a staged level 1, every tile solid until opened, no
// level lights.
class StagedLights : public objtest::Started {
public:
    // Marks every tile in the inclusive rectangle as open. Tiles sit at x + 64 * z, so rows are 64
    // tiles wide, and open(31, 1, 31, 62) opens one column of 62 tiles. It is static so that the
    // captureless lambdas of the corridor cases, which become plain function pointers, can call
    // it.
    static void open(int x0, int z0, int x1, int z1) {
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) g_level.tiles[x + 64 * z].type = TILE_OPEN;
    }

protected:
    // Started::SetUp runs first. The core is then initialised at 64 by 40 before the level is
    // zeroed, so nothing qzv_init leaves in g_level survives. The burning and moving-light resets
    // come last, after the level and settings they depend on are staged.
    void SetUp() override {
        Started::SetUp();
        ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
        memset(&g_level, 0, sizeof g_level);
        g_level.level = 1;
        memset(&g_level_gpu, 0, sizeof g_level_gpu);
        g_level_number = 1;
        g_light_count = g_light_base = 0;
        g_glow_set = glow_settings{};
        g_view_set = view_settings{};
        // The brightness table is global and some tests write to it; TearDown copies this back so
        // that no test passes its brightness on to the next.
        memcpy(saved_bright, g_light_bright, sizeof saved_bright);
        burning_level_reset();
        moving_light_level_reset();
        // Both the kept light list and the call log start empty, so the sizes and counts below
        // cover only what the test itself causes.
        g_rec.light_list.clear();
        g_rec.clear_calls();
    }
    // Restores the brightness before the per-level resets and calls Started::TearDown last,
    // undoing SetUp in reverse order.
    void TearDown() override {
        memcpy(g_light_bright, saved_bright, sizeof saved_bright);
        burning_level_reset();
        moving_light_level_reset();
        g_glow_set = glow_settings{};
        g_view_set = view_settings{};
        g_level_number = 0;
        g_light_count = g_light_base = 0;
        Started::TearDown();
    }
    // Object `index` of item `item` on tile (x, z).
    void put(int x, int z, int index, int item, int fx = 3, int fy = 3) {
        // Pushes the object onto the front of the tile's chain: the old head becomes its next, so
        // the object put last on a tile is the chain's head. The record is cleared first, so z and
        // every field not set here are zero.
        obj_rec& o = g_level.objects[index];
        o = obj_rec{};
        o.item = uint16_t(item);
        o.x = uint8_t(fx);
        o.y = uint8_t(fy);
        o.next = g_level.tiles[x + 64 * z].first_object;
        g_level.tiles[x + 64 * z].first_object = uint16_t(index);
    }
    // Zeroes every object and every chain head. A head or next of 0 ends a chain, which is why
    // these tests use object indices from 1 up.
    void clear_objects() {
        memset(g_level.objects, 0, sizeof g_level.objects);
        for (tile_rec& t : g_level.tiles) t.first_object = 0;
    }
    // Counts the render_set_lights calls logged since the last clear_calls; each call is one list
    // handed over, so this counts rebuilds.
    int rebuilds() const { return g_rec.count("render_set_lights"); }
    // One entry per item 144 to 159, indexed by item - 144, as the writes below and the table-line
    // test show.
    uint8_t saved_bright[16];
};

TEST_F(StagedLights, BurningThingsByRule) {
    // Each row is one rule: the item, the three glow settings it runs under, whether a light
    // should result and, if so, every field of it. Lift is added to the object's world y and is
    // negative for sparks.
    struct rule_case {
        const char* what;
        int item;
        int glowing;
        float moonstone, elemental;
        bool light;
        float rgb[3], intensity, range;
        int kind;
        float flame_size, kelvin, lift;
    };
    const rule_case cases[] = {
        {"151, brightness 3", 151, 1, 0.1f, 0.3f, true, {1, 0.8f, 0.55f}, 1.7f, 4, 1, 0.015f, 1850, 0.15f},
        {"149, brightness 2", 149, 1, 0.1f, 0.3f, true, {1, 0.7f, 0.4f}, 1.3f, 4, 1, 0.05f, 1700, 0.15f},
        {"150, brightness 1", 150, 1, 0.1f, 0.3f, true, {1, 0.78f, 0.5f}, 0.9f, 3, 1, 0.012f, 1850, 0.15f},
        {"148, brightness 4", 148, 1, 0.1f, 0.3f, true, {1, 0.84f, 0.58f}, 2.1f, 5, 1, 0.02f, 2000, 0.15f},
        {"campfire", 298, 1, 0.1f, 0.3f, true, {1, 0.7f, 0.4f}, 4, 5, 1, 0.5f, 1800, 0.3f},
        {"candle", 173, 1, 0.1f, 0.3f, true, {1, 0.92f, 0.7f}, 1, 2, 1, 0, 0, 0.2f},
        {"lantern", 343, 1, 0.1f, 0.3f, true, {1, 0.92f, 0.7f}, 0.35f, 2.5f, 1, 0, 0, 1.15f},
        {"burning effect", 455, 1, 0.1f, 0.3f, true, {1, 0.7f, 0.35f}, 3, 3, 1, 0.3f, 2200, 0.1f},
        {"sparks", 459, 1, 0.1f, 0.3f, true, {1, 0.85f, 0.6f}, 1.6f, 2, 1, 0.01f, 2600, -0.15f},
        {"glowing 297", 297, 1, 0.1f, 0.3f, true, {0.45f, 0.65f, 1}, 1.5f, 0.25f, 2, 0, 0, 0.12f},
        {"glowing 279", 279, 1, 0.1f, 0.3f, true, {0.3f, 0.8f, 0.95f}, 1.5f, 0.25f, 2, 0, 0, 0.2f},
        {"glowing 274", 274, 1, 0.1f, 0.3f, true, {0.75f, 0.75f, 0.95f}, 1.5f, 0.25f, 2, 0, 0, 0.12f},
        {"glowing things off", 297, 0, 0.1f, 0.3f, false, {}, 0, 0, 0, 0, 0, 0},
        {"moonstone", 294, 1, 0.5f, 0.3f, true, {0.12f, 0.25f, 1}, 0.45f, 7, 3, 0, 0, 0.1f},
        {"moonstone off", 294, 1, 0, 0.3f, false, {}, 0, 0, 0, 0, 0, 0},
        {"fire elemental", 120, 1, 0.1f, 0.3f, true, {1, 0.62f, 0.22f}, 0.27f, 3, 1, 0.05f, 1500, 0.5f},
        {"fire elemental off", 120, 1, 0.1f, 0, false, {}, 0, 0, 0, 0, 0, 0},
        {"not a light", 152, 1, 0.1f, 0.3f, false, {}, 0, 0, 0, 0, 0, 0},
    };
    // Tile (8, 9), where every case puts its object, lies inside this open area.
    open(2, 2, 20, 20);
    // Items 148 and 149 get brightness 4 and 2 through their table entries, while 150 and 151 keep
    // whatever the table held at SetUp.
    g_light_bright[148 - 144] = 4;
    g_light_bright[149 - 144] = 2;
    // Each case clears the objects and resets the burning state before its single frame, so every
    // case gets its own rebuild and no case sees the previous case's light.
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_objects();
        // Object 77 stands on tile (8, 9) at fine x 5 and fine y 2 and is raised to z 16, so the
        // expected position comes from a nonzero height and an off-centre spot.
        put(8, 9, 77, c.item, 5, 2);
        g_level.objects[77].z = 16;
        g_glow_set.light_glowing_things = c.glowing;
        g_glow_set.light_moonstone = c.moonstone;
        g_glow_set.light_fire_elemental = c.elemental;
        burning_level_reset();
        burning_frame();
        // A case without light expects an empty list, which also checks that no other light came
        // from the same object.
        ASSERT_EQ(g_rec.light_list.size(), c.light ? 1u : 0u);
        if (!c.light) continue;
        const light_rec& l = g_rec.light_list[0];
        float p[3];
        // The expected spot comes from world_object_pos for the same tile and record, so x and z
        // must match exactly and only y differs, by the rule's lift.
        world_object_pos(&g_level, 8, 9, &g_level.objects[77], p);
        EXPECT_FLOAT_EQ(l.x, p[0]);
        EXPECT_FLOAT_EQ(l.y, p[1] + c.lift);
        EXPECT_FLOAT_EQ(l.z, p[2]);
        EXPECT_FLOAT_EQ(l.r, c.rgb[0]);
        EXPECT_FLOAT_EQ(l.g, c.rgb[1]);
        EXPECT_FLOAT_EQ(l.b, c.rgb[2]);
        EXPECT_FLOAT_EQ(l.intensity, c.intensity);
        EXPECT_FLOAT_EQ(l.range, c.range);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_FLOAT_EQ(l.flame_size, c.flame_size);
        EXPECT_FLOAT_EQ(l.flame_temp, c.kelvin);
        EXPECT_EQ(l.fx, 0.0f);
        EXPECT_EQ(l.fz, 0.0f);
    }
    // With its entry at 0, item 148, which gave a light at brightness 4 above, gives none. The
    // entry is left at 0 for TearDown to restore.
    g_light_bright[148 - 144] = 0;
    clear_objects();
    put(8, 9, 77, 148);
    burning_level_reset();
    burning_frame();
    EXPECT_TRUE(g_rec.light_list.empty()) << "148 at brightness 0 gives no light";
}

TEST_F(StagedLights, RebuiltOnlyWhenSomethingChanged) {
    open(2, 2, 40, 20);
    // The campfire and glowing 297 share tile (8, 9), with 71 put last and so heading the chain;
    // the candle stands alone on (10, 9).
    put(8, 9, 70, 298);
    put(8, 9, 71, 297);
    put(10, 9, 72, 173, 2, 2);
    burning_frame();
    EXPECT_EQ(rebuilds(), 1) << "the level's first frame";
    // Three lights on top of a base of zero level lights.
    EXPECT_EQ(g_light_count, 2 + 1);
    // A second frame with nothing changed must not hand the list over again.
    burning_frame();
    EXPECT_EQ(rebuilds(), 1) << "an unchanged frame";

    struct change_case {
        const char* what;
        void (*change)();
        int lights;
    };
    // The changes run in order on the same level, each on top of the one before. Glowing things go
    // off and come back on, so later cases count three lights until the campfire is put out. The
    // moonstone case rebuilds even though no moonstone lies on the level.
    const change_case changes[] = {
        {"glowing things off", [] { g_glow_set.light_glowing_things = 0; }, 2},
        {"glowing things on", [] { g_glow_set.light_glowing_things = 1; }, 3},
        {"the moonstone setting", [] { g_glow_set.light_moonstone = 0.2f; }, 3},
        {"a candle moved within its tile", [] { g_level.objects[72].x = 5; }, 3},
        {"a candle raised", [] { g_level.objects[72].z = 8; }, 3},
        // The campfire 8 tiles east with its fine y one less: the tile and
        // the fine y alone would make the same sum.
        {"a campfire moved 8 tiles",
         [] {
             // Object 71 heads tile (8, 9) with the campfire 70 behind it. Leaving 71 alone there
             // unlinks the campfire before it is chained onto tile (16, 9).
             g_level.tiles[8 + 64 * 9].first_object = 71;
             g_level.objects[71].next = 0;
             g_level.objects[70].y = 2;
             g_level.objects[70].next = 0;
             g_level.tiles[16 + 64 * 9].first_object = 70;
         },
         3},
        {"a campfire put out", [] { g_level.objects[70].item = 299; }, 2},
    };
    // Calls are cleared for each change, so the first frame must rebuild exactly once and the
    // second, unchanged, must add nothing.
    for (const change_case& c : changes) {
        SCOPED_TRACE(c.what);
        g_rec.clear_calls();
        c.change();
        burning_frame();
        EXPECT_EQ(rebuilds(), 1);
        EXPECT_EQ(int(g_rec.light_list.size()), c.lights);
        burning_frame();
        EXPECT_EQ(rebuilds(), 1);
    }
}

TEST_F(StagedLights, AMovedTorchLightsItsNewPlace) {
    open(2, 2, 40, 20);
    put(8, 9, 70, 151, 3, 3);
    burning_frame();
    ASSERT_EQ(g_rec.light_list.size(), 1u);
    // Tile index 8 higher and fine y 1 lower.
    clear_objects();
    put(16, 9, 70, 151, 3, 2);
    burning_frame();
    ASSERT_EQ(g_rec.light_list.size(), 1u);
    // The light's x lies past 16, so it followed the torch to its new tile. A check that summed
    // only the tile index and fine y would have seen no change here.
    EXPECT_GT(g_rec.light_list[0].x, 16.0f);
}

TEST_F(StagedLights, CapsOfTheList) {
    // Every tile from (0, 0) to (63, 63) is open, so every candle's tile counts.
    open(0, 0, 63, 63);
    // 300 candles: 256 give light.
    for (int i = 0; i < 300; i++) put(i % 60 + 1, i / 60 + 1, 1 + i, 173);
    // One candle on each of 300 tiles, 60 to a row over rows 1 to 5; the frame stops taking them
    // at BURNING_MAX.
    burning_frame();
    EXPECT_EQ(g_burning_count, BURNING_MAX);
    EXPECT_EQ(g_rec.light_list.size(), size_t(BURNING_MAX));

    // With 1023 level lights no burning thing fits; the moving light still
    // takes the last slot, with its own range in the list.
    g_light_base = MAX_LIGHTS - 1;
    // An index of 0 or more marks the moving light as placed. Its run from a to b is column 31,
    // from 1.5 to 62.5.
    g_moving.index = 0;
    g_moving.a[0] = 31.5f;
    g_moving.a[1] = 1.5f;
    g_moving.b[0] = 31.5f;
    g_moving.b[1] = 62.5f;
    g_moving.light = light_rec{};
    g_moving.light.range = 4;
    g_moving.light.intensity = 1;
    // Rebuilding directly fills the list to MAX_LIGHTS, counting the level-light slots plus the
    // moving light, which is moved to the last index.
    lights_rebuild();
    ASSERT_EQ(g_rec.light_list.size(), size_t(MAX_LIGHTS));
    EXPECT_EQ(g_moving.index, MAX_LIGHTS - 1);
    EXPECT_FLOAT_EQ(g_rec.light_list[MAX_LIGHTS - 1].range, 4.0f);

    // 1024 level lights: nothing more.
    g_light_base = MAX_LIGHTS;
    // With every slot taken by level lights, the list stays at MAX_LIGHTS and the moving light is
    // not added past it.
    lights_rebuild();
    EXPECT_EQ(g_rec.light_list.size(), size_t(MAX_LIGHTS));
}

TEST_F(StagedLights, LightSourceTableLines) {
    // Each case is one line of the light-source table and the single entry it should set; -1 means
    // no entry may change.
    struct line_case {
        const char* text;
        int object;  // -1: no change anywhere
        int bright;
    };
    // Accepted lines read "light", an item from 144 to 159, a second number whose value does not
    // show in the results, and a brightness held to 0..15. So 99 and the 20-digit number become 15
    // and -3 becomes 0. Runs of blanks and tabs and a "\r\n" ending are accepted. An item outside
    // 144..159, a missing number, another word, a leading blank or a non-number leaves the table
    // alone.
    const line_case cases[] = {
        {"light 148 0 9\r\n", 148, 9},
        {"light 150 1 99\n", 150, 15},
        {"light 149 1 -3", 149, 0},
        {"light  151\t2  6\n", 151, 6},
        {"light 144 0 99999999999999999999\n", 144, 15},
        {"light 160 1 5\n", -1, 0},
        {"light 143 1 5\n", -1, 0},
        {"light 151 1\n", -1, 0},
        {"lamp 151 1 5\n", -1, 0},
        {" light 151 1 5\n", -1, 0},
        {"light x 1 5\n", -1, 0},
        {"", -1, 0},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t before[16];
        // Every case starts from the SetUp table, so an earlier case's write can neither hide nor
        // fake this case's result.
        memcpy(g_light_bright, saved_bright, sizeof before);
        memcpy(before, g_light_bright, sizeof before);
        light_table_parse(c.text, strlen(c.text));
        // All 16 entries are checked, so a line must touch its own item's entry and no other.
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(g_light_bright[i], 144 + i == c.object ? c.bright : before[i]) << 144 + i;
    }
    // Several lines; a line's characters after the 255th are dropped, and
    // a NUL inside the text ends nothing.
    memcpy(g_light_bright, saved_bright, sizeof saved_bright);
    // The second line's number is 7 followed by 300 ones, so the cut falls inside the digits and
    // what remains still exceeds 15. The line after the NUL still sets 147 to 1.
    std::string text = "light 145 0 5\nlight 146 0 7" + std::string(300, '1') + "\n" + std::string("\0light", 6) +
                       "\nlight 147 0 1";
    light_table_parse(text.data(), text.size());
    // Entries 1, 2 and 3 hold items 145, 146 and 147.
    EXPECT_EQ(g_light_bright[1], 5);
    EXPECT_EQ(g_light_bright[2], 15) << "the number cut at the 255th character still saturates";
    EXPECT_EQ(g_light_bright[3], 1);
    // A null text with a nonzero length is passed; the test needs only that the call returns.
    light_table_parse(nullptr, 10);
}

// ---- the moving light ------------------------------------------------------------------

class MovingLight : public StagedLights {
protected:
    // Every moving-light test runs with its view setting on, set after the base SetUp has reset
    // view_set.
    void SetUp() override {
        StagedLights::SetUp();
        g_view_set.moving_light = 1;
    }
};

TEST_F(MovingLight, CorridorSearch) {
    struct corridor_case {
        const char* what;
        int level;
        void (*stage)();
        bool placed;
        float a[2], b[2];
    };
    // As these cases show, the search takes the longest straight open run in a row or a column,
    // with its ends at tile centres. Row 5 from 3 to 60 is 58 tiles and beats column 31's 4 tiles.
    // A 5-tile row and a 5-tile column tie, and the column wins. A row open from 0 to 63 gets ends
    // at 1.5 and 62.5, leaving the edge tiles out. A single open tile places nothing, and neither
    // does the same column on level 2.
    const corridor_case cases[] = {
        {"column 31 over 61 tiles", 1,
         [] {
             open(31, 1, 31, 62);
         },
         true, {31.5f, 1.5f}, {31.5f, 62.5f}},
        {"row 5 is longer", 1,
         [] {
             open(3, 5, 60, 5);
             open(31, 4, 31, 7);
         },
         true, {3.5f, 5.5f}, {60.5f, 5.5f}},
        {"a tie takes the column", 1,
         [] {
             open(29, 5, 33, 5);
             open(31, 3, 31, 7);
         },
         true, {31.5f, 3.5f}, {31.5f, 7.5f}},
        {"open to the map's edge", 1,
         [] {
             open(0, 5, 63, 5);
         },
         true, {1.5f, 5.5f}, {62.5f, 5.5f}},
        {"both ends one tile", 1, [] { open(31, 5, 31, 5); }, false, {}, {}},
        {"level 2", 2, [] { open(31, 1, 31, 62); }, false, {}, {}},
    };
    for (const corridor_case& c : cases) {
        SCOPED_TRACE(c.what);
        // All tiles go back to solid before each staging, so one case's corridor cannot lengthen
        // the next.
        memset(g_level.tiles, 0, sizeof g_level.tiles);
        c.stage();
        // The level number is set before the reset and the frame, so the level-2 case runs its
        // search under level 2.
        g_level_number = c.level;
        moving_light_level_reset();
        g_rec.light_list.clear();
        // This is set to -1 so that only a frame that actually sets the light's position makes it
        // 0 or more.
        g_rec.light_pos_index = -1;
        moving_light_frame();
        // A placed light shows an index of 0 or more in both the core and the recording.
        EXPECT_EQ(g_moving.index >= 0, c.placed);
        EXPECT_EQ(g_rec.light_pos_index >= 0, c.placed);
        if (!c.placed) continue;
        EXPECT_FLOAT_EQ(g_moving.a[0], c.a[0]);
        EXPECT_FLOAT_EQ(g_moving.a[1], c.a[1]);
        EXPECT_FLOAT_EQ(g_moving.b[0], c.b[0]);
        EXPECT_FLOAT_EQ(g_moving.b[1], c.b[1]);
        ASSERT_EQ(g_rec.light_list.size(), 1u);
        const light_rec& l = g_rec.light_list[0];
        // The list entry carries the light's own range of 4, the plain kind and a green of 0.85.
        EXPECT_FLOAT_EQ(l.range, 4.0f) << "its own range in the list";
        EXPECT_EQ(l.kind, LIGHT_PLAIN);
        EXPECT_FLOAT_EQ(l.g, 0.85f);
    }
}

TEST_F(MovingLight, SearchesOnceAfterEachBuild) {
    // A lone open tile is no corridor, so this search fails and leaves the index at -1.
    open(31, 5, 31, 5);
    moving_light_frame();
    EXPECT_EQ(g_moving.index, -1);
    // The corridor now exists, but the next frame does not search again after the failure.
    open(31, 1, 31, 62);
    moving_light_frame();
    EXPECT_EQ(g_moving.index, -1) << "a failed search is not repeated";
    // The level reset re-arms the search. With the setting off, the frame after it still leaves
    // the index at -1.
    moving_light_level_reset();
    g_view_set.moving_light = 0;
    moving_light_frame();
    EXPECT_EQ(g_moving.index, -1) << "switched off";
    g_view_set.moving_light = 1;
    // With the setting back on, the next frame searches, finds column 31 and takes index 0 in a
    // list that holds no other light.
    moving_light_frame();
    EXPECT_EQ(g_moving.index, 0) << "switched on: the next frame searches";
    // The burning things keep it in the list, after them.
    put(31, 10, 90, 298);
    burning_frame();
    EXPECT_EQ(g_moving.index, 1);
    ASSERT_EQ(g_rec.light_list.size(), 2u);
    EXPECT_EQ(g_rec.light_list[1].kind, LIGHT_PLAIN);
}

TEST_F(MovingLight, RunsBackAndForth) {
    open(31, 1, 31, 62);
    // Tile (31, 32) is raised to height 4, and the case at z 32.0 lands on it, so the y check
    // follows the floor rather than a fixed height.
    g_level.tiles[31 + 64 * 32].height = 4;
    struct path_case {
        double seconds;  // on the clock
        float z;
    };
    // 61 tiles at 1.5 tiles a second: out in 40.67 s, back in as long.
    const path_case cases[] = {{0, 1.5f}, {10, 16.5f}, {61 / 1.5, 62.5f}, {(61 + 30.5) / 1.5, 32.0f},
                               {122 / 1.5, 1.5f}, {(122 + 5) / 1.5, 6.5f}};
    // Tracing the table: at 10 s the light is 15 tiles out, 1.5 + 15 = 16.5. At 61 s it has
    // reached 62.5 and come 30.5 tiles back, to 32.0. At 84.67 s it has returned to 1.5 at 81.33 s
    // and gone 5 tiles out again, to 6.5.
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The clock counts milliseconds, hence seconds times 1000.
        clock_now() = c.seconds * 1000;
        moving_light_frame();
        ASSERT_EQ(g_rec.light_pos_index, 0);
        EXPECT_FLOAT_EQ(g_rec.light_pos[0], 31.5f);
        EXPECT_NEAR(g_rec.light_pos[2], c.z, 1e-3);
        // The light's y is the floor height under it plus 0.6.
        EXPECT_FLOAT_EQ(g_rec.light_pos[1], level_floor_y(&g_level, 31.5f, g_rec.light_pos[2]) + 0.6f);
    }
}

// A comparison run's two shots differ only by the feature compared: while a
// run is on the light stands where it was when the run began.
TEST_F(MovingLight, StandsStillDuringAComparisonRun) {
    open(31, 1, 31, 62);
    qztest::TempDir tmp;
    // QZVIEW_COMPARE points the comparison at a folder in the temporary directory, and the reset
    // after it starts the comparison state over under that setting.
    setenv("QZVIEW_COMPARE", (tmp / "cmp").c_str(), 1);
    compare_reset_for_tests();
    // At 10 s, before any run, the light stands 15 tiles out, at 16.5.
    clock_now() = 10 * 1000;
    moving_light_frame();
    EXPECT_NEAR(g_rec.light_pos[2], 16.5f, 1e-3);
    // cmp_start must succeed; from here on the position stays where the run began.
    ASSERT_TRUE(cmp_start());
    for (double seconds : {10.5, 20.0, 33.3}) {
        clock_now() = seconds * 1000;
        moving_light_frame();
        EXPECT_NEAR(g_rec.light_pos[2], 16.5f, 1e-3) << seconds;
    }
    // Unsetting the variable and resetting ends the run. The clock is still at 33.3 s, so the
    // light moves to 1.5 + 33.3 * 1.5 = 51.45, still on its way out since the turn comes at 40.67
    // s.
    unsetenv("QZVIEW_COMPARE");
    compare_reset_for_tests();
    moving_light_frame();
    EXPECT_NEAR(g_rec.light_pos[2], 1.5f + 33.3f * 1.5f, 1e-3) << "no run: it moves on";
}

// ---- one frame of the showroom with a campfire --------------------------------------------

class ShowroomFire : public objtest::Started {
protected:
    void SetUp() override {
        Started::SetUp();
        // QZVIEW_DATA is set to the showroom folder's name with "-data" added, before anything is
        // loaded.
        setenv("QZVIEW_DATA", (objtest::showroom_folder() + "-data").c_str(), 1);
        g_fx_set = fx_switches{};
        g_glow_set = glow_settings{};
        // Installs the card effect hooks, after the effect and glow settings are put back to their
        // defaults.
        g_card_effects = card_effect_hooks{part_burst, fx_decal, cpu_particle_cards, cpu_particles_held};
    }
    void TearDown() override {
        g_fx_set = fx_switches{};
        Started::TearDown();
    }
    // Holds the level's host block, which qzv_level is given by pointer.
    std::vector<uint8_t> block;
};

TEST_F(ShowroomFire, TheFrameFeedsFireAndLight) {
    gg_level lv = gg_showroom_level(5);
    gg_object fire;
    fire.item = 298;
    fire.x = fire.y = 3;
    // Object 1010 is a campfire at fine (3, 3) on the eye's x tile, two tiles further along z.
    gg_level_put_object(lv, int(GG_SHOWROOM_EYE[0]), int(GG_SHOWROOM_EYE[2]) + 2, 1010, fire);
    gg_bytes b = gg_level_host_block(lv);
    block.assign(b.begin(), b.end());
    qzv_game_dir(objtest::showroom_folder().c_str());
    ASSERT_EQ(qzv_init(nullptr, 64, 40), 1);
    ASSERT_EQ(qzv_level(block.data(), GG_SHOWROOM_LEVEL), 1);
    // The lights the level brings are counted before the first frame, so the campfire is searched
    // for only after them.
    int base = g_light_count;
    g_camera = render_view{GG_SHOWROOM_EYE[0], GG_SHOWROOM_EYE[1], GG_SHOWROOM_EYE[2], 0, 0, 1.15f, 0};
    g_fx_set.fx_particles = 1;
    g_rec.particles.clear();

    g_rec.clear_calls();
    // One 16 ms frame, the first after loading, which must build the list.
    clock_now() += 16;
    ASSERT_EQ(qzv_frame(nullptr), 1);
    // Among these three calls, each appears once and in this order, so the list is handed over
    // before sprites and drawing.
    EXPECT_EQ(g_rec.only({"render_set_lights", "render_set_sprites", "render_frame"}),
              (std::vector<std::string>{"render_set_lights", "render_set_sprites", "render_frame"}));
    int ours = 0;
    const int fire_x = int(GG_SHOWROOM_EYE[0]), fire_z = int(GG_SHOWROOM_EYE[2]) + 2;
    for (size_t i = size_t(base); i < g_rec.light_list.size(); i++) {
        const light_rec& l = g_rec.light_list[i];
        // Among the rules tested above, only the campfire has a flame size of 0.5, and x and z pin
        // it to its tile. Exactly one such light must follow the base.
        ours += l.flame_size == 0.5f && int(l.x) == fire_x && int(l.z) == fire_z;
    }
    EXPECT_EQ(ours, 1) << "our campfire after the level's lights";

    // Ten more frames of 100 ms: the campfire burns (25.5 particles a
    // second and its smoke), the list is not made again.
    g_rec.clear_calls();
    for (int i = 0; i < 10; i++) {
        clock_now() += 100;
        ASSERT_EQ(qzv_frame(nullptr), 1);
    }
    // Nothing changed across the ten frames, so no list is handed over again.
    EXPECT_EQ(g_rec.count("render_set_lights"), 0);
    // Of the spawn and torch calls, the first must be a particle spawn, so the emitters run ahead
    // of the torch.
    EXPECT_EQ(g_rec.only({"render_particles_spawn", "render_set_torch_original"}).front(), "render_particles_spawn")
        << "the emitters run before the torch";
    // One second at 25.5 particles a second gives at least 25, with the smoke on top.
    EXPECT_GE(g_rec.particles.size(), 25u);
}

}  // namespace
