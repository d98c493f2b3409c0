// view_setters: what the host hands over every frame before qzv_frame: the
// eye position (eased over 31.25 ms between game steps), the light level,
// the palette (the colour tint that follows the game's palette effects, and
// the cycling colours written into the texture atlas, whose cells it gives
// back as the level build made them), and the small view setters that go
// straight to the renderer.
//
// Inputs: the host's values, the game's PALS.DAT (its first palette) and
// the level's colour atlas. Bad input: a value from the host that is not
// finite keeps the last good one (the camera's easing never holds one); a
// missing or short PALS.DAT switches the tint and the cycling colours off
// until the next level build; at most 65536 atlas texels are listed, from
// the wall and floor rows only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "compare.h"
#include "game_files.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "settings.h"
#include "startup_platform.h"

int32_t g_cam_frames_still;
render_view g_camera = {32, 1, 32, 0, 0, 1.15f, 0};
uint8_t g_camera_reset;
int32_t g_light_level;
float g_lens_tx, g_lens_ty;

namespace {

constexpr float TWO_PI = 6.283185307f;
constexpr float PI = 3.1415927f;
constexpr double EASE_MS = 31.25;

// Camera easing between game steps.
struct pose {
    float x, y, z, yaw, pitch;
};
struct {
    bool have;
    pose from, to;
    double t0;
} g_smooth_pose;

// Palette tint and cycling colours.
constexpr int CYCLE_MAX = 65536;
constexpr int CYCLE_ROWS = 960;  // the wall and floor textures' rows of the atlas
struct palette_state {
    bool base_read = false;  // the game's base palette was looked for since the last build
    bool base_ok = false;    // and read whole
    uint8_t base[768] = {};  // palette 0 of PALS.DAT, 6-bit values
    // The atlas texels in the cycling colours (row * 1024 + column, in
    // ascending order), the colour of each and the red, green and blue it
    // had as the level build made it (3 bytes a texel). In the arena, above
    // the level's mark: they live until the next level build, which forgets
    // them (palette_level_reset).
    int cyc_n = 0;
    int32_t* cyc_at = nullptr;
    uint8_t* cyc_idx = nullptr;
    uint8_t* cyc_rgb = nullptr;
    uint8_t last_cyc[72] = {};  // colours 16..23 and 48..63 as last written
};
palette_state g_palette;

}  // namespace

void palette_level_reset() {
    g_palette.base_read = false;
    g_palette.cyc_n = 0;
    g_palette.cyc_at = nullptr;
    g_palette.cyc_idx = nullptr;
    g_palette.cyc_rgb = nullptr;
}

namespace {

float wrap_angle(float d) {
    d = std::fmod(d, TWO_PI);
    if (d > PI) d -= TWO_PI;
    if (d < -PI) d += TWO_PI;
    return d;
}

pose eased(const pose& from, const pose& to, float f) {
    pose p;
    p.x = from.x + (to.x - from.x) * f;
    p.y = from.y + (to.y - from.y) * f;
    p.z = from.z + (to.z - from.z) * f;
    p.pitch = from.pitch + (to.pitch - from.pitch) * f;
    p.yaw = from.yaw + wrap_angle(to.yaw - from.yaw) * f;
    return p;
}

float ease_fraction(double now) {
    double f = (now - g_smooth_pose.t0) / EASE_MS;
    return float(f < 0 ? 0 : f > 1 ? 1 : f);
}

bool same_pose(const pose& a, const pose& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.yaw == b.yaw && a.pitch == b.pitch;
}

// A value the host hands over that is not finite keeps the last good one.
float finite_or(float v, float last) { return std::isfinite(v) ? v : last; }

bool pose_finite(const pose& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.yaw) &&
           std::isfinite(p.pitch);
}

constexpr int ATLAS_ROWS_UPLOADED = 1024;
// Colours 16..23 and 48..63 of the game's palette cycle.
constexpr int CYCLING[24] = {16, 17, 18, 19, 20, 21, 22, 23, 48, 49, 50, 51, 52, 53, 54, 55,
                             56, 57, 58, 59, 60, 61, 62, 63};

uint8_t widen6(uint8_t v) { return uint8_t((v << 2 | v >> 4) & 255); }

