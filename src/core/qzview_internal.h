// qzview_internal: the viewer core's internal header: what its files share
// (the folders and the output the start-up found, the level that is built,
// the camera) and the named calls between them, and the seams its tests
// reach (the millisecond clock, the install root's starting folder, the
// core's state set directly). Not part of the host's interface.
//
// Everything here runs on the host's calling thread. Texts are copied into
// fixed buffers; a null text counts as empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base.h"
#include "doors.h"
#include "level.h"
#include "lights.h"
#include "render.h"
#include "world.h"

// Longest folder path the core keeps.
constexpr int CORE_PATH_MAX = 4096;
constexpr int CORE_MAX_DOORS = 128;

// ---- the core's state (qzview_core.cpp) ---------------------------------------

// The game's folder as the host gave it ("" before qzv_game_dir).
const char* core_game_dir();
// The data folder ("" until the start-up has worked it out).
const char* core_data_dir();
// The output size of the last start (0 x 0 before the first).
int32_t core_out_w();
int32_t core_out_h();
// True while the renderer runs.
bool core_started();

// Written by the start-up; the tests set them directly to stage a state.
// A text that does not fit is cut at the buffer's end; a negative size
// counts as 0.
void core_set_game_dir(const char* dir);
void core_set_data_dir(const char* dir);
void core_set_output(int32_t w, int32_t h);
void core_set_started(bool on);

// One log line of the viewer core on standard error: "qzview: " and the
// formatted text (the caller gives the newline).
void core_log(const char* format, ...) QZ_PRINTF_LIKE(1, 2);

// An environment variable's value (UTF-8 text, on Windows too) when it is
// set and not empty, else null.
const char* core_env(const char* name);
// What the text of a numeric setting holds.
enum core_number_kind {
    CORE_NUMBER,      // a number a float holds
    CORE_NO_NUMBER,   // no number: it counts as 0
    CORE_NOT_FINITE,  // "nan", "inf", "infinity" or a number past the largest float
};
// Reads the decimal number at the start of a text (blanks and a "+" before
// it allowed) the same whatever the process locale. A number goes to *out
// (one too small for a float as 0), no number as 0; a value that is not
// finite leaves *out as it was: a setting given one keeps its value.
core_number_kind core_read_number(const char* text, float* out);
// core_read_number of the value of setting `key`, with a log line when the
// value is not finite.
core_number_kind core_setting_number(const char* key, const char* text, float* out);
// `v` truncated toward zero; a value past int's range gives the nearer end
// of the range, NaN 0.
int core_int_of(double v);
// The number an environment variable holds (no number: 0), and its integer
// part. False when the variable is not set, empty, or not finite (logged
// once for each value).
bool core_env_number(const char* name, float* out);
bool core_env_int(const char* name, int* out);

// ---- start-up (startup.cpp) -----------------------------------------------------

// The install root as the last qzv_init found it.
const char* core_root_dir();
// The window given to the last qzv_init (null: none).
void* core_window();
// Works out the data folder (and records it) and copies the game folder
// (buffers of CORE_PATH_MAX bytes).
void data_dirs(char* data, char* game);
// Starts the maps tool when the relief maps were never made. True when
// the tool ran (whatever its result).
bool maps_make_if_missing(const char* data, const char* game);
// Tests: the folder the install-root search starts from, in place of the
// library's own (empty: the library's own).
void core_self_dir_override(const char* dir);

// The millisecond clock of the core (monotonic). Tests may replace it.
extern double (*core_clock_ms)();
double core_monotonic_ms();
// The process-wide random source the effects draw from (rand, reseeded by
// srand in steady runs), answering 0..RAND_MAX. Tests may replace it.
extern int (*core_rand)();
// Steady frames are asked for: QZVIEW_STEADY set and its first character
// neither NUL nor "0". Read once per process; the carried torch, the moving
// light, the halos and the frame's time step share it.
bool core_steady();

// ---- the level (level_build.cpp) -------------------------------------------------

// The built level and its companions (valid while g_level_number != 0). The
// door list (door_rec, doors.h) is made by each build; the frame refreshes
// the doors' item ids and moves their open fractions.
extern const void* g_level_block;
extern level_rec g_level;
extern level_gpu g_level_gpu;
extern light_rec g_lights[MAX_LIGHTS];
extern int32_t g_light_count;  // the lights handed to the renderer
extern int32_t g_level_number;
extern uint32_t g_level_shape;
extern uint32_t g_acoustic_epoch;
extern door_rec g_doors[CORE_MAX_DOORS];
extern int32_t g_door_count;

