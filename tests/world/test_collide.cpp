// The collision routines on a synthetic level block (made by the game
// generator's level encoder) with hand-set terrain words and item kinds:
// heights of every tile type, terrain checks, slides and edges, object hits
// and their order, placing, and bodies at the map's edges (the block and
// the kind table are allocated at their exact sizes, so the sanitizer build
// catches any read past them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "collide.h"
#include "gamegen.h"
#include "level.h"

namespace {

constexpr int T = 8;  // eighths in a tile
constexpr int STANDABLE = COLL_STANDABLE | COLL_TERRAIN_BIT;  // plain floor, kind 0
constexpr int WATER = 0x1 | COLL_STANDABLE | (COLL_TERRAIN_BIT << 1);
constexpr int LAVA = 0x2 | COLL_STANDABLE | (COLL_TERRAIN_BIT << 2);

// Item kinds used by the tests.
enum : uint16_t {
    BARREL = 10,    // height 16, radius 2, solid
    TABLE = 11,     // height 12, a whole tile, can be stood on
    COIN = 12,      // height 0
    RUG = 13,       // height 4, radius 1, not touched by creatures, not solid
    TALL = 20,      // height 120
    ROCKLIKE = 21,  // height 128
    WALKER = 70,    // a creature: height 24, radius 2
};

struct World {
    std::unique_ptr<gg_level> lv = std::make_unique<gg_level>();
    std::vector<uint8_t> block;
    std::vector<uint8_t> kinds = std::vector<uint8_t>(COLL_KINDS * COLL_KIND_BYTES, 0);
    coll_world_def def = {};

