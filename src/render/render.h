// render: the render interface, the only path between the viewer core and the
// graphics card. Two back-ends (Vulkan, Direct3D 12) implement the same flat
// set of render_ functions; a library build links exactly one of them, and
// one renderer exists per process (its state is static storage of the
// back-end). The functions marked [common] are one implementation that both
// back-ends link (render_common.cpp, blackbody.cpp); everything else is the
// back-end's. Nothing here names Vulkan or Direct3D types: devices, command
// lists and descriptor handles cross as opaque values.
//
// This header is the viewer core's surface and nothing more; a recording
// stand-in (tests/core/render_recorder) implements it for the core's tests.
// What only the back-ends share (their clock, sizes, the flame light, the
// shaders' records, the effect routines) is in render_common.h.
//
// Threads: everything runs on the host's calling thread; nothing is locked.
// Memory: every pointer argument is read (or copied) during the call only,
// unless the comment says otherwise. Returned strings are static storage.
// Stopped state: functions that need the device do nothing or return 0 before
// a successful render_init; the [common] settings work at any time and
// survive render_shutdown and restarts.
#pragma once

#include <cstddef>
#include <cstdint>

// Records of other modules, passed through by pointer only.
struct level_gpu;  // a built level (meshes, atlases)
struct Vtx;        // one card vertex, 76 bytes
struct light_rec;  // one light, 13 words
struct vol_desc;   // the frame's fog-and-smoke description, 6400 bytes

// ---- records crossing the interface ------------------------------------------

// Start-up record: zero it, fill it, hand it to render_init; the back-end
// copies it whole and reads only its copy afterwards.
struct render_config {
    void* window;               // SDL3 window (Linux) / window handle (Windows); null = off-screen
    int32_t width, height;      // output size in pixels
    uint8_t vsync;              // 1 = wait for the display's refresh
    uint8_t dlss;               // 1 = start with DLSS on
    int32_t dlss_quality;       // 0..4, index of the DLSS quality table
    uint8_t dlss5;              // Direct3D 12 only
    int32_t dlss5_style;        // Direct3D 12 only
    float dlss5_intensity, dlss5_structure, dlss5_tone, dlss5_saturation;  // Direct3D 12 only
    float exposure;             // <= 0 becomes 2.0 in the back-end's copy (RENDER_DEFAULT_EXPOSURE)
    const wchar_t* dlss_dir;    // NVIDIA feature libraries' folder, or null (DLSS unavailable)
    const wchar_t* log_dir;     // NGX data and log folder, or null
    uint8_t raytracing;         // ray tracing wanted (0 = starts switched off)
    uint8_t rt_high;            // ray reconstruction wanted
    int32_t ui_scale;           // interface scale; < 1 = automatic (render_ui_scale_for)
};

// The camera of one frame: eye in tiles (y up), angles in radians.
struct render_view {
    float x, y, z;
    float yaw, pitch;
    float fov;   // vertical field of view
    float roll;  // 0 = none
};
static_assert(sizeof(render_view) == 7 * sizeof(float), "the camera is seven floats in order");

// Per-frame settings, filled by the viewer core from its settings each frame.
struct frame_params {
    float gamma;                   // > 0.1: present uses 1 / (2.2 gamma), else 1 / 2.2
    uint8_t normal_maps;           // 0 sends the relief strengths to the shaders as 0
    float port_normal_strength;
    float bounce;
    float sheen;
    float rt_ray_length;           // <= 0 means 48 tiles (RENDER_DEFAULT_RAY_LENGTH)
    int32_t rt_bounces;            // <= 0 means 99 (RENDER_DEFAULT_BOUNCES)
    float sprite_normal_strength;  // used only when normal_maps is exactly 1
    float sprite_ao_strength;
    float sprite_height;
    float texture_ao_strength;
    float texture_shadow;
};

