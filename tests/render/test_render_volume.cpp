// The fog-and-smoke volume on lavapipe at its smallest grid (2 cells a
// tile, 8 tiles wide: 16 x 8 x 16 cells), off screen at 320 x 200: the
// images read back after steps show carried cells keeping their global
// place when the window scrolls (to negative coordinates), no velocity
// into rock after the projection, the clamps holding, lava warming the air
// and water breathing mist; the picture with the volume on over empty air
// is the picture with it off; a grid that cannot be allocated is logged
// once and left off until the grid changes; the stepping rate and the held
// clock. The validation layer stays silent throughout.
#include "render.h"
#include "render_common.h"
#include "render_vk.h"
#include "scene_room.h"
#include "vk_load.h"
#include "vk_test_util.h"
#include "vol_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = 320, H = 200;
constexpr int N = 2, REACH = 8;  // the smallest grid
constexpr int GX = N * REACH, GY = 4 * N, GZ = N * REACH;
constexpr uint64_t FRAME_MS = 17;  // about 60 pictures a second

// The volume images by their index for render_vk_volume_read.
enum : int { IMG_UA = 0, IMG_DA = 3, IMG_PA = 6 };

uint64_t g_clock_ms = 1000000;
uint64_t test_clock() { return g_clock_ms; }

// The room: open x 1..12, z 1..12 with a pillar at (8, 5), water at
// x 2..4, z 9..11 and lava at x 8..10, z 9..11; one light.
struct world {
    scene_room::level lv;
    std::vector<light_rec> lights;
    std::vector<int32_t> tiles;
    world() {
        lv.open(1, 1, 12, 12);
        lv.type[5][8] = 0;
        lv.paint[5][8] = scene_room::PAINT_PILLAR;
        for (int z = 9; z <= 11; z++)
            for (int k = 0; k < 3; k++) {
                lv.terrain[z][2 + k] = TERRAIN_WATER;
                lv.terrain[z][8 + k] = TERRAIN_LAVA;
            }
        lv.build();
        lights.push_back(scene_room::plain_light(5.5f, 2.0f, 5.5f, 3.0f, 9.0f));
        tiles = scene_room::tiles_all(1);
    }
    bool solid_tile(int x, int z) const { return !lv.is_open(x, z); }
};

world& the_world() {
    static world* w = new world;
    return *w;
}

// A description with still, clear air: nothing moves the air, nothing gives
// off fog or smoke, nothing decays.
vol_desc still_air() {
    vol_desc d{};
    d.on = 1;
    d.cells = N;
    d.reach = REACH;
    d.pressure = 20;
    d.view_steps = 48;
    d.light_refresh = 1;
    d.rate = 0;
    const float rows[VOL_DESC_ROWS][4] = {
        {0, 0, 0, 0},                   // air: no drag, no curl, no draught
        {3, 0, 0, 0},                   // fogA: chill 3
        {0.45f, 0, 0, 0},               // fogB: no mist
        {0, 0, 0, 0},                   // smkA
        {0.25f, 0, 0, 0},               // smkB
        {0.94f, 0.96f, 1, 1},           // fogL
        {0.8f, 0, 0.2f, 0},             // fogM
        {0.6f, 0.6f, 0.6f, 1},          // smkL
        {3, 0.6f, 0.1f, 0},             // smkM
        {1, 1, 1, 1},                   // lightp
        {0.35f, 1, 0.8f, 1},            // lightq
        {0.0042f, 120, 0, 0},           // fogC
        {0.9926f, 0.5795f, 25.05f, 0.4928f},  // fogP
        {0, 1, 285.15f, 0},             // vextra: no MacCormack correction
    };
    uint8_t* at = reinterpret_cast<uint8_t*>(&d) + offsetof(vol_desc, air);
    for (int r = 0; r < VOL_DESC_ROWS; r++) memcpy(at + 16 * r, rows[r], 16);
    return d;
}

