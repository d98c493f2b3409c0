// settings: reading settings.txt into the viewer core's holders and writing
// single settings back (see settings.h).
//
// Reading: lines of at most 511 characters (the rest of a longer line is
// passed over), a key and a value of at most 63 characters each; "#" keys
// are comments; unknown keys are skipped; later lines win.
// Saving: the whole file is read, every line of the key is replaced (or the
// line is appended), and the result goes to a temporary file beside the
// target that is renamed over it, so a failed save never leaves the user's
// file cut or empty.
#include "settings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "qzview_internal.h"
#include "render.h"
#include "smoothtext.h"
#include "startup_platform.h"
#include "ui.h"
#include "volume.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include "os_posix.h"
#endif

view_settings g_view_set;
fx_switches g_fx_set;
glow_settings g_glow_set;
option_settings g_option_set;

namespace {

constexpr size_t LINE_MAX_CHARS = 511;
constexpr size_t WORD_MAX = 63;
constexpr size_t PATH_CAP = 4096;

// One line of at most LINE_MAX_CHARS characters into `line`; the rest of a
// longer line is read and dropped. False at the end of the file.
bool read_line(FILE* f, char* line, size_t cap) {
    if (!fgets(line, int(cap), f)) return false;
    size_t n = strlen(line);
    if (n && line[n - 1] != '\n' && !feof(f)) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

// A decimal number from the start of `text`, whatever the C locale; a word
// that is no number gives 0.
float number_of(const char* text) {
    const char* p = text;
    if (*p == '+') p++;
    float v = 0;
    auto r = std::from_chars(p, p + strlen(p), v);
    if (r.ec != std::errc()) return 0;
    return v;
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Applies one key and value; false for an unknown key.
bool apply(const char* key, const char* value) {
    const float num = number_of(value);
    const int ival = int(num);  // truncated toward zero
    const bool on = ival != 0;
    auto is = [&](const char* k) { return strcmp(key, k) == 0; };

    if (is("vsync")) g_view_set.vsync = ival;
    else if (is("smooth_motion")) g_option_set.smooth_on = on;
    else if (is("conv_font")) g_option_set.qzv_conv_font_original = str_ieq(value, "original");
    else if (is("char_sheet")) g_option_set.qzv_sheet_full = !str_ieq(value, "original");
    else if (is("log_font")) g_option_set.log_font_original = str_ieq(value, "original");
    else if (is("ui_font")) ui_set_font(on ? 1 : 0);
    else if (is("ui_font_name")) {
        qzb_str_copy(g_option_set.ui_face_name, sizeof g_option_set.ui_face_name, value);
        for (char* c = g_option_set.ui_face_name; *c; c++)
            if (*c == '_') *c = ' ';
    } else if (is("ui_font_size")) st_set_size_pct(ival);
    else if (is("menu_font")) g_option_set.menu_font_original = str_ieq(value, "original");
    else if (is("menu_background")) g_option_set.menu_leather = str_ieq(value, "leather");
    else if (is("fx_hrtf")) g_option_set.fx_hrtf_set = clampi(ival, 0, 2);
    else if (is("fx_pan_fix")) g_option_set.fx_panfix_set = on;
    else if (is("dlss")) g_view_set.dlss = ival;
    else if (is("port_dlss_quality")) {
        g_view_set.port_dlss_quality = str_ieq(value, "quality")       ? 2
                              : str_ieq(value, "balanced")    ? 1
                              : str_ieq(value, "performance") ? 0
                              : str_ieq(value, "ultra")       ? 4
                                                              : 3;
    } else if (is("dlss5")) g_view_set.dlss5 = ival;
    else if (is("dlss5_style")) g_view_set.dlss5_style = ival;
    else if (is("dlss5_intensity")) g_view_set.dlss5_intensity = num;
    else if (is("dlss5_structure")) g_view_set.dlss5_structure = num;
    else if (is("dlss5_tone")) g_view_set.dlss5_tone = num;
    else if (is("dlss5_saturation")) g_view_set.dlss5_saturation = num;
    else if (is("exposure")) g_view_set.exposure = num;
    else if (is("raytracing")) g_view_set.raytracing = ival;
    else if (is("rt_quality")) g_view_set.rt_quality = str_ieq(value, "high");
    else if (is("normal_maps")) g_view_set.normal_maps = ival;
    else if (is("gamma")) g_view_set.gamma = num;
    else if (is("bounce")) g_view_set.bounce = num;
    else if (is("sprite_normal_strength")) g_view_set.sprite_normal_strength = num;
    else if (is("sprite_ao_strength")) g_view_set.sprite_ao_strength = num;
    else if (is("sprite_height")) g_view_set.sprite_height = num;
    else if (is("texture_ao_strength")) g_view_set.texture_ao_strength = num;
    else if (is("texture_shadow")) g_view_set.texture_shadow = num;
    else if (is("texture_res")) g_option_set.tex_res = settings_tex_res(ival);
    else if (is("normal_map_res")) g_option_set.map_res[0] = settings_map_res(ival);
    else if (is("ao_map_res")) g_option_set.map_res[1] = settings_map_res(ival);
    else if (is("height_map_res")) g_option_set.map_res[2] = settings_map_res(ival);
    else if (is("rt_ray_length")) g_view_set.rt_ray_length = num;
    else if (is("mouse_sensitivity")) g_view_set.mouse_sensitivity = num;
    else if (is("fov")) g_view_set.fov = num;
    else if (is("light_adaptation")) render_set_adaptation(str_ieq(value, "auto") ? -1.0f : num);
    else if (is("light_colour")) render_set_light_cat(str_ieq(value, "bradford"));
    else if (is("hdr")) render_set_hdr(on);
    else if (is("hdr_peak")) render_set_hdr_levels(num, render_hdr_paper());
    else if (is("hdr_paper_white")) render_set_hdr_levels(render_hdr_peak_setting(), num);
    else if (is("object_shadows")) render_set_object_shadows(num != 0);
    else if (is("light_fade")) render_set_light_fade(num != 0);
    else if (is("flame_breath")) render_set_breath_depth(num);
    else if (is("campfire_swell")) render_set_campfire_depth(num);
    else if (is("flame_swell")) render_set_puff_depth(num);
    else if (is("invert_mouse")) g_view_set.invert_mouse = ival;
    else if (is("rt_bounces")) g_view_set.rt_bounces = ival;
    else if (is("sheen")) g_view_set.sheen = num;
    else if (is("port_normal_strength")) g_view_set.port_normal_strength = num;
    else if (is("torch_in_hand")) g_view_set.torch_in_hand = ival;
    else if (is("moving_light")) g_view_set.moving_light = ival;
    else if (is("fx_audio")) g_fx_set.fx_audio = on;
    else if (is("fx_acoustics")) g_fx_set.fx_acoustics = clampi(ival, 0, 2);
    else if (is("acoustics_wet")) g_option_set.ac_wet_set = clampi(ival, 0, 200);
    else if (is("acoustics_occlusion")) g_option_set.ac_occl_set = clampi(ival, 0, 100);
    else if (is("acoustics_tile_m")) g_option_set.ac_tile_set = clampf(num, 1.5f, 4.0f);
    else if (is("acoustics_detour")) g_option_set.ac_detour_set = on;
    else if (is("fx_footsteps")) g_option_set.fx_footsteps_set = on;
    else if (is("fx_step_volume")) g_option_set.fx_stepvol_set = clampi(ival, 0, 200);
    else if (is("fx_step_echo")) g_option_set.fx_stepecho_set = clampi(ival, 0, 200);
    else if (is("fx_hear_range")) g_option_set.fx_range_set = ival < 7 ? 6 : ival > 32 ? 32 : ival;
    else if (is("fx_feet_spread")) g_option_set.fx_feet_set = clampi(ival, 0, 800);
    else if (is("acoustics_quality")) g_option_set.ac_quality_set = clampi(ival, 0, 3);
    else if (vol_setting(key, num)) {  // a fog-and-smoke row, taken there
    } else if (is("fx_particles")) g_fx_set.fx_particles = on;
    else if (is("light_glowing_things")) g_glow_set.light_glowing_things = on;
    else if (is("light_moonstone")) g_glow_set.light_moonstone = clampf(num, 0, 1);
    else if (is("light_fire_elemental")) g_glow_set.light_fire_elemental = clampf(num, 0, 1);
    else if (is("fx_campfire_smoke")) g_glow_set.fx_campfire_smoke = on;
    else if (is("fx_water_mist")) g_glow_set.fx_water_mist = on;
    else if (is("fx_decals")) g_fx_set.fx_decals = on;
    else if (is("fx_water")) g_fx_set.fx_water = on;
    else return false;
    return true;
}

// True when `line` is a line of `key`: the key followed by a blank or tab.
bool line_of_key(const std::string& line, const char* key) {
    size_t n = strlen(key);
    return line.size() > n && line.compare(0, n, key) == 0 && (line[n] == ' ' || line[n] == '\t');
}

// Reads the whole settings file. 1: read, 0: missing or empty, -1: there
// but unreadable (the save must not go on).
int slurp(const char* path, std::string* out) {
    FILE* f = core_fopen(path, "rb");
    if (!f) {
#ifndef _WIN32
        char real[QZOS_PATH_MAX];
        if (qzos_path(path, real, sizeof real) && access(real, F_OK) == 0) return -1;
#endif
        return 0;
    }
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) return -1;
    return out->empty() ? 0 : 1;
}

// Writes `text` to `path` through a temporary file renamed over it.
bool replace_file(const char* path, const std::string& text) {
    char real[PATH_CAP];
#ifdef _WIN32
    qzb_str_copy(real, sizeof real, path);
#else
    if (!qzos_path(path, real, sizeof real)) return false;
#endif
    std::string tmp = std::string(real) + ".new";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fflush(f) == 0 && ok;
#ifndef _WIN32
    ok = fsync(fileno(f)) == 0 && ok;
#endif
    ok = fclose(f) == 0 && ok;
    if (ok) {
#ifdef _WIN32
        ok = MoveFileExA(tmp.c_str(), real, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
        ok = rename(tmp.c_str(), real) == 0;
#endif
    }
    if (!ok) remove(tmp.c_str());
    return ok;
}

}  // namespace

int32_t settings_tex_res(int value) { return value == 256 || value == 512 ? value : 0; }

int32_t settings_map_res(int value) {
    if (value == 256 || value == 512) return value;
    return value < 0 ? -1 : 0;
}

void settings_defaults() {
    g_view_set = view_settings();
    g_fx_set = fx_switches();
    g_glow_set = glow_settings();
    g_option_set = option_settings();
}

void read_settings(const char* path) {
    if (!path || !path[0]) return;
    FILE* f = core_fopen(path, "rb");
    if (!f) return;
    char line[LINE_MAX_CHARS + 2];
    while (read_line(f, line, sizeof line)) {
        char key[WORD_MAX + 1], value[WORD_MAX + 1];
        if (sscanf(line, "%63s %63s", key, value) != 2) continue;
        if (key[0] == '#') continue;
        apply(key, value);
    }
    fclose(f);
}

bool settings_file(char* out, size_t size) {
    const char* named = getenv("QZVIEW_SETTINGS");
    if (named && named[0]) return fmt_path(out, size, "%s", named);
    return fmt_path(out, size, "%s\\settings.txt", core_data_dir());
}

bool settings_save(const char* key, const char* value) { return settings_save_many(&key, &value, 1); }

bool settings_save_many(const char* const* keys, const char* const* values, int n) {
    if (!keys || !values || n < 1) return false;
    for (int k = 0; k < n; k++)
        if (!keys[k] || !keys[k][0] || !values[k]) return false;
    char path[PATH_CAP];
    if (!settings_file(path, sizeof path)) {
        core_log("settings not saved: the settings file's path is too long\n");
        return false;
    }
    std::string old;
    int got = slurp(path, &old);
    if (got < 0) {
        core_log("settings not saved: %s could not be read\n", path);
        return false;
    }
    std::string text;
    std::vector<bool> found(size_t(n), false);
    size_t at = 0;
    while (at < old.size()) {
        size_t eol = old.find('\n', at);
        size_t end = eol == std::string::npos ? old.size() : eol + 1;
        std::string line = old.substr(at, end - at);
        int k = 0;
        while (k < n && !line_of_key(line, keys[k])) k++;
        if (k < n) {
            // Keep the file's own line ends.
            bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
            text += std::string(keys[k]) + " " + values[k] + (crlf ? "\r\n" : "\n");
            found[size_t(k)] = true;
        } else {
            text += line;
        }
        at = end;
    }
    for (int k = 0; k < n; k++) {
        if (found[size_t(k)]) continue;
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += std::string(keys[k]) + " " + values[k] + "\n";
    }
    if (!replace_file(path, text)) {
        core_log("settings not saved: %s could not be written\n", path);
        return false;
    }
    return true;
}
