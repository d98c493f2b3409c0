// Particles and floor decals of the Vulkan back-end on lavapipe, off screen
// at 320 x 200, in a synthetic room: sparks spawned in front of the camera
// show in the read-back picture, hide behind a wall and are gone after
// their life (or at once after a clear); falling sparks stay on the floor
// where drops vanish; a flood fills the spawn queue and
// no more; a decal darkens the floor where it lies, fading in over a
// quarter second also while the clock is held, and a clear takes it away; the same sequence of spawns
// and decals in two fresh processes with the clock held and a fixed step
// reads back identical pictures (the decals, on real time, fully faded in);
// and the validation layer stays silent.
#include "png.h"
#include "render.h"
#include "render_common.h"
#include "render_fx.h"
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int W = 320, H = 200;

std::string tmp_path(const char* name) {
    return std::string(getenv("QZ_TEST_TMP") ? getenv("QZ_TEST_TMP") : "/tmp") + "/" + name;
}

// The injected millisecond clock of the in-process tests.
uint64_t g_ms = 1000;
uint64_t test_clock() { return g_ms; }

struct rgb {
    int r, g, b;
};
int lum(rgb c) { return c.r + c.g + c.b; }

render_view eye(float x, float z, float yaw, float y = 1.5f, float pitch = 0.0f) {
    render_view v{};
    v.x = x, v.y = y, v.z = z;
    v.yaw = yaw;
    v.pitch = pitch;
    v.fov = 1.2f;
    return v;
}
render_view above(float x, float z) { return eye(x, z, 0.0f, 3.9f, -1.55f); }

// Kinds of the particle programs.
enum : int { SPARK = 1, DROP = 2, DUST = 3, PUFF = 4, SMOKE = 5 };

particle_rec particle(float x, float y, float z, int kind, float life, float size) {
    particle_rec p{};
    p.pos[0] = x, p.pos[1] = y, p.pos[2] = z;
    p.life = life;
    p.size = size;
    p.kind = (float)kind;
    p.col[0] = 1.0f, p.col[1] = 0.6f, p.col[2] = 0.2f;
    return p;
}

// One room, x 2..12 and z 2..12, no lights: dark unless the torch is on.
scene_room::level& room() {
    static scene_room::level* lv = [] {
        auto* l = new scene_room::level;
        l->open(2, 2, 12, 12);
        l->build();
        return l;
    }();
    return *lv;
}

// A child process (the determinism test) runs without the layer and on
// the system clock, held; the other tests run on the injected clock under
// the layer when it is installed.
class Effects : public ::testing::Test {
protected:
    static bool child() { return getenv("QZ_FX_OUT") != nullptr; }
    static void SetUpTestSuite() {
        validated_ = !child() && validation_layer_present();
        if (validated_) setenv("QZVK_VALIDATE", "1", 1);
        if (child()) {
            render_hold_time(1);
        } else {
            g_ms = 1000;
            render_clock_ms = test_clock;
        }
        render_config c{};
        c.width = W;
        c.height = H;
        c.exposure = 1.0f;
        started_ = render_init(&c) == 1 && render_upload(&room().gpu) == 1;
        std::vector<int32_t> none((size_t)MAP_TILES * TILE_LIGHTS, -1);
        render_set_lights(nullptr, 0, none.data());
    }
    static void TearDownTestSuite() {
        render_shutdown();
        render_set_fx(0, 0, 0);
        render_hold_time(0);
        render_clock_ms = render_clock_ms_system;
        unsetenv("QZVK_VALIDATE");
    }
    void SetUp() override {
        ASSERT_TRUE(started_);
        torch(false, eye(7, 7, 0));
        render_particles_clear();
        render_decals_clear();
        messages_ = g_vk_messages;
    }
    void TearDown() override {
        if (validated_) {
            EXPECT_EQ(g_vk_messages, messages_) << "validation messages";
        }
        if (HasFailure() && !last_.empty()) {
            // The last picture read back, for a person to look at.
            std::string path = tmp_path(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png";
            if (png_write(path.c_str(), last_.data(), W, H, 4)) fprintf(stderr, "picture: %s\n", path.c_str());
        }
        render_set_fx(0, 0, 0);
        render_set_fullbright(0);
    }

    // The carried torch at the eye, full bright (every surface shows its
    // colour), or off (the room is black).
    static void torch(bool on, const render_view& cam) {
        render_set_fullbright(on ? 1 : 0);
        const float pos[3] = {cam.x, cam.y, cam.z};
        render_set_torch_original(on ? 1 : 0, pos, pos, 7, 0.05f, 0.0f);
    }

    // A frame read back; the clock moves by `step_ms` before it.
    std::vector<uint8_t> frame(const render_view& cam, uint64_t step_ms = 0) {
        g_ms += step_ms;
        frame_params fp{};
        fp.gamma = 1.0f;
        std::vector<uint8_t> px((size_t)W * H * 4);
        EXPECT_EQ(render_frame(&cam, &fp, 0), 1);
        EXPECT_EQ(render_readback(px.data()), 1);
        last_ = px;
        return px;
    }

    // Mean colour of a 5 x 5 block around a world point's pixel.
    static rgb at_world(const std::vector<uint8_t>& px, const render_view& cam, float x, float y, float z) {
        float m[16];
        view_proj(&cam, W, H, 0, 0, m, nullptr, nullptr);
        float cx = m[0] * x + m[1] * y + m[2] * z + m[3];
        float cy = m[4] * x + m[5] * y + m[6] * z + m[7];
        float cw = m[12] * x + m[13] * y + m[14] * z + m[15];
        EXPECT_GT(cw, 0.0f);
        int sx = (int)((cx / cw * 0.5f + 0.5f) * W), sy = (int)((0.5f - cy / cw * 0.5f) * H);
        int r = 0, g = 0, b = 0, n = 0;
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++) {
                int qx = sx + dx, qy = sy + dy;
                if (qx < 0 || qy < 0 || qx >= W || qy >= H) continue;
                const uint8_t* p = &px[((size_t)qy * W + qx) * 4];
                r += p[0], g += p[1], b += p[2], n++;
            }
        EXPECT_GT(n, 0) << x << " " << y << " " << z << " lies outside the picture";
        return n ? rgb{r / n, g / n, b / n} : rgb{0, 0, 0};
    }

