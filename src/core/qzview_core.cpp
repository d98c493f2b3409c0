// qzview_core: the folders, output size and renderer flag of the viewer
// core (see qzview_core.h). Plain static state; host thread only.
#include "qzview_core.h"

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

void core_ui_size(int32_t* w, int32_t* h) {
    if (w) *w = g_started ? g_out_w : 0;
    if (h) *h = g_started ? g_out_h : 0;
}

void core_set_game_dir(const char* dir) { qzb_str_copy(g_game_dir, sizeof g_game_dir, dir ? dir : ""); }
void core_set_data_dir(const char* dir) { qzb_str_copy(g_data_dir, sizeof g_data_dir, dir ? dir : ""); }
void core_set_output(int32_t w, int32_t h) {
    g_out_w = w > 0 ? w : 0;
    g_out_h = h > 0 ? h : 0;
}
void core_set_started(bool on) { g_started = on; }