Emit emitter(float x, float y, float z, float radius, float smoke, float heat, float push) {
    Emit e{};
    e.pr[0] = x, e.pr[1] = y, e.pr[2] = z, e.pr[3] = radius;
    e.vh[3] = 0.5f;
    e.q[1] = smoke;
    e.q[2] = heat;
    e.q[3] = push;
    return e;
}

render_view eye(float x, float z, float yaw = 0.0f) {
    render_view v{};
    v.x = x, v.y = 1.5f, v.z = z;
    v.yaw = yaw;
    v.fov = 1.2f;
    return v;
}

frame_params params() {
    frame_params p{};
    p.gamma = 1.0f;
    return p;
}

// One image of the grid, addressed by global cell.
struct grid_image {
    std::vector<float> v = std::vector<float>((size_t)GX * GY * GZ * 4);
    int ox = 0, oz = 0;  // the window's origin (cells)

    static int wrap(int a, int n) { return ((a % n) + n) % n; }
    const float* at(int gx, int gy, int gz) const {
        size_t i = ((size_t)wrap(gz, GZ) * GY + (size_t)gy) * GX + (size_t)wrap(gx, GX);
        return &v[i * 4];
    }
    bool in_window(int gx, int gz) const { return gx >= ox && gx < ox + GX && gz >= oz && gz < oz + GZ; }
};

bool solid_cell(int gx, int gy, int gz) {
    const float h = 1.0f / N;
    const float x = (gx + 0.5f) * h, y = (gy + 0.5f) * h, z = (gz + 0.5f) * h;
    return the_world().solid_tile((int)floorf(x), (int)floorf(z)) || y > 4.0f || y < 0.0f;
}

class Volume : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        validated_ = validation_layer_present();
        if (validated_) setenv("QZVK_VALIDATE", "1", 1);
        render_clock_ms = test_clock;
        render_config c{};
        c.width = W;
        c.height = H;
        c.exposure = 1.0f;
        c.raytracing = 1;
        started_ = render_init(&c) == 1 && render_upload(&the_world().lv.gpu) == 1;
    }
    static void TearDownTestSuite() {
        render_shutdown();
        render_clock_ms = render_clock_ms_system;
        render_vk_volume_budget(0);
        unsetenv("QZVK_VALIDATE");
    }
    void SetUp() override {
        ASSERT_TRUE(started_);
        world& w = the_world();
        render_set_lights(w.lights.data(), (int)w.lights.size(), w.tiles.data());
        render_hold_time(0);
        messages_ = g_vk_messages;
        // A frame with the volume off: the next one starts from still, clear air.
        render_volume(nullptr);
        frame(eye(5.5f, 3.5f));
    }
    void TearDown() override {
        render_hold_time(0);
        render_vk_volume_budget(0);
        if (validated_) {
            EXPECT_EQ(g_vk_messages, messages_) << "validation messages";
        }
    }

    static void frame(const render_view& cam) {
        frame_params fp = params();
        g_clock_ms += FRAME_MS;
        EXPECT_EQ(render_frame(&cam, &fp, 0), 1);
    }
    static void frames(const vol_desc& d, const render_view& cam, int n) {
        for (int i = 0; i < n; i++) {
            render_volume(&d);
            frame(cam);
        }
    }
    static grid_image read(int which) {
        grid_image g;
        EXPECT_EQ(render_vk_volume_read(which, g.v.data(), g.v.size()), 1);
        render_vk_volume_state s;
        render_vk_volume_info(&s);
        g.ox = s.origin_x;
        g.oz = s.origin_z;
        return g;
    }
    static render_vk_volume_state info() {
        render_vk_volume_state s;
        render_vk_volume_info(&s);
        return s;
    }

    static bool validated_, started_;
    int messages_ = 0;
};
bool Volume::validated_ = false, Volume::started_ = false;

}  // namespace