// Builds level n from the kept block; 1 built, 0 failed.
int level_build(int n);
// Lists the doors of g_level (objects of items 320..335 in tile and chain
// order, at most 128), each open when its item is 328 or above. The build
// calls it; the frame then keeps the list.
void level_list_doors();
// The shape hash of a host level block (tile types, heights, floors and
// wall fields).
uint32_t level_shape_hash(const void* block);

// ---- camera and palette (view_setters.cpp) -------------------------------------------

// The camera handed to the renderer, and its easing.
extern render_view g_camera;
extern uint8_t g_camera_reset;
// Consecutive qzv_camera calls in which the eye stayed put (same place and yaw).
extern int32_t g_cam_frames_still;
extern int32_t g_light_level;
// The last lens tangents the host gave (0: the field of view and the
// interface's aspect make the view); picking casts its ray through them.
extern float g_lens_tx, g_lens_ty;

// The level build reset the arena: the palette forgets its lists of
// cycling texels (they lived there), and at its next call reads the game's
// base palette again and lists the texels of the new atlas.
void palette_level_reset();
// The game's base palette (the first of PALS.DAT: 256 RGB entries of 6-bit
// values), read at the first call after a level build, which also lists the
// new atlas's cycling texels as the next qzv_palette would; null when the
// file is missing or short.
const uint8_t* palette_base();
// Copies the colour atlas's square of `side` texels at (x0, y0) to `out`
// (side rows of side x 4 bytes) as the level build made it: the texels the
// host's palettes rewrote in the cycling colours get back the values they
// had, so what is made from the copy does not depend on when the palette
// cycle stood where. False, with nothing written, without an atlas or for
// a square that leaves it.
bool palette_atlas_cell(uint8_t* out, int x0, int y0, int side);

// ---- the frame's helpers (torch.cpp, capture.cpp) --------------------------------------

// The carried torch for this frame (light slot 0 of the renderer).
void torch_update();

// The moving light: a plain test light that runs back and forth along the
// longer of two corridors through tile (31, 5) of level 1 (setting
// moving_light). `index` is -1 without one, 0 after the search found a
// corridor, then its slot in the light list.
struct moving_light_state {
    bool tried;        // the corridor search ran since the last level build
    int32_t index;
    float a[2], b[2];  // the corridor's ends (tile centres x, z)
    light_rec light;   // the light as placed
    float t;           // the path time (seconds x 1.5)
};
extern moving_light_state g_moving;
// Places the moving light once after a build of level 1, then moves it
// along its corridor (render_set_light_pos).
void moving_light_frame();
// The level build's part: no moving light, and the search may run again.
void moving_light_level_reset();

// ---- burning things and the light list (burning.cpp) -----------------------------------

constexpr int BURNING_MAX = 256;  // lights of things per frame

// The level's own lights at the start of g_lights (the build sets it).
extern int32_t g_light_base;
// The per-tile light lists handed with g_lights.
extern int g_tile_lights[MAP_TILES][TILE_LIGHTS];
// The lights of burning and glowing things this frame.
extern light_rec g_burning[BURNING_MAX];
extern int32_t g_burning_count;
// Brightness 0..15 of the game's light-source objects 144..159.
extern uint8_t g_light_bright[16];

// The light list from the level lights, the burning things and the moving
// light, with the per-tile lists filled again, to render_set_lights.
void lights_rebuild();
// Once per process after the first build: objects\lights.txt of the data
// folder into g_light_bright. Then the light-giving objects of the level
// record; the light list is rebuilt when they changed.
void burning_frame();
// Reads "light <object> <duration> <brightness>" lines into g_light_bright
// (objects 144..159, brightness clamped to 0..15); other lines are skipped.
void light_table_parse(const char* text, size_t len);
// The level build's part: the next frame rebuilds the list.
void burning_level_reset();

// A clipboard screenshot is wanted from the next frame the renderer draws.
bool capture_clipboard_pending();
// Hands the frame just drawn to the clipboard and clears the request.
void capture_clipboard_serve();