// One particle: the spawn record and the element of the GPU pool (the
// shaders read it, so the layout is fixed at 64 bytes).
struct particle_rec {
    float pos[3];   // tiles
    float life;     // seconds
    float vel[3];   // tiles per second
    float age;      // 0 at spawn
    float col[3];   // linear RGB
    float size;
    float floor_y;  // floor height under the spawn point
    float kind;
    float drag;
    float grav;
};
static_assert(sizeof(particle_rec) == 64, "particle record is 64 bytes");
static_assert(offsetof(particle_rec, pos) == 0 && offsetof(particle_rec, life) == 12 &&
                  offsetof(particle_rec, vel) == 16 && offsetof(particle_rec, age) == 28 &&
                  offsetof(particle_rec, col) == 32 && offsetof(particle_rec, size) == 44 &&
                  offsetof(particle_rec, floor_y) == 48 && offsetof(particle_rec, kind) == 52 &&
                  offsetof(particle_rec, drag) == 56 && offsetof(particle_rec, grav) == 60,
              "particle record layout is read by the shaders");

// Effect routines handed over once, before render_init. Direct3D 12 runs its
// particles and decals through them; the Vulkan back-end ignores the table.
// Devices and command lists are opaque pointers, descriptor handles 64-bit.
struct fx_passes {
    uint8_t (*particles_init)(void* device);
    void (*particles_frame)(void* cmd, const float vp[16], const float eye[3], float exposure, const float right[3],
                            const float up[3], const float torch[4], const float torch_rgb[3]);
    void (*particles_draw)(void* cmd, uint64_t rtv, uint64_t dsv);
    uint8_t (*decals_init)(void* device);
    void (*decals_draw)(void* cmd, const float vp[16], uint64_t rtv, uint64_t dsv);
};

// This build's table of the five effect routines (Direct3D 12: its own;
// Vulkan build: stubs), for render_fx_attach. Static storage.
extern const fx_passes rfx_table;

// ---- constants ---------------------------------------------------------------

// The limits of the calls below (the light count's is MAX_LIGHTS of
// lights.h, the world's own).
constexpr int RENDER_MAX_SPRITE_VERTS = 24576;
constexpr int RENDER_ATLAS_ROW_BYTES = 4096;  // 1024 RGBA8 texels
constexpr int RENDER_MAX_ATLAS_ROWS = 1024;
constexpr int RENDER_STATUS_MAX = 512;        // status line incl. NUL

// ---- start and stop (back-end) ---------------------------------------------------

// Once, before render_init: the effect table (kept by pointer; must outlive
// the renderer). Vulkan ignores it.
void render_fx_attach(const fx_passes* passes);
// Starts the renderer (stopping a running one first); copies *cfg. Returns 1
// when it runs; on failure logs one "render: " line, stays stopped, returns 0.
uint8_t render_init(const render_config* cfg);
// Waits for the GPU, frees every object, returns to stopped. Safe when
// stopped. Keeps the [common] settings.
void render_shutdown(void);
// The status line written by render_init (static text, < 512 characters).
const char* render_status(void);

// ---- level data (back-end; after a successful start) -------------------------------

// Uploads a built level, replacing the previous one. The record is read
// during the call only. Returns 1 on success; on failure, and for a null
// level (0), no level is held and frames draw none.
uint8_t render_upload(const level_gpu* level);
// The level's lights (n clamped to 0..MAX_LIGHTS) and the 64 x 64 x 8 tile
// light grid (lights_tiles); both copied.
void render_set_lights(const light_rec* lights, int n, const int32_t* tile_lights);
// Moves light i (0 <= i < light count) in the kept copy and the GPU list.
void render_set_light_pos(int i, const float pos[3]);
// The first n rows (1..1024, 4096 bytes each) of the colour atlas, copied
// now and applied at the next frame; ignored without an uploaded level.
void render_update_atlas(const uint8_t* rows, int n);
// The high-resolution texture (RGBA8, (size << maps) x size), copied; null
// or size/scale <= 0 installs 1 x 1 white. Returns 1 when a texture was made.
uint8_t render_set_hires(const uint8_t* pixels, int size, int scale, int maps, int with_colour);

