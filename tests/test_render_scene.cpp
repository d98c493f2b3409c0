// The Vulkan back-end drawing levels on lavapipe, off screen at 320 x 200:
// synthetic rooms built here (no game files) with a distinct colour cell per
// wall; the camera's facing, depth order and atlas-row updates; lights and
// grid shadows; ray-traced card shadows (block, glow, tint) and bounced
// light; both lighting paths agreeing; identical pictures from two fresh
// processes; and the validation layer silent over all of it.
#include "render.h"
#include "render_vk.h"
#include "scene_consts.h"
#include "scene_room.h"
#include "vk_load.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool validation_layer_present() {
    if (!vkl_open()) return false;
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    vkEnumerateInstanceLayerProperties(&n, layers.data());
    for (auto& l : layers)
        if (strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0) return true;
    return false;
}

uint64_t held_clock() { return 123456789ull; }

// Every test runs under the validation layer when it is installed and
// checks at the end that the run reported nothing.
class Scene : public ::testing::Test {
protected:
    void SetUp() override {
        validated_ = validation_layer_present();
        if (validated_) setenv("QZVK_VALIDATE", "1", 1);
        render_clock_ms = held_clock;
        render_set_fullbright(0);
        render_hold_time(1);
        ASSERT_EQ(render_init(&cfg_), 1);
    }
    void TearDown() override {
        if (validated_) {
            EXPECT_EQ(g_vk_messages, 0) << "validation messages";
        }
        render_shutdown();
        render_hold_time(0);
        render_set_fullbright(0);
        render_clock_ms = render_clock_ms_system;
        unsetenv("QZVK_VALIDATE");
    }

    // Upload, then one frame read back.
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
    rgb at_world(const std::vector<uint8_t>& px, const render_view& cam, float x, float y, float z) {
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

    render_config cfg_ = config();
    bool validated_ = false;
};

// Full-bright torch: every surface shows its colour cell unlit by anything else.
void full_bright_torch(const render_view& cam) {
    render_set_fullbright(1);
    const float pos[3] = {cam.x, cam.y, cam.z};
    render_set_torch_original(1, pos, pos, 7, 0.05f, 0.0f);
}

render_view eye(float x, float z, float yaw, float y = 1.5f, float pitch = 0.0f) {
    render_view v{};
    v.x = x, v.y = y, v.z = z;
    v.yaw = yaw;
    v.pitch = pitch;
    v.fov = 1.2f;
    return v;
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
    scene_room::level lv;
    lv.open(30, 30, 34, 34);
    ASSERT_EQ(render_upload(lv.build()), 1);
    struct turn {
        float yaw;
        int expect;
        const char* wall;
    };
    const turn turns[] = {{0.0f, 0, "+z red"}, {PI, 1, "-z green"}, {PI / 2, 2, "+x blue"}, {-PI / 2, 3, "-x yellow"}};
    for (const turn& t : turns) {
        render_view cam = eye(32.5f, 32.5f, t.yaw);
        full_bright_torch(cam);
        auto px = frame(cam);
        rgb c = at(px, W / 2, H / 2);
        EXPECT_EQ(hue(c), t.expect) << t.wall << ": " << c.r << " " << c.g << " " << c.b;
        EXPECT_GT(lum(c), 150) << t.wall;
    }
}

TEST_F(Scene, TheNearerOfTwoWallsWins) {
    scene_room::level lv;
    lv.open(30, 30, 34, 36);
    lv.type[34][32] = 0;  // a pillar two tiles ahead, in front of the +z wall
    lv.paint[34][32] = scene_room::PAINT_PILLAR;
    ASSERT_EQ(render_upload(lv.build()), 1);
    render_view cam = eye(32.5f, 31.5f, 0.0f);
    full_bright_torch(cam);
    auto px = frame(cam);
    rgb c = at(px, W / 2, H / 2);
    EXPECT_EQ(hue(c), 4) << c.r << " " << c.g << " " << c.b;
    // Beside the pillar the far wall shows.
    int sx = 0, sy = 0;
    ASSERT_TRUE(project(cam, 30.5f, 2.0f, 37.0f, &sx, &sy));
    EXPECT_EQ(hue(at(px, sx, sy)), 0);
}

TEST_F(Scene, AtlasRowUpdateShowsOnTheNextFrame) {
    scene_room::level lv;
    lv.open(30, 30, 34, 34);
    ASSERT_EQ(render_upload(lv.build()), 1);
    render_view cam = eye(32.5f, 32.5f, 0.0f);
    full_bright_torch(cam);
    EXPECT_EQ(hue(at(frame(cam), W / 2, H / 2)), 0);
    // The top 64 rows hold the first row of wall cells: repaint the +z
    // wall's cell cyan-free blue.
    std::vector<uint8_t> rows((size_t)RENDER_ATLAS_ROW_BYTES * WALL_CELL);
    memcpy(rows.data(), lv.atlas.data(), rows.size());
    for (int y = 0; y < WALL_CELL; y++)
        for (int x = 0; x < WALL_CELL; x++) {
            uint8_t* p = &rows[((size_t)y * ATLAS_W + x) * 4];
            p[0] = 20, p[1] = 20, p[2] = 220;
        }
    render_update_atlas(rows.data(), WALL_CELL);
    rgb c = at(frame(cam), W / 2, H / 2);
    EXPECT_EQ(hue(c), 2) << c.r << " " << c.g << " " << c.b;
}

TEST_F(Scene, LevelWithTooFewVerticesUploadsAndDrawsNothing) {
    scene_room::level lv;
    lv.build();
    level_gpu g = lv.gpu;
    Vtx two[2]{};
    g.verts = two;
    g.nverts = 2;
    g.nindices = 0;
    EXPECT_EQ(render_upload(&g), 1);
    render_view cam = eye(32.5f, 32.5f, 0.0f);
    auto px = frame(cam);
    EXPECT_EQ(lum(at(px, W / 2, H / 2)), 0);
    EXPECT_EQ(render_upload(nullptr), 0);
}

// ---- lights and shadows ---------------------------------------------------------------------------

// Two rooms side by side (x 28..32 and 34..38) with a solid column at x 33
// between them, seen from above; a light in the left room.
struct two_rooms {
    scene_room::level lv;
    render_view cam = eye(33.5f, 3.9f, 0.0f);
    light_rec light = scene_room::plain_light(31.5f, 1.0f, 32.5f, 3.0f, 7.0f);
    std::vector<int32_t> tiles = scene_room::tiles_all(1);

