// compare: the comparison run, the volume and creature test shots and the
// black scene (see compare.h).
#include "compare.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base.h"
#include "cards_frame.h"
#include "effects.h"
#include "png.h"
#include "qzview_internal.h"
#include "settings.h"

namespace {

constexpr int PNG_COLOUR_RGBA = 6;
// Both shot frames count from the run's start, because the frame count is not reset between
// phases: the "on" shot comes at frame 60 and the "off" shot at frame 120, about 60 frames later.
constexpr int SHOT_ON = 60, SHOT_OFF = 120;        // the shot frames comparing normal maps
constexpr int SHOT_ON_FX = 64, SHOT_OFF_FX = 128;  // ... comparing a named feature
constexpr float VOL_SHOT_DEFAULT_S = 20.0f;
constexpr int CRIT_SHOT_FRAMES = 30;
// Compared for equality with the camera's still-frame count, so the test fires only on the 40th
// still frame.
constexpr int FX_TEST_STILL = 40;  // frames the eye stands still before the effect test
constexpr float FX_TEST_AHEAD = 1.5f;
constexpr float FX_TEST_NEAREST = 0.5f;
constexpr float FX_TEST_DECAL_SIZE = 0.3f;
const float FX_TEST_DECAL_RGB[3] = {0.55f, 0.03f, 0.02f};

// The environment, read at first use.
struct compare_env {
    bool read = false;
    const char* prefix = nullptr;  // QZVIEW_COMPARE, set and not empty
    const char* fx = nullptr;      // QZVIEW_COMPARE_FX as it stands (null: unset)
    const char* vol_shot = nullptr;
    float vol_shot_at = VOL_SHOT_DEFAULT_S;
    const char* crit_shot = nullptr;
    // noscene and fx_test stay -1 until noscene_on and fx_test_frame read them; env() leaves them
    // alone.
    int noscene = -1;
    int fx_test = -1;  // QZVIEW_FX_TEST: 0 none, 1 splash, 2 decal
};
compare_env g_env;

// Reads the switches once and keeps them. fx comes from plain getenv, so an empty
// QZVIEW_COMPARE_FX stays apart from an unset one. vol_shot_at keeps 20 seconds unless
// QZVIEW_VOL_SHOT_AT reads as a number.
const compare_env& env() {
    if (!g_env.read) {
        g_env.read = true;
        g_env.prefix = core_env("QZVIEW_COMPARE");
        g_env.fx = getenv("QZVIEW_COMPARE_FX");
        g_env.vol_shot = core_env("QZVIEW_VOL_SHOT");
        float at;
        if (core_env_number("QZVIEW_VOL_SHOT_AT", &at)) g_env.vol_shot_at = at;
        g_env.crit_shot = core_env("QZVIEW_SHOT_CRIT");
    }
    return g_env;
}

// An empty QZVIEW_COMPARE_FX counts as unnamed, so the run compares normal maps.
bool fx_named() { return env().fx && env().fx[0]; }
bool fx_is(const char* word) { return fx_named() && strcmp(env().fx, word) == 0; }

struct compare_state {
    int32_t phase = 0;
    int32_t frames = 0;
    bool steady_restart = false;
    std::unique_ptr<uint8_t[]> ui;  // the host's picture at the run's first frame
    std::unique_ptr<uint8_t[]> on;  // the "on" shot's pixels
    int on_w = 0, on_h = 0;
};
compare_state g_cmp;

struct shot_state {
    int vol_state = 0;  // 0 waiting, 1 picture asked for, 2 done
    float vol_t = 0;
    int32_t vol_level = 0;
    bool crit_done = false;
    bool crit_pending = false;
    bool fx_test_fired = false;  // the effect test fired in this still period
};
shot_state g_shots;

// Example: with a named feature, phase 1 shoots from frame 64 and phase 2 from frame 128. Any
// other phase gets the "off" frame.
int32_t shot_frame(int32_t phase) {
    bool named = fx_named();
    return phase == 1 ? (named ? SHOT_ON_FX : SHOT_ON) : (named ? SHOT_OFF_FX : SHOT_OFF);
}

// A heap block for an output-sized picture, null (logged) when it cannot
// be had or the output has no size.
std::unique_ptr<uint8_t[]> picture_block(int w, int h, const char* what) {
    // A zero or negative size returns null without a log line.
    if (w <= 0 || h <= 0) return nullptr;
    size_t bytes = size_t(w) * size_t(h) * 4;
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[bytes]);
    if (!p) core_log("%s: no memory for a %dx%d picture: skipped\n", what, w, h);
    return p;
}

