// The frame's test harness against the recording renderer: comparison runs
// (phases, shot frames, switches, pictures, the difference line), the
// volume and creature test shots and the switches read once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "compare.h"
#include "render_common.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "cards_frame.h"
#include "render_recorder.h"
#include "settings.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

double g_now_ms;
double fake_clock() { return g_now_ms; }

const char* const ENV_USED[] = {"QZVIEW_COMPARE", "QZVIEW_COMPARE_FX", "QZVIEW_VOL_SHOT", "QZVIEW_VOL_SHOT_AT",
                                "QZVIEW_SHOT_CRIT", "QZVIEW_NOSCENE"};

class Compare : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : ENV_USED) unsetenv(v);
        compare_reset_for_tests();
        g_rec = render_recorder();
        g_rec.list_calls = false;
        g_rec.started = true;
        g_rec.out_w = 8;
        g_rec.out_h = 4;
        core_set_output(8, 4);
        core_set_started(true);
        core_set_data_dir(tmp.str().c_str());
        g_now_ms = 1000;
        core_clock_ms = fake_clock;
        g_level_number = 0;
        g_crit_frames = 0;
        g_fx_set.fx_particles = 0;
        g_fx_set.fx_decals = 1;
        g_fx_set.fx_water = 0;
        g_view_set = view_settings();
    }
    void TearDown() override {
        for (const char* v : ENV_USED) unsetenv(v);
        compare_reset_for_tests();
        core_clock_ms = core_monotonic_ms;
        core_set_started(false);
        core_set_data_dir("");
        g_level_number = 0;
        g_crit_frames = 0;
    }
    // Frames until the phase changes (at most `limit`); the frames run.
    int frames_until_phase_changes(int limit = 400) {
        int phase = cmp_phase();
        for (int i = 1; i <= limit; i++) {
            g_now_ms += 16;
            qzv_frame(nullptr);
            if (cmp_phase() != phase) return i;
        }
        return -1;
    }
    std::string prefix() const { return tmp / "shots/cmp"; }
    TempDir tmp;
};

// Each feature: its shot frames and the switches of the "on" and "off"
// shots (the settings: particles off, decals on, water off).
TEST_F(Compare, PhasesAndSwitchesPerFeature) {
    struct row {
        const char* fx;  // null: unset
        int on_frame, off_frame;
        int normal_maps_off;        // the "off" shot's normal_maps
        bool texture_off;           // the "off" shot has no texture occlusion and shadow
        int fx_on[3], fx_off[3];    // render_set_fx in the shots (-1: not called)
        int ripples_off;            // ripples shown in the "off" shot
        int hold;                   // the effect clock in the shots (-1: not touched)
    };
    const row rows[] = {
        {nullptr, 60, 120, 0, false, {-1, -1, -1}, {-1, -1, -1}, 1, -1},
        {"", 60, 120, 0, false, {-1, -1, -1}, {-1, -1, -1}, 1, -1},
        {"texture", 64, 128, 1, true, {0, 1, 0}, {0, 1, 0}, 1, 1},
        {"particles", 64, 128, 1, false, {1, 1, 0}, {0, 1, 0}, 1, 1},
        {"decals", 64, 128, 1, false, {0, 1, 0}, {0, 0, 0}, 1, 1},
        {"water", 64, 128, 1, false, {0, 1, 1}, {0, 1, 0}, 1, 1},
        {"ripple", 64, 128, 1, false, {0, 1, 1}, {0, 1, 1}, 0, 1},
        {"clock", 64, 128, 1, false, {0, 1, 0}, {0, 1, 0}, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fx ? r.fx : "(unset)");
        compare_reset_for_tests();
        if (r.fx) setenv("QZVIEW_COMPARE_FX", r.fx, 1);
        else unsetenv("QZVIEW_COMPARE_FX");
        setenv("QZVIEW_COMPARE", prefix().c_str(), 1);
        g_fx[0] = g_fx[1] = g_fx[2] = 9;
        g_hold = 9;
        g_ripples_shown = 1;

        qzv_want_shot();
        ASSERT_EQ(cmp_phase(), 1);
        qzv_frame(nullptr);
        EXPECT_EQ(g_rec.last_fp.normal_maps, 1);
        for (int k = 0; k < 3; k++) EXPECT_EQ(g_fx[k], r.fx_on[k] < 0 ? 9 : r.fx_on[k]) << k;
        EXPECT_EQ(g_ripples_shown, 1);
        EXPECT_EQ(g_hold, r.hold < 0 ? 9 : r.hold);

        EXPECT_EQ(1 + frames_until_phase_changes(), r.on_frame);
        EXPECT_EQ(cmp_frames(), r.on_frame);
        qzv_frame(nullptr);
        EXPECT_EQ(g_rec.last_fp.normal_maps, r.normal_maps_off);
        EXPECT_EQ(g_rec.last_fp.texture_shadow == 0, r.texture_off);
        EXPECT_EQ(g_rec.last_fp.texture_ao_strength == 0, r.texture_off);
        for (int k = 0; k < 3; k++) EXPECT_EQ(g_fx[k], r.fx_off[k] < 0 ? 9 : r.fx_off[k]) << k;
        EXPECT_EQ(g_ripples_shown, r.ripples_off);

        EXPECT_EQ(r.on_frame + 1 + frames_until_phase_changes(), r.off_frame);
        EXPECT_EQ(cmp_phase(), 3);
        qzv_frame(nullptr);
        EXPECT_EQ(g_rec.last_fp.normal_maps, 1) << "the run is over";
        if (r.hold >= 0) {
            EXPECT_EQ(g_hold, 0);
        }
        if (r.fx && r.fx[0]) {
            EXPECT_EQ(g_fx[1], 1);
        }
        EXPECT_TRUE(std::filesystem::exists(prefix() + "-on.png"));
        EXPECT_TRUE(std::filesystem::exists(prefix() + "-off.png"));
        std::filesystem::remove(prefix() + "-on.png");
        std::filesystem::remove(prefix() + "-off.png");
    }
}

