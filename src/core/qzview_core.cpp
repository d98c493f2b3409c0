// qzview_core: the viewer core's state that its parts read: the game
// folder, the data folder, the output size and whether the renderer runs
// (the start-up writes them; see qzview_internal.h), with the core's log
// line writer and its reading of the environment. Plain static state with
// no other dependency, so the settings and the HUD stand without the
// start-up in their tests. Host thread only.
#include "qzview_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base.h"

namespace {
char g_game_dir[CORE_PATH_MAX];
char g_data_dir[CORE_PATH_MAX];
int32_t g_out_w;
int32_t g_out_h;
bool g_started;
}  // namespace

const char* core_game_dir() { return g_game_dir; }
const char* core_data_dir() { return g_data_dir; }
int32_t core_out_w() { return g_out_w; }
int32_t core_out_h() { return g_out_h; }
bool core_started() { return g_started; }

void core_set_game_dir(const char* dir) { qzb_str_copy(g_game_dir, sizeof g_game_dir, dir ? dir : ""); }
void core_set_data_dir(const char* dir) { qzb_str_copy(g_data_dir, sizeof g_data_dir, dir ? dir : ""); }
void core_set_output(int32_t w, int32_t h) {
    g_out_w = w > 0 ? w : 0;
    g_out_h = h > 0 ? h : 0;
}
void core_set_started(bool on) { g_started = on; }

void core_log(const char* format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    // One write for the whole line when it fits, so lines of other writers
    // do not land inside it.
    char line[1024];
    int n = vsnprintf(line, sizeof line, format, ap);
    if (n >= 0 && size_t(n) < sizeof line) {
        fprintf(stderr, "qzview: %s", line);
    } else {
        fputs("qzview: ", stderr);
        vfprintf(stderr, format, again);
    }
    va_end(again);
    va_end(ap);
}

const char* core_env(const char* name) {
    const char* v = getenv(name);
    return v && v[0] ? v : nullptr;
}

// Decimal numbers from the start of a text, 0 when it does not begin with one.
float core_env_number(const char* v) { return v ? float(strtod(v, nullptr)) : 0.0f; }
int core_env_int(const char* v) { return v ? int(strtol(v, nullptr, 10)) : 0; }