    static bool validated_, started_;
    int messages_ = 0;
    std::vector<uint8_t> last_;
};
bool Effects::validated_ = false, Effects::started_ = false;

// ---- particles -----------------------------------------------------------------------------

TEST_F(Effects, SparksInFrontShowAndAreGoneAfterTheirLife) {
    if (child()) GTEST_SKIP();
    render_set_fx(1, 0, 0);
    const render_view cam = eye(7.0f, 5.0f, 0.0f);
    // A cluster 3 tiles ahead and one behind the +z wall (z 13), to its right.
    std::vector<particle_rec> p(32, particle(6.0f, 1.5f, 8.0f, SPARK, 0.5f, 0.06f));
    std::vector<particle_rec> hidden(32, particle(8.5f, 1.5f, 14.0f, SPARK, 0.5f, 0.06f));
    render_particles_spawn(p.data(), (int)p.size());
    render_particles_spawn(hidden.data(), (int)hidden.size());
    EXPECT_EQ(render_particles_live(), 64);

    auto px = frame(cam);
    EXPECT_GT(lum(at_world(px, cam, 6.0f, 1.5f, 8.0f)), 300) << "the sparks glow";
    EXPECT_EQ(lum(at_world(px, cam, 8.5f, 1.5f, 14.0f)), 0) << "the wall hides the sparks behind it";
    EXPECT_EQ(lum(at_world(px, cam, 4.0f, 0.5f, 12.0f)), 0) << "the room is dark elsewhere";

    // 0.25 s later (steps of 50 ms, the longest one simulation takes) they
    // still glow; past their half second they are gone.
    for (int i = 0; i < 5; i++) px = frame(cam, 50);
    EXPECT_GT(lum(at_world(px, cam, 6.0f, 1.5f, 8.0f)), 150);
    EXPECT_EQ(render_particles_live(), 64);
    for (int i = 0; i < 6; i++) px = frame(cam, 50);
    EXPECT_EQ(render_particles_live(), 0);
    EXPECT_EQ(lum(at_world(px, cam, 6.0f, 1.5f, 8.0f)), 0);
}

