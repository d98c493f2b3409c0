// qzview: the viewer core's start-up, level build, camera and palette
// setters, frame assembly and capture exports: the qzv_ functions a host
// calls (include/qzview.h).
//
// Everything runs on the host's calling thread. Exports that need the
// renderer answer with their "nothing" value (0, -1, null) before it runs.
// The host's level block is kept by pointer and read again every frame; the
// host keeps it valid while the level is shown.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <initializer_list>

#include "base.h"
#include "extract.h"
#include "qzrec.h"
#include "qzview.h"
#include "qzview_core.h"
#include "qzview_internal.h"
#include "settings.h"
#include "smoothtext.h"
#include "ui.h"
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <direct.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_posix.h"
#endif

// ---- state -------------------------------------------------------------------

const void* lv_block;
level_rec lv;
level_gpu m;
light_rec lights[CORE_MAX_LIGHTS];
int32_t nbase, nlights;
int32_t lv_number;
uint32_t lv_shape;
uint32_t ac_epoch;
door_rec doors[CORE_MAX_DOORS];
int32_t ndoors;

render_view cam = {32, 1, 32, 0, 0, 1.15f, 0};
uint8_t cam_reset;
int32_t cam_frames_still;
int32_t light_level;

#ifdef _WIN32
double core_monotonic_ms() {
    LARGE_INTEGER now, freq;
    if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0 || !QueryPerformanceCounter(&now))
        return double(GetTickCount64());
    return double(now.QuadPart) * 1000.0 / double(freq.QuadPart);
}
#else
double core_monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}
#endif
double (*core_clock_ms)() = core_monotonic_ms;

namespace {

constexpr size_t PATH_CAP = 4096;
constexpr int LEVELS = 9;
constexpr int ROOT_SEARCH = 8;  // the library's folder and 7 above it
constexpr float TWO_PI = 6.283185307f;
constexpr float PI = 3.1415927f;
constexpr double EASE_MS = 31.25;
constexpr int DOOR_FIRST = 320, DOOR_LAST = 335, DOOR_OPEN_FIRST = 328;

void* g_hwnd;
char root[PATH_CAP];
wchar_t dlss_dir[PATH_CAP];
wchar_t log_dir[PATH_CAP];
char game_dir[PATH_CAP];
int is_flat = -1;
bool tried;

bool arena_ready;
uint64_t lv_mark;
int tiles_lights[MAP_TILES][TILE_LIGHTS];

// Camera easing between game steps.
struct pose {
    float x, y, z, yaw, pitch;
};
struct {
    bool have;
    pose from, to;
    double t0;
} smooth_pose;

// Palette tint and cycling colours.
constexpr int CYCLE_MAX = 65536;
constexpr int CYCLE_ROWS = 960;  // the wall and floor textures' rows of the atlas
bool base_read, base_ok;
uint8_t base_pal[768];
int cyc_n;
int32_t* cyc_at;
uint8_t* cyc_idx;
uint8_t last_cyc[72];
float lens_tx, lens_ty;

uint8_t clip_wanted;

const char* env(const char* name) {
    const char* v = getenv(name);
    return v && v[0] ? v : nullptr;
}

// Decimal numbers from the start of a text, 0 when it does not begin with one.
float env_number(const char* v) { return v ? float(strtod(v, nullptr)) : 0.0f; }
int env_int(const char* v) { return v ? int(strtol(v, nullptr, 10)) : 0; }

// ---- platform: files, the library's folder, the maps tool's process -----------------
//
// What differs between Windows and Linux lives here: opening and making
// files and folders, the search for the install root, and starting the maps
// tool. The rest of the core builds its paths with "\" on both (the Linux
// file layer turns them into "/").

char self_override[PATH_CAP];

#ifdef _WIN32

constexpr size_t WIN_PATH = MAX_PATH;        // module path, root and the DLSS and log folders
constexpr size_t CMD_CAP = 4096;             // the maps tool's command line
constexpr DWORD MAPS_WAIT_MS = 600000;       // the maps tool gets 10 minutes
constexpr DWORD MAPS_END_WAIT_MS = 5000;     // for an ended tool to be gone
constexpr UINT MAPS_KILLED_CODE = 1;

FILE* open_file(const char* path, const char* mode) { return fopen(path, mode); }
void make_dir(const char* path) { _mkdir(path); }

// UTF-8 to wide and back; false (and an empty result) when the text is not
// valid or does not fit.
bool utf8_to_wide(const char* in, wchar_t* out, size_t cap) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, -1, out, int(cap)) > 0) return true;
    out[0] = 0;
    return false;
}
bool wide_to_utf8(const wchar_t* in, char* out, size_t cap) {
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, in, -1, out, int(cap), nullptr, nullptr) > 0) return true;
    out[0] = 0;
    return false;
}

// a followed by b; false (and an empty result) when it does not fit.
bool wide_join(wchar_t* out, size_t cap, const wchar_t* a, const wchar_t* b) {
    size_t na = wcslen(a), nb = wcslen(b);
    if (na + nb >= cap) {
        out[0] = 0;
        return false;
    }
    memmove(out, a, na * sizeof(wchar_t));
    memcpy(out + na, b, (nb + 1) * sizeof(wchar_t));
    return true;
}