// Reads the game's base palette and lists the atlas texels painted in the
// cycling colours (once after each level build).
void cycle_find() {
    palette_state& ps = g_palette;
    ps.cyc_n = 0;
    memset(ps.last_cyc, 255, sizeof ps.last_cyc);
    if (!ps.base_read) {
        ps.base_read = true;
        ps.base_ok = false;
        char p[CORE_PATH_MAX];
        if (fmt_path(p, sizeof p, "%s\\DATA\\PALS.DAT", core_game_dir())) {
            uint64_t size = 0;
            if (FILE* f = game_file_open(p, &size)) {
                ps.base_ok = fread(ps.base, 1, sizeof ps.base, f) == sizeof ps.base;
                fclose(f);
            }
        }
    }
    if (!g_level_gpu.atlas || !ps.base_ok) return;
    // Once per level: the lists stay until the next build resets the arena.
    ps.cyc_at = (int32_t*)arena_try_alloc(CYCLE_MAX * sizeof(int32_t));
    ps.cyc_idx = (uint8_t*)arena_try_alloc(CYCLE_MAX);
    ps.cyc_rgb = (uint8_t*)arena_try_alloc(CYCLE_MAX * 3);
    if (!ps.cyc_at || !ps.cyc_idx || !ps.cyc_rgb) {
        ps.cyc_at = nullptr;
        ps.cyc_idx = nullptr;
        ps.cyc_rgb = nullptr;
        return;
    }
    uint8_t rgb[24][3];
    for (int k = 0; k < 24; k++)
        for (int c = 0; c < 3; c++) rgb[k][c] = widen6(ps.base[3 * CYCLING[k] + c]);
    for (int row = 0; row < CYCLE_ROWS && ps.cyc_n < CYCLE_MAX; row++)
        for (int col = 0; col < ATLAS_W && ps.cyc_n < CYCLE_MAX; col++) {
            const uint8_t* t = g_level_gpu.atlas + 4 * (size_t(row) * ATLAS_W + size_t(col));
            for (int k = 0; k < 24; k++) {
                if (std::abs(t[0] - rgb[k][0]) <= 2 && std::abs(t[1] - rgb[k][1]) <= 2 &&
                    std::abs(t[2] - rgb[k][2]) <= 2) {
                    ps.cyc_at[ps.cyc_n] = row * ATLAS_W + col;
                    ps.cyc_idx[ps.cyc_n] = uint8_t(CYCLING[k]);
                    memcpy(ps.cyc_rgb + 3 * size_t(ps.cyc_n), t, 3);
                    ps.cyc_n++;
                    break;
                }
            }
        }
    core_log("%d texture pixels in the cycling colours\n", ps.cyc_n);
}

}  // namespace

const uint8_t* palette_base() {
    if (!g_palette.base_read) cycle_find();
    return g_palette.base_ok ? g_palette.base : nullptr;
}

bool palette_atlas_cell(uint8_t* out, int x0, int y0, int side) {
    const uint8_t* atlas = g_level_gpu.atlas;
    if (!atlas || !out || side <= 0 || x0 < 0 || y0 < 0 || x0 > ATLAS_W - side || y0 > ATLAS_H - side) return false;
    const palette_state& ps = g_palette;
    const size_t row_bytes = size_t(side) * 4;
    for (int r = 0; r < side; r++) {
        uint8_t* to = out + size_t(r) * row_bytes;
        const int32_t first = (y0 + r) * ATLAS_W + x0;
        memcpy(to, atlas + 4 * size_t(first), row_bytes);
        if (!ps.cyc_n) continue;
        // The listed texels of this row of the cell, found in the sorted list.
        const int32_t* at = std::lower_bound(ps.cyc_at, ps.cyc_at + ps.cyc_n, first);
        for (; at < ps.cyc_at + ps.cyc_n && *at < first + side; at++)
            memcpy(to + 4 * size_t(*at - first), ps.cyc_rgb + 3 * size_t(at - ps.cyc_at), 3);
    }
    return true;
}

