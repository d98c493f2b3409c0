// render_common: the back-end-independent half of the render interface, one
// implementation that both back-ends link. It owns the effect and light
// settings with their clamps and defaults, the torch motion, colour and
// steadiness, the tint, debug view, lens and view rectangle, the water
// ripples, the held clock, the screenshot wish, the HDR levels and the shared
// HDR switch state, the DLSS render size and the view and projection
// matrices.
//
// Inputs are plain numbers from the viewer core. A NaN given to a clamped
// setter stores the lower bound (or is ignored where the setter ignores
// out-of-range values), so a non-finite number never reaches the shaders
// through here. The statics are not reset by render_init or
// render_shutdown. Portable C++ (built for Linux and Windows).
#include "render_common.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

// ---- settings ----------------------------------------------------------------------

constexpr float PUFF_DEPTH_START = 0.15f;
// The *_START values are both the initialisers below and what render_settings_reset restores, so a
// fresh process and a reset agree.
constexpr float CAMP_DEPTH_START = 0.35f;
constexpr float BREATH_DEPTH_START = 0.2f;
constexpr float ADAPT_START = -1.0f;  // automatic
constexpr float HDR_PEAK_START = 0.0f;  // the display's
constexpr float HDR_PAPER_START = 200.0f;

float g_puff_depth = PUFF_DEPTH_START;
float g_camp_depth = CAMP_DEPTH_START;
float g_breath_depth = BREATH_DEPTH_START;
// Kept only while render_shade_scale accepts a value; render_settings_reset does not restore it,
// nor full bright, debug, lens, view rectangle, tint, torch or fx.
float g_shade_k = 0.7629f;
uint8_t g_fullbright = 0;
float g_adapt = ADAPT_START;
int g_cat = 0;
uint8_t g_light_fade = 1;
uint8_t g_card_shadows = 1;
int g_debug = 0;
float g_lens[2] = {0, 0};
float g_vr[4] = {0, 0, 1, 1};
float g_tint[4] = {0, 0, 0, 0};
float g_torch_rgb[3] = {1, 1, 1};
float g_torch_vel[2] = {0, 0};
uint8_t g_torch_steady = 0;
uint8_t g_hdr_want = 1;
float g_hdr_peak = HDR_PEAK_START;
float g_hdr_paper = HDR_PAPER_START;
uint8_t g_fx[3] = {0, 0, 0};
uint8_t g_ripples_shown = 1;
uint8_t g_want_shot = 0;
// Zeroed births make unused slots the oldest while real births are positive, so
// render_water_ripple fills empty slots before it overwrites a live ripple.
ripple_slot g_ripple[RENDER_RIPPLES] = {};
uint8_t g_hold = 0;
float g_hold_secs = 0.0f;
double g_hold_now = 0.0;
// Countdown 0 means the first hdr_frame_check that has a swap chain queries the display at once.
hdr_state g_hdr = {0, 0, 0, 0, 0, HDR_DEFAULT_PEAK};

// Zero until render_common_set_output, so render_size_for before then yields 64 x 64 through the
// minimum side.
static int g_out_w = 0, g_out_h = 0;

constexpr float PUFF_DEPTH_MAX = 0.5f;
constexpr float CAMP_DEPTH_MAX = 0.6f;
constexpr float BREATH_DEPTH_MAX = 0.4f;
constexpr float SHADE_K_LOW = 0.1f, SHADE_K_HIGH = 4.0f;
constexpr float ADAPT_AUTO = 0.7500066f;
constexpr float VIEW_RECT_MIN = 0.01f;
constexpr float HDR_PEAK_MAX = 10000.0f;
constexpr float HDR_PAPER_MIN = 80.0f, HDR_PAPER_MAX = 500.0f;
constexpr float GAMMA_MIN = 0.1f;
constexpr float SRGB_GAMMA = 2.2f;
constexpr int UI_SCALE_SMALL_HEIGHT = 450;
// Automatic interface scale: 1080 lines gives (1080 + 150) / 300 = 4, 450 gives 2, 449 gives 1.
constexpr int UI_SCALE_STEP = 300, UI_SCALE_BIAS = 150;