TEST_F(Volume, TheSmallestGridIsMadeAndSteps) {
    render_vk_volume_state s = info();
    ASSERT_TRUE(s.ready);
    EXPECT_EQ(render_volume_available(), 1);
    frames(still_air(), eye(5.5f, 3.5f), 2);
    s = info();
    EXPECT_EQ(s.cells, N);
    EXPECT_EQ(s.gx, GX);
    EXPECT_EQ(s.gy, GY);
    EXPECT_EQ(s.gz, GZ);
    EXPECT_GE(s.bytes, (uint64_t)GX * GY * GZ * 112) << "ten half-float images and two float ones";
    EXPECT_TRUE(s.valid);
    EXPECT_TRUE(s.drawn);
    EXPECT_EQ(s.origin_x, 11 - GX / 2) << "floor(5.5 x 2) - 8";
    EXPECT_EQ(s.origin_z, 7 - GZ / 2);
}

TEST_F(Volume, CarriedCellsKeepTheirGlobalPlaceAsTheWindowScrolls) {
    // A puff of smoke in still air near the room's west wall, with the
    // window reaching past the map's edge (negative cells).
    vol_desc d = still_air();
    d.nemit = 1;
    d.emit[0] = emitter(2.25f, 0.5f, 5.25f, 0.6f, 8.0f, 0.0f, 0.0f);
    const render_view west = eye(2.5f, 5.5f);
    frames(d, west, 4);
    d.nemit = 0;
    frames(d, west, 1);
    const grid_image before = read(IMG_DA);
    ASSERT_LT(before.ox, 0) << "the window starts left of the map";

    // One tile east: the window moves two cells; every cell in both windows
    // holds what it held.
    frames(d, eye(3.5f, 5.5f), 1);
    const grid_image after = read(IMG_DA);
    ASSERT_EQ(after.ox, before.ox + N);
    ASSERT_EQ(after.oz, before.oz);
    ASSERT_LT(after.ox, 0);
    int compared = 0, smoky = 0;
    for (int gz = after.oz; gz < after.oz + GZ; gz++)
        for (int gy = 0; gy < GY; gy++)
            for (int gx = after.ox; gx < after.ox + GX; gx++) {
                const float now = after.at(gx, gy, gz)[1];
                if (!before.in_window(gx, gz)) {
                    EXPECT_EQ(now, 0.0f) << "a cell new to the window starts clear: " << gx << "," << gy << "," << gz;
                    continue;
                }
                // The outermost cells of the old window take nothing from
                // upstream (too close to its edge): compare inside them.
                if (gx <= before.ox || gx >= before.ox + GX - 1 || gz <= before.oz || gz >= before.oz + GZ - 1) continue;
                EXPECT_FLOAT_EQ(now, before.at(gx, gy, gz)[1]) << gx << "," << gy << "," << gz;
                compared++;
                smoky += now > 0.01f;
            }
    EXPECT_EQ(compared, (GX - N - 1) * GY * (GZ - 2));
    EXPECT_GT(smoky, 0) << "the puff is there to be compared";
}