// ---- per-frame inputs ----------------------------------------------------------------

// Each frame, first: the interface layer's size (output / scale) and scale.
void render_ui_size(int* w, int* h, int* scale);
// The interface picture for the next frame (RGBA8 at render_ui_size), copied.
void render_set_ui(const uint8_t* rgba);
// This frame's card vertices (n clamped to 0..24576), copied.
void render_set_sprites(const Vtx* v, int n);
// The carried torch in light slot 0: strength 2 + (light_level & 7) +
// extra / 10 when on, 0 when off; anchor is the eye.
void render_set_torch_original(uint8_t on, const float pos[3], const float anchor[3], int light_level, float radius,
                               float extra);
// This frame's fog-and-smoke description, copied whole; null = volume off.
void render_volume(const vol_desc* desc);
// Each frame before render_frame when a picture is wanted: the next frame is
// copied back for render_readback. [common]
void render_want_screenshot(void);

// ---- torch, tint and view settings [common] ----------------------------------------

void render_set_torch_colour(const float rgb[3]);        // carried torch colour; start 1, 1, 1
void render_set_torch_motion(float vx, float vz);        // carrier's velocity; the flame leans against it
void render_set_torch_steady(uint8_t steady);            // 1 = no flicker
void render_set_tint(float r, float g, float b, uint8_t on);  // stored with on as 1.0 / 0.0
void render_set_debug(int mode);                         // 0 none, 1 normals, 2 water
void render_set_lens(float sx, float sy);                // projection scales; used when both > 0
// The 3D view rectangle in fractions of the output; a width or height below
// 0.01 stores the whole output (0, 0, 1, 1).
void render_set_view_rect(float x0, float y0, float x1, float y1);

// ---- light and effect settings [common] --------------------------------------------

// Puts the settings that the settings file hands over (adaptation, light
// colour, HDR wish and levels, object shadows, light fade, flame depths)
// back at their start values, before a restart reads the file again.
void render_settings_reset(void);
void render_set_puff_depth(float d);      // clamped 0..0.5, start 0.15
void render_set_campfire_depth(float d);  // clamped 0..0.6, start 0.35
void render_set_breath_depth(float d);    // clamped 0..0.4, start 0.2
float render_breath_depth(void);
void render_set_shade_scale(float k);     // taken only when 0.1 < k < 4, start 0.7629
void render_set_fullbright(uint8_t on);
uint8_t render_fullbright(void);
// Degree of chromatic adaptation: negative = automatic (-1), else at most 1.
// Makes the blackbody table stale.
void render_set_adaptation(float degree);
float render_adaptation(void);
float render_adaptation_auto(void);       // the automatic degree, 0.7500066
void render_set_light_cat(int bradford);  // 1 Bradford, 0 CAT16; makes the blackbody table stale
int render_light_cat(void);
void render_set_light_fade(uint8_t on);   // start 1
uint8_t render_light_fade(void);
void render_set_object_shadows(uint8_t on);  // cards cast ray-traced shadows; start 1
uint8_t render_object_shadows(void);
// The three effect switches (call when they change); start all 0.
void render_set_fx(uint8_t particles, uint8_t decals, uint8_t water);
void render_water_ripples_shown(uint8_t on);  // start 1
// Starts a ripple now in the slot with the oldest birth (unused slots first).
void render_water_ripple(float x, float z, float size);
// Holds (1) or releases (0) the effect clock; while held the frame's effect
// time, ripple clock and frame number stand still. QZVIEW_HOLD_SECS (read
// once per process, >= 0) fixes the held time.
void render_hold_time(uint8_t hold);

// ---- blackbody [common, blackbody.cpp] ----------------------------------------------

// The colour of a blackbody at `kelvin` as an eye adapted to firelight sees
// it: linear sRGB with luminance 1, no negative component.
void render_blackbody(float kelvin, float rgb[3]);