    World() {
        // Everything open at step 0, floor field 0; the outer ring is rock.
        for (int y = 0; y < GG_MAP; y++)
            for (int x = 0; x < GG_MAP; x++) tile(x, y).type = (x == 0 || y == 0 || x == 63 || y == 63) ? 0 : 1;
        kind(BARREL, 16, 2, 0, 1);
        kind(TABLE, 12, 4, 0x2, 1);
        kind(COIN, 0, 1, 0, 0);
        kind(RUG, 4, 1, 0x4, 0);
        kind(TALL, 120, 1, 0, 1);
        kind(ROCKLIKE, 128, 1, 0, 1);
        kind(WALKER, 24, 2, 0, 1);
        // Terrain words by floor field: 1 water, 2 lava (the kind in bits 4..5).
        def.terrain[1] = 1 << 4;
        def.terrain[2] = 2 << 4;
        use();
    }
    gg_tile& tile(int x, int y) { return lv->tiles[size_t(x + GG_MAP * y)]; }
    void kind(int id, int height, int radius, int flags3, int solid6) {
        uint8_t* k = &kinds[size_t(id) * COLL_KIND_BYTES];
        k[0] = uint8_t(height), k[1] = uint8_t(radius), k[3] = uint8_t(flags3), k[6] = uint8_t(solid6);
    }
    // Puts object `index` at the head of tile (x, y)'s chain.
    void object(int index, int x, int y, int item, int fx, int fy, int z = 0, uint8_t byte21 = 0) {
        gg_object o;
        o.item = uint16_t(item);
        o.x = uint8_t(fx), o.y = uint8_t(fy), o.z = uint8_t(z);
        o.mobile[21 - 8] = byte21;
        gg_level_put_object(*lv, x, y, index, o);
    }
    // Encodes the block (exactly LV_BLOCK_SIZE bytes) and makes it the world.
    void use() {
        block = gg_level_host_block(*lv);
        EXPECT_EQ(block.size(), size_t(LV_BLOCK_SIZE));
        def.block = block.data();
        def.kinds = kinds.data();
        coll_world(&def);
    }
};

coll_body body_at(int x, int y, int z, int radius = 0) {
    coll_body b = {};
    b.x = int16_t(x), b.y = int16_t(y), b.z = int16_t(z), b.radius = uint8_t(radius);
    return b;
}

class CollideTest : public ::testing::Test {
protected:
    World w;
    void TearDown() override { coll_world(nullptr); }
};

// ---- heights ------------------------------------------------------------------------

// Diagonal tiles over every fine position: '.' the floor, '#' rock; rows
// from fy 7 (north) down to 0, columns fx 0..7 (east to the right).
TEST_F(CollideTest, DiagonalTilesOverEveryFinePosition) {
    struct Case {
        int type;
        const char* rows[8];
    } cases[] = {
        {TILE_DIAG_SE, {"########", "#######.", "######..", "#####...", "####....", "###.....", "##......", "#......."}},
        {TILE_DIAG_SW, {"########", ".#######", "..######", "...#####", "....####", ".....###", "......##", ".......#"}},
        {TILE_DIAG_NE, {"#.......", "##......", "###.....", "####....", "#####...", "######..", "#######.", "########"}},
        {TILE_DIAG_NW, {".......#", "......##", ".....###", "....####", "...#####", "..######", ".#######", "########"}},
    };
    for (const Case& c : cases) {
        w.tile(10, 10).type = uint8_t(c.type);
        w.tile(10, 10).height = 2;
        w.use();
        for (int fy = 0; fy < 8; fy++)
            for (int fx = 0; fx < 8; fx++) {
                coll_body b = body_at(10 * T + fx, 10 * T + fy, 16);
                coll_terrain_check(&b, 4);
                uint8_t diagonal = 0;
                EXPECT_EQ(coll_get_hgt(4, &diagonal), c.rows[7 - fy][fx] == '.' ? 16 : COLL_SOLID)
                    << "type " << c.type << " at " << fx << "," << fy;
                EXPECT_EQ(diagonal, 1);
                EXPECT_EQ(b.centre_result, c.rows[7 - fy][fx] == '.' ? STANDABLE : COLL_ROCK);
            }
    }
}

TEST_F(CollideTest, HeightsOfOtherTileTypes) {
    struct Case {
        int type, step, fx, fy, height, slope_height;
    } cases[] = {
        {TILE_SOLID, 3, 4, 4, COLL_SOLID, 3 * 64},
        {TILE_OPEN, 3, 4, 4, 24, 3 * 64},
        {TILE_SLOPE_N, 1, 2, 0, 8, 64 + 0},
        {TILE_SLOPE_N, 1, 2, 7, 15, 64 + 63},
        {TILE_SLOPE_S, 1, 2, 0, 15, 64 + 63},
        {TILE_SLOPE_S, 1, 2, 7, 8, 64 + 0},
        {TILE_SLOPE_E, 2, 7, 3, 23, 128 + 63},
        {TILE_SLOPE_W, 2, 7, 3, 16, 128 + 0},
        {12, 5, 1, 1, 40, 5 * 64},  // types above 9 are flat
    };
    for (const Case& c : cases) {
        w.tile(20, 20).type = uint8_t(c.type);
        w.tile(20, 20).height = uint8_t(c.step);
        w.use();
        coll_body b = body_at(20 * T + c.fx, 20 * T + c.fy, 0);
        coll_terrain_check(&b, 4);
        uint8_t diagonal = 9;
        EXPECT_EQ(coll_get_hgt(4, &diagonal), c.height) << "type " << c.type;
        EXPECT_EQ(diagonal, 0);
        // The slope height takes fine values 0..255 across the tile.
        EXPECT_EQ(coll_get_slope_hgt(c.fx * 255 / 7, c.fy * 255 / 7), c.slope_height) << "type " << c.type;
        EXPECT_EQ((b.centre_result & COLL_SLOPE) != 0, c.type >= TILE_SLOPE_N) << "type " << c.type;
    }
    EXPECT_EQ(coll_get_hgt(5, nullptr), COLL_SOLID);
    EXPECT_EQ(coll_get_hgt(-1, nullptr), COLL_SOLID);
    EXPECT_EQ(coll_get_slope_hgt(-50, 9999), 5 * 64);  // clamped fine values on a flat tile
}

// ---- terrain checks ---------------------------------------------------------------------

// A body of radius 2 at fine (6, 4) of tile (10, 10): corners 0 and 3 lie
// at home, corners 1 and 2 on the tile east of it, which each case changes.
TEST_F(CollideTest, TerrainChecks) {
    struct Case {
        const char* name;
        int type, step, floor;  // the east tile
        int home_step, z, allow;
        int home, east, highest;
    } cases[] = {
        {"open", TILE_OPEN, 0, 0, 0, 0, 4, STANDABLE, STANDABLE, 0},
        {"wall", TILE_SOLID, 0, 0, 0, 0, 4, STANDABLE, COLL_ROCK, COLL_SOLID},
        {"step within reach", TILE_OPEN, 1, 0, 0, 0, 8, STANDABLE, STANDABLE, 8},
        {"step too high", TILE_OPEN, 1, 0, 0, 0, 4, STANDABLE, COLL_TOO_HIGH, 8},
        {"drop", TILE_OPEN, 0, 0, 2, 16, 4, STANDABLE, COLL_DROP, 16},
        {"drop within reach", TILE_OPEN, 0, 0, 2, 16, 16, STANDABLE, STANDABLE, 16},
        {"water", TILE_OPEN, 0, 1, 0, 0, 4, STANDABLE, WATER, 0},
        {"lava", TILE_OPEN, 0, 2, 0, 0, 4, STANDABLE, LAVA, 0},
        {"floor field 11 reads word 1", TILE_OPEN, 0, 11, 0, 0, 4, STANDABLE, WATER, 0},
        {"slope rising east, entered low", TILE_SLOPE_E, 0, 0, 0, 0, 4, STANDABLE, STANDABLE, 0},
        {"slope rising west, entered high", TILE_SLOPE_W, 0, 0, 0, 0, 4, STANDABLE, COLL_TOO_HIGH, 7},
        {"the open side of a diagonal", TILE_DIAG_NW, 0, 0, 0, 0, 4, STANDABLE, STANDABLE, 0},
    };
    for (const Case& c : cases) {
        w.tile(11, 10) = gg_tile{};
        w.tile(11, 10).type = uint8_t(c.type);
        w.tile(11, 10).height = uint8_t(c.step);
        w.tile(11, 10).floor = uint8_t(c.floor);
        w.tile(10, 10).height = uint8_t(c.home_step);
        w.use();
        coll_body b = body_at(10 * T + 6, 10 * T + 4, c.z, 2);
        coll_terrain_check(&b, c.allow);
        EXPECT_EQ(b.centre_result, c.home) << c.name;
        EXPECT_EQ(b.centre_height, c.home_step * 8) << c.name;
        EXPECT_EQ(b.highest_height, c.highest) << c.name;
        int want[4] = {c.home, c.east, c.east, c.home};
        for (int i = 0; i < 4; i++) EXPECT_EQ(coll_point_result(i), want[i]) << c.name << ", corner " << i;
        EXPECT_EQ(b.all_results, c.home | c.east) << c.name;
    }
}

// A corner in the open half of a diagonal tile is still stopped by the
// tile's straight wall when the neighbouring corner lies in another tile.
TEST_F(CollideTest, DiagonalWallsStopCornersFromOtherTiles) {
    // Tile (11, 10) is open toward the north-east (walls south and west). A
    // body of radius 1 at the corner of four tiles has its corner 1 at fine
    // (1, 7) there: open floor, but entered across the west wall.
    w.tile(11, 10).type = TILE_DIAG_NE;
    w.use();
    coll_body b = body_at(11 * T, 11 * T, 0, 1);
    coll_terrain_check(&b, 4);
    EXPECT_EQ(coll_get_hgt(1, nullptr), 0);
    EXPECT_EQ(coll_point_result(1), COLL_ROCK);
    EXPECT_EQ(b.highest_height, COLL_SOLID);
    for (int i : {0, 2, 3}) EXPECT_EQ(coll_point_result(i), STANDABLE) << i;
    // Wholly inside the open half, no wall is crossed.
    coll_body inside = body_at(11 * T + 5, 10 * T + 5, 0, 1);
    coll_terrain_check(&inside, 4);
    EXPECT_EQ(inside.all_results, STANDABLE);
}

// ---- slides and edges -------------------------------------------------------------------

// A body of radius 2 near the north-east corner of tile (20, 20): corner 1
// lies on the tile east, corner 2 north-east, corner 3 north.
TEST_F(CollideTest, SlideDirections) {
    enum { E = 1, NE = 2, N = 4, DIAG = 8 };
    struct Case {
        const char* name;
        int rock;  // which neighbours are rock (DIAG: the NE tile is a diagonal open toward NE)
        int fx, fy, heading;
        int slide;
    } cases[] = {
        {"nothing blocked", 0, 6, 6, 0, 9},
        {"east side: slide west", E | NE, 6, 6, 0, 4},
        {"three corners: no way", E | NE | N, 6, 6, 0, 9},
        {"one corner, facing east-ish: straight back", NE, 6, 6, 0 << 13, 5},
        {"one corner, facing north-east-ish", NE, 6, 6, 1 << 13, 5},
        {"one corner, facing north: slide west", NE, 6, 6, 2 << 13, 4},
        {"one corner, facing north-west: slide west", NE, 6, 6, 3 << 13, 4},
        {"one corner, facing west: stop", NE, 6, 6, 4 << 13, 9},
        {"one corner, facing south-west: stop", NE, 6, 6, 5 << 13, 9},
        {"one corner, facing south: slide south", NE, 6, 6, 6 << 13, 6},
        {"one corner, facing south-east: slide south", NE, 6, 6, 7 << 13, 6},
        {"one corner, east of the corner's line: south", NE, 7, 6, 0, 6},
        {"one corner, north of it: west", NE, 6, 7, 0, 4},
    };
    for (const Case& c : cases) {
        w.tile(21, 20).type = c.rock & E ? TILE_SOLID : TILE_OPEN;
        w.tile(21, 21).type = c.rock & NE ? TILE_SOLID : TILE_OPEN;
        w.tile(20, 21).type = c.rock & N ? TILE_SOLID : TILE_OPEN;
        w.use();
        coll_body b = body_at(20 * T + c.fx, 20 * T + c.fy, 0, 2);
        b.heading = uint16_t(c.heading);
        coll_terrain_check(&b, 4);
        coll_compute_heading(&b);
        EXPECT_EQ(b.slide, c.slide) << c.name;
    }
}

// One corner stopped at a diagonal tile's wall keeps the plain push away
// from it; the same corner against rock is turned by the heading.
TEST_F(CollideTest, DiagonalWallCornerIsNotTurned) {
    for (auto [type, slide] : {std::pair{TILE_DIAG_NE, 3}, std::pair{TILE_SOLID, 4}}) {
        w.tile(11, 10).type = uint8_t(type);
        w.use();
        coll_body b = body_at(11 * T, 11 * T, 0, 1);  // corner 1 on tile (11, 10)
        coll_terrain_check(&b, 4);
        ASSERT_EQ(coll_point_result(1), COLL_ROCK);
        coll_compute_heading(&b);
        EXPECT_EQ(b.slide, slide) << "tile type " << int(type);
    }
}

TEST_F(CollideTest, EdgeDirectionPointsAtCornersWithoutFooting) {
    enum { E = 1, NE = 2, N = 4 };
    struct Case {
        const char* name;
        int low;  // neighbours two steps below the body
        int edge;
    } cases[] = {
        {"all on the floor", 0, 9},
        {"east side", E | NE, 0},
        {"north-east corner", NE, 1},
        {"north side", NE | N, 2},
        {"three corners", E | NE | N, 9},
    };
    for (const Case& c : cases) {
        for (int y = 19; y <= 22; y++)
            for (int x = 19; x <= 22; x++) w.tile(x, y).height = 2;
        if (c.low & E) w.tile(21, 20).height = 0;
        if (c.low & NE) w.tile(21, 21).height = 0;
        if (c.low & N) w.tile(20, 21).height = 0;
        w.use();
        coll_body b = body_at(20 * T + 6, 20 * T + 6, 16, 2);
        coll_terrain_check(&b, 4);
        EXPECT_EQ(coll_compute_heading(&b), c.edge) << c.name;
        EXPECT_EQ(b.edge, c.edge) << c.name;
        EXPECT_EQ(b.slide, 9) << c.name;
    }
}

// ---- objects -----------------------------------------------------------------------------

using Hit = std::tuple<int, int, int, int>;  // index, flags (9 or 0x19), top, bottom

std::vector<Hit> hits_of(const coll_body& b) {
    std::vector<Hit> v;
    for (int i = 0; i < b.hits; i++)
        v.push_back({coll_objects[i].link >> 6, coll_objects[i].link & 63, coll_objects[i].top, coll_objects[i].bottom});
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(CollideTest, ObjectsTouched) {
    // The body: tile (30, 30), fine (6, 6), radius 2: its box spans x and y
    // 244..248, reaching one eighth into the tiles east and north.
    const int X = 30 * T + 6, Y = 30 * T + 6;
    w.object(300, 30, 30, BARREL, 6, 4, 3);      // static, its box holds the body's centre
    w.object(301, 31, 30, BARREL, 7, 4);         // static, out of reach
    w.object(302, 30, 30, COIN, 5, 5);           // static without height: not touched
    w.object(5, 30, 30, COIN, 6, 6, 2);          // mobile without height: touched, one unit tall
    w.object(6, 30, 30, BARREL, 6, 6, 0, 0x80);  // mobile, not a creature, byte 21 negative: not touched
    w.object(303, 31, 31, TABLE, 0, 0, 10);      // whole tile: its box starts at 248
    w.object(304, 30, 30, RUG, 4, 4);            // not solid, not touched by creatures: box 243..245
    w.object(7, 30, 30, WALKER, 2, 6);           // a creature: box x 240..244 (241..243 for a creature body)
    w.object(8, 28, 30, BARREL, 7, 6);           // two tiles west, out of reach
    w.use();
    coll_body b = body_at(X, Y, 0, 2);
    coll_object_check(&b, 0, 0);
    EXPECT_EQ(hits_of(b), (std::vector<Hit>{{5, 0x19, 3, 2}, {7, 9, 24, 0}, {300, 0x19, 19, 3}, {303, 9, 22, 10}, {304, 9, 4, 0}}));
    for (int i = 0; i < b.hits; i++) {
        int index = coll_objects[i].link >> 6;
        EXPECT_EQ(coll_objects[i].tile, index == 303 ? 31 + 64 * 31 : 30 + 64 * 30) << index;
    }
    // Only solid things.
    coll_object_check(&b, 0, 1);
    EXPECT_EQ(hits_of(b), (std::vector<Hit>{{7, 9, 24, 0}, {300, 0x19, 19, 3}, {303, 9, 22, 10}}));
    // A point (no climb): only boxes that hold the centre.
    coll_object_check(&b, 1, 0);
    EXPECT_EQ(hits_of(b), (std::vector<Hit>{{5, 0x19, 3, 2}, {300, 0x19, 19, 3}}));
    // A creature body (object 9, box 245..247) skips itself and the rug,
    // and creatures' boxes shrink for each other: the walker is missed.
    w.object(9, 30, 30, WALKER, 6, 6);
    w.use();
    coll_body creature = body_at(X, Y, 0, 2);
    creature.own = 9;
    coll_object_check(&creature, 0, 0);
    EXPECT_EQ(hits_of(creature), (std::vector<Hit>{{5, 0x19, 3, 2}, {300, 0x19, 19, 3}}));
}

TEST_F(CollideTest, AtMostNineHitsAndChainsEndAt64) {
    for (int i = 1; i <= 12; i++) w.object(i, 30, 30, COIN, 4, 4);
    w.use();
    coll_body b = body_at(30 * T + 4, 30 * T + 4, 0, 1);
    coll_object_check(&b, 0, 0);
    EXPECT_EQ(b.hits, COLL_MAX_HITS);

    // A chain that runs in a circle ends the whole walk: the barrel of the
    // tile walked after it is not found.
    World loop;
    loop.object(40, 40, 40, BARREL, 4, 4);
    loop.object(300, 39, 39, COIN, 0, 0);
    loop.object(301, 39, 39, COIN, 0, 0);
    loop.lv->objects[300].next = 301;  // 301 -> 300 -> 301 ...
    loop.use();
    coll_body c = body_at(40 * T + 4, 40 * T + 4, 0, 2);
    coll_object_check(&c, 0, 0);
    EXPECT_EQ(c.hits, 0);
    loop.lv->objects[300].next = 0;
    loop.use();
    coll_object_check(&c, 0, 0);
    EXPECT_EQ(c.hits, 1);
}

TEST_F(CollideTest, HitsSortedAndBlockingCounted) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> hits;  // top, bottom
        int z, climb;
        std::vector<std::pair<int, int>> sorted;
        int first_above, blocking;
    } cases[] = {
        {"one below, two above", {{30, 20}, {10, 0}, {20, 12}}, 15, 0, {{10, 0}, {20, 12}, {30, 20}}, 1, 1},
        {"climbing reaches both", {{30, 20}, {10, 0}, {20, 12}}, 15, 8, {{10, 0}, {20, 12}, {30, 20}}, 1, 2},
        {"all below", {{30, 20}, {10, 0}, {20, 12}}, 40, 0, {{10, 0}, {20, 12}, {30, 20}}, 3, 0},
        {"above sorted by bottom", {{40, 30}, {25, 5}, {35, 2}}, 0, 3, {{35, 2}, {25, 5}, {40, 30}}, 0, 1},
        {"bottom at the limit does not block", {{40, 16}}, 15, 0, {{40, 16}}, 0, 0},
        {"none", {}, 0, 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        coll_body b = body_at(0, 0, c.z);
        b.climb = int8_t(c.climb);
        b.hits = uint8_t(c.hits.size());
        for (size_t i = 0; i < c.hits.size(); i++)
            coll_objects[i] = {uint8_t(c.hits[i].first), uint8_t(c.hits[i].second), uint16_t(i << 6 | 9), 0};
        EXPECT_EQ(coll_process_objlist(&b), c.first_above) << c.name;
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < b.hits; i++) got.push_back({coll_objects[i].top, coll_objects[i].bottom});
        EXPECT_EQ(got, c.sorted) << c.name;
        EXPECT_EQ(b.first_above, c.first_above) << c.name;
        EXPECT_EQ(b.blocking_hits, c.blocking) << c.name;
    }
}

