// Interface drawing costs: qzv_hud and qzv_compose at 1080p and 2160p, and
// building one glyph set at 19 and 96 pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base.h"
#include "qzview.h"
#include "qzview_hud.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "smoothtext.h"
#include "ui.h"

namespace {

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
    for (size_t i = 0; i < mask.size(); i += 7) mask[i] = 1;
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
        st_free_sets();
        benchmark::DoNotOptimize(set_get(0, px));
    }
}
BENCHMARK(BM_glyph_set)->Arg(19)->Arg(96)->Unit(benchmark::kMillisecond);

}  // namespace
