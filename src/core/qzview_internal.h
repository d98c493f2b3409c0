// qzview_internal: what the viewer core's own files share and what its
// tests reach: the level that is built, the camera, and the seams for the
// millisecond clock. Not part of the host's interface.
#pragma once

#include <cstdint>

#include "base.h"
#include "level.h"
#include "lights.h"
#include "render.h"
#include "world.h"

constexpr int CORE_MAX_LIGHTS = 1024;
constexpr int CORE_MAX_DOORS = 128;

// One door of the built level.
struct door_rec {
    int32_t x, z;      // tile
    int32_t heading;   // the door object's heading & 6
    int32_t item;      // 320..335
    int32_t object;    // index in the level's objects
    float open;        // 0..1
};

// The built level and its companions (valid while g_level_number != 0).
extern const void* g_level_block;
extern level_rec g_level;
extern level_gpu g_level_gpu;
extern light_rec g_lights[CORE_MAX_LIGHTS];
extern int32_t nbase, nlights;
extern int32_t g_level_number;
extern uint32_t g_level_shape;
extern uint32_t g_acoustic_epoch;
extern door_rec g_doors[CORE_MAX_DOORS];
extern int32_t g_door_count;

// The camera handed to the renderer, and its easing.
extern render_view g_camera;
extern uint8_t g_camera_reset;
extern int32_t g_camera_still_frames;
extern int32_t g_light_level;

// The millisecond clock of the core (monotonic). Tests may replace it.
extern double (*core_clock_ms)();
double core_monotonic_ms();

// Builds level n from the kept block; 1 built, 0 failed.
int level_build(int n);
// The shape hash of a host level block (tile types, heights, floors and
// wall fields).
uint32_t level_shape_hash(const void* block);

// The install root, the data folder and the game folder as the start-up
// found them.
const char* core_root_dir();
// Tests: the folder the install-root search starts from, in place of the
// library's own (empty: the library's own).
void core_self_dir_override(const char* dir);
// Works out the data folder and the game folder (buffers of 4096 bytes).
void data_dirs(char* data, char* game);
// Starts the maps tool when the relief maps were never made. True when
// the tool ran (whatever its result).
bool maps_make_if_missing(const char* data, const char* game);
// The window given to the last qzv_init (null: none).
void* core_window();

// One log line of the viewer core on standard error: "qzview: " and the
// formatted text (the caller gives the newline).
void core_log(const char* format, ...) QZ_PRINTF_LIKE(1, 2);

// An environment variable's value when it is set and not empty, else null.
const char* core_env(const char* name);
// The decimal number at the start of a value; 0 when it does not begin
// with one (or the value is null).
float core_env_number(const char* value);
int core_env_int(const char* value);

// The palette reads the game's base palette again, and lists the atlas
// texels in the cycling colours again, at its next call (a level was built).
void palette_reread_base();

// The carried torch for this frame (light slot 0 of the renderer).
void torch_update();

// A clipboard screenshot is wanted from the next frame the renderer draws.
bool capture_clipboard_pending();
// Hands the frame just drawn to the clipboard and clears the request.
void capture_clipboard_serve();