// The difference line: identical pictures, and pictures 16 apart in every
// channel (48 in sum: every pixel differs, mean 16).
TEST_F(Compare, DifferenceLine) {
    struct row {
        uint8_t on, off;
        const char* line;
    };
    const row rows[] = {
        {0x40, 0x40, "normal maps on / off: 0 of 32 pixels differ by more than 12 (0.0%), mean difference 0.00\n"},
        {0x40, 0x50, "normal maps on / off: 32 of 32 pixels differ by more than 12 (100.0%), mean difference 16.00\n"},
    };
    for (const row& r : rows) {
        compare_reset_for_tests();
        setenv("QZVIEW_COMPARE", prefix().c_str(), 1);
        qzv_want_shot();
        g_rec.readback_value = r.on;
        testing::internal::CaptureStderr();
        frames_until_phase_changes();
        g_rec.readback_value = r.off;
        frames_until_phase_changes();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(r.line), std::string::npos) << log;
        EXPECT_NE(log.find("wrote " + prefix() + "-off.png"), std::string::npos) << log;
    }
}

// Sums past 32 bits stay right, and a difference of exactly 12 does not count.
TEST_F(Compare, DiffSumIs64Bit) {
    const int64_t n = 4 << 20;  // 4 Mi pixels of 765: 3.2e9
    std::vector<uint8_t> a(size_t(n) * 4, 0), b(size_t(n) * 4, 255);
    int64_t count = 0, sum = 0;
    cmp_diff(a.data(), b.data(), n, &count, &sum);
    EXPECT_EQ(count, n);
    EXPECT_EQ(sum, n * 765);
    const uint8_t p[4] = {10, 10, 10, 0}, q[4] = {14, 14, 14, 0};
    cmp_diff(p, q, 1, &count, &sum);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sum, 12);
}

// One run a process: a second ask while it runs and after it ended starts
// nothing and says so; the camera and the interface picture stay as the
// run's first frame found them.
TEST_F(Compare, OneRunPerProcess) {
    setenv("QZVIEW_COMPARE", prefix().c_str(), 1);
    qzv_camera(3, 1, 4, 0.5f, 0);
    float x = g_camera.x;
    std::vector<uint32_t> ui(8 * 4, 0x11111111u), other(8 * 4, 0x22222222u);
    qzv_want_shot();
    testing::internal::CaptureStderr();
    qzv_want_shot();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("one comparison run per process"), std::string::npos) << log;
    EXPECT_EQ(cmp_frames(), 0);
    qzv_frame(ui.data());
    qzv_camera(30, 1, 40, 2, 0);
    EXPECT_EQ(g_camera.x, x);
    qzv_frame(other.data());
    ASSERT_EQ(g_rec.ui.size(), ui.size() * 4);
    EXPECT_EQ(g_rec.ui[0], 0x11);
    frames_until_phase_changes();
    frames_until_phase_changes();
    ASSERT_EQ(cmp_phase(), 3);
    testing::internal::CaptureStderr();
    qzv_want_shot();
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("one comparison run per process"), std::string::npos) << log;
    EXPECT_EQ(cmp_phase(), 3);
}

