// Lights: lights.txt and the per-tile light lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "level.h"
#include "lights.h"
#include "testutil.h"

namespace {

struct Map {
    level_rec lv;
    Map(int level = 1) {
        memset(&lv, 0, sizeof lv);
        lv.level = level;
    }
    // Opens the rectangle [x0, x1] x [z0, z1].
    void open(int x0, int z0, int x1, int z1, uint8_t height = 0) {
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) {
                lv.tiles[x + 64 * z].type = TILE_OPEN;
                lv.tiles[x + 64 * z].height = height;
            }
    }
    void solid(int x, int z) { lv.tiles[x + 64 * z].type = TILE_SOLID; }
};

light_rec light_at(float x, float z, float y = 1.0f, float intensity = 1.0f, float range = 8.0f, int kind = LIGHT_PLAIN) {
    light_rec l{};
    l.x = x;
    l.y = y;
    l.z = z;
    l.r = l.g = l.b = 1;
    l.intensity = intensity;
    l.range = range;
    l.kind = kind;
    return l;
}

int (*tiles_buf())[TILE_LIGHTS] {
    static int t[MAP_TILES][TILE_LIGHTS];
    return t;
}

}  // namespace

TEST(LightsFile, MissingFileIsWrittenAndGivesNoLights) {
    qztest::TempDir dir;
    Map m;
    light_rec out[4];
    std::string data = dir.str() + "/data";
    EXPECT_EQ(lights_load(data.c_str(), &m.lv, out, 4), 0);
    std::string text = qztest::read_file(data + "/lights.txt");
    EXPECT_EQ(text.size(), 565u);
    EXPECT_EQ(text.rfind("# tarnel lights placed by hand.", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 42), "# Delete this file to get this one back.\r\n");
    // A folder that cannot be made: -1.
    qztest::write_file(dir / "file", "x");
    EXPECT_EQ(lights_load((dir.str() + "/file/sub").c_str(), &m.lv, out, 4), -1);
}

TEST(LightsFile, LinesOfThisLevel) {
    qztest::TempDir dir;
    qztest::write_file(dir / "lights.txt",
                       "# comment\r\n"
                       "light 1 10 20 4  1 0.5 0.25  2 6\r\n"
                       "light 2 1 1 1 1 1 1 1 1\r\n"
                       "  walltorch 1 3 4 8  1 1 1  3 0.1  0 -1\r\n"
                       "walltorch 1 3 4 8  1 1 1  3 5  0\r\n"
                       "light 1 nan 1 1 1 1 1 1 1\r\n"
                       "lights 1 1 1 1 1 1 1 1 1\r\n"
                       "light 1 5 5 0 1 1 1 1 1");
    Map m;
    light_rec out[8];
    ASSERT_EQ(lights_load(dir.str().c_str(), &m.lv, out, 8), 3);
    EXPECT_FLOAT_EQ(out[0].x, 10);
    EXPECT_FLOAT_EQ(out[0].z, 20);
    EXPECT_FLOAT_EQ(out[0].y, 1.0f);
    EXPECT_FLOAT_EQ(out[0].g, 0.5f);
    EXPECT_FLOAT_EQ(out[0].intensity, 2);
    EXPECT_FLOAT_EQ(out[0].range, 6);
    EXPECT_EQ(out[0].kind, LIGHT_PLAIN);
    EXPECT_FLOAT_EQ(out[0].fz, 0);
    EXPECT_EQ(out[1].kind, LIGHT_FLAME);
    EXPECT_FLOAT_EQ(out[1].range, 0.5f);  // at least 0.5
    EXPECT_FLOAT_EQ(out[1].y, 2.0f);
    EXPECT_FLOAT_EQ(out[1].fz, -1);
    EXPECT_FLOAT_EQ(out[1].flame_temp, 0);
    EXPECT_FLOAT_EQ(out[2].x, 5);  // the last line, without a final newline
    EXPECT_EQ(lights_load(dir.str().c_str(), &m.lv, out, 1), 1);
    Map other(2);
    EXPECT_EQ(lights_load(dir.str().c_str(), &other.lv, out, 8), 1);
    EXPECT_FLOAT_EQ(out[0].x, 1);
}

// A typing slip must not make a light the renderer cannot sum: colour,
// intensity and range are clamped where they are read.
TEST(LightsFile, ValuesClampedToTheirRanges) {
    qztest::TempDir dir;
    qztest::write_file(dir / "lights.txt",
                       "light 1 10 20 4  2 -1 0.5  1e5 1e30\r\n"
                       "light 1 10 20 4  1 1 1  -3 6\r\n"
                       "walltorch 1 3 4 8  1e38 1 1  3e38 -2  0 -1\r\n");
    Map m;
    light_rec out[4];
    ASSERT_EQ(lights_load(dir.str().c_str(), &m.lv, out, 4), 3);
    EXPECT_EQ(out[0].r, 1.0f);
    EXPECT_EQ(out[0].g, 0.0f);
    EXPECT_EQ(out[0].b, 0.5f);
    EXPECT_EQ(out[0].intensity, LIGHT_INTENSITY_MAX);
    EXPECT_EQ(out[0].range, LIGHT_RANGE_MAX);
    EXPECT_EQ(out[1].intensity, 0.0f);
    EXPECT_EQ(out[1].range, 6.0f);
    EXPECT_EQ(out[2].r, 1.0f);
    EXPECT_EQ(out[2].intensity, LIGHT_INTENSITY_MAX);
    EXPECT_EQ(out[2].range, LIGHT_RANGE_MIN);
    light_rec nan_light = light_at(1, 1, 1, NAN, NAN);
    nan_light.r = NAN;
    light_clamp(&nan_light);
    EXPECT_EQ(nan_light.r, 0.0f);
    EXPECT_EQ(nan_light.intensity, 0.0f);
    EXPECT_EQ(nan_light.range, LIGHT_RANGE_MIN);
}