// Reads the last frame back into a new block; null when that failed.
std::unique_ptr<uint8_t[]> read_frame(const char* what) {
    std::unique_ptr<uint8_t[]> p = picture_block(core_out_w(), core_out_h(), what);
    if (p && !render_readback(p.get())) {
        core_log("%s: the frame could not be read back: skipped\n", what);
        p.reset();
    }
    return p;
}

// Writes the current phase's picture and moves the phase on even when the read-back failed. This
// is why a run never sticks: phase 2 becomes 3, which ends it.
void compare_shot() {
    const int w = core_out_w(), h = core_out_h();
    const bool on = g_cmp.phase == 1;
    char name[COMPARE_NAME_MAX + 1];
    // The "-on" name is shorter than the "-off" one that cmp_start measured, so neither name is
    // cut.
    snprintf(name, sizeof name, "%s-%s.png", env().prefix, on ? "on" : "off");  // fits: checked at the start
    std::unique_ptr<uint8_t[]> px = read_frame("compare");
    if (px) {
        // The "off" shot: the difference line, then the picture's "wrote".
        if (!on && g_cmp.on && g_cmp.on_w == w && g_cmp.on_h == h) {
            int64_t total = int64_t(w) * h, count = 0, sum = 0;
            cmp_diff(g_cmp.on.get(), px.get(), total, &count, &sum);
            // The mean is taken per channel: a sum of 300 over 100 pixels logs 1.00.
            core_log("%s on / off: %lld of %lld pixels differ by more than %d (%.1f%%), mean difference %.2f\n",
                     fx_named() ? env().fx : "normal maps", (long long)count, (long long)total, COMPARE_DIFF_LIMIT,
                     100.0 * double(count) / double(total), double(sum) / double(total) / 3.0);
        } else if (!on && g_cmp.on) {
            core_log("compare: the output changed size between the shots: not compared\n");
        }
        test_picture_write(name, px.get(), w, h);
        if (on) {
            // The "on" pixels are kept so the "off" shot can be compared against them.
            g_cmp.on = std::move(px);
            g_cmp.on_w = w;
            g_cmp.on_h = h;
        }
    }
    g_cmp.phase++;
}

}  // namespace

int32_t cmp_phase() { return g_cmp.phase; }
int32_t cmp_frames() { return g_cmp.frames; }

bool cmp_start() {
    const char* prefix = env().prefix;
    if (!prefix) return false;
    if (g_cmp.phase != 0) {
        core_log("compare: one comparison run per process: this one is not started\n");
        return false;
    }
    // Both names must fit whole, or the "on" and "off" pictures would collide.
    if (strlen(prefix) + strlen("-off.png") > size_t(COMPARE_NAME_MAX)) {
        core_log("compare: QZVIEW_COMPARE is longer than a picture name may be (%d characters): no run\n",
                 COMPARE_NAME_MAX);
        return false;
    }
    g_cmp.phase = 1;
    g_cmp.frames = 0;
    core_log("compare: run started (%s)\n", fx_named() ? env().fx : "normal maps");
    return true;
}

// Copies the host's picture only while phase is 1 and frames is still 0, so it must run before
// that frame's cmp_count. The copy is then shown through phases 1 and 2, which keeps both shots'
// interface identical. If the copy fails, the live picture is passed through.
const uint32_t* cmp_ui_picture(const uint32_t* ui, int32_t uw, int32_t uh) {
    if (g_cmp.phase == 1 && g_cmp.frames == 0) {
        g_cmp.steady_restart = core_steady();
        g_cmp.ui.reset();
        if (ui && uw > 0 && uh > 0) {
            size_t bytes = size_t(uw) * size_t(uh) * 4;
            g_cmp.ui.reset(new (std::nothrow) uint8_t[bytes]);
            if (g_cmp.ui) {
                memcpy(g_cmp.ui.get(), ui, bytes);
            } else {
                core_log("compare: no memory for the interface picture: the host's is shown\n");
            }
        }
    }
    if ((g_cmp.phase == 1 || g_cmp.phase == 2) && g_cmp.ui) return (const uint32_t*)g_cmp.ui.get();
    return ui;
}