bool is_file(const wchar_t* p) {
    DWORD a = GetFileAttributesW(p);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Cuts a path at its last separator; false when it has none.
bool cut_last(wchar_t* p) {
    wchar_t* back = wcsrchr(p, L'\\');
    wchar_t* fwd = wcsrchr(p, L'/');
    if (fwd > back) back = fwd;
    if (!back) return false;
    *back = 0;
    return true;
}

// The folder of the module that holds this code (the library, or a test
// program it is linked into); false when it is not known.
bool self_dir(wchar_t* out) {
    if (self_override[0]) return utf8_to_wide(self_override, out, WIN_PATH);
    HMODULE mod = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(const void*)&self_dir, &mod))
        return false;
    DWORD n = GetModuleFileNameW(mod, out, DWORD(WIN_PATH));
    // A path that fills the buffer was cut short.
    if (n == 0 || n >= WIN_PATH) {
        out[0] = 0;
        return false;
    }
    return cut_last(out);
}

// The install root: the first of the library's folder and the 7 above it
// whose "dlss" folder holds the DLSS library. With none, the library's own
// folder is the root (never the drive's root), and DLSS is not offered.
// The renderer makes the logs folder when it starts.
void find_dirs() {
    dlss_dir[0] = log_dir[0] = 0;
    wchar_t self[WIN_PATH];
    if (!self_dir(self)) {
        root[0] = 0;
        fprintf(stderr, "qzview: the library's own folder is not known: no install root\n");
        return;
    }
    wchar_t dir[WIN_PATH];
    wcscpy(dir, self);
    for (int i = 0; i < ROOT_SEARCH && dir[0]; i++) {
        wchar_t probe[WIN_PATH];
        if (wide_join(probe, WIN_PATH, dir, L"\\dlss\\nvngx_dlss.dll") && is_file(probe)) {
            if (wide_to_utf8(dir, root, WIN_PATH) && wide_join(dlss_dir, WIN_PATH, dir, L"\\dlss") &&
                wide_join(log_dir, WIN_PATH, dir, L"\\logs"))
                return;
            dlss_dir[0] = log_dir[0] = 0;
            fprintf(stderr, "qzview: DLSS off: the install root's path is too long (%d characters at most)\n",
                    int(WIN_PATH - 1));
            break;
        }
        if (!cut_last(dir)) break;
    }
    if (!wide_to_utf8(self, root, WIN_PATH))
        fprintf(stderr, "qzview: the library's folder path is too long (%d characters at most): no install root\n",
                int(WIN_PATH - 1));
}

// The maps tool's start: its path (for the log), the same as a wide text,
// and its command line.
struct maps_launch {
    char tool[PATH_CAP];
    wchar_t app[PATH_CAP];
    wchar_t cmd[CMD_CAP];
};

// The run of "\" that ends a text: given again after it, it doubles them so
// that the closing quote is not read as an escaped one.
const char* trailing_backslashes(const char* s) {
    const char* end = s + strlen(s);
    while (end > s && end[-1] == '\\') end--;
    return end;
}

// False without a word when the tool is not there; false with a log line
// when it cannot be given its folders.
bool maps_prepare(maps_launch& L, const char* data, const char* game) {
    if (!fmt_path(L.tool, sizeof L.tool, "%s\\relyst\\relyst-cli.exe", root)) return false;
    if (!utf8_to_wide(L.tool, L.app, PATH_CAP) || !is_file(L.app)) return false;
    // Windows names cannot hold a double quote: a path that does is not a
    // path, and would break the quoting of the command line.
    if (strchr(L.tool, '"') || strchr(game, '"') || strchr(data, '"')) {
        fprintf(stderr, "qzview: the relief maps were not made: a folder's path holds a double quote\n");
        return false;
    }
    char line[CMD_CAP];
    if (!fmt_path(line, sizeof line, "\"%s%s\" --qzr-game \"%s%s\" \"%s%s\"", L.tool, trailing_backslashes(L.tool),
                  game, trailing_backslashes(game), data, trailing_backslashes(data))) {
        fprintf(stderr, "qzview: the relief maps were not made: the command line is longer than %d characters\n",
                int(CMD_CAP - 1));
        return false;
    }
    if (!utf8_to_wide(line, L.cmd, CMD_CAP)) {
        fprintf(stderr, "qzview: the relief maps were not made: the folders' paths are not valid UTF-8\n");
        return false;
    }
    return true;
}

// Runs the tool, its output on our standard error; 1 when it ended with
// exit code 0, 0 when it failed or ran too long, -1 when it did not start.
int maps_run(maps_launch& L) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD old_flags = 0;
    bool pass = err != nullptr && err != INVALID_HANDLE_VALUE && GetHandleInformation(err, &old_flags) &&
                SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (pass) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = err;
    }
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    BOOL started = CreateProcessW(L.app, L.cmd, nullptr, nullptr, pass ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &si, &pi);
    DWORD start_error = started ? 0 : GetLastError();
    // The host's own handle goes back to what it was.
    if (pass) SetHandleInformation(err, HANDLE_FLAG_INHERIT, old_flags & HANDLE_FLAG_INHERIT);
    if (!started) {
        fprintf(stderr, "qzview: the relief maps were not made: relyst-cli did not start (error %lu)\n",
                (unsigned long)start_error);
        return -1;
    }
    if (WaitForSingleObject(pi.hProcess, MAPS_WAIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, MAPS_KILLED_CODE);
        WaitForSingleObject(pi.hProcess, MAPS_END_WAIT_MS);
    }
    DWORD code = MAPS_KILLED_CODE;
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = MAPS_KILLED_CODE;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0 ? 1 : 0;
}

#else

FILE* open_file(const char* path, const char* mode) { return qzos_fopen(path, mode); }
void make_dir(const char* path) { qzos_mkdir(path); }

