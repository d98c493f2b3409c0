// The interface panels per call, through the exports a host calls each
// frame while a panel is open, on the stage of the panel picture tests
// (tests/core/panel_scenes.h): the options menu with 40 rows, tabs, sliders
// and help (1080p and 2160p), the small options box, the message scroll,
// the inventory with the character sheet and a thing's tooltip, and a
// conversation page (the screen pieces and the text) at 1080p.
//
// Each runs twice: "changing" moves the pointer (or the scroll) every call,
// so that every call draws the panel anew; "same" calls with unchanged
// input, as a host does while the player only looks. The options menu also
// runs with "changing" 2: the pointer moves within its row, so that only
// the pointer is drawn anew. The host's frame is repainted before every
// call, outside the timing.
#include <benchmark/benchmark.h>

#include "panel_scenes.h"

namespace {

scenes::stage& the_stage() {
    static scenes::stage s;
    return s;
}

// Starts the stage at w x h with smooth text; false (and the run skipped)
// without a usable smooth face.
bool begin(benchmark::State& state, int w, int h) {
    scenes::stage& s = the_stage();
    s.start(w, h);
    ui_set_font(1);
    if (!st_usable()) {
        state.SkipWithError("no usable smooth face");
        return false;
    }
    return true;
}

// Runs one panel call per iteration with the frame repainted before it.
template <class Draw>
void each_frame(benchmark::State& state, Draw draw) {
    scenes::stage& s = the_stage();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.repaint();
        state.ResumeTiming();
        benchmark::DoNotOptimize(draw(n));
        n++;
    }
}

void BM_panel_menu_rows(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const int changing = int(state.range(2));
    if (!begin(state, w, h)) return;
    scenes::stage& s = the_stage();
    s.repaint();
    const int y = scenes::row_y(h, 3);
    s.menu_rows(5, w / 2, y);
    each_frame(state, [&](int n) {
        const bool moved = n % 2 != 0;
        // One row lower, or a little right on the same row.
        return s.menu_rows(5, w / 2 + (changing == 2 && moved ? 9 : 0), y + (changing == 1 && moved ? 3 * 15 : 0));
    });
}
BENCHMARK(BM_panel_menu_rows)
    ->ArgNames({"w", "h", "changing"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 2})
    ->Args({3840, 2160, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_panel_menu_box(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    if (!begin(state, 1920, 1080)) return;
    scenes::stage& s = the_stage();
    each_frame(state, [&](int n) { return s.menu_box(0, 0, 960, 540 + (changing && n % 2 ? 40 : 0)); });
}
BENCHMARK(BM_panel_menu_box)->ArgName("changing")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_panel_log(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    if (!begin(state, 1920, 1080)) return;
    scenes::stage& s = the_stage();
    qzv_readout2("Iron key", "Use it on a door", 0);
    each_frame(state, [&](int n) {
        s.log(changing && n % 2 ? 0.75f : 1.0f, 1);
        return n;
    });
}
BENCHMARK(BM_panel_log)->ArgName("changing")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_panel_inventory(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    if (!begin(state, 1920, 1080)) return;
    scenes::stage& s = the_stage();
    s.repaint();
    // The pointer on the first thing in the bags: its tooltip, the sheet
    // beside. "Changing" moves it by one overlay pixel, so that the pointer
    // and the tooltip move.
    s.inventory(-1, -1, 1);
    const int sc = ui_overlay()->scale;
    int mx = -1, my = -1;
    if (!scenes::stage::on_a_thing(mx, my)) {
        state.SkipWithError("no thing in the bags");
        return;
    }
    each_frame(state, [&](int n) { return s.inventory(mx + (changing && n % 2 ? sc : 0), my, 1); });
}
BENCHMARK(BM_panel_inventory)->ArgName("changing")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_panel_conversation(benchmark::State& state) {
    const bool changing = state.range(0) != 0;
    if (!begin(state, 1920, 1080)) return;
    scenes::stage& s = the_stage();
    each_frame(state, [&](int n) { return s.conv(changing && n % 2 ? 1 : 0); });
}
BENCHMARK(BM_panel_conversation)->ArgName("changing")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