// Returns the flag and clears it, so the particles restart only once per run.
bool cmp_take_steady_restart() {
    bool r = g_cmp.steady_restart;
    g_cmp.steady_restart = false;
    return r;
}

// Without a named feature, phase 2 turns normal maps off. With a named feature, only that feature
// is switched: on in phase 1, off in phase 2, while the others follow the settings. Phase 3
// restores the settings. Time is held in every phase when steady, and only in phases 1 and 2
// otherwise.
void cmp_frame_switches(frame_params* fp) {
    const int32_t phase = g_cmp.phase;
    const bool named = fx_named();
    if (phase == 2 && !named) fp->normal_maps = 0;
    if (phase == 2 && fx_is("texture")) {
        fp->texture_ao_strength = 0;
        fp->texture_shadow = 0;
    }
    if ((phase == 1 || phase == 2) && named) {
        uint8_t u = phase == 1;
        uint8_t particles = fx_is("particles") ? u : uint8_t(g_fx_set.fx_particles != 0);
        uint8_t decals = fx_is("decals") ? u : uint8_t(g_fx_set.fx_decals != 0);
        // For "ripple", water is kept on in both phases, so only the ripples, hidden in phase 2,
        // differ between the shots.
        uint8_t water = fx_is("water") ? u : uint8_t(g_fx_set.fx_water != 0 || fx_is("ripple"));
        render_set_fx(particles, decals, water);
        render_water_ripples_shown(phase == 1 || !fx_is("ripple"));
    }
    if (phase == 3 && named)
        render_set_fx(g_fx_set.fx_particles != 0, g_fx_set.fx_decals != 0, g_fx_set.fx_water != 0);
    if (core_steady())
        render_hold_time(1);
    else if (named)
        render_hold_time(phase == 1 || phase == 2);
}

void cmp_count() {
    if (g_cmp.phase != 1 && g_cmp.phase != 2) return;
    g_cmp.frames++;
    // From the shot frame on (a shot frame that failed to render is taken
    // on the next one that renders).
    if (g_cmp.frames >= shot_frame(g_cmp.phase)) render_want_screenshot();
}

void cmp_after_frame() {
    if ((g_cmp.phase == 1 || g_cmp.phase == 2) && g_cmp.frames >= shot_frame(g_cmp.phase)) compare_shot();
}

// A small state machine: time collects per level, and a level change restarts it. Once it reaches
// vol_shot_at, a read-back is asked for, and the next call writes the picture. The state ends at 2
// even when the write fails, so there is at most one shot per process. At 60 frames a second, the
// default 20 seconds is about 1200 frames.
void vol_shot_frame(float step) {
    const char* path = env().vol_shot;
    if (!path || g_shots.vol_state == 2) return;
    if (g_level_number != g_shots.vol_level) {
        g_shots.vol_level = g_level_number;
        g_shots.vol_t = 0;
    }
    if (g_shots.vol_state == 1) {
        std::unique_ptr<uint8_t[]> px = read_frame("volume shot");
        if (px) test_picture_write(path, px.get(), core_out_w(), core_out_h());
        g_shots.vol_state = 2;
        return;
    }
    if (g_level_number == 0) return;
    g_shots.vol_t += step;
    if (!(g_shots.vol_t < env().vol_shot_at)) {
        render_want_screenshot();
        g_shots.vol_state = 1;
    }
}

// Fires only when creatures have been in view for exactly 30 consecutive frames. With
// QZVIEW_COMPARE also set, it starts a comparison run instead of taking its own shot. The pending
// flag is cleared every frame, so crit_shot_after writes only after the frame that asked.
void crit_shot_before() {
    g_shots.crit_pending = false;
    if (!env().crit_shot || g_shots.crit_done || g_crit_frames != CRIT_SHOT_FRAMES) return;
    if (env().prefix) {
        g_shots.crit_done = true;
        if (g_cmp.phase == 0) cmp_start();
        return;
    }
    render_want_screenshot();
    g_shots.crit_pending = true;
}

