// Conversation and map image costs: qzv_map on a full 62 x 62 automap at
// k = 5 and 10, and qzv_conv_text cutting and drawing 4096 lines of smooth
// text. The viewer core is the tests' stand-in of its routines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base.h"
#include "qzview.h"
#include "smoothtext.h"
#include "ui.h"
#include "ui_files.h"
#include "ui_hooks_standin.h"

namespace {

// The game screen is 320 x 200, and every output size below is this times k.
constexpr int SW = 320, SH = 200;

// The seed is fixed, so each run draws the same screen: a background of 0xD8C8A0 with roughly one
// pixel in seven set by a linear congruential step.
std::vector<uint32_t> game_screen() {
    std::vector<uint32_t> s(size_t(SW) * SH, 0xD8C8A0);
    uint32_t seed = 1;
    for (uint32_t& v : s) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 24) % 7 == 0) v = 0x302010;  // the game's text colour
    }
    return s;
}

void BM_map(benchmark::State& state) {
    const int k = int(state.range(0));
    arena_ensure();
    ui_game_dir("game");
    uihooks::install();
    uihooks::put_game_file("game", "DATA\\BLNKMAP.BYT", std::string(64000, char(100)));
    // The interface is sized to the scaled output, e.g. k = 5 gives 1600 x 1000.
    uihooks::set_ui("", SW * k, SH * k);
    std::vector<uint32_t> screen = game_screen();
    uint8_t tiles[4096];
    uitest::automap_tiles(tiles);
    int32_t palette[256];
    // A grey ramp: entry i repeats i in each byte, e.g. 128 gives 0x808080.
    for (int i = 0; i < 256; i++) palette[i] = i * 0x010101;
    // qzv_conv runs once before timing. If it fails, the benchmark is marked skipped and its loop
    // does not run.
    if (!qzv_conv(screen.data(), SW, SH, SW * k, SH * k, nullptr, 0, k, 255)) state.SkipWithError("no image");
    for (auto _ : state)
        benchmark::DoNotOptimize(qzv_map(screen.data(), SW, SH, 0, 0, k, tiles, palette, nullptr, nullptr, nullptr, 0,
                                         "Level 3", 120, 10, -1, 0, 0, 0, 0, 0, 0, 0));
}
// Each Arg is k; only the aggregates of the 5 repetitions are reported.
BENCHMARK(BM_map)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_conv_text(benchmark::State& state) {
    const int k = 5, ow = 1920, oh = 1080;
    arena_ensure();
    uihooks::install();
    std::vector<uint32_t> screen = game_screen();
    std::string text;
    char line[96];
    for (int i = 0; i < 4096; i++) {
        // Every line carries the same \x01 and \x03 bytes around one phrase, so the 4096 lines
        // differ only in their number.
        snprintf(line, sizeof line, "\x01Line %d: the \x03quick brown fox\x01 jumps over the lazy dog.\n", i);
        text += line;
    }
    const uint32_t text_colours[1] = {0x302010};
    const uint32_t colours[7] = {0x201008, 0x800000, 0x004080, 0x008000, 0x808080, 0x404040, 0x000000};
    int32_t starts[64];
    if (!qzv_conv(screen.data(), SW, SH, ow, oh, nullptr, 0, k, 255)) state.SkipWithError("no image");
    // Kept outside the loop so the count from the last timed call is the one reported.
    int lines = 0;
    for (auto _ : state) {
        lines = qzv_conv_text(screen.data(), SW, SH, 16, 8, 288, 120, 80, 40, k, text_colours, 1, text.c_str(), colours,
                              20, 7, 3, 0xD8C8A0, starts, 64);
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = lines;
    // This records whether smooth text was usable, so runs without it can be told apart.
    state.counters["smooth"] = st_usable() ? 1 : 0;
}
BENCHMARK(BM_conv_text)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