TEST_F(Effects, AClearKillsEveryParticleAndAFloodFillsTheQueueOnly) {
    if (child()) GTEST_SKIP();
    render_set_fx(1, 0, 0);
    const render_view cam = eye(7.0f, 5.0f, 0.0f);
    std::vector<particle_rec> p(9000, particle(7.0f, 1.5f, 8.0f, SPARK, 10.0f, 0.04f));
    testing::internal::CaptureStdout();
    render_particles_spawn(p.data(), (int)p.size());
    render_particles_spawn(p.data(), 10);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(render_particles_live(), FX_SPAWN_MAX);
    EXPECT_NE(log.find("render: particles: the spawn queue is full"), std::string::npos) << log;
    EXPECT_EQ(log.find("queue is full"), log.rfind("queue is full")) << "one line: " << log;
    EXPECT_GT(lum(at_world(frame(cam, 16), cam, 7.0f, 1.5f, 8.0f)), 300);
    render_particles_clear();
    EXPECT_EQ(render_particles_live(), 0);
    EXPECT_EQ(lum(at_world(frame(cam, 16), cam, 7.0f, 1.5f, 8.0f)), 0) << "the clear's simulation kills them";
    // Spawns while the switch is off wait for it, then show.
    render_set_fx(0, 0, 0);
    render_particles_spawn(p.data(), 8);
    EXPECT_EQ(lum(at_world(frame(cam, 16), cam, 7.0f, 1.5f, 8.0f)), 0);
    render_set_fx(1, 0, 0);
    EXPECT_GT(lum(at_world(frame(cam, 16), cam, 7.0f, 1.5f, 8.0f)), 100);
}

// Falling onto the floor: a spark bounces and settles there, still seen; a
// drop is gone the moment it lands (though its life has not run out).
TEST_F(Effects, OnTheFloorSparksStayAndDropsAreGone) {
    if (child()) GTEST_SKIP();
    render_set_fx(1, 0, 0);
    const render_view cam = above(7.0f, 7.0f);
    struct fall_case {
        const char* name;
        int kind;
        bool seen;
    };
    const fall_case cases[] = {{"spark", SPARK, true}, {"drop", DROP, false}};
    for (const fall_case& c : cases) {
        render_particles_clear();
        std::vector<particle_rec> p(16, particle(7.0f, 0.4f, 7.0f, c.kind, 5.0f, 0.05f));
        for (particle_rec& q : p) q.vel[1] = -2.0f, q.grav = 9.0f;
        render_particles_spawn(p.data(), (int)p.size());
        std::vector<uint8_t> px;
        for (int i = 0; i < 10; i++) px = frame(cam, 50);
        EXPECT_EQ(render_particles_live(), 16) << c.name;
        const int seen = lum(at_world(px, cam, 7.0f, 0.0f, 7.0f));
        if (c.seen)
            EXPECT_GT(seen, 100) << c.name;
        else
            EXPECT_EQ(seen, 0) << c.name;
    }
}

// ---- decals --------------------------------------------------------------------------------

// Decals are born and fade in on real time, also while the renderer's clock
// is held (steady frames, comparison runs without a fixed particle step).
TEST_F(Effects, ADecalDarkensTheFloorWhereItLiesFadingInOverAQuarterSecond) {
    if (child()) GTEST_SKIP();
    render_set_fx(0, 1, 0);
    const render_view cam = above(7.0f, 7.0f);
    torch(true, cam);
    const int bare = lum(at_world(frame(cam), cam, 7.0f, 0.0f, 7.0f));
    ASSERT_GT(bare, 300) << "the floor is lit";

    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "clock held" : "clock running");
        render_hold_time(held ? 1 : 0);
        render_decals_add(7.0f, 0.0f, 7.0f, 0, 0.4f, 0.3f, nullptr);
        EXPECT_EQ(render_decals_count(), 1);
        EXPECT_EQ(lum(at_world(frame(cam), cam, 7.0f, 0.0f, 7.0f)), bare) << "a new decal is not seen yet";
        const int tenth = lum(at_world(frame(cam, 100), cam, 7.0f, 0.0f, 7.0f));
        auto px = frame(cam, 400);
        const rgb full = at_world(px, cam, 7.0f, 0.0f, 7.0f);
        EXPECT_LT(tenth, bare - 60) << "darker after 0.1 s";
        EXPECT_LT(lum(full), tenth - 60) << "darker still once faded in";
        EXPECT_GT(full.r * 10, full.g * 14) << "blood is red: " << full.r << " " << full.g << " " << full.b;
        EXPECT_EQ(lum(at_world(px, cam, 9.0f, 0.0f, 9.0f)), bare) << "the floor beside it is untouched";
        EXPECT_EQ(lum(at_world(frame(cam, 1000), cam, 7.0f, 0.0f, 7.0f)), lum(full)) << "faded in, it stays";

        render_decals_clear();
        EXPECT_EQ(render_decals_count(), 0);
        EXPECT_EQ(lum(at_world(frame(cam), cam, 7.0f, 0.0f, 7.0f)), bare);
    }
    render_hold_time(0);
}