void crit_shot_after() {
    if (!g_shots.crit_pending) return;
    g_shots.crit_pending = false;
    std::unique_ptr<uint8_t[]> px = read_frame("creature shot");
    if (px) test_picture_write(env().crit_shot, px.get(), core_out_w(), core_out_h());
    // Marked done even when the read-back or write failed, so the shot is tried only once.
    g_shots.crit_done = true;
}

bool noscene_on() {
    if (g_env.noscene < 0) {
        const char* v = getenv("QZVIEW_NOSCENE");
        g_env.noscene = v && v[0] && v[0] != '0';
    }
    return g_env.noscene != 0;
}

// The flag clears whenever stillness drops below 40 frames, so each new still period can fire
// once.
void fx_test_frame() {
    if (g_env.fx_test < 0) {
        const char* v = getenv("QZVIEW_FX_TEST");
        g_env.fx_test = !v ? 0 : strcmp(v, "splash") == 0 ? 1 : strcmp(v, "decal") == 0 ? 2 : 0;
    }
    if (g_cam_frames_still < FX_TEST_STILL) g_shots.fx_test_fired = false;
    if (g_env.fx_test == 0 || g_level_number == 0 || g_cam_frames_still != FX_TEST_STILL || g_shots.fx_test_fired)
        return;
    g_shots.fx_test_fired = true;
    const float sy = std::sin(g_camera.yaw), cy = std::cos(g_camera.yaw);
    float d = FX_TEST_AHEAD;
    float x = g_camera.x + d * sy, z = g_camera.z + d * cy;
    if (g_env.fx_test == 1) {
        // The splash's size reuses the 1.5 distance.
        render_water_ripple(x, z, FX_TEST_AHEAD);
    } else {
        // Tenths nearer while the point lies in rock, never to half a tile.
        for (int tenths = 14; level_solid_at(&g_level, x, z) && tenths * 0.1f > FX_TEST_NEAREST + 0.01f; tenths--) {
            d = tenths * 0.1f;
            x = g_camera.x + d * sy;
            z = g_camera.z + d * cy;
        }
        // Reseeds rand with 1 in steady mode, so any rand draws after this point repeat from run
        // to run.
        if (core_steady()) srand(1);
        fx_decal(x, z, FX_DECAL_BLOOD, FX_TEST_DECAL_SIZE, FX_TEST_DECAL_RGB, 0);
    }
    // Runs for both the splash and the decal, at the floor height of the final point.
    fx_decal_screen(x, level_floor_y(&g_level, x, z), z);
}

bool test_picture_write(const char* path, const uint8_t* rgba, int w, int h) {
    // A null path or one of CORE_PATH_MAX characters or more is refused before anything is
    // encoded.
    if (!path || strlen(path) >= size_t(CORE_PATH_MAX)) {
        core_log("test picture: the file name is too long: not written\n");
        return false;
    }
    uint8_t* png = nullptr;
    uint64_t len = 0;
    if (!png_encode_mem(rgba, w, h, 4, PNG_COLOUR_RGBA, nullptr, &png, &len)) {
        core_log("test picture %s: could not be encoded (%dx%d): not written\n", path, w, h);
        return false;
    }
    make_dirs_for(path);
    FILE* f = fopen_native(path, "wb");
    bool ok = f && fwrite(png, 1, size_t(len), f) == size_t(len);
    // A failed close also counts as a failed write, so "wrote" is logged only for complete files.
    if (f && fclose(f) != 0) ok = false;
    free(png);
    if (ok)
        core_log("wrote %s\n", path);
    else
        core_log("test picture %s: could not be written\n", path);
    return ok;
}

// Alpha is ignored. Example: (10,20,30) against (15,20,22) gives 5+0+8 = 13, which is above 12, so
// that pixel counts as differing.
void cmp_diff(const uint8_t* a, const uint8_t* b, int64_t n, int64_t* count, int64_t* sum) {
    int64_t c = 0, s = 0;
    for (int64_t i = 0; i < n; i++) {
        const uint8_t* p = a + 4 * i;
        const uint8_t* q = b + 4 * i;
        int d = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
        c += d > COMPARE_DIFF_LIMIT;
        s += d;
    }
    *count = c;
    *sum = s;
}

// Sets the flags back to their defaults, which also frees both kept pictures.
void compare_reset_for_tests() {
    g_env = compare_env();
    g_cmp = compare_state();
    g_shots = shot_state();
}
