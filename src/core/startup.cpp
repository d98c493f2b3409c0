// startup: the host's first calls: qzv_game_dir hands over the game's
// folder (kept as UTF-8, as every path inside; include/qzview.h says what
// a host may pass); qzv_init stops a running renderer, finds the install
// root and the data folder, loads the smooth fonts, reads the settings and
// the environment overrides, starts the maps tool when the relief maps
// were never made, and starts the renderer; qzv_shutdown ends a recording
// and the renderer; qzv_status and qzv_ui_size report on it. What differs
// between Windows and Linux lives behind startup_platform.h.
//
// Everything runs on the host's calling thread. Exports that need the
// renderer answer with their "nothing" value (0, -1, null) before it runs.
// Paths are built in buffers of CORE_PATH_MAX bytes: one that does not fit
// is not built (an empty data folder, no settings file, no maps tool).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "hires.h"
#include "qzrec.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "settings.h"
#include "smoothtext.h"
#include "startup_platform.h"
#include "ui.h"
#include "volume.h"

double (*core_clock_ms)() = core_monotonic_ms;

namespace {

void* g_hwnd;
install_dirs g_dirs;
int g_is_flat = -1;
bool g_maps_tried;
char g_self_override[CORE_PATH_MAX];

}  // namespace

const char* core_root_dir() { return g_dirs.root; }
void* core_window() { return g_hwnd; }
void core_self_dir_override(const char* dir) { qzb_str_copy(g_self_override, sizeof g_self_override, dir ? dir : ""); }

void data_dirs(char* data, char* game) {
    if (g_is_flat < 0 && g_dirs.root[0]) {
        char p[CORE_PATH_MAX];
        bool in_game = (fmt_path(p, sizeof p, "%s\\game\\QZ.EXE", g_dirs.root) && file_exists(p)) ||
                       (fmt_path(p, sizeof p, "%s\\game\\qz.exe", g_dirs.root) && file_exists(p));
        bool flat = !in_game && ((fmt_path(p, sizeof p, "%s\\QZ.EXE", g_dirs.root) && file_exists(p)) ||
                                 (fmt_path(p, sizeof p, "%s\\qz.exe", g_dirs.root) && file_exists(p)));
        g_is_flat = flat ? 1 : 0;
    }
    const char* named = core_env("QZVIEW_DATA");
    if (named)
        qzb_str_copy(data, CORE_PATH_MAX, named);
    else if (!fmt_path(data, CORE_PATH_MAX, "%s\\%s", g_dirs.root, g_is_flat == 1 ? "qzr" : "data"))
        data[0] = 0;
    qzb_str_copy(game, CORE_PATH_MAX, core_game_dir());
    core_set_data_dir(data);
}

bool core_make_dirs(const char* path) {
    char dir[CORE_PATH_MAX];
    if (!path || !path[0] || strlen(path) >= sizeof dir) return false;
    qzb_str_copy(dir, sizeof dir, path);
    // Each folder on the way, from the top; a drive ("C:") or a network
    // name that cannot be made is passed over, as is one already there.
    for (size_t i = 1; dir[i]; i++) {
        bool cut = (dir[i] == '\\' || dir[i] == '/') && dir[i - 1] != '\\' && dir[i - 1] != '/' && dir[i - 1] != ':';
        if (!cut) continue;
        char c = dir[i];
        dir[i] = 0;
        dir_make(dir);
        dir[i] = c;
    }
    return dir_make(dir);
}

bool maps_make_if_missing(const char* data, const char* game) {
    double t0 = core_monotonic_ms();
    if (g_maps_tried || !g_dirs.root[0] || !data[0] || !game[0]) return false;
    char made[CORE_PATH_MAX];
    // Only made.txt, written last, marks a finished tree: a run that was cut
    // short leaves maps behind without it and must run again.
    if (fmt_path(made, sizeof made, "%s\\relyst\\made.txt", data) && file_exists(made)) return false;
    if (!maps_prepare(g_dirs.root, data, game)) return false;
    g_maps_tried = true;
    core_log("first run: making the relief maps from the game's own pictures (%s). This is done once: some seconds "
             "on a fast computer, a minute or two on a slow one.\n",
             maps_tool_path());
    fflush(stderr);
    fflush(stdout);
    int ran = maps_run();
    if (ran < 0) return false;
    core_log("the relief maps: %s, %ld s\n", ran ? "made" : "NOT made (relyst-cli failed)",
             long((core_monotonic_ms() - t0) / 1000.0));
    return true;
}