// Projection: near plane 0.02 tiles, far plane 200 tiles, depth 0..1.
constexpr float PROJ_DEPTH_A = 1.0001f;
// Row 2 of the projection is (0, 0, A, B) and w is view z, so depth = A + B / z: at z = 0.02 it is
// 1.0001 - 1.0001 = 0, at z = 200 it is 1.0001 - 0.0001 = 1.
constexpr float PROJ_DEPTH_B = -0.020002f;

// lo when v is NaN or below, hi when above.
static float clampf(float v, float lo, float hi) {
    // Comparisons with NaN are false, so the negated test sends NaN to lo; +inf ends at hi.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// ---- clock -------------------------------------------------------------------------

uint64_t render_clock_ms_system(void) {
#if defined(_WIN32)
    return (uint64_t)GetTickCount64();
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds times 1000 plus the truncated milliseconds of the nanosecond part.
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
#endif
}

uint64_t (*render_clock_ms)(void) = render_clock_ms_system;

static uint64_t clock_ms(void) { return render_clock_ms ? render_clock_ms() : render_clock_ms_system(); }

double render_now_secs(void) { return (double)clock_ms() / 1000.0; }

double render_effect_secs(void) {
    if (g_hold) return g_hold_secs;
    // The wrap keeps the value below 100 000 s: 100 000 123 ms reads as 0.123 s.
    return (double)(clock_ms() % RENDER_CLOCK_WRAP_MS) / 1000.0;
}

// Not wrapped, so ripple births and ages stay comparable across the effect clock's wrap.
double render_ripple_clock(void) { return g_hold ? g_hold_now : render_now_secs(); }

// QZVIEW_HOLD_SECS, read once per process: its number, or -1 when unset,
// empty, not a number or not finite.
static float hold_secs_env(void) {
    static int read = 0;
    static float value = -1.0f;
    if (!read) {
        read = 1;
        const char* s = getenv("QZVIEW_HOLD_SECS");
        if (s && *s) {
            char* end = nullptr;
            // Trailing text after the number is accepted ("2.5x" gives 2.5); a negative number is
            // stored but the caller treats it as unset.
            float v = strtof(s, &end);
            if (end != s && std::isfinite(v)) value = v;
        }
    }
    return value;
}

void render_hold_time(uint8_t hold) {
    uint8_t h = hold ? 1 : 0;
    // Only the 0 to 1 transition captures the moment, so repeated holds keep the first one; a
    // release lets both clocks run live again from the real time.
    if (h && !g_hold) {
        uint64_t ms = clock_ms();
        g_hold_secs = (float)((double)(ms % RENDER_CLOCK_WRAP_MS) / 1000.0);
        g_hold_now = (double)ms / 1000.0;
        float fixed = hold_secs_env();
        // A fixed time replaces both the effect and the ripple clock, so both read the same number
        // while held.
        if (fixed >= 0.0f) {
            g_hold_secs = fixed;
            g_hold_now = fixed;
        }
    }
    g_hold = h;
}

// ---- setters and getters ------------------------------------------------------------

void render_settings_reset(void) {
    render_set_adaptation(ADAPT_START);
    render_set_light_cat(0);
    // Called only when HDR is off, because render_set_hdr also zeroes the countdown and no_fp16;
    // an already wanted HDR keeps its query timing.
    if (!g_hdr_want) render_set_hdr(1);
    render_set_hdr_levels(HDR_PEAK_START, HDR_PAPER_START);
    g_card_shadows = 1;
    g_light_fade = 1;
    g_breath_depth = BREATH_DEPTH_START;
    g_camp_depth = CAMP_DEPTH_START;
    g_puff_depth = PUFF_DEPTH_START;
}

// Example: 0.8 stores 0.5 and NaN stores 0.
void render_set_puff_depth(float d) { g_puff_depth = clampf(d, 0.0f, PUFF_DEPTH_MAX); }
void render_set_campfire_depth(float d) { g_camp_depth = clampf(d, 0.0f, CAMP_DEPTH_MAX); }
void render_set_breath_depth(float d) { g_breath_depth = clampf(d, 0.0f, BREATH_DEPTH_MAX); }
float render_breath_depth(void) { return g_breath_depth; }

void render_set_shade_scale(float k) {
    // Strict bounds: 0.1, 4.0, NaN and anything outside leave the old value.
    if (k > SHADE_K_LOW && k < SHADE_K_HIGH) g_shade_k = k;
}

void render_set_fullbright(uint8_t on) { g_fullbright = on; }
uint8_t render_fullbright(void) { return g_fullbright; }

void render_set_adaptation(float degree) {
    // Negative or NaN means automatic (-1); above 1, including +inf, stores 1.
    if (std::isnan(degree) || degree < 0.0f)
        g_adapt = -1.0f;
    else
        g_adapt = degree > 1.0f ? 1.0f : degree;
    // The blackbody table depends on adaptation, so flame colours are rebuilt on their next read.
    bb_table_invalidate();
}
float render_adaptation(void) { return g_adapt; }
float render_adaptation_auto(void) { return ADAPT_AUTO; }

void render_set_light_cat(int bradford) {
    // Any non-zero selects Bradford.
    g_cat = bradford != 0 ? 1 : 0;
    bb_table_invalidate();
}
int render_light_cat(void) { return g_cat; }

void render_set_light_fade(uint8_t on) { g_light_fade = on; }
uint8_t render_light_fade(void) { return g_light_fade; }
void render_set_object_shadows(uint8_t on) { g_card_shadows = on; }
uint8_t render_object_shadows(void) { return g_card_shadows; }
void render_set_debug(int mode) { g_debug = mode; }

void render_set_lens(float sx, float sy) {
    // view_proj uses the lens only when both numbers are above 0; otherwise it uses the camera's
    // field of view.
    g_lens[0] = sx;
    g_lens[1] = sy;
}

void render_set_view_rect(float x0, float y0, float x1, float y1) {
    // The negated test also catches NaN.
    if (!(x1 - x0 >= VIEW_RECT_MIN) || !(y1 - y0 >= VIEW_RECT_MIN)) {
        // A width or height under 0.01 gives the full view: (0.2, 0.2, 0.205, 0.8) becomes (0, 0,
        // 1, 1); corners are not clamped to 0..1.
        x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    }
    g_vr[0] = x0, g_vr[1] = y0, g_vr[2] = x1, g_vr[3] = y1;
}

void render_set_tint(float r, float g, float b, uint8_t on) {
    g_tint[0] = r, g_tint[1] = g, g_tint[2] = b;
    g_tint[3] = on ? 1.0f : 0.0f;
}

void render_set_torch_colour(const float rgb[3]) {
    // A null colour keeps the old one; the three floats are copied unclamped.
    if (!rgb) return;
    memcpy(g_torch_rgb, rgb, sizeof g_torch_rgb);
}

void render_set_torch_motion(float vx, float vz) {
    // Infinite or NaN speeds store 0 so no non-finite value reaches the torch motion.
    g_torch_vel[0] = std::isfinite(vx) ? vx : 0.0f;
    g_torch_vel[1] = std::isfinite(vz) ? vz : 0.0f;
}

void render_set_torch_steady(uint8_t steady) { g_torch_steady = steady; }

void render_set_fx(uint8_t particles, uint8_t decals, uint8_t water) {
    g_fx[0] = particles, g_fx[1] = decals, g_fx[2] = water;
}

void render_water_ripples_shown(uint8_t on) { g_ripples_shown = on; }

void render_want_screenshot(void) { g_want_shot = 1; }

void render_water_ripple(float x, float z, float size) {
    int oldest = 0;
    for (int i = 1; i < RENDER_RIPPLES; ++i)
        if (g_ripple[i].birth < g_ripple[oldest].birth) oldest = i;
    g_ripple[oldest] = {x, z, size, render_ripple_clock()};
}

// ---- HDR levels and switch state ----------------------------------------------------

void render_set_hdr_levels(float peak, float paper) {
    // A peak of 0 means "use the display's" (render_hdr_peak); paper NaN or below 80 stores 80.
    g_hdr_peak = clampf(peak, 0.0f, HDR_PEAK_MAX);
    g_hdr_paper = clampf(paper, HDR_PAPER_MIN, HDR_PAPER_MAX);
}
float render_hdr_peak_setting(void) { return g_hdr_peak; }
float render_hdr_paper(void) { return g_hdr_paper; }

void render_set_hdr(uint8_t on) {
    g_hdr_want = on;
    // Countdown 0 makes the next hdr_frame_check query the display, and clearing no_fp16 lets FP16
    // be tried again.
    g_hdr.countdown = 0;
    g_hdr.no_fp16 = 0;
}
uint8_t render_hdr_wanted(void) { return g_hdr_want; }
uint8_t render_hdr_on(void) { return g_hdr.on; }
float render_hdr_peak(void) { return g_hdr_peak > 0.0f ? g_hdr_peak : g_hdr.display_peak; }

float hdr_peak_from_display(float max_luminance) {
    // NaN fails the comparison and infinity fails isfinite, so both, like exactly 80, give 1000.
    return max_luminance > HDR_SDR_NITS && std::isfinite(max_luminance) ? max_luminance : HDR_DEFAULT_PEAK;
}

uint8_t hdr_frame_check(uint8_t have_swapchain, uint8_t can_hdr, uint8_t (*query)(float* peak)) {
    // After a query the count runs 30 down to 0; without a swap chain it stops at -1, so the first
    // frame with one queries at once.
    if (g_hdr.countdown > -1) g_hdr.countdown--;  // rests at -1 while there is no swap chain
    if (g_hdr.countdown <= 0 && have_swapchain) {
        g_hdr.countdown = HDR_CHECK_FRAMES;
        float peak = g_hdr.display_peak;
        // The query starts from the current display peak, and its result still passes
        // hdr_peak_from_display.
        uint8_t hdr = query ? (query(&peak) ? 1 : 0) : 0;
        g_hdr.display_peak = hdr_peak_from_display(peak);
        // A changed display answer clears no_fp16, so a surface that refused FP16 is asked again.
        if (hdr != g_hdr.last_display) {
            g_hdr.no_fp16 = 0;
            g_hdr.last_display = hdr;
        }
    }
    uint8_t want = g_hdr.last_display && g_hdr_want && can_hdr;
    // While the surface refuses FP16, no rebuild is asked for.
    if (want && g_hdr.no_fp16) return 0;
    // Returns 1 every frame until the back-end's g_hdr.on matches the wish, and once when only
    // wanted_now changes.
    if (want != g_hdr.on || want != g_hdr.wanted_now) {
        g_hdr.wanted_now = want;
        return 1;
    }
    return 0;
}

void hdr_fill_out(float out[4]) {
    float paper = g_hdr_paper;
    // Example: peak setting 0, display 1000, paper 200 gives 2.5 and 5; a 100 peak with paper 200
    // gives ratio 0.5, stored as 1.
    float ratio = render_hdr_peak() / paper;
    out[0] = g_hdr.on ? 1.0f : 0.0f;
    out[1] = paper / HDR_SDR_NITS;
    out[2] = ratio > 1.0f ? ratio : 1.0f;
    out[3] = g_light_fade ? 1.0f : 0.0f;
}

// ---- sizes and start-up helpers -----------------------------------------------------

void render_common_set_output(int w, int h) {
    g_out_w = w;
    g_out_h = h;
}

void render_size_for_output(int quality, int out_w, int out_h, int* w, int* h) {
    int q = quality < 0 ? 0 : quality >= DLSS_QUALITIES ? DLSS_QUALITIES - 1 : quality;
    // Example: quality 2 at 1920 x 1080 gives 1280 x 720; quality 4 at 150 wide gives 50, raised
    // to 64.
    int rw = (int)((float)out_w * DLSS_SCALE[q] + 0.5f);
    int rh = (int)((float)out_h * DLSS_SCALE[q] + 0.5f);
    if (w) *w = rw < RENDER_MIN_RENDER_SIDE ? RENDER_MIN_RENDER_SIDE : rw;
    if (h) *h = rh < RENDER_MIN_RENDER_SIDE ? RENDER_MIN_RENDER_SIDE : rh;
}

void render_size_for(int quality, int* w, int* h) { render_size_for_output(quality, g_out_w, g_out_h, w, h); }

int render_ui_scale_for(int ui_scale, int height) {
    if (ui_scale >= 1) return ui_scale;
    if (height < UI_SCALE_SMALL_HEIGHT) return 1;
    return (height + UI_SCALE_BIAS) / UI_SCALE_STEP;
}

void render_config_normalise(render_config* cfg) {
    if (!cfg) return;
    // The negated test also replaces 0, negatives and NaN.
    if (!(cfg->exposure > 0.0f)) cfg->exposure = RENDER_DEFAULT_EXPOSURE;
    if (cfg->dlss_quality < 0) cfg->dlss_quality = 0;
    if (cfg->dlss_quality >= DLSS_QUALITIES) cfg->dlss_quality = DLSS_QUALITIES - 1;
}

float render_gamma_exponent(float gamma) {
    // Example: gamma 1 gives 1 / 2.2 = 0.4545, gamma 2 gives 1 / 4.4; NaN or 0.1 and below give 1
    // / 2.2.
    return gamma > GAMMA_MIN ? 1.0f / (SRGB_GAMMA * gamma) : 1.0f / SRGB_GAMMA;
}

// ---- view and projection ------------------------------------------------------------

static float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void view_proj(const render_view* cam, int w, int h, float jx, float jy, float vp[16], float view[16],
               float proj[16]) {
    // A null camera leaves all three outputs untouched.
    if (!cam) return;
    float ca = cosf(cam->yaw), sa = sinf(cam->yaw);
    float cb = cosf(cam->pitch), sb = sinf(cam->pitch);
    float R[3] = {ca, 0.0f, -sa};
    float U[3] = {-sb * sa, cb, -sb * ca};
    // At yaw 0 and pitch 0 the basis is R (1, 0, 0), U (0, 1, 0), F (0, 0, 1): the camera looks
    // down +z.
    float F[3] = {cb * sa, sb, cb * ca};
    // Roll turns R and U about F by the roll angle; F is unchanged.
    if (cam->roll != 0.0f) {
        float cr = cosf(cam->roll), sr = sinf(cam->roll);
        float R2[3], U2[3];
        for (int i = 0; i < 3; ++i) {
            R2[i] = R[i] * cr + U[i] * sr;
            U2[i] = U[i] * cr - R[i] * sr;
        }
        memcpy(R, R2, sizeof R);
        memcpy(U, U2, sizeof U);
    }
    const float eye[3] = {cam->x, cam->y, cam->z};
    // Rows are the basis vectors with -dot(axis, eye) as translation, so V maps world points into
    // the camera's axes.
    float V[16] = {R[0], R[1], R[2], -dot3(R, eye), U[0], U[1], U[2], -dot3(U, eye),
                   F[0], F[1], F[2], -dot3(F, eye), 0.0f, 0.0f, 0.0f, 1.0f};

    float x0 = g_vr[0], y0 = g_vr[1], x1 = g_vr[2], y1 = g_vr[3];
    float sx, sy;
    if (g_lens[0] > 0.0f && g_lens[1] > 0.0f) {
        sx = (x1 - x0) / g_lens[0];
        sy = (y1 - y0) / g_lens[1];
    } else {
        // Example: fov pi / 2 gives k = 1; at 1920 x 1080 with the full rectangle, sx = 0.5625 and
        // sy = 1. Both scales use the rectangle's height.
        float k = 1.0f / tanf(cam->fov / 2.0f);
        float aspect = w > 0 ? (float)h / (float)w : 1.0f;
        sx = k * aspect * (y1 - y0);
        sy = k * (y1 - y0);
    }
    // The full rectangle gives a zero centre offset; the left half (x0 0, x1 0.5) gives -0.5. The
    // jitter is added unchanged, so it is an offset after the divide by w.
    float ox = jx + (x0 + x1 - 1.0f);
    float oy = jy + 1.0f - (y0 + y1);
    float Pm[16] = {sx, 0, ox, 0, 0, sy, oy, 0, 0, 0, PROJ_DEPTH_A, PROJ_DEPTH_B, 0, 0, 1, 0};

    if (vp) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                float s = 0.0f;
                // Row-major product Pm x V: vp maps world points to clip space.
                for (int k = 0; k < 4; ++k) s += Pm[r * 4 + k] * V[k * 4 + c];
                vp[r * 4 + c] = s;
            }
    }
    if (view) memcpy(view, V, sizeof V);
    if (proj) memcpy(proj, Pm, sizeof Pm);
}