// ---- placing ------------------------------------------------------------------------------

TEST_F(CollideTest, Placing) {
    w.tile(30, 31).type = TILE_SOLID;
    w.tile(32, 30).floor = 1;                     // water
    w.object(300, 34, 30, TABLE, 0, 0);           // a table filling tile (34, 30)
    w.object(301, 36, 30, BARREL, 4, 4);          // a barrel
    w.object(302, 38, 30, TABLE, 0, 0, 100);      // a table high up: nothing to do with the floor
    w.use();
    struct Case {
        const char* name;
        int kind, object, tx, fy, z, exact, step;
        int result, height, terrain;
    } cases[] = {
        {"on the floor", BARREL, 0, 30, 4, 0, 0, 4, 1, 0, 1},
        {"in water", BARREL, 0, 32, 4, 0, 0, 4, 1, 0, 2},
        {"against rock", BARREL, 0, 30, 7, 0, 0, 4, 0, 0, 0},
        {"too tall for the room", TALL, 0, 33, 4, 10, 0, 4, 0, 0, 0},
        {"as tall as rock: no room check", ROCKLIKE, 0, 33, 4, 10, 1, 4, 1, 0, 16},
        {"on a table", BARREL, 0, 34, 4, 12, 0, 4, 1, 12, 1},
        {"on a barrel", BARREL, 0, 36, 4, 16, 0, 4, 0, 16, 0},
        {"into a barrel", COIN, 0, 36, 4, 0, 0, 4, 0, 0, 0},
        {"in the air, not exact", BARREL, 0, 33, 4, 40, 0, 4, 0, 0, 16},
        {"in the air, exact", BARREL, 0, 33, 4, 40, 1, 4, 1, 0, 16},
        {"under a high table", BARREL, 0, 38, 4, 0, 0, 4, 1, 0, 1},
        {"kind out of range", 512, 0, 33, 4, 0, 0, 4, 0, 0, 0},
        {"negative kind", -1, 0, 33, 4, 0, 0, 4, 0, 0, 0},
        {"object index out of range", BARREL, 5000, 33, 4, 0, 0, 4, 1, 0, 1},
    };
    for (const Case& c : cases) {
        coll_place_height = coll_place_terrain = 0;
        EXPECT_EQ(coll_can_place(c.kind, c.object, c.tx * T + 4, 30 * T + c.fy, c.z, uint8_t(c.exact), c.step), c.result)
            << c.name;
        if (c.result || c.height) {
            EXPECT_EQ(coll_place_height, c.height) << c.name;
        }
        if (c.result || c.terrain) {
            EXPECT_EQ(coll_place_terrain, c.terrain) << c.name;
        }
    }
}