namespace {

// The environment overrides, applied after the settings files.
void apply_env_overrides() {
    const char* v;
    float x;
    int iv;
    if (core_env_int("QZVIEW_NORMALS", &iv)) g_view_set.normal_maps = iv != 0;
    if (core_env_number("QZVIEW_NSTRENGTH", &x)) g_view_set.port_normal_strength = x;
    if (core_env_int("QZVIEW_MOVING_LIGHT", &iv)) g_view_set.moving_light = iv != 0;
    if (core_env_number("QZVIEW_SPRITE_AO", &x)) g_view_set.sprite_ao_strength = x;
    if (core_env_number("QZVIEW_SPRITE_HEIGHT", &x)) g_view_set.sprite_height = x;
    if (core_env_number("QZVIEW_TEXTURE_AO", &x)) g_view_set.texture_ao_strength = x;
    if (core_env_number("QZVIEW_TEXTURE_SHADOW", &x)) g_view_set.texture_shadow = x;
    if (core_env_int("QZVIEW_TEXRES", &iv)) g_option_set.tex_res = settings_tex_res(iv);
    if ((v = core_env("QZVIEW_MAPRES"))) {
        int r[3] = {-1, -1, -1};
        int n = sscanf(v, "%d,%d,%d", &r[0], &r[1], &r[2]);
        for (int i = 0; i < 3; i++) g_option_set.map_res[i] = i < n ? settings_map_res(r[i]) : -1;
    }
    if (core_env_number("QZVIEW_SHEEN", &x)) g_view_set.sheen = x;
    if (core_env_int("QZVIEW_RTHIGH", &iv)) g_view_set.rt_quality = iv != 0;
    if (core_env_int("QZVIEW_RT", &iv)) g_view_set.raytracing = iv != 0;
    if ((v = core_env("QZVIEW_CONVFONT"))) g_option_set.qzv_conv_font_original = str_ieq(v, "original");
    if ((v = core_env("QZVIEW_CHARSHEET"))) g_option_set.qzv_sheet_full = !str_ieq(v, "original");
    if ((v = core_env("QZVIEW_LOGFONT"))) g_option_set.log_font_original = str_ieq(v, "original");
    if ((v = core_env("QZVIEW_MENUFONT"))) g_option_set.menu_font_original = str_ieq(v, "original");
    if (core_env_int("QZVIEW_DLSS5", &iv)) g_view_set.dlss5 = iv != 0;
    if (core_env_number("QZVIEW_PUFF", &x)) render_set_puff_depth(x);
    if (core_env_number("QZVIEW_BREATH", &x)) render_set_breath_depth(x);
    if (core_env_number("QZVIEW_CAMPFIRE", &x)) render_set_campfire_depth(x);
    if (core_env_number("QZVIEW_ADAPT", &x)) render_set_adaptation(x);
    if (core_env_number("QZVIEW_D5TONE", &x)) g_view_set.dlss5_tone = x;
    if (core_env_number("QZVIEW_D5INT", &x)) g_view_set.dlss5_intensity = x;
    if (getenv("QZVIEW_FULLBRIGHT")) render_set_fullbright(1);
    if ((v = getenv("QZVIEW_DEBUG"))) {
        if (strcmp(v, "normals") == 0) render_set_debug(1);
        else if (strcmp(v, "water") == 0) render_set_debug(2);
    }
    if (core_env_int("QZVIEW_HAND", &iv)) g_view_set.torch_in_hand = iv != 0;
    if (core_env_int("QZVIEW_FX_PARTICLES", &iv)) g_fx_set.fx_particles = iv != 0;
    if (core_env_int("QZVIEW_FX_DECALS", &iv)) g_fx_set.fx_decals = iv != 0;
    if (core_env_int("QZVIEW_FX_WATER", &iv)) g_fx_set.fx_water = iv != 0;
}

}  // namespace

