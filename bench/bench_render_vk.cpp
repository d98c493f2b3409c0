// Vulkan back-end on lavapipe: render_init (start to ready, off screen) and
// one off-screen interface-only frame (interface upload, empty scene, present
// pass, read-back) at 320 x 200 and 1280 x 720. Lavapipe's thread count is
// pinned with LP_NUM_THREADS (4 unless the environment sets it) so the
// figures compare across machines; medians of 5 repetitions are reported.
#include "render.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

const int g_pin_threads = (setenv("LP_NUM_THREADS", "4", 0), 0);

render_config config(int w, int h) {
    render_config c{};
    c.width = w;
    c.height = h;
    c.exposure = 1.0f;
    return c;
}

void BM_render_init(benchmark::State& state) {
    render_config c = config(320, 200);
    for (auto _ : state) {
        if (!render_init(&c)) {
            state.SkipWithError("render_init failed");
            break;
        }
        state.PauseTiming();
        render_shutdown();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_render_init)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_interface_frame(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    render_config c = config(w, h);
    c.ui_scale = 1;
    if (!render_init(&c)) {
        state.SkipWithError("render_init failed");
        return;
    }
    int uw, uh, us;
    render_ui_size(&uw, &uh, &us);
    std::vector<uint8_t> ui((size_t)uw * uh * 4, 0x80);
    std::vector<uint8_t> back((size_t)w * h * 4);
    render_view cam{32, 1.5f, 32, 0, 0, 1.2f, 0};
    frame_params fp{};
    fp.gamma = 1.0f;
    for (auto _ : state) {
        render_set_ui(ui.data());
        if (!render_frame(&cam, &fp, 0) || !render_readback(back.data())) {
            state.SkipWithError("frame failed");
            break;
        }
    }
    render_shutdown();
}
BENCHMARK(BM_interface_frame)
    ->Args({320, 200})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