TEST(LightTiles, SolidTilesAndNoLights) {
    Map m;
    m.open(5, 5, 6, 6);
    auto* t = tiles_buf();
    memset(t, 0x55, sizeof(int) * MAP_TILES * TILE_LIGHTS);
    light_rec l = light_at(5.5f, 5.5f);
    lights_tiles(&m.lv, &l, 1, t);
    for (int i = 0; i < MAP_TILES; i++) {
        bool open = m.lv.tiles[i].type != 0;
        EXPECT_EQ(t[i][0], open ? 0 : -1) << i;
        for (int k = 1; k < TILE_LIGHTS; k++) ASSERT_EQ(t[i][k], -1);
    }
    lights_tiles(&m.lv, nullptr, 0, t);
    EXPECT_EQ(t[5 + 64 * 5][0], -1);
}

TEST(LightTiles, LightBehindAWallRanksWeaker) {
    // Two rooms side by side, a wall between them at x = 10.
    Map m;
    m.open(2, 2, 9, 8);
    m.open(11, 2, 18, 8);
    // The tile (9, 5): light 0 is across the wall, one tile nearer; light 1 in the room.
    light_rec l[2] = {light_at(11.5f, 5.5f), light_at(6.5f, 5.5f)};
    auto* t = tiles_buf();
    lights_tiles(&m.lv, l, 2, t);
    EXPECT_EQ(t[9 + 64 * 5][0], 1);
    EXPECT_EQ(t[9 + 64 * 5][1], 0);  // still listed, a hundred times weaker
    // With the wall opened the nearer light wins.
    m.open(10, 5, 10, 5);
    lights_tiles(&m.lv, l, 2, t);
    EXPECT_EQ(t[9 + 64 * 5][0], 0);
}

TEST(LightTiles, NineEqualLightsKeepTheFirstEight) {
    Map m;
    m.open(1, 1, 10, 10);
    std::vector<light_rec> l(9, light_at(5.5f, 5.5f));
    auto* t = tiles_buf();
    lights_tiles(&m.lv, l.data(), 9, t);
    for (int k = 0; k < TILE_LIGHTS; k++) EXPECT_EQ(t[5 + 64 * 5][k], k);
    // A stronger ninth pushes the eighth out and goes first.
    l[8].intensity = 2;
    lights_tiles(&m.lv, l.data(), 9, t);
    EXPECT_EQ(t[5 + 64 * 5][0], 8);
    EXPECT_EQ(t[5 + 64 * 5][7], 6);
}

TEST(LightTiles, ReachIsMeasuredToTheTileCentre) {
    Map m;
    m.open(0, 10, 40, 10);
    float reach = 2.0f * 1.3334f + 0.75f;
    light_rec l = light_at(10.5f + reach, 10.5f, 1.0f, 1.0f, 2.0f);
    auto* t = tiles_buf();
    lights_tiles(&m.lv, &l, 1, t);
    EXPECT_EQ(t[10 + 64 * 10][0], 0);  // exactly at the reach: considered
    EXPECT_EQ(t[9 + 64 * 10][0], -1);
}

TEST(LightTiles, FloodLightsReachTwelveSteps) {
    // A corridor along x with a door tile in it; a flood light at its west end.
    Map m;
    m.open(1, 20, 30, 20);
    m.lv.tiles[5 + 64 * 20].door = 1;
    light_rec l[6];
    for (auto& x : l) x = light_at(1.5f, 20.5f, 1.0f, 1.0f, 100.0f, LIGHT_FLOOD);
    l[0].x = 40.5f;  // a flood light in rock reaches nothing
    l[0].z = 40.5f;
    auto* t = tiles_buf();
    lights_tiles(&m.lv, l, 6, t);
    // Lights 1..3 are among the first four flood lights; 4 and 5 are not.
    EXPECT_EQ(t[13 + 64 * 20][0], 1);
    EXPECT_EQ(t[13 + 64 * 20][2], 3);
    EXPECT_EQ(t[13 + 64 * 20][3], -1);
    EXPECT_EQ(t[14 + 64 * 20][0], -1);
    EXPECT_EQ(t[1 + 64 * 20][0], 1);
}

TEST(LightTiles, FarAndBrokenLightsAreSafe) {
    Map m;
    m.open(0, 0, 63, 63);
    light_rec l[4] = {light_at(1e30f, 1e30f, 1.0f, 1.0f, 1e30f), light_at(NAN, 3, 1), light_at(3, 3, INFINITY),
                      light_at(-5, -5, 1.0f, 1.0f, 1e6f)};
    auto* t = tiles_buf();
    lights_tiles(&m.lv, l, 4, t);
    EXPECT_EQ(t[0][0], 3);  // the light outside the map is hidden, not lost
}
