// render_common: what the two back-ends share beyond the render interface
// (the viewer core includes render.h alone): the DLSS quality table and the
// defaults, the helpers both follow (clock, sizes, the start-up record, the
// flame lights), the effect routines of the effect table, and the state
// behind the back-end-independent render_ functions. The settings are module
// statics of render_common.cpp that render_init and render_shutdown never
// reset, so they survive a restart; the back-ends read them while building
// a frame.
//
// Clock: every time the renderer reads goes through render_clock_ms, a
// monotonic millisecond count that tests may replace.
#pragma once

#include <cstdint>

#include "render.h"
#include "scene_consts.h"

constexpr uint64_t RENDER_CLOCK_WRAP_MS = 100000000ull;

// ---- DLSS quality table and defaults ---------------------------------------------

constexpr int DLSS_QUALITIES = 5;
// DLSS quality table, index = dlss_quality.
inline constexpr const char* DLSS_QN[DLSS_QUALITIES] = {"performance", "balanced", "quality", "DLAA",
                                                         "ultra performance"};
inline constexpr float DLSS_SCALE[DLSS_QUALITIES] = {0.5f, 0.58f, 0.6667f, 1.0f, 1.0f / 3.0f};
inline constexpr int DLSS_NGX_Q[DLSS_QUALITIES] = {0, 1, 2, 5, 3};

constexpr float RENDER_DEFAULT_EXPOSURE = 2.0f;
constexpr float RENDER_DEFAULT_RAY_LENGTH = 48.0f;  // tiles
constexpr int RENDER_DEFAULT_BOUNCES = 99;
constexpr int RENDER_MIN_RENDER_SIDE = 64;  // smallest DLSS render side

// ---- helpers for the back-ends ----------------------------------------------------
// The viewer core does not call these; the back-ends use them so that both
// follow one set of rules.

// The renderer's millisecond clock (monotonic: CLOCK_MONOTONIC / the tick
// count). Tests replace it to hold time; set it back to
// render_clock_ms_system (null also means the system clock).
extern uint64_t (*render_clock_ms)(void);
uint64_t render_clock_ms_system(void);
// Seconds since boot (render_clock_ms / 1000).
double render_now_secs(void);
// The effect clock in seconds: the held time while the clock is held, else
// (milliseconds modulo 100 000 000) / 1000. Read once per frame.
double render_effect_secs(void);
// The ripple clock in seconds: the held moment while the clock is held,
// else render_now_secs. Ripple births and ages are both on it.
double render_ripple_clock(void);
// At each successful render_init: the output size that render_size_for uses.
void render_common_set_output(int w, int h);
// Render size for a quality and a given output size: q clamped 0..4, each
// side max(64, (int)(side x DLSS_SCALE[q] + 0.5)).
void render_size_for_output(int quality, int out_w, int out_h, int* w, int* h);
// The interface scale: ui_scale when >= 1, else 1 below 450 lines, else
// (height + 150) / 300.
int render_ui_scale_for(int ui_scale, int height);
// On the back-end's copy of the start-up record: exposure <= 0 (or NaN)
// becomes RENDER_DEFAULT_EXPOSURE; dlss_quality is clamped to 0..4.
void render_config_normalise(render_config* cfg);
// The present pass's exponent: 1 / (2.2 gamma) when gamma > 0.1, else 1 / 2.2.
float render_gamma_exponent(float gamma);
// The frame's light pass, for light j of the flame kind, into its slot
// (pr already holds the light's position): flame_temp > 0 and size > 0.011
// makes puffs; otherwise a flickering colour (the table colour of the flame,
// or rgb when flame_temp <= 0) times intensity, with info.x = 0.
void render_flame_light(GLight* slot, int j, const float rgb[3], float intensity, float flame_size,
                        float flame_temp, float t);
// The carried torch in slot 0, after the level lights: puffs when its
// strength is above 1.5 and neither full bright nor steady (its colour is
// kept); otherwise info.x = 0.
void render_torch_flame(GLight* slot0, float t);
// Turns one flame into four rising, cooling, flickering puffs written to
// `out` (col.xyz, info.xy, puff, pcol). pos: x, y, z in tiles; wind: x, z.
// [blackbody.cpp]
void render_flame(GLight* out, const float* pos, float size, float heat, float kelvin, float phase,
                  const float* wind, float t, float intensity);

// ---- the frame's CPU half (render_frame_common.cpp) ---------------------------------

struct light_rec;

// DLSS's sub-pixel jitter of a frame in pixels, each in [-0.5, 0.5): Halton
// bases 2 and 3 at index frame mod phases + 1 (phases = max(16, 8 x
// (output / render width)^2)); hold keeps index 1.
void render_jitter(uint32_t frame, int out_w, int render_w, bool hold, float* jx, float* jy);
// The flame lights (slot i + 1 of light i of the flame kind) and the carried
// torch (slot 0) at effect time t, in the mapped light list.
void render_lights_animate(GLight* gl, const light_rec* lights, int n, float t);

// The corners of n card vertices for the shadow rays (3 floats each into
// out): camera-facing cards (kinds strictly between 2.5 and 4.5) turned
// about the vertical axis towards the eye (ex, ez) as the vertex program
// turns them, everything else at its position.
void render_card_positions(const Vtx* v, int n, float ex, float ez, float* out);

// The game's own torch into GPU slot 0 (`g`): its position and radius, the
// anchor in the colour, and its strength from the light level and extra
// (0 when off).
void render_pack_torch_original(GLight& g, uint8_t on, const float pos[3], const float anchor[3], int light_level,
                                float radius, float extra);

// Packs n lights (clamped 0..MAX_LIGHTS; a null list is none) into GPU
// slots 1..n of `gl` and returns the count kept. Slot 0 (the torch) is left
// alone but for info.w, the count the programs end a tile's list at.
int render_pack_lights(GLight* gl, const light_rec* lights, int n);

// Whether every index of the level names one of its vertices (the
// triangle structure's build and the programs' vertex reads rely on it);
// the first one past the end is logged.
bool render_level_indices_ok(const level_gpu* level);

// What the scene constants are made from.
struct render_const_inputs {
    const render_view* cam;
    const frame_params* fp;
    const float* vp;        // with jitter
    const float* vp_nojit;
    const float* vp_prev;   // the previous frame's (this frame's when the history is dropped)
    uint32_t frame_no;
    bool dropped;           // the temporal history is dropped
    int rw, rh, ow, oh;     // render and output size
    float exposure;
    int ui_scale;
    const float* texres;    // high-resolution scale, maps, with colour
    float t;                // effect time
    const light_rec* lights;
    int light_count;
};
// The whole scene constants record of a frame (all but the saturation word,
// 1 here, which a DLSS 5 frame changes).
void render_constants_fill(scene_consts* c, const render_const_inputs& in);

// ---- effect routines ----------------------------------------------------------------

// The five routines of the effect table, in its slot order (Direct3D 12: its
// particles and decals; Vulkan build: stubs whose init routines return 0 and
// whose others do nothing, rfx_stub.cpp). rfx_table (render.h) holds them.
uint8_t rfx_particles_init(void* device);
void rfx_particles_frame(void* cmd, const float vp[16], const float eye[3], float exposure, const float right[3],
                         const float up[3], const float torch[4], const float torch_rgb[3]);
void rfx_particles_draw(void* cmd, uint64_t rtv, uint64_t dsv);
uint8_t rfx_decals_init(void* device);
void rfx_decals_draw(void* cmd, const float vp[16], uint64_t rtv, uint64_t dsv);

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
