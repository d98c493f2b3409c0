// Interface drawing costs: qzv_hud and qzv_compose at 1080p and 2160p,
// building one glyph set at 19 and 96 pixels, drawing the whole options
// menu (40 rows, tabs, sliders, the pointer, smooth text) at 1080p and
// 2160p, and qzv_option over every options row.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "menu_draw.h"
#include "png.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "smoothtext.h"
#include "ui.h"

namespace {

// Draws a 320 x 200 grey screen. About one in five pixels of rows 120 to 199 gets random colour
// noise, and about one in three of a block (x 64 to 211, y 70 to 127) is filled with 0x806040.
// Calling srand(1) first makes every call produce the same screen.
std::vector<uint32_t> game_screen() {
    std::vector<uint32_t> s(320 * 200, 0x202020);
    srand(1);
    for (int y = 120; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (rand() % 5 == 0) s[size_t(y) * 320 + size_t(x)] = uint32_t(rand()) & 0xFFFFFF;
    for (int y = 70; y < 128; y++)
        for (int x = 64; x < 212; x++)
            if (rand() % 3 == 0) s[size_t(y) * 320 + size_t(x)] = 0x806040;
    return s;
}

// The recording stand-in of the renderer, running at w x h.
void start(int w, int h) {
    // Sets the recorder's state first and then the core's output size and started flag, so both
    // agree on w x h.
    arena_ensure();
    g_rec.started = true;
    g_rec.out_w = w;
    g_rec.out_h = h;
    core_set_output(w, h);
    core_set_started(true);
}

void BM_hud(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    start(w, h);
    std::vector<uint32_t> screen = game_screen();
    // Sets up the fight state and the two-line readout once, outside the loop, so every iteration
    // draws the same HUD.
    qzv_fight(1);
    qzv_readout2("Iron key", "Use it on a door", 0);
    for (auto _ : state) benchmark::DoNotOptimize(qzv_hud(screen.data(), 320, 200));
}
BENCHMARK(BM_hud)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_compose(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    start(w, h);
    std::vector<uint32_t> src(640 * 400, 0x336699);
    std::vector<uint8_t> mask(640 * 400, 0);
    // Sets every 7th mask byte to 1 and leaves the rest 0.
    for (size_t i = 0; i < mask.size(); i += 7) mask[i] = 1;
    // Works out the left edge of a 16:10 area centred in the output. At 1920 x 1080 it is 1080 *
    // 16 / 10 = 1728, so x0 = (1920 - 1728) / 2 = 96. At 3840 x 2160 it is 192.
    const int x0 = (w - h * 16 / 10) / 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(qzv_compose(src.data(), 640, 400, state.range(2) ? mask.data() : nullptr, x0, 0, w - x0, h));
}
BENCHMARK(BM_compose)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_glyph_set(benchmark::State& state) {
    const int px = int(state.range(0));
    if (!st_usable()) {
        state.SkipWithError("no usable smooth face");
        return;
    }
    for (auto _ : state) {
        // Frees the kept sets each iteration, so each set_get call finds no set already made for
        // this size.
        st_free_sets();
        benchmark::DoNotOptimize(set_get(0, px));
    }
}
BENCHMARK(BM_glyph_set)->Arg(19)->Arg(96)->Unit(benchmark::kMillisecond);

// A data folder with the menu's button pictures and cursor, made once and
// removed when the program ends.
struct menu_data {
    std::string dir;
    menu_data() {
        char tmpl[] = "/tmp/qzbench-menu-XXXXXX";
        // If mkdtemp fails, dir stays empty, and ui_start is then given an empty folder.
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        // Fills 40 x 14 RGBA pixels, all bytes 255. The same buffer serves the smaller 11 x 11
        // cursor, which uses only its start.
        std::vector<uint8_t> px(40 * 14 * 4, 255);
        png_write((dir + "/ui/options/024.png").c_str(), px.data(), 40, 14, 4);
        png_write((dir + "/ui/options/025.png").c_str(), px.data(), 40, 14, 4);
        png_write((dir + "/ui/cursors/010.png").c_str(), px.data(), 11, 11, 4);
    }
    ~menu_data() {
        std::error_code ec;
        // Uses the error_code overload so that removing the folder cannot throw from the
        // destructor.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};
const char* menu_data_dir() {
    // A function-local static, so the folder is made on the first call and removed when the
    // program exits.
    static menu_data data;
    return data.dir.c_str();
}

void BM_menu_rows(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    arena_ensure();
    if (!ui_start(menu_data_dir(), w, h) || !st_usable()) {
        state.SkipWithError("no interface or no usable smooth face");
        return;
    }
    std::vector<std::string> labels_s, values_s, helps_s;
    std::vector<const char*> labels, values, helps;
    std::vector<float> fracs;
    for (int i = 0; i < 40; i++) {
        // Every 8th row is a heading starting with '#'. For example, i = 16 gives "#Section 2".
        labels_s.push_back(i % 8 == 0 ? "#Section " + std::to_string(i / 8) : "Option number " + std::to_string(i));
        // Rows where i % 3 is 0 get a long value. For example, i = 3 gives "A rather long value
        // text, 111 of them". All other rows get "On".
        values_s.push_back(i % 3 ? "On" : "A rather long value text, " + std::to_string(i * 37) + " of them");
        helps_s.push_back("What this option changes, in two or three lines of help text that the footer wraps.");
        // Only rows with i % 4 == 1 get a slider fraction, such as i = 5 giving 0.125. The other
        // rows get -1.
        fracs.push_back(i % 4 == 1 ? float(i) / 40 : -1.0f);
    }
    // The pointers are taken in a second loop, after all strings exist. A push_back during the
    // first loop could move strings and leave earlier c_str pointers dangling.
    for (int i = 0; i < 40; i++) {
        labels.push_back(labels_s[size_t(i)].c_str());
        values.push_back(values_s[size_t(i)].c_str());
        helps.push_back(helps_s[size_t(i)].c_str());
    }
    const char* const tabs[] = {"Picture", "Light", "Sound", "Interface"};
    // Resets the menu drawer before giving it the tabs and sliders, which are then used by
    // md_rows.
    md_reset();
    md_tabs(tabs, 4, 1);
    md_sliders(fracs.data(), 40);
    std::vector<uint32_t> frame(size_t(w) * size_t(h), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(md_rows(frame.data(), w, h, 1, "Viewer options", labels.data(), values.data(), helps.data(), 40,
                                         5, w / 2, h / 3));
}
BENCHMARK(BM_menu_rows)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// qzv_option over every row (0..84) with every feature offered: reading
// each row, and stepping each row forward and back (each step saves the
// settings file, a small one here).
void BM_option_rows(benchmark::State& state) {
    start(1920, 1080);
    // Marks every optional feature as available, so the rows that depend on them are offered.
    g_rec.dlss_available = g_rec.dlss_on = g_rec.raytracing_available = g_rec.dlss5_available = 1;
    const bool step = state.range(0) != 0;
    char name[] = "/tmp/qzbench-settings-XXXXXX";
    // mkstemp creates the scratch file. Only its name is needed, so the descriptor is closed at
    // once.
    const int fd = mkstemp(name);
    if (fd < 0) {
        state.SkipWithError("no scratch settings file");
        return;
    }
    close(fd);
    // Points settings saves at the scratch file for the length of this benchmark.
    setenv("QZVIEW_SETTINGS", name, 1);
    char buf[128];
    for (auto _ : state) {
        int offered = 0;
        for (int row = 0; row < 85; row++) {
            if (step) {
                // Each forward step is paired with a back step on the same row.
                qzv_option(row, 1, buf, sizeof buf);
                qzv_option(row, -1, buf, sizeof buf);
            } else {
                // Adds up the return values so the reads cannot be optimised away.
                offered += qzv_option(row, 0, buf, sizeof buf);
            }
        }
        benchmark::DoNotOptimize(offered);
    }
    // Restores the environment and deletes the scratch file, even after many saves.
    unsetenv("QZVIEW_SETTINGS");
    unlink(name);
}
BENCHMARK(BM_option_rows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