extern "C" {

QZV_API void qzv_camera(float x, float y, float z, float yaw, float pitch) {
    if (cmp_phase() != 0) return;  // a comparison run keeps its view
    double now = core_clock_ms();
    const pose last = g_smooth_pose.have ? g_smooth_pose.to
                                         : pose{g_camera.x, g_camera.y, g_camera.z, g_camera.yaw, g_camera.pitch};
    pose in = {finite_or(x, last.x), finite_or(y, last.y), finite_or(z, last.z), finite_or(yaw, last.yaw),
               finite_or(pitch, last.pitch)};
    if (!g_smooth_pose.have) {
        g_smooth_pose.from = g_smooth_pose.to = in;
        g_smooth_pose.t0 = now;
        g_smooth_pose.have = true;
    } else if (!same_pose(in, g_smooth_pose.to)) {
        float dx = x - g_smooth_pose.to.x, dz = z - g_smooth_pose.to.z;
        if (!g_option_set.smooth_on || dx * dx + dz * dz > 4)
            g_smooth_pose.from = in;
        else
            g_smooth_pose.from = eased(g_smooth_pose.from, g_smooth_pose.to, ease_fraction(now));
        g_smooth_pose.to = in;
        g_smooth_pose.t0 = now;
    }
    pose p = eased(g_smooth_pose.from, g_smooth_pose.to, g_option_set.smooth_on ? ease_fraction(now) : 1.0f);
    if (!pose_finite(p)) {
        // Values so far apart that easing between them overflows: a snap.
        g_smooth_pose.from = g_smooth_pose.to = in;
        p = in;
    }
    float sx = p.x - g_camera.x, sz = p.z - g_camera.z;
    float s = sx * sx + sz * sz;
    g_cam_frames_still = s < 0.000001f && p.yaw == g_camera.yaw ? g_cam_frames_still + 1 : 0;
    if (s > 4) {
        g_camera_reset = 1;
        if (core_started() && render_decals_count() > 0) {
            render_decals_clear();
            if (getenv("QZVIEW_FX_LOG")) core_log("decals: the eye jumped: cleared\n");
        }
    }
    g_camera.x = p.x;
    g_camera.y = p.y;
    g_camera.z = p.z;
    g_camera.yaw = p.yaw;
    g_camera.pitch = p.pitch;
}

QZV_API void qzv_light(int32_t level) {
    int v = unsigned(level) <= 7u ? level : 0;
    if (v != g_light_level) core_log("light level %d\n", v);
    g_light_level = v;
}

QZV_API void qzv_palette(const uint8_t pal[768]) {
    if (!pal || !core_started()) return;
    palette_state& ps = g_palette;
    if (!ps.base_read) cycle_find();
    if (!ps.base_ok) return;
    // The tint follows the game's palette effects: the ratio of the current
    // palette to the base one, over the colours that do not cycle.
    double sum[3] = {0, 0, 0}, base[3] = {0, 0, 0};
    for (int i = 1; i < 256; i++) {
        if ((i >= 16 && i <= 23) || (i >= 48 && i <= 63)) continue;
        for (int c = 0; c < 3; c++) {
            sum[c] += pal[3 * i + c];
            base[c] += ps.base[3 * i + c];
        }
    }
    float ratio[3];
    bool active = false;
    for (int c = 0; c < 3; c++) {
        ratio[c] = base[c] > 0 ? float(sum[c] / base[c]) : 1.0f;
        if (ratio[c] > 2) ratio[c] = 2;
        if (std::fabs(ratio[c] - 1.0f) > 0.02f) active = true;
    }
    render_set_tint(ratio[0], ratio[1], ratio[2], active);

    // The cycling colours: rewrite their texels and the strip in the last
    // row when any of them changed.
    if (ps.cyc_n == 0 || !g_level_gpu.atlas) return;
    uint8_t now[72];
    memcpy(now, pal + 48, 24);
    memcpy(now + 24, pal + 144, 48);
    if (memcmp(now, ps.last_cyc, sizeof now) == 0) return;
    memcpy(ps.last_cyc, now, sizeof now);
    for (int i = 0; i < ps.cyc_n; i++) {
        uint8_t* t = g_level_gpu.atlas + 4 * size_t(ps.cyc_at[i]);
        for (int c = 0; c < 3; c++) t[c] = widen6(pal[3 * ps.cyc_idx[i] + c]);
    }
    for (int colour : CYCLING) {
        uint8_t* t = g_level_gpu.atlas + 4 * (size_t(ATLAS_ROWS_UPLOADED - 1) * ATLAS_W + size_t(colour));
        for (int c = 0; c < 3; c++) t[c] = widen6(pal[3 * colour + c]);
        t[3] = 255;
    }
    render_update_atlas(g_level_gpu.atlas, ATLAS_ROWS_UPLOADED);
}

QZV_API void qzv_roll(float angle) { g_camera.roll = finite_or(angle, g_camera.roll); }

QZV_API void qzv_lens(float tx, float ty) {
    g_lens_tx = finite_or(tx, g_lens_tx);
    g_lens_ty = finite_or(ty, g_lens_ty);
    render_set_lens(g_lens_tx, g_lens_ty);
}

QZV_API void qzv_shade_scale(float s) {
    float forced;
    if (core_env_number("QZVIEW_SHADEK", &forced)) s = forced;
    if (std::isfinite(s)) render_set_shade_scale(s);
}

QZV_API void qzv_view_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t fw, int32_t fh) {
    if (fw <= 0 || fh <= 0) return;
    render_set_view_rect(float(x0) / float(fw), float(y0) / float(fh), float(x1) / float(fw), float(y1) / float(fh));
}

QZV_API float qzv_fov(void) {
    float r = g_view_set.fov * 3.1415927f / 180.0f;
    // A field of view near a float's largest would overflow on the way.
    return std::isfinite(r) ? r : g_view_set.fov / 180.0f * 3.1415927f;
}

QZV_API int32_t qzv_mouse(float* sensitivity, int32_t* invert) {
    if (sensitivity) *sensitivity = g_view_set.mouse_sensitivity;
    if (invert) *invert = g_view_set.invert_mouse;
    return g_view_set.invert_mouse;
}

}  // extern "C"