TEST_F(Volume, NoFlowIntoRockAndTheLimitsHold) {
    // Hot puffs shoving the air hard against the pillar and the walls.
    vol_desc d = still_air();
    d.air[1] = 1.0f;     // lively curls
    d.vextra[0] = 1.0f;  // MacCormack correction
    d.smkA[0] = 1.0f;
    d.smkA[1] = 3.0f;
    d.nemit = 3;
    d.emit[0] = emitter(7.4f, 0.2f, 5.5f, 0.5f, 40.0f, 5000.0f, 50.0f);
    d.emit[1] = emitter(1.3f, 0.2f, 3.5f, 0.5f, 40.0f, 5000.0f, 50.0f);
    d.emit[2] = emitter(6.0f, 3.5f, 4.0f, 0.8f, 40.0f, -500.0f, 50.0f);
    const render_view cam = eye(5.5f, 4.5f);
    frames(d, cam, 12);
    const grid_image u = read(IMG_UA), dens = read(IMG_DA);
    int into_rock = 0, checked = 0;
    float hottest = -1e9f;
    for (int gz = u.oz; gz < u.oz + GZ; gz++)
        for (int gy = 0; gy < GY; gy++)
            for (int gx = u.ox; gx < u.ox + GX; gx++) {
                const float* v = u.at(gx, gy, gz);
                const float* c = dens.at(gx, gy, gz);
                for (int k = 0; k < 4; k++) {
                    ASSERT_TRUE(std::isfinite(v[k])) << gx << "," << gy << "," << gz;
                    ASSERT_TRUE(std::isfinite(c[k]));
                }
                EXPECT_GE(v[3], -30.0f);
                EXPECT_LE(v[3], 900.0f);
                EXPECT_GE(c[0], 0.0f);
                EXPECT_LE(c[0], 6.0f);
                EXPECT_GE(c[1], 0.0f);
                EXPECT_LE(c[1], 6.0f);
                hottest = std::max(hottest, v[3]);
                if (solid_cell(gx, gy, gz)) continue;
                for (int a = 0; a < 3; a++) {
                    const int ex = a == 0, ey = a == 1, ez = a == 2;
                    if (solid_cell(gx + ex, gy + ey, gz + ez)) {
                        checked++;
                        into_rock += v[a] > 0.0f;
                    }
                    if (solid_cell(gx - ex, gy - ey, gz - ez)) {
                        checked++;
                        into_rock += v[a] < 0.0f;
                    }
                }
            }
    EXPECT_GT(checked, 100);
    EXPECT_EQ(into_rock, 0) << "cells moving air into a solid neighbour";
    EXPECT_EQ(hottest, 900.0f) << "the 5000 K puffs are held at the top of the range";
}

TEST_F(Volume, LavaWarmsTheAirAndWaterBreathesMist) {
    vol_desc d = still_air();
    d.fogB[0] = 1.0f;  // a layer of 1 tile over water, 0.6 over lava
    d.fogB[1] = 1.0f;  // mist given off
    d.fogB[2] = 1.0f;  // over water
    d.fogB[3] = 1.0f;  // over lava
    frames(d, eye(6.5f, 10.0f), 6);
    const grid_image u = read(IMG_UA), dens = read(IMG_DA);
    // The lowest cells over the middle of each pool (y 0.25 < the layer).
    const int low = 0;
    const float* over_lava = u.at(9 * N + 1, low, 10 * N + 1);
    const float* over_water = u.at(3 * N + 1, low, 10 * N + 1);
    const float* dry = u.at(6 * N + 1, low, 7 * N + 1);
    EXPECT_GT(over_lava[3], 30.0f) << "kelvin above the room over lava";
    EXPECT_LT(over_water[3], -0.5f) << "water chills the air";
    EXPECT_EQ(dry[3], 0.0f) << "a dry floor leaves the room's temperature";
    EXPECT_GT(dens.at(3 * N + 1, low, 10 * N + 1)[0], 0.1f) << "mist over water";
    EXPECT_GT(dens.at(9 * N + 1, low, 10 * N + 1)[0], 0.05f) << "steam over lava";
    EXPECT_EQ(dens.at(6 * N + 1, low, 7 * N + 1)[0], 0.0f) << "no mist over a dry floor";
    EXPECT_EQ(dens.at(3 * N + 1, GY - 1, 10 * N + 1)[0], 0.0f) << "none under the ceiling yet";
}

