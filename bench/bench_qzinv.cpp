// The inventory picture at 1920 x 1080 as the export makes it: clearing the
// overlay, the panel with two open bags (a scroll bar), the rune bag, the
// live screen's upper part and the pointer, then composing the overlay and
// the text layer onto the frame; with the character sheet and a tooltip
// too. The viewer core is the tests' stand-in of its routines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base.h"
#include "png.h"
#include "qzinv_draw.h"
#include "smoothtext.h"
#include "snap_writer.h"
#include "ui.h"
#include "ui_files.h"
#include "ui_hooks_standin.h"

namespace {

const char* const ROOT = "/qzbench-inv";
constexpr int W = 1920, H = 1080;

void picture(const std::string& rel, int w, int h, uint32_t rgba) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), rgba);
    png_write((std::string(ROOT) + "\\" + rel).c_str(), reinterpret_cast<const uint8_t*>(px.data()), w, h, 4);
}

void BM_inventory(benchmark::State& state) {
    const int stats = int(state.range(0));
    arena_ensure();
    file_memory_root(ROOT);
    const std::string font = uitest::sys_font();
    for (const char* n : {"font4x5p", "font5x6p", "fontbig"})
        file_write((std::string(ROOT) + "\\ui\\fonts\\" + n + ".sys").c_str(), font.data(), font.size());
    picture("ui\\screens\\MAIN.png", 320, 200, 0xFF203040);
    picture("ui\\panels\\001.png", 82, 114, 0xFF304050);
    picture("ui\\cursors\\010.png", 11, 11, 0xFFFF00FF);
    for (int n : {5, 6, 7, 129, 131, 232, 233, 234, 235, 236, 237, 238, 239}) {
        char rel[64];
        snprintf(rel, sizeof rel, "sprites\\objects\\%03d.png", n);
        picture(rel, 12, 12, 0xFF0000FF);
    }
    std::vector<uint32_t> screen(320 * 200, 0x405060);
    uihooks::install();
    uihooks::set_ui(ROOT, W, H);
    uihooks::set_screen(screen.data());
    if (!ui_core_ready()) state.SkipWithError("no interface");
    const snapw::writer w = snapw::writer::bags();
    const qzv_snap* snap = reinterpret_cast<const qzv_snap*>(w.b.data());
    std::vector<uint32_t> frame(size_t(W) * H, 0xFF302010);
    const int s = ui_overlay()->scale;
    // The pointer on a thing in the first bag (its tooltip) or on a sheet line.
    const int mx = stats ? 20 * s : (ui_overlay()->w - 84 - 8 + 10) * s, my = stats ? 17 * s : 100 * s;
    for (auto _ : state) {
        ui_clear();
        benchmark::DoNotOptimize(qzi_panel(snap, mx, my, stats, 1, nullptr, nullptr));
        ui_compose(frame.data(), W, H, UI_COMPOSE_PLAIN, 0, 0, ui_overlay()->w, ui_overlay()->h);
        ui_text_apply(frame.data(), W, H);
    }
    ui_shutdown();
    st_shutdown();
}
BENCHMARK(BM_inventory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
