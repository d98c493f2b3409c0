// settings: the user's settings file (settings.txt in the data folder, then
// the file named by QZVIEW_SETTINGS) read into the viewer core's holders,
// and single settings written back at once when the user changes them.
//
// The file is the user's: a save takes the file's lock before it reads it
// (two processes saving at once both keep their change), rewrites it
// through a temporary file of its own that is renamed over it (a link's
// target, with its mode; a file with hard links in place, never left cut),
// keeps every other line as it was with its own line end, and gives up
// (with a log line) rather than write a file it could not read whole, a
// read-only file, anything but a plain file or a file past
// SETTINGS_FILE_MAX. Neither reading nor saving ever waits on a named pipe
// or a device, or more than a few seconds on another program. All of this
// holds on Windows as on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

// The settings the renderer's start and the frame read. The four DLSS 5
// strengths lie next to each other: the renderer start copies them as one.
struct view_settings {
    int32_t vsync = 1;
    int32_t dlss = 1;
    int32_t dlss5 = 0;
    int32_t dlss5_style = 1;
    int32_t raytracing = 1;
    int32_t rt_quality = 0;
    int32_t normal_maps = 1;
    int32_t torch_in_hand = 1;
    int32_t moving_light = 0;
    int32_t port_dlss_quality = 3;
    int32_t rt_bounces = 1;
    int32_t invert_mouse = 0;
    float dlss5_intensity = 1.0f;
    float dlss5_structure = 1.0f;
    float dlss5_tone = 1.0f;
    float dlss5_saturation = 1.15f;
    float exposure = 2.0f;
    float gamma = 1.0f;
    float port_normal_strength = 1.0f;
    float bounce = 1.0f;
    float sheen = 0.0f;
    float rt_ray_length = 8.0f;
    float sprite_normal_strength = 0.5f;
    float mouse_sensitivity = 1.0f;
    float fov = 85.0f;
    float sprite_ao_strength = 0.5f;
    float sprite_height = 0.0f;
    float texture_ao_strength = 1.0f;
    float texture_shadow = 3.0f;
};
static_assert(sizeof(view_settings) == 29 * 4, "view_settings is 29 words");

// The effect switches, in this order.
struct fx_switches {
    int32_t fx_audio = 0;
    int32_t fx_acoustics = 0;
    int32_t fx_particles = 0;
    int32_t fx_decals = 0;
    int32_t fx_water = 0;
};

// Light and smoke of burning and glowing things, in this order.
struct glow_settings {
    int32_t light_glowing_things = 1;
    float light_moonstone = 0.1f;
    float light_fire_elemental = 0.3f;
    int32_t fx_campfire_smoke = 1;
    int32_t fx_water_mist = 1;
};

// Longest smooth face label the settings keep, with its NUL. Its escaped
// form (at most three characters a byte) still fits a settings line.
constexpr int UI_FACE_NAME_MAX = 128;

// The other settings the core keeps, each shown in an options row.
struct option_settings {
    int32_t smooth_on = 1;               // smooth_motion: the camera's easing
    int32_t qzv_conv_font_original = 0;  // 1 = conversations in the game's font
    int32_t log_font_original = 0;       // 1 = the message scroll in the game's font
    int32_t menu_font_original = 0;      // 1 = the menus in the game's font
    int32_t qzv_sheet_full = 1;          // 0 = the game's own character sheet
    int32_t menu_leather = 0;            // the menu's leather background
    // Sound and acoustics values: only shown in the options rows and saved.
    int32_t ac_wet_set = 100;
    float ac_tile_set = 2.4f;
    int32_t ac_occl_set = 100;
    int32_t ac_detour_set = 1;
    int32_t fx_footsteps_set = 1;
    int32_t fx_range_set = 6;
    int32_t fx_feet_set = 100;
    int32_t fx_stepvol_set = 80;
    int32_t fx_stepecho_set = 50;
    int32_t ac_quality_set = 1;
    int32_t fx_hrtf_set = 1;
    int32_t fx_panfix_set = 1;
    int32_t tex_res = 0;                // 0, 256 or 512
    int32_t map_res[3] = {-1, -1, -1};  // normal, occlusion, height: -1 as the textures, 0, 256, 512
    char ui_face_name[UI_FACE_NAME_MAX] = "";  // the smooth face asked for (the file holds it escaped)
};

// The largest settings file read or written (settings files are a few
// kilobytes): a larger one is left alone, with a log line.
constexpr size_t SETTINGS_FILE_MAX = size_t(1) << 20;

// The holders, at their defaults until the settings files are read.
extern view_settings g_view_set;
extern fx_switches g_fx_set;
extern glow_settings g_glow_set;
extern option_settings g_option_set;

// Puts every holder back to the default its type gives, and the settings
// handed to the renderer and the smooth text back at their start (a
// restart reads the files again).
void settings_defaults();

// Reads one settings file; a file that cannot be opened changes nothing.
void read_settings(const char* path);

// The file settings_save writes: QZVIEW_SETTINGS when set, else
// "<data folder>\settings.txt" with the data folder the start-up found.
bool settings_file(char* out, size_t size);

// Writes "key value" into the settings file in place of every line of that
// key, or as a new last line, making the data folder (and the folders above
// it) first when it is not on disk. Returns true when the file was written; false (with a log line)
// when it was left as it was.
bool settings_save(const char* key, const char* value);
// The same for n keys and their values in one write of the file. A key
// given twice is written once, with its first value. False for a null or
// empty key.
bool settings_save_many(const char* const* keys, const char* const* values, int n);

// How a save writes a settings file (`fd` from the C library's open):
// every write goes through `write_at`, and a file that other names share
// (hard links) is rewritten in place after room for its new size was
// reserved. Tests put stand-ins here that run out of room like a full disk;
// the start values are the system's calls.
struct settings_disk_calls {
    // Reserves the file's first `size` bytes on the disk without changing
    // its length: 0, or an errno value (EOPNOTSUPP where the file system
    // cannot reserve).
    int (*reserve)(int fd, int64_t size);
    // As pwrite: the bytes written, or -1 with errno set.
    int64_t (*write_at)(int fd, const void* data, size_t size, int64_t at);
#ifdef _WIN32
    // Called as a save opens a file with other names a second time, to
    // write it in place (`path`, UTF-8): tests put what another program
    // does meanwhile here. Null: nothing.
    void (*reopening)(const char* path) = nullptr;
#endif
};
extern settings_disk_calls g_settings_disk;

#ifdef _WIN32
// The byte of a settings file whose lock (LockFileEx) stands for the whole
// file's, far past any settings text: a save that rewrites the file in
// place holds it, a reader shares it.
constexpr uint64_t SETTINGS_LOCK_BYTE = uint64_t(1) << 40;
#endif

// Resolution values of texture_res and the map resolutions.
int32_t settings_tex_res(int value);
int32_t settings_map_res(int value);

// A text as one settings word, and back. The word holds no blank: a blank
// is written "_", and "_", "%" and every byte outside 33..126 as "%XX" (two
// hexadecimal digits), so any face label round-trips; reading turns "_" into
// a blank and "%XX" into its byte (a "%" without two digits, or "%00",
// stays as it is). Both cut their output to `size` bytes with its NUL and
// return false when they had to cut.
bool settings_word_encode(const char* text, char* out, size_t size);
bool settings_word_decode(const char* word, char* out, size_t size);