// A shot frame that does not render, or whose read-back fails, never stops
// the run: the failed frame's shot is taken on the next rendered frame, a
// failed read-back skips the picture (nothing written, no "wrote").
TEST_F(Compare, FailuresStillFinishTheRun) {
    setenv("QZVIEW_COMPARE", prefix().c_str(), 1);
    qzv_want_shot();
    for (int i = 0; i < 59; i++) qzv_frame(nullptr);
    g_rec.frame_result = false;
    qzv_frame(nullptr);  // frame 60 fails
    EXPECT_EQ(cmp_phase(), 1);
    g_rec.frame_result = true;
    qzv_frame(nullptr);
    EXPECT_EQ(cmp_phase(), 2);
    EXPECT_TRUE(std::filesystem::exists(prefix() + "-on.png"));

    g_rec.readback_result = false;
    testing::internal::CaptureStderr();
    EXPECT_GT(frames_until_phase_changes(), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cmp_phase(), 3);
    EXPECT_FALSE(std::filesystem::exists(prefix() + "-off.png"));
    EXPECT_EQ(log.find("wrote"), std::string::npos) << log;
    EXPECT_NE(log.find("could not be read back"), std::string::npos) << log;
}

// A prefix whose picture names would be cut starts no run (the "on" and
// "off" pictures would collide); a folder that cannot be made fails the
// write with a log line, not "wrote".
TEST_F(Compare, BadNames) {
    std::string longname = tmp / std::string(COMPARE_NAME_MAX, 'a');
    setenv("QZVIEW_COMPARE", longname.c_str(), 1);
    testing::internal::CaptureStderr();
    qzv_want_shot();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cmp_phase(), 0);
    EXPECT_NE(log.find("longer than a picture name"), std::string::npos) << log;

    std::string file = tmp / "file";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    fclose(f);
    const uint8_t px[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(test_picture_write((file + "/x.png").c_str(), px, 1, 1));
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("wrote"), std::string::npos) << log;
}

// The volume shot: with 0 seconds it is asked for on a level's first frame
// and written from the next; a change of level while it waits restarts its
// clock; none before a level.
TEST_F(Compare, VolumeShot) {
    struct row {
        const char* at;
        int level_change_at;  // frame of the change (0 none)
        int asked_at;         // frame whose read-back is asked for
    };
    const row rows[] = {{"0", 0, 1}, {"1", 0, 63}, {"1", 40, 102}, {nullptr, 0, 1250}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.at ? r.at : "(default)");
        compare_reset_for_tests();
        std::string file = tmp / "vol/shot.png";
        std::filesystem::remove(file);
        setenv("QZVIEW_VOL_SHOT", file.c_str(), 1);
        if (r.at) setenv("QZVIEW_VOL_SHOT_AT", r.at, 1);
        else unsetenv("QZVIEW_VOL_SHOT_AT");
        g_level_number = 0;
        for (int i = 0; i < 5; i++) {
            g_want_shot = 0;
            g_now_ms += 16;
            qzv_frame(nullptr);
        }
        EXPECT_EQ(g_want_shot, 0) << "no level yet";
        g_level_number = 1;
        int asked = 0;
        for (int i = 1; i <= 2000 && !asked; i++) {
            if (i == r.level_change_at) g_level_number = 2;
            g_now_ms += 16;
            g_want_shot = 0;
            qzv_frame(nullptr);
            if (g_want_shot) asked = i;
        }
        EXPECT_EQ(asked, r.asked_at);
        EXPECT_FALSE(std::filesystem::exists(file));
        testing::internal::CaptureStderr();
        qzv_frame(nullptr);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_NE(log.find("wrote " + file), std::string::npos) << log;
        std::filesystem::remove(file);
        g_want_shot = 0;
        qzv_frame(nullptr);
        EXPECT_FALSE(std::filesystem::exists(file)) << "taken once";
    }
}