// ---- determinism ------------------------------------------------------------------------------

// A fixed sequence of spawns of every kind and decals over 24 frames; writes
// the picture before the effects and the last one to $QZ_FX_OUT. Run only
// as the child of the test below (clock held, QZVIEW_PART_DT set).
TEST_F(Effects, DeterminismChild) {
    const char* out = getenv("QZ_FX_OUT");
    if (!out) GTEST_SKIP() << "run by SameEffectsInTwoProcessesReadBackIdentically";
    render_set_fx(1, 1, 0);
    const render_view cam = eye(7.0f, 4.0f, 0.2f, 1.8f, -0.35f);
    torch(true, cam);
    auto before = frame(cam);
    uint32_t seed = 12345;
    auto r = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float)(seed >> 8) / 16777216.0f;
    };
    const float DECAL_COLOUR[3] = {0.2f, 0.3f, 0.6f};
    render_decals_add(6.5f, 0.0f, 6.5f, 0, 0.35f, 0.4f, nullptr);
    render_decals_add(8.0f, 0.0f, 7.5f, 3, 0.3f, 1.1f, nullptr);
    render_decals_add(7.0f, 0.0f, 8.5f, 1, 0.5f, 2.0f, DECAL_COLOUR);
    const auto added = std::chrono::steady_clock::now();
    std::vector<uint8_t> last;
    for (int f = 0; f < 24; f++) {
        // The decals fade in on real time, which the held clock does not
        // stop: the last picture waits until they are fully in.
        if (f == 23) std::this_thread::sleep_until(added + std::chrono::milliseconds(300));
        std::vector<particle_rec> p;
        for (int i = 0; i < 40; i++) {
            const int kind = 1 + i % 5;
            particle_rec q = particle(6.0f + 2.0f * r(), 0.3f + 1.5f * r(), 6.5f + 2.0f * r(), kind, 0.3f + r(),
                                      kind >= DUST ? 0.08f + 0.1f * r() : 0.02f + 0.02f * r());
            q.vel[0] = r() - 0.5f, q.vel[1] = 2.0f * r() - 0.5f, q.vel[2] = r() - 0.5f;
            q.grav = kind <= DROP ? 9.0f : -0.3f;
            q.drag = 0.3f;
            q.col[1] = r();
            p.push_back(q);
        }
        render_particles_spawn(p.data(), (int)p.size());
        last = frame(cam);
    }
    FILE* fp = fopen(out, "wb");
    ASSERT_TRUE(fp);
    fwrite(before.data(), 1, before.size(), fp);
    fwrite(last.data(), 1, last.size(), fp);
    fclose(fp);
}

// Starts this test program for the child test writing to `out`, with the
// clock held at a fixed moment and the particles' fixed step; the pid, or -1.
pid_t start_child(const std::string& out) {
    return qztest::spawn_self("Effects.DeterminismChild",
                              {"QZ_FX_OUT=" + out, "QZVIEW_HOLD_SECS=3", "QZVIEW_PART_DT=16"});
}

std::vector<uint8_t> child_pictures(pid_t pid, const std::string& out) {
    return qztest::child_output(pid, out, (size_t)W * H * 4 * 2);
}

TEST(EffectsDeterminism, SameEffectsInTwoProcessesReadBackIdentically) {
    mkdir(tmp_path("").c_str(), 0755);
    std::string pa = tmp_path("fx_det_a.rgba"), pb = tmp_path("fx_det_b.rgba");
    remove(pa.c_str());
    remove(pb.c_str());
    pid_t a_pid = start_child(pa), b_pid = start_child(pb);
    auto a = child_pictures(a_pid, pa);
    auto b = child_pictures(b_pid, pb);
    const size_t one = (size_t)W * H * 4;
    ASSERT_EQ(a.size(), 2 * one);
    ASSERT_EQ(b.size(), a.size());
    long changed = 0;
    for (size_t i = 0; i < one; i += 4)
        changed += a[i] != a[one + i] || a[i + 1] != a[one + i + 1] || a[i + 2] != a[one + i + 2];
    EXPECT_GT(changed, 500) << "the particles and decals show";
    EXPECT_TRUE(a == b) << "the two processes' pictures differ (" << tmp_path("fx_det_a.png") << ", _b.png)";
    if (a != b || changed <= 500) {
        png_write(tmp_path("fx_det_a.png").c_str(), a.data() + one, W, H, 4);
        png_write(tmp_path("fx_det_b.png").c_str(), b.data() + one, W, H, 4);
    }
}

}  // namespace