TEST_F(Volume, OnOverEmptyAirTheSamePictureAsOff) {
    render_hold_time(1);  // the same noise in every frame
    const render_view cam = eye(5.5f, 2.5f);
    std::vector<uint8_t> off((size_t)W * H * 4), on((size_t)W * H * 4);
    render_volume(nullptr);
    frame(cam);
    ASSERT_EQ(render_readback(off.data()), 1);
    int lit = 0;
    for (size_t i = 0; i < off.size(); i += 4) lit += off[i] + off[i + 1] + off[i + 2] > 30;
    EXPECT_GT(lit, W * H / 4) << "the room is lit";
    frames(still_air(), cam, 2);
    ASSERT_EQ(render_readback(on.data()), 1);
    EXPECT_TRUE(info().drawn) << "the volume was composited";
    EXPECT_TRUE(off == on) << "clear air adds nothing and dims nothing";

    // With smoke in view the picture changes where the smoke is, lit by
    // either light pass.
    vol_desc d = still_air();
    d.nemit = 1;
    d.emit[0] = emitter(5.5f, 0.5f, 5.5f, 0.8f, 30.0f, 0.0f, 0.0f);
    for (int rt = 1; rt >= 0; rt--) {
        render_set_raytracing((uint8_t)rt);
        render_hold_time(0);
        frames(d, cam, 4);
        render_hold_time(1);
        frames(d, cam, 1);
        ASSERT_EQ(render_readback(on.data()), 1);
        // The smoke stands in the middle of the picture's lower half.
        const size_t middle = ((size_t)(H * 3 / 4) * W + W / 2) * 4;
        int changed = 0;
        for (int k = 0; k < 3; k++) changed += std::abs((int)on[middle + k] - (int)off[middle + k]);
        EXPECT_GT(changed, 30) << (rt ? "ray-traced light" : "grid light");
    }
    render_set_raytracing(1);
}

TEST_F(Volume, AFailedGridIsLoggedOnceAndLeftOffUntilTheGridChanges) {
    render_vk_volume_budget(1);  // nothing fits
    vol_desc d = still_air();
    d.cells = 3;
    d.reach = 16;
    testing::internal::CaptureStdout();
    frames(d, eye(5.5f, 5.5f), 4);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "render: fog and smoke: out of GPU memory (48 x 12 x 48 cells)\n");
    EXPECT_EQ(render_volume_available(), 0);
    EXPECT_FALSE(info().drawn);
    EXPECT_TRUE(info().failed);

    // The same grid is not tried again; another grid is.
    render_vk_volume_budget(0);
    testing::internal::CaptureStdout();
    frames(d, eye(5.5f, 5.5f), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no retry every frame";
    EXPECT_EQ(render_volume_available(), 0);
    d.reach = 17;  // clamped to itself: another grid
    testing::internal::CaptureStdout();
    frames(d, eye(5.5f, 5.5f), 1);
    d.reach = 16;
    frames(d, eye(5.5f, 5.5f), 1);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("render: fog and smoke: 48 x 12 x 48 cells of air (3 to a tile, 16 tiles wide), 2 MB\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(render_volume_available(), 1);
    EXPECT_TRUE(info().drawn);
}

TEST_F(Volume, StepsFollowTheRateAndStopWhileTheClockIsHeld) {
    struct {
        float rate;
        int frames;
        uint32_t steps;
    } cases[] = {
        {0, 6, 6},    // every picture
        {30, 6, 3},   // 30 a second at about 60 pictures a second: every second one
        {120, 6, 6},  // faster than the pictures: one a picture
    };
    for (const auto& c : cases) {
        render_volume(nullptr);
        frame(eye(5.5f, 5.5f));
        vol_desc d = still_air();
        d.rate = c.rate;
        frames(d, eye(5.5f, 5.5f), 1);  // the first frame steps from fresh air
        const uint32_t s0 = info().steps;
        frames(d, eye(5.5f, 5.5f), c.frames);
        EXPECT_EQ(info().steps - s0, c.steps) << "rate " << c.rate;
    }
    vol_desc d = still_air();
    render_hold_time(1);
    const uint32_t s0 = info().steps;
    frames(d, eye(5.5f, 5.5f), 3);
    EXPECT_EQ(info().steps, s0) << "held: no step";
    EXPECT_TRUE(info().drawn) << "but lit and composited";

    // A clock that goes back gives a step of 0, not a frozen simulation.
    render_hold_time(0);
    g_clock_ms -= 100000;
    frames(d, eye(5.5f, 5.5f), 3);
    EXPECT_GE(info().steps, s0 + 2);
}
