// The Vulkan back-end drawing levels on lavapipe, off screen at 320 x 200:
// synthetic rooms built here (no game files) with a distinct colour cell per
// wall; the camera's facing, depth order and atlas-row updates; lights and
// grid shadows; ray-traced card shadows (block, glow, tint) and bounced
// light; both lighting paths agreeing; identical pictures from two fresh
// processes; and the validation layer silent over all of it.
#include "render.h"
#include "render_common.h"
#include "render_vk.h"
#include "scene_consts.h"
#include "scene_room.h"
#include "vk_load.h"
#include "testutil.h"
#include "vk_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int W = 320, H = 200;
constexpr float PI = 3.14159265f;

struct rgb {
    int r, g, b;
};

render_config config() {
    render_config c{};
    c.width = W;
    c.height = H;
    c.exposure = 1.0f;
    c.raytracing = 1;
    return c;
}

frame_params params() {
    frame_params p{};
    p.gamma = 1.0f;
    p.normal_maps = 0;
    return p;
}

std::string tmp_path(const char* name) {
    return std::string(getenv("QZ_TEST_TMP") ? getenv("QZ_TEST_TMP") : "/tmp") + "/" + name;
}

uint64_t held_clock() { return 123456789ull; }

render_view eye(float x, float z, float yaw, float y = 1.5f, float pitch = 0.0f) {
    render_view v{};
    v.x = x, v.y = y, v.z = z;
    v.yaw = yaw;
    v.pitch = pitch;
    v.fov = 1.2f;
    return v;
}

// Seen from 3.9 high, looking down (screen up is +z).
render_view above(float x, float z) { return eye(x, z, 0.0f, 3.9f, -1.55f); }

// One map holds every room, so the renderer starts and uploads once:
//   walls room   x 2..6,   z 2..6   (walls by direction)
//   pillar room  x 10..14, z 2..8   (a magenta pillar at 12, 6)
//   split room   x 20..30, z 2..9   (solid column at x 25; light 0 left)
//   open room    x 20..30, z 14..21 (light 1)
//   card room    x 36..46, z 2..9   (light 2 left of the card place)
//   stale room   x 36..46, z 14..21 (its tiles name light 5, which the
//                                    level does not have)
//   pool room    x 2..8,   z 14..20 (water at x 2..4, lava at x 6..8; no
//                                    lights)
struct world {
    scene_room::level lv;
    std::vector<light_rec> lights;
    std::vector<int32_t> tiles = std::vector<int32_t>((size_t)MAP_TILES * TILE_LIGHTS, -1);

    void list(int x0, int z0, int x1, int z1, int light) {
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) tiles[(size_t)(x + MAP_SIZE * z) * TILE_LIGHTS] = light;
    }
    world() {
        lv.open(2, 2, 6, 6);
        lv.open(10, 2, 14, 8);
        lv.type[6][12] = 0;
        lv.paint[6][12] = scene_room::PAINT_PILLAR;
        lv.open(20, 2, 30, 9);
        for (int z = 2; z <= 9; z++) lv.type[z][25] = 0;
        lv.open(20, 14, 30, 21);
        lv.open(36, 2, 46, 9);
        lv.open(36, 14, 46, 21);
        lv.open(2, 14, 8, 20);
        for (int z = 14; z <= 20; z++)
            for (int k = 0; k < 3; k++) {
                lv.terrain[z][2 + k] = TERRAIN_WATER;
                lv.terrain[z][6 + k] = TERRAIN_LAVA;
            }
        lv.build();
        lights.push_back(scene_room::plain_light(23.5f, 1.0f, 5.5f, 3.0f, 7.0f));
        lights.push_back(scene_room::plain_light(23.5f, 1.0f, 17.5f, 3.0f, 7.0f));
        lights.push_back(scene_room::plain_light(38.5f, 2.0f, 5.5f, 3.0f, 8.0f));
        list(20, 2, 30, 9, 0);
        list(20, 14, 30, 21, 1);
        list(36, 2, 46, 9, 2);
        list(36, 14, 46, 21, 5);
    }
};