bool is_dir(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

// "%s/%s" as a wide text; false when it does not convert.
bool to_wide(const char* text, wchar_t* out, size_t cap) {
    mbstate_t st{};
    const char* src = text;
    size_t n = mbsrtowcs(out, &src, cap, &st);
    if (n == size_t(-1) || src != nullptr) {
        out[0] = 0;
        return false;
    }
    return true;
}

// The install root: the first of the library's folder and the 7 above it
// that holds a "dlss" folder. With none, the library's own folder is the
// root (never the file system's root), and DLSS is not offered.
void find_dirs() {
    root[0] = 0;
    dlss_dir[0] = log_dir[0] = 0;
    char self[PATH_CAP];
    if (self_override[0])
        qzb_str_copy(self, sizeof self, self_override);
    else if (!qzos_self_dir((const void*)&find_dirs, self, sizeof self))
        return;
    char dir[PATH_CAP];
    qzb_str_copy(dir, sizeof dir, self);
    for (int i = 0; i < ROOT_SEARCH && dir[0]; i++) {
        char probe[PATH_CAP];
        if (fmt_path(probe, sizeof probe, "%s/dlss", dir) && is_dir(probe)) {
            qzb_str_copy(root, sizeof root, dir);
            char logs[PATH_CAP];
            if (!fmt_path(logs, sizeof logs, "%s/logs", dir) || !to_wide(probe, dlss_dir, PATH_CAP) ||
                !to_wide(logs, log_dir, PATH_CAP)) {
                dlss_dir[0] = log_dir[0] = 0;
                fprintf(stderr,
                        "qzview: DLSS off: NGX cannot be given this folder's path (%s): use a folder with plain letters\n",
                        root);
            } else {
                qzos_mkdir(logs);
            }
            return;
        }
        char* slash = strrchr(dir, '/');
        if (!slash) break;
        if (slash == dir) {
            if (!dir[1]) break;
            dir[1] = 0;
        } else {
            *slash = 0;
        }
    }
    qzb_str_copy(root, sizeof root, self);
}

// Copies a path with "\" turned into "/"; false when it does not fit.
bool slash_path(const char* in, char* out, size_t cap) {
    size_t n = strlen(in);
    if (n >= cap) return false;
    for (size_t i = 0; i <= n; i++) out[i] = in[i] == '\\' ? '/' : in[i];
    return true;
}

// The maps tool's start: its path and its two folders, "/" throughout.
struct maps_launch {
    char tool[PATH_CAP];
    char game[1024], data[1024];
};

// False without a word when the tool is not there; false with a log line
// when it cannot be given its folders.
bool maps_prepare(maps_launch& L, const char* data, const char* game) {
    char raw[PATH_CAP];
    if (!fmt_path(raw, sizeof raw, "%s/relyst/relyst-cli", root)) return false;
    if (!slash_path(raw, L.tool, sizeof L.tool)) return false;
    struct stat st;
    if (stat(L.tool, &st) != 0) return false;
    if (!slash_path(game, L.game, sizeof L.game) || !slash_path(data, L.data, sizeof L.data)) {
        fprintf(stderr, "qzview: the relief maps were not made: the folders' paths are too long\n");
        return false;
    }
    chmod(L.tool, st.st_mode | 0111);
    return true;
}

// Runs the tool, its output on our standard error; 1 when it ended with
// exit code 0, 0 when it failed, -1 when it did not start.
int maps_run(maps_launch& L) {
    // The argument list is passed as it is: no shell sees the folders' names.
    char* argv[] = {L.tool, (char*)"--qzr-game", L.game, L.data, nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "qzview: the relief maps were not made: relyst-cli did not start\n");
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(L.tool, argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

#endif

}  // namespace

const char* core_root_dir() { return root; }
void core_self_dir_override(const char* dir) { qzb_str_copy(self_override, sizeof self_override, dir ? dir : ""); }

void data_dirs(char* data, char* game) {
    if (is_flat < 0 && root[0]) {
        char p[PATH_CAP];
        bool in_game = (fmt_path(p, sizeof p, "%s\\game\\QZ.EXE", root) && file_exists(p)) ||
                       (fmt_path(p, sizeof p, "%s\\game\\qz.exe", root) && file_exists(p));
        bool flat = !in_game && ((fmt_path(p, sizeof p, "%s\\QZ.EXE", root) && file_exists(p)) ||
                                 (fmt_path(p, sizeof p, "%s\\qz.exe", root) && file_exists(p)));
        is_flat = flat ? 1 : 0;
    }
    const char* named = env("QZVIEW_DATA");
    if (named)
        qzb_str_copy(data, PATH_CAP, named);
    else if (!fmt_path(data, PATH_CAP, "%s\\%s", root, is_flat == 1 ? "qzr" : "data"))
        data[0] = 0;
    qzb_str_copy(game, PATH_CAP, game_dir);
    ui_game_dir(game);
    core_set_data_dir(data);
    core_set_game_dir(game);
    settings_set_data_dir(data);
}

bool maps_make_if_missing(const char* data, const char* game) {
    double t0 = core_monotonic_ms();
    if (tried || !root[0] || !data[0] || !game[0]) return false;
    char made[PATH_CAP];
    // Only made.txt, written last, marks a finished tree: a run that was cut
    // short leaves maps behind without it and must run again.
    if (fmt_path(made, sizeof made, "%s\\relyst\\made.txt", data) && file_exists(made)) return false;
    static maps_launch launch;
    if (!maps_prepare(launch, data, game)) return false;
    tried = true;
    fprintf(stderr,
            "qzview: first run: making the relief maps from the game's own pictures (%s). This is done once: some seconds "
            "on a fast computer, a minute or two on a slow one.\n",
            launch.tool);
    fflush(stderr);
    fflush(stdout);
    int ran = maps_run(launch);
    if (ran < 0) return false;
    fprintf(stderr, "qzview: the relief maps: %s, %ld s\n", ran ? "made" : "NOT made (relyst-cli failed)",
            long((core_monotonic_ms() - t0) / 1000.0));
    return true;
}

// ---- start-up -------------------------------------------------------------------

namespace {

// The environment overrides, applied after the settings files.
void apply_env_overrides() {
    const char* v;
    if ((v = env("QZVIEW_NORMALS"))) S.normal_maps = env_int(v) != 0;
    if ((v = env("QZVIEW_NSTRENGTH"))) S.port_normal_strength = env_number(v);
    if ((v = env("QZVIEW_MOVING_LIGHT"))) S.moving_light = env_int(v) != 0;
    if ((v = env("QZVIEW_SPRITE_AO"))) S.sprite_ao_strength = env_number(v);
    if ((v = env("QZVIEW_SPRITE_HEIGHT"))) S.sprite_height = env_number(v);
    if ((v = env("QZVIEW_TEXTURE_AO"))) S.texture_ao_strength = env_number(v);
    if ((v = env("QZVIEW_TEXTURE_SHADOW"))) S.texture_shadow = env_number(v);
    if ((v = env("QZVIEW_TEXRES"))) tex_res = settings_tex_res(env_int(v));
    if ((v = env("QZVIEW_MAPRES"))) {
        int r[3] = {-1, -1, -1};
        int n = sscanf(v, "%d,%d,%d", &r[0], &r[1], &r[2]);
        for (int i = 0; i < 3; i++) map_res[i] = i < n ? settings_map_res(r[i]) : -1;
    }
    if ((v = env("QZVIEW_SHEEN"))) S.sheen = env_number(v);
    if ((v = env("QZVIEW_RTHIGH"))) S.rt_quality = env_int(v) != 0;
    if ((v = env("QZVIEW_RT"))) S.raytracing = env_int(v) != 0;
    if ((v = env("QZVIEW_CONVFONT"))) qzv_conv_font_original = str_ieq(v, "original");
    if ((v = env("QZVIEW_CHARSHEET"))) qzv_sheet_full = !str_ieq(v, "original");
    if ((v = env("QZVIEW_LOGFONT"))) log_font_original = str_ieq(v, "original");
    if ((v = env("QZVIEW_MENUFONT"))) menu_font_original = str_ieq(v, "original");
    if ((v = env("QZVIEW_DLSS5"))) S.dlss5 = env_int(v) != 0;
    if ((v = env("QZVIEW_PUFF"))) render_set_puff_depth(env_number(v));
    if ((v = env("QZVIEW_BREATH"))) render_set_breath_depth(env_number(v));
    if ((v = env("QZVIEW_CAMPFIRE"))) render_set_campfire_depth(env_number(v));
    if ((v = env("QZVIEW_ADAPT"))) render_set_adaptation(env_number(v));
    if ((v = env("QZVIEW_D5TONE"))) S.dlss5_tone = env_number(v);
    if ((v = env("QZVIEW_D5INT"))) S.dlss5_intensity = env_number(v);
    if (getenv("QZVIEW_FULLBRIGHT")) render_set_fullbright(1);
    if ((v = getenv("QZVIEW_DEBUG"))) {
        if (strcmp(v, "normals") == 0) render_set_debug(1);
        else if (strcmp(v, "water") == 0) render_set_debug(2);
    }
    if ((v = env("QZVIEW_HAND"))) S.torch_in_hand = env_int(v) != 0;
    if ((v = env("QZVIEW_FX_PARTICLES"))) FX.fx_particles = env_int(v) != 0;
    if ((v = env("QZVIEW_FX_DECALS"))) FX.fx_decals = env_int(v) != 0;
    if ((v = env("QZVIEW_FX_WATER"))) FX.fx_water = env_int(v) != 0;
}

}  // namespace

extern "C" {

QZV_API void qzv_game_dir(const char* dir) {
    qzb_str_copy(game_dir, sizeof game_dir, dir ? dir : "");
    core_set_game_dir(game_dir);
}

QZV_API int32_t qzv_init(void* window, int32_t width, int32_t height) {
    g_hwnd = window;
    if (core_started()) {
        render_shutdown();
        core_set_started(false);
    }
    const char* test = getenv("QZVIEW_TEST");
    if (test && strcmp(test, "fail") == 0) return 0;
    find_dirs();
    if (test && strcmp(test, "nodlss") == 0) dlss_dir[0] = 0;

    char data[PATH_CAP], game[PATH_CAP];
    data_dirs(data, game);

    char settings[PATH_CAP], fonts[PATH_CAP];
    if (!fmt_path(settings, sizeof settings, "%s\\settings.txt", data)) settings[0] = 0;
    if (fmt_path(fonts, sizeof fonts, "%s\\fonts", root)) {
        make_dir(fonts);
        st_load_font_dir(fonts);
    }
    ui_set_font(1);

    settings_defaults();
    read_settings(settings);
    if (const char* named = env("QZVIEW_SETTINGS")) read_settings(named);
    if (ui_font() > 0 && ui_face_name[0]) {
        int i = st_face_find(ui_face_name);
        if (i >= 0) ui_set_font(i + 1);
    }
    apply_env_overrides();
    fprintf(stderr, "qzview: settings read from %s\n", settings);

    if (game[0]) maps_make_if_missing(data, game);

    render_config config;
    memset(&config, 0, sizeof config);
    config.window = window;
    config.width = width;
    config.height = height;
    config.vsync = S.vsync != 0;
    config.dlss = S.dlss != 0 && dlss_dir[0];
    config.dlss_quality = S.port_dlss_quality;
    config.dlss5 = S.dlss5 != 0;
    config.dlss5_style = S.dlss5_style;
    config.dlss5_intensity = S.dlss5_intensity;
    config.dlss5_structure = S.dlss5_structure;
    config.dlss5_tone = S.dlss5_tone;
    config.dlss5_saturation = S.dlss5_saturation;
    config.exposure = S.exposure;
    config.dlss_dir = dlss_dir[0] ? dlss_dir : nullptr;
    config.log_dir = log_dir[0] ? log_dir : nullptr;
    config.raytracing = S.raytracing != 0;
    config.rt_high = S.rt_quality != 0;
    config.ui_scale = 1;
    fprintf(stderr, "qzview: starting the graphics card's renderer (%dx%d)\n", width, height);

    render_fx_attach(&rfx_table);
    bool ok = render_init(&config) != 0;
    core_set_started(ok);
    render_set_fx(uint8_t(FX.fx_particles), uint8_t(FX.fx_decals), uint8_t(FX.fx_water));
    core_set_output(width, height);
    if (ok) render_set_dlss(0);
    lv_number = 0;
    cam_reset = 1;
    return ok ? 1 : 0;
}

QZV_API void qzv_shutdown(void) {
    qzrec_shutdown();
    if (core_started()) render_shutdown();
    core_set_started(false);
}

QZV_API const char* qzv_status(void) { return core_started() ? render_status() : "not started"; }

QZV_API void qzv_ui_size(int32_t* w, int32_t* h) {
    int ww = 0, hh = 0, scale = 0;
    if (core_started()) render_ui_size(&ww, &hh, &scale);
    if (w) *w = ww;
    if (h) *h = hh;
}

}  // extern "C"

// ---- level build -------------------------------------------------------------------

uint32_t level_shape_hash(const void* block) {
    const uint8_t* b = (const uint8_t*)block;
    uint32_t h = 2166136261u;
    for (int i = 0; i < MAP_TILES; i++) {
        uint32_t w0 = uint32_t(b[4 * i] | b[4 * i + 1] << 8);
        uint32_t w1 = uint32_t(b[4 * i + 2] | b[4 * i + 3] << 8);
        h ^= w0 | ((w1 & 63) << 16);
        h *= 16777619u;
    }
    return h;
}

namespace {

void list_doors() {
    ndoors = 0;
    for (int t = 0; t < MAP_TILES && ndoors < CORE_MAX_DOORS; t++) {
        int steps = 0;
        for (int o = lv.tiles[t].first_object; o >= 1 && o < LEVEL_OBJECTS && steps < LEVEL_OBJECTS;
             o = lv.objects[o].next, steps++) {
            int item = lv.objects[o].item;
            if (item < DOOR_FIRST || item > DOOR_LAST || ndoors >= CORE_MAX_DOORS) continue;
            door_rec& d = doors[ndoors++];
            d.x = t & 63;
            d.z = t >> 6;
            d.heading = lv.objects[o].heading & 6;
            d.item = item;
            d.object = o;
            d.open = item >= DOOR_OPEN_FIRST ? 1.0f : 0.0f;
        }
    }
}

// The acoustic picture of the built level, appended to the file that
// QZVIEW_ACOUSTIC_DUMP names (for checking what a host's sound engine gets).
void acoustic_dump(int n) {
    const char* path = env("QZVIEW_ACOUSTIC_DUMP");
    if (!path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    auto min_of = [](int a, int b) { return a < b ? a : b; };
    int written = min_of(ndoors, CORE_MAX_DOORS);
    fprintf(f, "acoustic epoch %u level %d ceil %d doors %d\n", ac_epoch, n, min_of(lv.floors[LEVEL_CEILING_SLOT], 51),
            written);
    for (int t = 0; t < MAP_TILES; t++) {
        const tile_rec& r = lv.tiles[t];
        fprintf(f, "tile %d %d %d %d %d %d\n", t & 63, t >> 6, r.type, r.height, min_of(lv.walls[r.wall % LEVEL_WALLS], 209),
                min_of(lv.floors[r.floor % LEVEL_FLOORS], 51));
    }
    for (int i = 0; i < written; i++) {
        const door_rec& d = doors[i];
        int kind = d.item & 7;
        int material = kind <= 5 ? lv.doors[kind] : kind == 6 ? 12 : -1;
        int closed = kind != 6 && d.open < 0.5f;
        fprintf(f, "door %d %d %d %d %d %d %d\n", d.object, d.x, d.z, d.heading, d.item, material, closed);
    }
    fprintf(f, "end\n");
    fclose(f);
}

void first_build(const char* data, const char* game) {
    arena_ensure();
    const char* disk = getenv("QZVIEW_EXTRACT_TO_DISK");
    bool to_disk = disk && disk[0] && disk[0] != '0';
    double t0 = core_monotonic_ms();
    char list[160] = "";
    for (const char* name : {"settings.txt", "acoustics.txt", "relyst\\walls\\000_n.png"}) {
        char p[PATH_CAP];
        bool there = fmt_path(p, sizeof p, "%s\\%s", data, name) && file_exists(p);
        size_t n = strlen(list);
        snprintf(list + n, sizeof list - n, " %s %s,", name, there ? "there" : "MISSING");
    }
    fprintf(stderr, "qzview: the game's own files in %s; ours in %s:%s\n", game, data, list);
    fprintf(stderr, "qzview: reading the game's own files (textures, sprites, levels, texts)\n");
    if (!to_disk) file_memory_root(data);
    int made = extract_missing(data, game);
    uint64_t bytes = 0;
    uint32_t held = file_memory_count(&bytes);
    fprintf(stderr, "qzview: the game's files read: %d made, %u kept in memory (%zu KB), %ld ms\n", made, held,
            size_t(bytes >> 10), long(core_monotonic_ms() - t0));
    maps_make_if_missing(data, game);
    lv_mark = arena_mark();
    arena_ready = true;
}

}  // namespace

int level_build(int n) {
    char data[PATH_CAP], game[PATH_CAP];
    data_dirs(data, game);
    if (!arena_ready) first_build(data, game);
    arena_reset(lv_mark);
    lv_number = 0;
    fprintf(stderr, "qzview: building level %d (its walls, floors, textures and lights)\n", n);
    if (!level_load(&lv, data, n)) {
        fprintf(stderr, "qzview: level %d: cannot read our level data in %s\n", n, data);
        return 0;
    }
    level_from_block(&lv, lv_block);
    int count = lights_load(data, &lv, lights, CORE_MAX_LIGHTS);
    if (count < 0) count = 0;
    lights_tiles(&lv, lights, count, tiles_lights);
    if (!level_mesh(&lv, data, nullptr, 0, &m) || !render_upload(&m)) {
        fprintf(stderr, "qzview: level %d: no mesh\n", n);
        return 0;
    }
    nbase = nlights = count;
    render_set_lights(lights, count, &tiles_lights[0][0]);
    render_set_dlss(S.dlss != 0);
    render_particles_clear();
    render_decals_clear();
    if (getenv("QZVIEW_FX_LOG")) {
        fprintf(stderr, "qzview: decals: level %d: cleared, %d\n", n, render_decals_count());
        fprintf(stderr, "qzview: particles: level %d: cleared, %d live\n", n, render_particles_live());
    }
    lv_number = n;
    cam_reset = 1;
    lv_shape = level_shape_hash(lv_block);
    list_doors();
    ac_epoch++;
    acoustic_dump(n);
    base_read = false;
    fprintf(stderr, "qzview: level %d: %d triangles, %d lights\n", n, m.nindices / 3, count);
    return 1;
}

extern "C" QZV_API int32_t qzv_level(const void* block, int32_t n) {
    if (unsigned(n) - 1u >= unsigned(LEVELS) || !block || !core_started()) return 0;
    lv_block = block;
    if (n == lv_number) return 1;
    return level_build(n);
}

// ---- camera, palette and view setters -----------------------------------------------------

namespace {

float wrap_angle(float d) {
    d = std::fmod(d, TWO_PI);
    if (d > PI) d -= TWO_PI;
    if (d < -PI) d += TWO_PI;
    return d;
}

pose eased(const pose& from, const pose& to, float f) {
    pose p;
    p.x = from.x + (to.x - from.x) * f;
    p.y = from.y + (to.y - from.y) * f;
    p.z = from.z + (to.z - from.z) * f;
    p.pitch = from.pitch + (to.pitch - from.pitch) * f;
    p.yaw = from.yaw + wrap_angle(to.yaw - from.yaw) * f;
    return p;
}

float ease_fraction(double now) {
    double f = (now - smooth_pose.t0) / EASE_MS;
    return float(f < 0 ? 0 : f > 1 ? 1 : f);
}

bool same_pose(const pose& a, const pose& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.yaw == b.yaw && a.pitch == b.pitch;
}

constexpr int ATLAS_ROWS_UPLOADED = 1024;
// Colours 16..23 and 48..63 of the game's palette cycle.
constexpr int CYCLING[24] = {16, 17, 18, 19, 20, 21, 22, 23, 48, 49, 50, 51, 52, 53, 54, 55,
                             56, 57, 58, 59, 60, 61, 62, 63};

uint8_t widen6(uint8_t v) { return uint8_t((v << 2 | v >> 4) & 255); }

// Reads the game's base palette and lists the atlas texels painted in the
// cycling colours (once after each level build).
void cycle_find() {
    free(cyc_at);
    free(cyc_idx);
    cyc_at = nullptr;
    cyc_idx = nullptr;
    cyc_n = 0;
    memset(last_cyc, 255, sizeof last_cyc);
    if (!base_read) {
        base_read = true;
        base_ok = false;
        char p[PATH_CAP];
        if (fmt_path(p, sizeof p, "%s\\DATA\\PALS.DAT", game_dir)) {
            if (FILE* f = open_file(p, "rb")) {
                base_ok = fread(base_pal, 1, sizeof base_pal, f) == sizeof base_pal;
                fclose(f);
            }
        }
    }
    if (!m.atlas || !base_ok) return;
    cyc_at = (int32_t*)malloc(CYCLE_MAX * sizeof(int32_t));
    cyc_idx = (uint8_t*)malloc(CYCLE_MAX);
    if (!cyc_at || !cyc_idx) {
        free(cyc_at);
        free(cyc_idx);
        cyc_at = nullptr;
        cyc_idx = nullptr;
        return;
    }
    uint8_t rgb[24][3];
    for (int k = 0; k < 24; k++)
        for (int c = 0; c < 3; c++) rgb[k][c] = widen6(base_pal[3 * CYCLING[k] + c]);
    for (int row = 0; row < CYCLE_ROWS && cyc_n < CYCLE_MAX; row++)
        for (int col = 0; col < ATLAS_W && cyc_n < CYCLE_MAX; col++) {
            const uint8_t* t = m.atlas + 4 * (size_t(row) * ATLAS_W + size_t(col));
            for (int k = 0; k < 24; k++) {
                if (std::abs(t[0] - rgb[k][0]) <= 2 && std::abs(t[1] - rgb[k][1]) <= 2 && std::abs(t[2] - rgb[k][2]) <= 2) {
                    cyc_at[cyc_n] = row * ATLAS_W + col;
                    cyc_idx[cyc_n] = uint8_t(CYCLING[k]);
                    cyc_n++;
                    break;
                }
            }
        }
    fprintf(stderr, "qzview: %d texture pixels in the cycling colours\n", cyc_n);
}

}  // namespace

extern "C" {

QZV_API void qzv_camera(float x, float y, float z, float yaw, float pitch) {
    double now = core_clock_ms();
    pose in = {x, y, z, yaw, pitch};
    if (!smooth_pose.have) {
        smooth_pose.from = smooth_pose.to = in;
        smooth_pose.t0 = now;
        smooth_pose.have = true;
    } else if (!same_pose(in, smooth_pose.to)) {
        float dx = x - smooth_pose.to.x, dz = z - smooth_pose.to.z;
        if (!smooth_on || dx * dx + dz * dz > 4)
            smooth_pose.from = in;
        else
            smooth_pose.from = eased(smooth_pose.from, smooth_pose.to, ease_fraction(now));
        smooth_pose.to = in;
        smooth_pose.t0 = now;
    }
    pose p = eased(smooth_pose.from, smooth_pose.to, smooth_on ? ease_fraction(now) : 1.0f);
    float sx = p.x - cam.x, sz = p.z - cam.z;
    float s = sx * sx + sz * sz;
    cam_frames_still = (s < 0.000001f && p.yaw == cam.yaw) ? cam_frames_still + 1 : 0;
    if (s > 4) {
        cam_reset = 1;
        if (core_started() && render_decals_count() > 0) {
            render_decals_clear();
            if (getenv("QZVIEW_FX_LOG")) fprintf(stderr, "qzview: decals: the eye jumped: cleared\n");
        }
    }
    cam.x = p.x;
    cam.y = p.y;
    cam.z = p.z;
    cam.yaw = p.yaw;
    cam.pitch = p.pitch;
}

QZV_API void qzv_light(int32_t level) {
    int v = unsigned(level) <= 7u ? level : 0;
    if (v != light_level) fprintf(stderr, "qzview: light level %d\n", v);
    light_level = v;
}

QZV_API void qzv_palette(const uint8_t pal[768]) {
    if (!pal || !core_started()) return;
    if (!base_read) cycle_find();
    if (!base_ok) return;
    // The tint follows the game's palette effects: the ratio of the current
    // palette to the base one, over the colours that do not cycle.
    double sum[3] = {0, 0, 0}, base[3] = {0, 0, 0};
    for (int i = 1; i < 256; i++) {
        if ((i >= 16 && i <= 23) || (i >= 48 && i <= 63)) continue;
        for (int c = 0; c < 3; c++) {
            sum[c] += pal[3 * i + c];
            base[c] += base_pal[3 * i + c];
        }
    }
    float ratio[3];
    bool active = false;
    for (int c = 0; c < 3; c++) {
        ratio[c] = base[c] > 0 ? float(sum[c] / base[c]) : 1.0f;
        if (ratio[c] > 2) ratio[c] = 2;
        if (std::fabs(ratio[c] - 1.0f) > 0.02f) active = true;
    }
    render_set_tint(ratio[0], ratio[1], ratio[2], active);

    // The cycling colours: rewrite their texels and the strip in the last
    // row when any of them changed.
    if (cyc_n == 0 || !m.atlas) return;
    uint8_t now[72];
    memcpy(now, pal + 48, 24);
    memcpy(now + 24, pal + 144, 48);
    if (memcmp(now, last_cyc, sizeof now) == 0) return;
    memcpy(last_cyc, now, sizeof now);
    for (int i = 0; i < cyc_n; i++) {
        uint8_t* t = m.atlas + 4 * size_t(cyc_at[i]);
        for (int c = 0; c < 3; c++) t[c] = widen6(pal[3 * cyc_idx[i] + c]);
    }
    for (int colour : CYCLING)
        if (colour >= 0) {
            uint8_t* t = m.atlas + 4 * (size_t(ATLAS_ROWS_UPLOADED - 1) * ATLAS_W + size_t(colour));
            for (int c = 0; c < 3; c++) t[c] = widen6(pal[3 * colour + c]);
            t[3] = 255;
        }
    render_update_atlas(m.atlas, ATLAS_ROWS_UPLOADED);
}

QZV_API void qzv_roll(float angle) { cam.roll = angle; }

QZV_API void qzv_lens(float tx, float ty) {
    render_set_lens(tx, ty);
    lens_tx = tx;
    lens_ty = ty;
}

QZV_API void qzv_shade_scale(float s) {
    if (const char* v = env("QZVIEW_SHADEK")) s = env_number(v);
    render_set_shade_scale(s);
}

QZV_API void qzv_view_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t fw, int32_t fh) {
    if (fw <= 0 || fh <= 0) return;
    render_set_view_rect(float(x0) / float(fw), float(y0) / float(fh), float(x1) / float(fw), float(y1) / float(fh));
}

QZV_API float qzv_fov(void) { return S.fov * 3.1415927f / 180.0f; }

QZV_API int32_t qzv_mouse(float* sensitivity, int32_t* invert) {
    if (sensitivity) *sensitivity = S.mouse_sensitivity;
    if (invert) *invert = S.invert_mouse;
    return S.invert_mouse;
}

// ---- the carried torch ------------------------------------------------------------------

namespace {

constexpr float TORCH_KELVIN = 1700.0f;
constexpr float TORCH_RAISE = 0.1f;      // held a little above the eye
constexpr float TORCH_ABOVE_FLOOR = 0.15f;
constexpr float TORCH_MAX_SPEED = 8.0f;  // tiles a second; faster is a jump

struct {
    float eye[3];
    double last_ms;
    float vx, vz;
} torch;

bool steady_frames() {
    const char* v = getenv("QZVIEW_STEADY");
    return v && v[0] && v[0] != '0';
}

// The carried torch is the renderer's light slot 0: at the eye (or held a
// little above it), leaning against the carrier's motion, a 1700 K flame.
void torch_update() {
    const uint8_t steady = light_level == 0 || steady_frames();
    render_set_torch_steady(steady);

    float pos[3] = {cam.x, cam.y, cam.z};
    if (!steady && S.torch_in_hand) {
        float top = level_ceil_y() - 0.05f;
        pos[1] = cam.y + TORCH_RAISE < top ? cam.y + TORCH_RAISE : (top > cam.y ? top : cam.y);
    }
    if (lv_number) {
        float f = level_floor_y(&lv, cam.x, cam.z);
        if (pos[1] < f + TORCH_ABOVE_FLOOR) pos[1] = f + TORCH_ABOVE_FLOOR < cam.y ? f + TORCH_ABOVE_FLOOR : cam.y;
    }

    double now = core_clock_ms();
    double d = torch.last_ms > 0 ? (now - torch.last_ms) / 1000.0 : 0;
    torch.last_ms = now;
    if (d > 0 && d < 0.25) {
        float k = float(6 * d < 1 ? 6 * d : 1);
        float tx = float((cam.x - torch.eye[0]) / d), tz = float((cam.z - torch.eye[2]) / d);
        if (std::sqrt(tx * tx + tz * tz) >= TORCH_MAX_SPEED) tx = tz = 0;
        torch.vx += k * (tx - torch.vx);
        torch.vz += k * (tz - torch.vz);
        render_set_torch_motion(torch.vx, torch.vz);
    }
    torch.eye[0] = cam.x;
    torch.eye[1] = cam.y;
    torch.eye[2] = cam.z;

    float colour[3] = {1, 1, 1};
    if (!steady && !render_fullbright()) render_blackbody(TORCH_KELVIN, colour);
    render_set_torch_colour(colour);

    const float eye[3] = {cam.x, cam.y, cam.z};
    render_set_torch_original(lv_number > 0, pos, eye, light_level, 1.0f, 2.2f * S.gamma);
}

}  // namespace

// ---- the frame ----------------------------------------------------------------------

QZV_API int32_t qzv_frame(const uint32_t* ui) {
    if (!core_started()) return 0;

    // The interface picture, at the interface layer's size.
    int uw = 0, uh = 0, us = 0;
    render_ui_size(&uw, &uh, &us);
    if (ui) render_set_ui((const uint8_t*)ui);

    frame_params fp;
    memset(&fp, 0, sizeof fp);
    fp.gamma = S.gamma;
    fp.normal_maps = S.normal_maps != 0;
    fp.port_normal_strength = S.port_normal_strength;
    fp.bounce = S.bounce;
    fp.sheen = S.sheen;
    fp.rt_ray_length = S.rt_ray_length;
    fp.rt_bounces = S.rt_bounces;
    fp.sprite_normal_strength = S.sprite_normal_strength;
    fp.sprite_ao_strength = S.sprite_ao_strength;
    fp.sprite_height = S.sprite_height;
    fp.texture_ao_strength = S.texture_ao_strength;
    fp.texture_shadow = S.texture_shadow;

    // Fog and smoke: off until the volume is described.
    render_volume(nullptr);

    torch_update();

    // The host's level block: rebuilt when its shape changed, then laid
    // over the level record so objects and doors follow the game.
    if (lv_block && lv_number != 0) {
        uint32_t shape = level_shape_hash(lv_block);
        if (shape != lv_shape) {
            fprintf(stderr, "qzview: level %d changed shape: built again\n", lv_number);
            level_build(lv_number);
        }
        if (lv_number != 0) level_from_block(&lv, lv_block);
        render_set_sprites(nullptr, 0);
    }

    bool clip = clip_wanted != 0;
    uint8_t reset = cam_reset;
    cam_reset = 0;
    if (clip || qzrec_active()) render_want_screenshot();

    bool ok = render_frame(&cam, &fp, reset) != 0;
    if (clip && ok) {
        clip_wanted = 0;
        qzrec_clipboard(g_hwnd, core_out_w(), core_out_h(), render_readback);
    }
    if (!ok) return 0;
    qzrec_frame(render_readback);
    return 1;
}

// ---- capture ----------------------------------------------------------------------------

QZV_API void qzv_want_shot(void) {
    if (core_started()) render_want_screenshot();
}

QZV_API int32_t qzv_readback(uint8_t* dst) {
    if (!core_started() || !dst) return 0;
    return render_readback(dst) ? 1 : 0;
}

QZV_API int32_t qzv_record(int32_t seconds) {
    if (!core_started()) return 0;
    char videos[PATH_CAP];
    if (!fmt_path(videos, sizeof videos, "%s\\videos", root)) return 0;
    return qzrec_start(videos, core_out_w(), core_out_h(), seconds);
}

QZV_API int32_t qzv_recording(void) { return qzrec_seconds_left(); }

QZV_API void qzv_clipboard_shot(void) {
    if (core_started()) clip_wanted = 1;
}

}  // extern "C"
