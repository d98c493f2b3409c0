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
// the pointer is drawn anew; so does the conversation, where a pixel of the
// game screen under the page's first piece changes every call, so that the
// page is drawn anew. The host's frame is repainted before every call,
// outside the timing.
//
// The floor rows measure what the machine allows for one pass over the
// freshly repainted frame, read against the options menu's figures: its
// dim (the one-colour composition the menu lays over the whole frame, as
// the kept picture lays it), a bare read, a fill (memset), a copy to
// another frame-size buffer (memcpy) and a fill with non-temporal stores.
// At 1080p the fill and the copy are also what the conversation's figures
// are read against: every qzv_conv fills its whole image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "panel_scenes.h"
#include "ui_pixel.h"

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

enum floor_pass { FLOOR_DIM, FLOOR_READ, FLOOR_FILL, FLOOR_COPY, FLOOR_STREAM };

void BM_panel_floor(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const floor_pass pass = floor_pass(state.range(2));
    static const char* const names[] = {"dim", "read", "memset", "memcpy", "stream"};
    state.SetLabel(names[pass]);
    if (!begin(state, w, h)) return;
    scenes::stage& s = the_stage();
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint32_t> copy(pass == FLOOR_COPY ? n : 0);
    for (auto _ : state) {
        state.PauseTiming();
        uint32_t* f = s.repaint();
        state.ResumeTiming();
        switch (pass) {
            case FLOOR_DIM: px_over_fill(f, 0x8C000000u, n, true); break;
            case FLOOR_READ: {
                // Asking for lines a few kilobytes ahead, as the panels' passes do.
                uint64_t sum = 0;
                size_t i = 0;
                for (; i + 16 <= n; i += 16) {
                    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(f + i) + 4096));
                    for (size_t k = 0; k < 16; k++) sum += f[i + k];
                }
                for (; i < n; i++) sum += f[i];
                benchmark::DoNotOptimize(sum);
                break;
            }
            case FLOOR_FILL: memset(f, 0x40, n * sizeof(uint32_t)); break;
            case FLOOR_COPY: memcpy(copy.data(), f, n * sizeof(uint32_t)); break;
            case FLOOR_STREAM: {
#if defined(__SSE2__)
                size_t i = 0;
                for (; i < n && (reinterpret_cast<uintptr_t>(f + i) & 15); i++) f[i] = 0x40404040u;
                const __m128i v = _mm_set1_epi32(0x40404040);
                for (; i + 4 <= n; i += 4) _mm_stream_si128(reinterpret_cast<__m128i*>(f + i), v);
                for (; i < n; i++) f[i] = 0x40404040u;
                _mm_sfence();
#else
                state.SkipWithError("no non-temporal stores here");
                return;
#endif
                break;
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_panel_floor)
    ->ArgNames({"w", "h", "pass"})
    ->Args({3840, 2160, FLOOR_DIM})
    ->Args({3840, 2160, FLOOR_READ})
    ->Args({3840, 2160, FLOOR_FILL})
    ->Args({3840, 2160, FLOOR_COPY})
    ->Args({3840, 2160, FLOOR_STREAM})
    ->Args({1920, 1080, FLOOR_DIM})
    ->Args({1920, 1080, FLOOR_FILL})
    ->Args({1920, 1080, FLOOR_COPY})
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
    const int changing = int(state.range(0));
    if (!begin(state, 1920, 1080)) return;
    scenes::stage& s = the_stage();
    each_frame(state, [&](int n) {
        if (changing == 2) s.in.screen[size_t(50 * scenes::SCREEN_W + 100)] ^= 0x00FF00;
        return s.conv(changing == 1 && n % 2 ? 1 : 0);
    });
}
BENCHMARK(BM_panel_conversation)
    ->ArgName("changing")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