world& the_world() {
    static world* w = new world;
    return *w;
}

// Every test runs under the validation layer when it is installed and
// checks at the end that it caused no message. The renderer starts and the
// world is uploaded once for the suite (again after a test uploads another
// level).
class Scene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The determinism children run without the layer (the parent's
        // runs have it).
        validated_ = !getenv("QZ_SCENE_OUT") && validation_layer_present();
        if (validated_) setenv("QZVK_VALIDATE", "1", 1);
        render_clock_ms = held_clock;
        render_hold_time(1);
        render_config c = config();
        started_ = render_init(&c) == 1;
        uploaded_ = false;
    }
    static void TearDownTestSuite() {
        render_shutdown();
        render_hold_time(0);
        render_clock_ms = render_clock_ms_system;
        unsetenv("QZVK_VALIDATE");
    }
    void SetUp() override {
        ASSERT_TRUE(started_);
        world& w = the_world();
        if (!uploaded_) {
            ASSERT_EQ(render_upload(&w.lv.gpu), 1);
            uploaded_ = true;
        }
        render_set_lights(w.lights.data(), (int)w.lights.size(), w.tiles.data());
        render_set_sprites(nullptr, 0);
        render_set_fullbright(0);
        const float off[3] = {0, 0, 0};
        render_set_torch_original(0, off, off, 0, 0, 0);
        render_set_raytracing(1);
        messages_ = g_vk_messages;
    }
    void TearDown() override {
        if (validated_) {
            EXPECT_EQ(g_vk_messages, messages_) << "validation messages";
        }
        render_set_fullbright(0);
    }

    // Frames, then the last one read back.
    std::vector<uint8_t> frame(const render_view& cam, const frame_params& fp = params(), int frames = 1) {
        std::vector<uint8_t> px((size_t)W * H * 4);
        for (int i = 0; i < frames; i++) EXPECT_EQ(render_frame(&cam, &fp, 0), 1);
        EXPECT_EQ(render_readback(px.data()), 1);
        return px;
    }

    // The pixel where a world point lands.
    static bool project(const render_view& cam, float x, float y, float z, int* px, int* py) {
        float m[16];
        view_proj(&cam, W, H, 0, 0, m, nullptr, nullptr);
        float cx = m[0] * x + m[1] * y + m[2] * z + m[3];
        float cy = m[4] * x + m[5] * y + m[6] * z + m[7];
        float cw = m[12] * x + m[13] * y + m[14] * z + m[15];
        if (cw <= 0) return false;
        *px = (int)((cx / cw * 0.5f + 0.5f) * W);
        *py = (int)((0.5f - cy / cw * 0.5f) * H);
        return *px >= 0 && *py >= 0 && *px < W && *py < H;
    }

    static rgb at(const std::vector<uint8_t>& px, int x, int y) {
        const uint8_t* p = &px[((size_t)y * W + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Mean colour of a 5 x 5 block around a world point's pixel.
    static rgb at_world(const std::vector<uint8_t>& px, const render_view& cam, float x, float y, float z) {
        int cx = 0, cy = 0;
        EXPECT_TRUE(project(cam, x, y, z, &cx, &cy)) << x << " " << y << " " << z;
        int r = 0, g = 0, b = 0, n = 0;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                int qx = cx + dx, qy = cy + dy;
                if (qx < 0 || qy < 0 || qx >= W || qy >= H) continue;
                rgb c = at(px, qx, qy);
                r += c.r, g += c.g, b += c.b, n++;
            }
        return n ? rgb{r / n, g / n, b / n} : rgb{0, 0, 0};
    }
    static int lum(rgb c) { return c.r + c.g + c.b; }

    static bool validated_, started_, uploaded_;
    int messages_ = 0;
};
bool Scene::validated_ = false, Scene::started_ = false, Scene::uploaded_ = false;

// The same renderer without the map: for tests that upload levels of their own.
class SceneBare : public Scene {
protected:
    void SetUp() override {
        ASSERT_TRUE(started_);
        uploaded_ = false;
        messages_ = g_vk_messages;
    }
};

// Full-bright torch: every surface shows its colour cell unlit by anything else.
void full_bright_torch(const render_view& cam) {
    render_set_fullbright(1);
    const float pos[3] = {cam.x, cam.y, cam.z};
    render_set_torch_original(1, pos, pos, 7, 0.05f, 0.0f);
}

// The colour's strongest channel as an index (0 r, 1 g, 2 b), or 3 for a
// strong red and green (yellow), 4 for red and blue (magenta).
int hue(rgb c) {
    bool r = c.r > 60, g = c.g > 60, b = c.b > 60;
    if (r && g && !b) return 3;
    if (r && b && !g) return 4;
    if (c.r >= c.g && c.r >= c.b) return 0;
    return c.g >= c.b ? 1 : 2;
}

// ---- rooms ---------------------------------------------------------------------------------------

TEST_F(Scene, YawTurnsTheViewTowardsEachWall) {
    struct turn {
        float yaw;
        int expect;
        const char* wall;
    };
    const turn turns[] = {{0.0f, 0, "+z red"}, {PI, 1, "-z green"}, {PI / 2, 2, "+x blue"}, {-PI / 2, 3, "-x yellow"}};
    for (const turn& t : turns) {
        render_view cam = eye(4.5f, 4.5f, t.yaw);
        full_bright_torch(cam);
        auto px = frame(cam);
        rgb c = at(px, W / 2, H / 2);
        EXPECT_EQ(hue(c), t.expect) << t.wall << ": " << c.r << " " << c.g << " " << c.b;
        EXPECT_GT(lum(c), 150) << t.wall;
    }
}

TEST_F(Scene, TheNearerOfTwoWallsWins) {
    render_view cam = eye(12.5f, 3.5f, 0.0f);
    full_bright_torch(cam);
    auto px = frame(cam);
    rgb c = at(px, W / 2, H / 2);
    EXPECT_EQ(hue(c), 4) << c.r << " " << c.g << " " << c.b;
    // Beside the pillar the far (+z) wall shows.
    int sx = 0, sy = 0;
    ASSERT_TRUE(project(cam, 10.5f, 2.0f, 9.0f, &sx, &sy));
    EXPECT_EQ(hue(at(px, sx, sy)), 0);
}

TEST_F(Scene, AtlasRowUpdateShowsOnTheNextFrame) {
    world& w = the_world();
    render_view cam = eye(4.5f, 4.5f, 0.0f);
    full_bright_torch(cam);
    EXPECT_EQ(hue(at(frame(cam), W / 2, H / 2)), 0);
    // The top 64 rows hold the first row of wall cells: the +z wall's cell
    // becomes blue.
    std::vector<uint8_t> rows((size_t)RENDER_ATLAS_ROW_BYTES * WALL_CELL);
    memcpy(rows.data(), w.lv.atlas.data(), rows.size());
    for (int y = 0; y < WALL_CELL; y++)
        for (int x = 0; x < WALL_CELL; x++) {
            uint8_t* p = &rows[((size_t)y * ATLAS_W + x) * 4];
            p[0] = 20, p[1] = 20, p[2] = 220;
        }
    render_update_atlas(rows.data(), WALL_CELL);
    rgb c = at(frame(cam), W / 2, H / 2);
    EXPECT_EQ(hue(c), 2) << c.r << " " << c.g << " " << c.b;
    // The original rows back.
    render_update_atlas(w.lv.atlas.data(), WALL_CELL);
    EXPECT_EQ(hue(at(frame(cam), W / 2, H / 2)), 0);
}

TEST_F(SceneBare, LevelWithTooFewVerticesUploadsAndDrawsNothing) {
    level_gpu g = the_world().lv.gpu;
    Vtx two[2]{};
    g.verts = two;
    g.nverts = 2;
    g.nindices = 0;
    EXPECT_EQ(render_upload(&g), 1);
    render_view cam = eye(4.5f, 4.5f, 0.0f);
    full_bright_torch(cam);
    EXPECT_EQ(lum(at(frame(cam), W / 2, H / 2)), 0);
    EXPECT_EQ(render_upload(nullptr), 0);
    // An index past the vertices is refused whole.
    uint32_t bad[3] = {0, 1, 2};
    g.indices = bad;
    g.nindices = 3;
    EXPECT_EQ(render_upload(&g), 0);
    EXPECT_EQ(lum(at(frame(cam), W / 2, H / 2)), 0);
}

// ---- lights and shadows ---------------------------------------------------------------------------

TEST_F(Scene, LightReachesTheFloorNearItAndNotBeyondAWall) {
    for (int rt = 0; rt < 2; rt++) {
        if (rt && !render_raytracing_available()) continue;
        render_set_raytracing((uint8_t)rt);
        render_view split = above(25.5f, 5.5f), open = above(25.5f, 17.5f);
        auto a = frame(split);
        auto b = frame(open);
        EXPECT_GT(lum(at_world(a, split, 23.5f, 0.0f, 5.5f)), 150) << "rt " << rt;
        EXPECT_EQ(lum(at_world(a, split, 27.0f, 0.0f, 5.5f)), 0) << "rt " << rt;
        EXPECT_GT(lum(at_world(b, open, 23.5f, 0.0f, 17.5f)), 150) << "rt " << rt;
        EXPECT_GT(lum(at_world(b, open, 27.0f, 0.0f, 17.5f)), 30) << "rt " << rt;
    }
}

TEST_F(Scene, TileListEntriesBeyondTheLightCountAreIgnored) {
    // Six lights first (light 5 in the stale room), then the level's three:
    // the GPU slot of light 5 still holds it, but the list must end there.
    world& w = the_world();
    std::vector<light_rec> six = w.lights;
    while (six.size() < 6) six.push_back(scene_room::plain_light(41.5f, 1.0f, 17.5f, 3.0f, 7.0f));
    render_set_lights(six.data(), 6, w.tiles.data());
    render_view cam = above(41.5f, 17.5f);
    EXPECT_GT(lum(at_world(frame(cam), cam, 41.5f, 0.0f, 17.5f)), 150);
    render_set_lights(w.lights.data(), (int)w.lights.size(), w.tiles.data());
    EXPECT_EQ(lum(at_world(frame(cam), cam, 41.5f, 0.0f, 17.5f)), 0);
}

// Lights far brighter than any the files allow (they reach the renderer
// unclamped here; the last the brightest a float holds) saturate the floor
// under them and leave the rest of the room lit, in both lighting paths:
// no sum overflows into a black frame.
TEST_F(Scene, HugeLightsSaturateAndBlackNothingOut) {
    world& w = the_world();
    render_view cam = above(25.5f, 17.5f);
    frame_params fp = params();
    fp.bounce = 1.0f;
    for (float intensity : {1e5f, FLT_MAX}) {
        std::vector<light_rec> huge = w.lights;
        huge[1].intensity = intensity;
        for (int rt = 0; rt < 2; rt++) {
            if (rt && !render_raytracing_available()) continue;
            render_set_raytracing((uint8_t)rt);
            render_set_lights(huge.data(), (int)huge.size(), w.tiles.data());
            auto px = frame(cam, fp, 2);
            EXPECT_GT(lum(at_world(px, cam, 23.5f, 0.0f, 17.5f)), 600) << intensity << " under the light, rt " << rt;
            EXPECT_GT(lum(at_world(px, cam, 28.0f, 0.0f, 19.5f)), 150) << intensity << " across the room, rt " << rt;
            int black = 0;
            for (size_t i = 0; i < px.size(); i += 4) black += px[i] + px[i + 1] + px[i + 2] == 0;
            EXPECT_LT(black, W * H / 4) << intensity << " rt " << rt;
        }
    }
    render_set_lights(w.lights.data(), (int)w.lights.size(), w.tiles.data());
}

// ---- ray-traced cards ---------------------------------------------------------------------------------

TEST_F(Scene, CardsShadowBlockTintOrPassUnderRayTracing) {
    if (!render_raytracing_available()) GTEST_SKIP() << "no ray tracing on this device";
    // Light 2 at x 38.5; the card stands at x 40 facing the eye (+x).
    render_view cam = above(42.0f, 5.5f);
    const float anchor[3] = {40.0f, 0.3f, 5.5f};
    struct kind_case {
        const char* name;
        float kind;
        int cell;
    };
    const kind_case cases[] = {{"none", 0.0f, 0}, {"card", KIND_SPRITE, 0}, {"glow", KIND_GLOW, 0},
                               {"translucent red", 3.3f, 1}};
    rgb seen[4]{};
    for (int i = 0; i < 4; i++) {
        std::vector<Vtx> cards;
        if (cases[i].kind > 0) scene_room::card(cards, anchor, 1.2f, 2.4f, cases[i].cell, cases[i].kind);
        render_set_sprites(cards.data(), (int)cards.size());
        seen[i] = at_world(frame(cam), cam, 41.5f, 0.0f, 5.5f);
    }
    EXPECT_GT(lum(seen[0]), 120);
    EXPECT_LT(lum(seen[1]), lum(seen[0]) / 8) << "an opaque card blocks";
    EXPECT_NEAR(lum(seen[2]), lum(seen[0]), lum(seen[0]) / 20) << "a glowing card casts no shadow";
    EXPECT_GT(seen[3].r, seen[3].g + 30) << "a translucent red card tints";
    EXPECT_LT(lum(seen[3]), lum(seen[0]));
    EXPECT_GT(lum(seen[3]), lum(seen[1]));

    // The tile-grid path lets every card through.
    render_set_raytracing(0);
    std::vector<Vtx> cards;
    scene_room::card(cards, anchor, 1.2f, 2.4f, 0, KIND_SPRITE);
    render_set_sprites(cards.data(), (int)cards.size());
    rgb grid = at_world(frame(cam), cam, 41.5f, 0.0f, 5.5f);
    EXPECT_NEAR(lum(grid), lum(seen[0]), lum(seen[0]) / 10);
}

TEST_F(Scene, RayTracingAndGridShadowsAgreeAwayFromEdges) {
    if (!render_raytracing_available()) GTEST_SKIP() << "no ray tracing on this device";
    render_view cam = above(25.5f, 5.5f);
    frame_params fp = params();
    fp.bounce = 0.0f;  // no bounced light: both paths see the same direct light
    render_set_raytracing(1);
    auto a = frame(cam, fp);
    render_set_raytracing(0);
    auto b = frame(cam, fp);
    const float points[][2] = {{21.5f, 3.5f}, {23.5f, 5.5f}, {22.0f, 7.5f}, {27.5f, 5.5f}, {29.0f, 3.5f}};
    for (const auto& p : points) {
        rgb ca = at_world(a, cam, p[0], 0.0f, p[1]), cb = at_world(b, cam, p[0], 0.0f, p[1]);
        EXPECT_NEAR(ca.r, cb.r, 4) << p[0] << " " << p[1];
        EXPECT_NEAR(ca.g, cb.g, 4) << p[0] << " " << p[1];
        EXPECT_NEAR(ca.b, cb.b, 4) << p[0] << " " << p[1];
    }
}

TEST_F(Scene, ProbesAddBouncedLightWithinTheLightsReach) {
    if (!render_raytracing_available()) GTEST_SKIP() << "no ray tracing on this device";
    render_view cam = above(25.5f, 5.5f);
    frame_params fp = params();
    fp.bounce = 0.0f;
    rgb flat = at_world(frame(cam, fp), cam, 22.0f, 0.0f, 4.0f);
    fp.bounce = 2.0f;
    auto px = frame(cam, fp, 3);
    rgb bounced = at_world(px, cam, 22.0f, 0.0f, 4.0f);
    EXPECT_GT(lum(bounced), lum(flat) + 6) << "bounce adds light in the lit room";
    // Beyond the wall no light reaches: no bounce either.
    EXPECT_EQ(lum(at_world(px, cam, 27.0f, 0.0f, 5.5f)), 0);
}

// Water and lava in both lighting paths, with ripples and the two debug
// views: lava glows with no light at all and warms the floor beside it;
// the water view marks the water alone.
TEST_F(Scene, WaterAndLavaFloors) {
    render_view cam = above(5.5f, 17.0f);
    render_set_fx(0, 0, 1);
    render_water_ripple(3.0f, 17.0f, 1.0f);
    for (int rt = 0; rt < 2; rt++) {
        if (rt && !render_raytracing_available()) continue;
        render_set_raytracing((uint8_t)rt);
        auto px = frame(cam);
        rgb lava = at_world(px, cam, 7.0f, 0.0f, 17.0f);
        EXPECT_GT(lava.r, 60) << "rt " << rt;
        EXPECT_GT(lava.r, lava.b + 30) << "rt " << rt;
        EXPECT_GT(lum(at_world(px, cam, 5.5f, 0.0f, 17.0f)), 20) << "the lava's glow on the floor beside it";
        render_set_debug(2);
        auto water = frame(cam);
        render_set_debug(0);
        EXPECT_GT(lum(at_world(water, cam, 3.0f, 0.0f, 17.0f)), 600) << "rt " << rt;
        EXPECT_EQ(lum(at_world(water, cam, 7.0f, 0.0f, 17.0f)), 0) << "rt " << rt;
    }
    render_set_debug(1);
    auto normals = frame(cam);
    render_set_debug(0);
    rgb up = at_world(normals, cam, 5.5f, 0.0f, 17.0f);  // normal (0, 1, 0) shown as (0.5, 1, 0.5) ^ 2.2
    EXPECT_GT(up.g, up.r + 60);
    render_set_fx(0, 0, 0);
}

// ---- determinism ----------------------------------------------------------------------------------------

// Renders a fixed sequence and writes the read-back to $QZ_SCENE_OUT; run
// only as the child of the test below.
TEST_F(Scene, DeterminismChild) {
    const char* out = getenv("QZ_SCENE_OUT");
    if (!out) GTEST_SKIP() << "run by SameFramesInTwoProcessesReadBackIdentically";
    std::vector<Vtx> cards;
    const float anchor[3] = {40.0f, 0.3f, 5.5f};
    scene_room::card(cards, anchor, 1.2f, 2.4f, 1, 3.3f);
    render_set_sprites(cards.data(), (int)cards.size());
    frame_params fp = params();
    fp.bounce = 1.0f;
    auto px = frame(above(42.0f, 5.5f), fp, 3);
    FILE* f = fopen(out, "wb");
    ASSERT_TRUE(f);
    fwrite(px.data(), 1, px.size(), f);
    fclose(f);
}

// Starts this test program for the child test writing to `out`; the pid, or -1.
pid_t start_child(const std::string& out) { return qztest::spawn_self("Scene.DeterminismChild", {"QZ_SCENE_OUT=" + out}); }

std::vector<uint8_t> child_picture(pid_t pid, const std::string& out) {
    return qztest::child_output(pid, out, (size_t)W * H * 4);
}

TEST(SceneDeterminism, SameFramesInTwoProcessesReadBackIdentically) {
    mkdir(tmp_path("").c_str(), 0755);  // the test folder may not exist yet
    std::string pa = tmp_path("scene_det_a.rgba"), pb = tmp_path("scene_det_b.rgba");
    remove(pa.c_str());
    remove(pb.c_str());
    pid_t a_pid = start_child(pa), b_pid = start_child(pb);
    auto a = child_picture(a_pid, pa);
    auto b = child_picture(b_pid, pb);
    ASSERT_EQ(a.size(), (size_t)W * H * 4);
    ASSERT_EQ(b.size(), a.size());
    long lit = 0;
    for (size_t i = 0; i < a.size(); i += 4) lit += a[i] + a[i + 1] + a[i + 2] > 0;
    EXPECT_GT(lit, W * H / 10) << "the picture shows the lit room";
    EXPECT_TRUE(a == b) << "the two processes' pictures differ";
}

}  // namespace
