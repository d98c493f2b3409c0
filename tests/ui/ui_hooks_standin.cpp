// The stand-in of the viewer core's routines for interface drawing.
#include "ui_hooks_standin.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "ui.h"

namespace {
std::string g_data;
int g_w, g_h;
const uint32_t* g_screen;
// Keys are "folder\name", built the same way in put_game_file and in standin_game_file.
std::map<std::string, std::string> g_files;
// Counts every call of standin_game_file, including the calls that return 0.
int g_reads;
}  // namespace

namespace uihooks {

void set_ui(const std::string& data_dir, int w, int h) {
    g_data = data_dir;
    g_w = w;
    g_h = h;
}

void put_game_file(const std::string& folder, const std::string& name, const std::string& bytes) {
    g_files[folder + "\\" + name] = bytes;
}

void set_screen(const uint32_t* screen) { g_screen = screen; }

int game_file_reads() { return g_reads; }

void reset() {
    g_data.clear();
    g_w = g_h = 0;
    g_screen = nullptr;
    g_files.clear();
    g_reads = 0;
    conv_font_original = 0;
    sheet_full = 1;
    // Installing again makes the interface use these routines after the reset.
    install();
}

}  // namespace uihooks

namespace {

const uint32_t* standin_screen(void) { return g_screen; }

// Copies at most len bytes of the stored file and returns the count, so a longer file is cut to
// len. It returns 0 for a null name or buffer, a len of 0 or less, an empty game folder, or no
// such file.
int standin_game_file(const char* name, uint8_t* buf, int len) {
    g_reads++;
    const char* folder = ui_game_folder();
    if (!name || !buf || len <= 0 || !folder[0]) return 0;
    auto it = g_files.find(std::string(folder) + "\\" + name);
    if (it == g_files.end()) return 0;
    size_t n = std::min(it->second.size(), size_t(len));
    memcpy(buf, it->second.data(), n);
    return int(n);
}

// Returns 1 without restarting when the interface already has the set size and data folder.
// Otherwise it returns ui_start's result, and before set_ui gives a positive size it returns 0.
int standin_ready(void) {
    if (g_w <= 0 || g_h <= 0) return 0;
    if (ui_frame_w() == g_w && ui_frame_h() == g_h && g_data == ui_data_dir()) return 1;
    return ui_start(g_data.c_str(), g_w, g_h);
}

int standin_conv_font_original(void) { return uihooks::conv_font_original; }
int standin_sheet_full(void) { return uihooks::sheet_full; }

// The fields are ordered ready, screen, game file, conversation font and sheet, the same order as
// the tables in test_ui.cpp.
const ui_core_hooks STANDIN = {standin_ready, standin_screen, standin_game_file, standin_conv_font_original,
                               standin_sheet_full};

}  // namespace

namespace uihooks {

int conv_font_original = 0;
int sheet_full = 1;

void install() { ui_set_core_hooks(&STANDIN); }

}  // namespace uihooks