// ---- the map's edges ----------------------------------------------------------------------

// Bodies anywhere, of any size, near objects in the corner tiles: every
// lookup stays on the map and inside the block and the kind table.
TEST_F(CollideTest, BodiesAtTheMapsEdges) {
    for (int x : {1, 62})
        for (int y : {1, 62}) w.object(300 + x + 2 * y, x, y, BARREL, 0, 7);
    w.object(3, 1, 1, WALKER, 0, 0);
    w.tile(0, 0).type = TILE_OPEN;  // open corners: the lookups must not leave the map
    w.tile(63, 63).type = TILE_SLOPE_W;
    w.use();
    const int places[] = {-32768, -1000, -1, 0, 1, 7, 8, 255, 504, 510, 511, 512, 1000, 32767};
    for (int x : places)
        for (int y : places)
            for (int radius : {0, 1, 8, 9, 255}) {
                coll_body b = body_at(x, y, 0, radius);
                b.heading = uint16_t(x * 7 + y);
                b.climb = int8_t(radius);
                b.own = int16_t(radius == 9 ? 3 : radius == 8 ? -5 : 0);
                coll_terrain_check(&b, 4);
                coll_compute_heading(&b);
                EXPECT_LE(b.slide, 9);
                EXPECT_LE(b.edge, 9);
                coll_object_check(&b, uint8_t(radius & 1), 0);
                EXPECT_LE(b.hits, COLL_MAX_HITS);
                coll_process_objlist(&b);
                coll_can_place(WALKER, 3, x, y, 0, 0, 4);
                coll_can_place(BARREL, 1023, x, y, 127, 1, 127);
            }
    // Outside the map a body stands at the nearest edge.
    coll_body far = body_at(-1000, 40 * T + 3, 0);
    coll_terrain_check(&far, 4);
    EXPECT_EQ(far.centre_result, COLL_ROCK);  // tile (0, 40): the rock ring
    coll_body corner = body_at(-5, -5, 0, 3);
    coll_terrain_check(&corner, 4);
    EXPECT_EQ(corner.all_results, STANDABLE) << "tile 0 is open here; its corners stay on it";
}

TEST_F(CollideTest, WithoutAWorldEverythingIsRock) {
    for (bool half : {false, true}) {
        coll_world_def broken = w.def;
        if (half) broken.kinds = nullptr;
        coll_world(half ? &broken : nullptr);
        coll_body b = body_at(30 * T, 30 * T, 0, 2);
        coll_terrain_check(&b, 4);
        EXPECT_EQ(b.all_results, COLL_ROCK);
        EXPECT_EQ(coll_get_hgt(4, nullptr), COLL_SOLID);
        coll_object_check(&b, 0, 0);
        EXPECT_EQ(b.hits, 0);
        EXPECT_EQ(coll_can_place(BARREL, 0, 30 * T, 30 * T, 0, 0, 4), 0);
    }
}

}  // namespace