    explicit two_rooms(bool wall) {
        lv.open(28, 29, 38, 36);
        if (wall)
            for (int z = 29; z <= 36; z++) lv.type[z][33] = 0;
        cam = eye(33.5f, 32.5f, 0.0f, 3.9f, -1.55f);
    }
};

TEST_F(Scene, LightReachesTheFloorNearItAndNotBeyondAWall) {
    for (int rt = 0; rt < 2; rt++) {
        if (rt && !render_raytracing_available()) continue;
        render_set_raytracing((uint8_t)rt);
        for (int wall = 0; wall < 2; wall++) {
            two_rooms s(wall != 0);
            ASSERT_EQ(render_upload(s.lv.build()), 1);
            render_set_lights(&s.light, 1, s.tiles.data());
            frame_params fp = params();
            auto px = frame(s.cam, fp);
            rgb near = at_world(px, s.cam, 31.5f, 0.0f, 32.5f);
            rgb beyond = at_world(px, s.cam, 35.0f, 0.0f, 32.5f);
            EXPECT_GT(lum(near), 150) << "rt " << rt << " wall " << wall;
            if (wall)
                EXPECT_EQ(lum(beyond), 0) << "rt " << rt;
            else
                EXPECT_GT(lum(beyond), 30) << "rt " << rt;
        }
    }
}

TEST_F(Scene, TileListEntriesBeyondTheLightCountAreIgnored) {
    two_rooms s(false);
    ASSERT_EQ(render_upload(s.lv.build()), 1);
    // The list names light 5 of a one-light level: the list ends there.
    std::vector<int32_t> tiles((size_t)MAP_TILES * TILE_LIGHTS, -1);
    for (int i = 0; i < MAP_TILES; i++) tiles[(size_t)i * TILE_LIGHTS] = 5;
    render_set_lights(&s.light, 1, tiles.data());
    auto px = frame(s.cam);
    EXPECT_EQ(lum(at_world(px, s.cam, 31.5f, 0.0f, 32.5f)), 0);
}

// ---- ray-traced cards ---------------------------------------------------------------------------------

// One room; a light at the left, a card standing between it and the floor
// to its right; seen from above and to the right so the card faces +x.
struct card_room {
    scene_room::level lv;
    render_view cam = eye(34.0f, 32.5f, 0.0f, 3.9f, -1.55f);
    light_rec light = scene_room::plain_light(30.5f, 2.0f, 32.5f, 3.0f, 8.0f);
    std::vector<int32_t> tiles = scene_room::tiles_all(1);
    card_room() { lv.open(28, 29, 38, 36); }
};

TEST_F(Scene, CardsShadowBlockTintOrPassUnderRayTracing) {
    if (!render_raytracing_available()) GTEST_SKIP() << "no ray tracing on this device";
    card_room s;
    ASSERT_EQ(render_upload(s.lv.build()), 1);
    render_set_lights(&s.light, 1, s.tiles.data());
    frame_params fp = params();
    const float anchor[3] = {32.0f, 0.3f, 32.5f};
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
        auto px = frame(s.cam, fp);
        seen[i] = at_world(px, s.cam, 33.5f, 0.0f, 32.5f);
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
    rgb grid = at_world(frame(s.cam, fp), s.cam, 33.5f, 0.0f, 32.5f);
    EXPECT_NEAR(lum(grid), lum(seen[0]), lum(seen[0]) / 10);
}

TEST_F(Scene, RayTracingAndGridShadowsAgreeAwayFromEdges) {
    if (!render_raytracing_available()) GTEST_SKIP() << "no ray tracing on this device";
    two_rooms s(true);
    ASSERT_EQ(render_upload(s.lv.build()), 1);
    render_set_lights(&s.light, 1, s.tiles.data());
    frame_params fp = params();
    fp.bounce = 0.0f;  // no bounced light: both paths see the same direct light
    render_set_raytracing(1);
    auto a = frame(s.cam, fp);
    render_set_raytracing(0);
    auto b = frame(s.cam, fp);
    const float points[][2] = {{29.5f, 30.5f}, {31.5f, 32.5f}, {30.0f, 34.5f}, {35.5f, 32.5f}, {37.0f, 30.5f}};
    for (const auto& p : points) {
        rgb ca = at_world(a, s.cam, p[0], 0.0f, p[1]), cb = at_world(b, s.cam, p[0], 0.0f, p[1]);
        EXPECT_NEAR(ca.r, cb.r, 4) << p[0] << " " << p[1];
        EXPECT_NEAR(ca.g, cb.g, 4) << p[0] << " " << p[1];
        EXPECT_NEAR(ca.b, cb.b, 4) << p[0] << " " << p[1];
    }
}

TEST_F(Scene, ProbesAddBouncedLightWithinTheLightsReach) {
    if (!render_raytracing_available()) GTEST_SKIP() << "no ray tracing on this device";
    two_rooms s(true);
    ASSERT_EQ(render_upload(s.lv.build()), 1);
    render_set_lights(&s.light, 1, s.tiles.data());
    render_set_raytracing(1);
    frame_params fp = params();
    fp.bounce = 0.0f;
    rgb flat = at_world(frame(s.cam, fp), s.cam, 29.0f, 0.0f, 30.0f);
    fp.bounce = 2.0f;
    auto px = frame(s.cam, fp, 3);
    rgb bounced = at_world(px, s.cam, 29.0f, 0.0f, 30.0f);
    EXPECT_GT(lum(bounced), lum(flat) + 6) << "bounce adds light in the lit room";
    // Beyond the wall no light reaches: no bounce either.
    EXPECT_EQ(lum(at_world(px, s.cam, 35.0f, 0.0f, 32.5f)), 0);
}

// ---- determinism ----------------------------------------------------------------------------------------

// Renders a fixed sequence and writes the read-back to $QZ_SCENE_OUT; run
// only as the child of the test below.
TEST_F(Scene, DeterminismChild) {
    const char* out = getenv("QZ_SCENE_OUT");
    if (!out) GTEST_SKIP() << "run by SameFramesInTwoProcessesReadBackIdentically";
    card_room s;
    ASSERT_EQ(render_upload(s.lv.build()), 1);
    render_set_lights(&s.light, 1, s.tiles.data());
    std::vector<Vtx> cards;
    const float anchor[3] = {32.0f, 0.3f, 32.5f};
    scene_room::card(cards, anchor, 1.2f, 2.4f, 1, 3.3f);
    render_set_sprites(cards.data(), (int)cards.size());
    frame_params fp = params();
    fp.bounce = 1.0f;
    auto px = frame(s.cam, fp, 3);
    FILE* f = fopen(out, "wb");
    ASSERT_TRUE(f);
    fwrite(px.data(), 1, px.size(), f);
    fclose(f);
}

std::vector<uint8_t> run_child(const std::string& out) {
    std::string filter = "--gtest_filter=Scene.DeterminismChild";
    std::string env_out = "QZ_SCENE_OUT=" + out;
    std::vector<std::string> env_s;
    for (char** e = environ; *e; e++) env_s.push_back(*e);
    env_s.push_back(env_out);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = 0;
    char* argv[] = {self, filter.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<uint8_t> px((size_t)W * H * 4);
    FILE* f = fopen(out.c_str(), "rb");
    if (!f) return {};
    size_t got = fread(px.data(), 1, px.size(), f);
    fclose(f);
    if (got != px.size()) return {};
    return px;
}

TEST(SceneDeterminism, SameFramesInTwoProcessesReadBackIdentically) {
    auto a = run_child(tmp_path("scene_det_a.rgba"));
    auto b = run_child(tmp_path("scene_det_b.rgba"));
    ASSERT_EQ(a.size(), (size_t)W * H * 4);
    ASSERT_EQ(b.size(), a.size());
    long lit = 0;
    for (size_t i = 0; i < a.size(); i += 4) lit += a[i] + a[i + 1] + a[i + 2] > 0;
    EXPECT_GT(lit, W * H / 10) << "the picture shows the lit room";
    EXPECT_TRUE(a == b) << "the two processes' pictures differ";
}

}  // namespace