// ---- view and projection [common] -------------------------------------------------

// Row-major 4 x 4 matrices for column vectors (clip = M (x, y, z, 1)); depth
// 0 at the near plane (0.02 tiles), 1 at the far plane (200 tiles). jx, jy:
// sub-pixel jitter in clip units. view and proj may be null. Uses the lens
// and view-rectangle settings.
void view_proj(const render_view* cam, int w, int h, float jx, float jy, float vp[16], float view[16],
               float proj[16]);

// ---- frame (back-end) ------------------------------------------------------------

// Draws and presents one frame, waiting for the GPU before it returns;
// reset drops the temporal history (camera cut). 0 when stopped or given a
// null pointer, else 1 when submitted.
uint8_t render_frame(const render_view* cam, const frame_params* fp, uint8_t reset);

// ---- particles, decals, volume (back-end) ------------------------------------------

void render_particles_spawn(const particle_rec* p, int n);  // copied
void render_particles_clear(void);
int render_particles_live(void);
// rgb null = the kind's colour.
void render_decals_add(float x, float y, float z, int kind, float size, float angle, const float rgb[3]);
void render_decals_clear(void);
int render_decals_count(void);
uint8_t render_volume_available(void);  // passes made and no allocation failed
// The atlas rectangle (x, y, width, height in texels) of the viewer core's
// CPU particle cards: the item cell QZVIEW_PARTCELL (read once; 463 when
// unset), clamped to the atlas's item cells so that no value makes the
// programs read outside the atlas. [common, render_fx.cpp]
void render_particle_cell_rect(float rect[4]);

// ---- DLSS, ray tracing, HDR ----------------------------------------------------------

// Render size for a DLSS quality (clamped 0..4) from the output size of the
// running renderer (each side at least 64). [common]
void render_size_for(int quality, int* w, int* h);
// The render size in use and the output size.
void render_sizes(int* rw, int* rh, int* ow, int* oh);
uint8_t render_dlss_available(void);
uint8_t render_dlss_on(void);
int render_dlss_quality(void);
const char* render_dlss_text(void);  // static text
// DLSS on only when available; drops the history; returns the new state.
uint8_t render_set_dlss(uint8_t on);
// Changes the quality, remaking the DLSS feature. Returns 1 on success.
uint8_t render_set_dlss_quality(int q);
uint8_t render_raytracing_available(void);
uint8_t render_raytracing(void);  // available and not switched off
void render_set_raytracing(uint8_t on);  // also drops the history
void render_set_rt_high(uint8_t on);
uint8_t render_rt_high_wanted(void);
uint8_t render_rt_high_active(void);  // ray reconstruction drew the last frame
uint8_t render_dlss5_available(void);  // Vulkan: 0
uint8_t render_dlss5_on(void);         // Vulkan: 0
uint8_t render_set_dlss5(uint8_t on);  // Vulkan: 0
void render_set_dlss5_style(int style);                     // Vulkan: nothing
void render_set_dlss5_params(float intensity, float structure);  // Vulkan: nothing
// HDR output wanted; the next frame checks the display again. [common]
void render_set_hdr(uint8_t on);
uint8_t render_hdr_wanted(void);  // [common]
uint8_t render_hdr_on(void);      // HDR output in use [common]
// The window's display is in HDR mode now (Linux: always 0, qzrec_posix.cpp).
uint8_t render_hdr_available(void);
float render_hdr_peak(void);  // peak setting when > 0, else the display's peak [common]
// Peak clamped 0..10000 nits (0 = display's), paper white 80..500. [common]
void render_set_hdr_levels(float peak, float paper);
float render_hdr_peak_setting(void);  // [common]
float render_hdr_paper(void);         // [common]

// ---- read-back (back-end) ---------------------------------------------------------------

// Copies the last read-back frame (RGBA8, output width x height x 4 bytes)
// into dst. 0 when stopped. The recorder and screenshot take it as callback.
uint8_t render_readback(uint8_t* dst);
