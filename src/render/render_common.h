// render_common: the state behind the back-end-independent render_ functions,
// for the two back-ends only (the viewer core includes render.h alone). The
// settings are module statics of render_common.cpp that render_init and
// render_shutdown never reset, so they survive a restart; the back-ends read
// them while building a frame.
//
// Clock: every time the renderer reads goes through render_clock_ms
// (render.h), a monotonic millisecond count that tests may replace.
#pragma once

#include <cstdint>

#include "render.h"

// The render_ helpers the back-ends call (clock, sizes, start-up record,
// flame lights) are declared with the rest of the interface in render.h.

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
// One frame's display check (a null query, as on Linux, never reports HDR):
// counts down, queries every 30 frames when a swap chain exists, and
// returns 1 when the swap chain must be made again for g_hdr.wanted_now.
// can_hdr: the HDR present pipeline and picture exist. query may be null.
uint8_t hdr_frame_check(uint8_t have_swapchain, uint8_t can_hdr, uint8_t (*query)(float* peak));
// The last float4 of the scene constants: on, paper / 80, max(1, peak /
// paper), light fade.
void hdr_fill_out(float out[4]);

// ---- blackbody table ------------------------------------------------------------------

// Table colour of a temperature (1000..3000 K, 10 K steps, linear between
// entries), refilling the table when the adaptation settings changed.
void bb_table_colour(float kelvin, float rgb[3]);
// Marks the table stale (render_set_adaptation and render_set_light_cat do).
void bb_table_invalidate(void);
