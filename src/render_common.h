// render_common: the state behind the back-end-independent render_ functions,
// for the two back-ends only (the viewer core includes render.h alone). The
// settings are module statics of render_common.cpp that render_init and
// render_shutdown never reset, so they survive a restart; the back-ends read
// them while building a frame.
//
// Clock: every time the renderer reads goes through render_clock_ms, a
// monotonic millisecond count that tests may replace.
#pragma once

#include <cstdint>

#include "render.h"

// ---- clock -------------------------------------------------------------------

// Milliseconds of the monotonic clock. Replace to hold time in tests; null
// restores nothing, so keep render_clock_ms_system to put it back.
extern uint64_t (*render_clock_ms)(void);
uint64_t render_clock_ms_system(void);
// Seconds since boot (render_clock_ms / 1000).
double render_now_secs(void);
// The effect clock in seconds: the held time while the clock is held, else
// (milliseconds modulo 100 000 000) / 1000.
double render_effect_secs(void);
// The ripple clock in seconds: the held moment while the clock is held,
// else render_now_secs. Ripple births and ages are both on it.
double render_ripple_clock(void);
constexpr uint64_t RENDER_CLOCK_WRAP_MS = 100000000ull;

// ---- settings read by the back-ends ------------------------------------------------

extern float g_puff_depth, g_camp_depth, g_breath_depth;
extern float g_shade_k;
extern uint8_t g_fullbright;
extern float g_adapt;  // < 0 automatic
extern int g_cat;      // 0 CAT16, 1 Bradford
extern uint8_t g_light_fade;
extern uint8_t g_card_shadows;
extern int g_debug;
extern float g_lens[2];
extern float g_vr[4];    // x0, y0, x1, y1
extern float g_tint[4];  // r, g, b, on (1.0 / 0.0)
extern float g_torch_rgb[3];
extern float g_torch_vel[2];
extern uint8_t g_torch_steady;
extern uint8_t g_hdr_want;
extern float g_hdr_peak, g_hdr_paper;
extern uint8_t g_fx[3];  // particles, decals, water
extern uint8_t g_ripples_shown;
extern uint8_t g_want_shot;  // set by render_want_screenshot; the back-end clears it after copying back

struct ripple_slot {
    float x, z, size;
    double birth;  // seconds (render_now_secs); 0 = never used
};
extern ripple_slot g_ripple[RENDER_RIPPLES];

extern uint8_t g_hold;
extern float g_hold_secs;
extern double g_hold_now;

// ---- output size and start-up helpers ----------------------------------------------

// The back-end reports its output size at each successful render_init
// (render_size_for reads it).
void render_common_set_output(int w, int h);
// Render size for a quality from a given output size: q clamped 0..4,
// each side max(64, (int)(side x DLSS_SCALE[q] + 0.5)).
void render_size_for_output(int quality, int out_w, int out_h, int* w, int* h);
// The interface scale: ui_scale when >= 1, else 1 below 450 lines, else
// (height + 150) / 300.
int render_ui_scale_for(int ui_scale, int height);
// What the back-end does to its copy of the start-up record: exposure <= 0
// becomes RENDER_DEFAULT_EXPOSURE; dlss_quality clamped 0..4.
void render_config_normalise(render_config* cfg);
// 1 / (2.2 gamma) when gamma > 0.1, else 1 / 2.2.
float render_gamma_exponent(float gamma);

// ---- HDR state shared by the back-ends ---------------------------------------------

struct hdr_state {
    uint8_t wanted_now;    // the request make_swapchain follows
    uint8_t on;            // the swap chain is FP16 scRGB
    uint8_t no_fp16;       // the surface offered no FP16 scRGB: stop asking until the display changes
    uint8_t last_display;  // last answer of the display query
    int countdown;         // frames to the next query; 0 = next frame
    float display_peak;    // nits; 1000 until a display says otherwise
};
extern hdr_state g_hdr;
constexpr int HDR_CHECK_FRAMES = 30;
constexpr float HDR_DEFAULT_PEAK = 1000.0f;
constexpr float HDR_SDR_NITS = 80.0f;

// The display peak to keep for a reported maximum luminance (<= 80 nits
// means the display did not say: 1000).
float hdr_peak_from_display(float max_luminance);
// One frame's display check (Windows back-ends; Linux makes no query):
// counts down, queries every 30 frames when a swap chain exists, and
// returns 1 when the swap chain must be made again for g_hdr.wanted_now.
// can_hdr: the HDR present pipeline and picture exist. query may be null.
uint8_t hdr_frame_check(uint8_t have_swapchain, uint8_t can_hdr, uint8_t (*query)(float* peak));
// The last float4 of the scene constants: on, paper / 80, max(1, peak /
// paper), light fade.
void hdr_fill_out(float out[4]);

// ---- flame lights of a frame (both back-ends' light pass) ---------------------------

// Table colour of a temperature (1000..3000 K, 10 K steps, linear between
// entries), refilling the table when the adaptation settings changed.
void bb_table_colour(float kelvin, float rgb[3]);
// Marks the table stale (render_set_adaptation and render_set_light_cat do).
void bb_table_invalidate(void);
// Light j of the list, of the flame kind, into its slot (pr already set):
// flame_temp > 0 and size > 0.011 makes puffs; otherwise a flickering colour
// (table colour of the flame, or the light's rgb when flame_temp <= 0).
void render_flame_light(GLight* slot, int j, const float rgb[3], float intensity, float flame_size,
                        float flame_temp, float t);
// The carried torch in slot 0 after the level lights: puffs when its
// strength is above 1.5 and neither full bright nor steady; keeps col.xyz.
void render_torch_flame(GLight* slot0, float t);