extern "C" {

QZV_API void qzv_game_dir(const char* dir) {
    // Kept as UTF-8 (a host's bytes in its own code page converted once,
    // here), as every path inside is.
    char text[CORE_PATH_MAX];
    if (!core_host_path(dir, text, sizeof text))
        core_log("the game folder's path is too long (%d bytes at most): no game folder\n", CORE_PATH_MAX - 1);
    core_set_game_dir(text);
    // The interface looks for the game's own fonts there, and reads the
    // game's files through the core's routines.
    ui_game_dir(core_game_dir());
    hud_attach_interface();
}

QZV_API int32_t qzv_init(void* window, int32_t width, int32_t height) {
    hud_attach_interface();
    g_hwnd = window;
    if (core_started()) {
        render_shutdown();
        core_set_started(false);
    }
    const char* test = getenv("QZVIEW_TEST");
    if (test && strcmp(test, "fail") == 0) return 0;
    find_dirs(&g_dirs, g_self_override);
    if (test && strcmp(test, "nodlss") == 0) g_dirs.dlss[0] = 0;

    char data[CORE_PATH_MAX], game[CORE_PATH_MAX];
    data_dirs(data, game);
    // Fog-and-smoke rows changed before the settings file's place was known
    // land in it now, before it is read.
    vol_save_pending(true);

    char settings[CORE_PATH_MAX], fonts[CORE_PATH_MAX];
    if (!fmt_path(settings, sizeof settings, "%s\\settings.txt", data)) settings[0] = 0;
    if (fmt_path(fonts, sizeof fonts, "%s\\fonts", g_dirs.root)) {
        dir_make(fonts);
        st_load_font_dir(fonts);
    }
    ui_set_font(1);

    settings_defaults();
    read_settings(settings);
    if (const char* named = core_env("QZVIEW_SETTINGS")) read_settings(named);
    if (ui_font() > 0 && g_option_set.ui_face_name[0]) {
        int i = st_face_find(g_option_set.ui_face_name);
        if (i >= 0) ui_set_font(i + 1);
    }
    apply_env_overrides();
    core_log("settings read from %s\n", settings);

    if (game[0]) maps_make_if_missing(data, game);

    render_config config;
    memset(&config, 0, sizeof config);
    config.window = window;
    config.width = width;
    config.height = height;
    config.vsync = g_view_set.vsync != 0;
    config.dlss = g_view_set.dlss != 0 && g_dirs.dlss[0];
    config.dlss_quality = g_view_set.port_dlss_quality;
    config.dlss5 = g_view_set.dlss5 != 0;
    config.dlss5_style = g_view_set.dlss5_style;
    config.dlss5_intensity = g_view_set.dlss5_intensity;
    config.dlss5_structure = g_view_set.dlss5_structure;
    config.dlss5_tone = g_view_set.dlss5_tone;
    config.dlss5_saturation = g_view_set.dlss5_saturation;
    config.exposure = g_view_set.exposure;
    config.dlss_dir = g_dirs.dlss[0] ? g_dirs.dlss : nullptr;
    config.log_dir = g_dirs.logs[0] ? g_dirs.logs : nullptr;
    config.raytracing = g_view_set.raytracing != 0;
    config.rt_high = g_view_set.rt_quality != 0;
    config.ui_scale = 1;
    core_log("starting the graphics card's renderer (%dx%d)\n", width, height);

    render_fx_attach(&rfx_table);
    bool ok = render_init(&config) != 0;
    core_set_started(ok);
    hires_forget();
    render_set_fx(uint8_t(g_fx_set.fx_particles), uint8_t(g_fx_set.fx_decals), uint8_t(g_fx_set.fx_water));
    core_set_output(width, height);
    if (ok) render_set_dlss(0);
    g_level_number = 0;
    g_camera_reset = 1;
    return ok ? 1 : 0;
}

QZV_API void qzv_shutdown(void) {
    vol_save_pending(true);
    qzrec_shutdown();
    if (core_started()) render_shutdown();
    core_set_started(false);
}

QZV_API const char* qzv_status(void) { return core_started() ? render_status() : "not started"; }

QZV_API void qzv_ui_size(int32_t* w, int32_t* h) { hud_frame_size(w, h); }

}  // extern "C"