// The creature shot at exactly 30 frames with creatures: written after a
// frame that rendered (a failed frame leaves it for the next time), once;
// with QZVIEW_COMPARE it starts a run instead.
TEST_F(Compare, CreatureShot) {
    std::string file = tmp / "crit.png";
    setenv("QZVIEW_SHOT_CRIT", file.c_str(), 1);
    g_crit_frames = 29;
    qzv_frame(nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
    g_crit_frames = 30;
    g_rec.frame_result = false;
    qzv_frame(nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
    g_rec.frame_result = true;
    qzv_frame(nullptr);
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
    qzv_frame(nullptr);
    EXPECT_FALSE(std::filesystem::exists(file)) << "taken once";

    compare_reset_for_tests();
    setenv("QZVIEW_COMPARE", prefix().c_str(), 1);
    qzv_frame(nullptr);
    EXPECT_EQ(cmp_phase(), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Read once per process: steady frames hold the effect clock every frame
// and restart the particles once at the run's start; the black scene tints
// every frame.
TEST_F(Compare, SteadyAndNoScene) {
    IN_OWN_PROCESS({
        setenv("QZVIEW_STEADY", "1", 1);
        setenv("QZVIEW_NOSCENE", "1", 1);
        setenv("QZVIEW_COMPARE", prefix().c_str(), 1);
        g_rec.list_calls = true;
        g_hold = 0;
        qzv_frame(nullptr);
        EXPECT_EQ(g_hold, 1);
        EXPECT_EQ(g_tint[3], 1.0f);
        EXPECT_EQ(g_tint[0] + g_tint[1] + g_tint[2], 0.0f);
        EXPECT_EQ(g_rec.count("render_particles_clear"), 0);
        qzv_want_shot();
        for (int i = 0; i < 130; i++) qzv_frame(nullptr);
        EXPECT_EQ(g_rec.count("render_particles_clear"), 1);
        EXPECT_EQ(cmp_phase(), 3);
    });
    IN_OWN_PROCESS({
        setenv("QZVIEW_NOSCENE", "0", 1);
        g_tint[3] = 0;
        qzv_frame(nullptr);
        EXPECT_EQ(g_tint[3], 0.0f);
    });
}

}  // namespace

namespace {

// The effect test fires once when the eye has stood still for 40 frames
// (not on every frame drawn while it stands), again after it moved and
// stood still again; a decal in rock comes nearer by tenths, to 0.6 tiles.
TEST_F(Compare, EffectTestOncePerStillPeriod) {
    struct row {
        const char* test;
        bool solid;
        float ahead;  // where the effect lands in front of the eye
    };
    const row rows[] = {{"decal", false, 1.5f}, {"decal", true, 0.6f}, {"splash", true, 1.5f}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.test) + (r.solid ? " in rock" : ""));
        compare_reset_for_tests();
        setenv("QZVIEW_FX_TEST", r.test, 1);
        memset(&g_level, 0, sizeof g_level);
        for (tile_rec& t : g_level.tiles) t.type = r.solid ? TILE_SOLID : TILE_OPEN;
        g_level_number = 1;
        g_rec.decals.clear();
        memset(g_ripple, 0, sizeof g_ripple);
        auto effects = [&] {
            int n = 0;
            for (const ripple_slot& s : g_ripple) n += s.birth != 0;
            return n + int(g_rec.decals.size());
        };
        for (int period = 0; period < 2; period++) {
            float x = 20.5f + 3 * period;  // a jump: no easing
            for (int i = 0; i < 60; i++) {
                g_now_ms += 16;
                qzv_camera(x, 1, 10.5f, 0, 0);
                qzv_frame(nullptr);
                if (i == 40) {
                    qzv_frame(nullptr);  // a frame with no camera call: the count stands at 40
                    qzv_frame(nullptr);
                }
            }
            ASSERT_EQ(effects(), period + 1);
        }
        if (!g_rec.decals.empty()) {
            EXPECT_NEAR(g_rec.decals[0].z, 10.5f + r.ahead, 1e-4);
            EXPECT_NEAR(g_rec.decals[0].x, 20.5f, 1e-4);
        }
        unsetenv("QZVIEW_FX_TEST");
    }
    g_level_number = 0;
}

}  // namespace
