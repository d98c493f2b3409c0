// Vulkan back-end on lavapipe: one off-screen frame of a fixed synthetic
// level (a 20 x 20 hall of pillars with 8 lights and 24 cards, the rest of
// the map solid so the probe work stays small) at 320 x 200 and 1280 x 720,
// with shadows through the tile grid and ray traced (with the light probes,
// and without them to show the probe pass's share). Lavapipe's thread count
// is pinned with LP_NUM_THREADS (4 unless the environment sets it); medians
// of 5 repetitions.
#include "render.h"
#include "render_vk.h"
#include "scene_room.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

const int g_pin_threads = (setenv("LP_NUM_THREADS", "4", 0), 0);

enum mode { GRID = 0, RAY_TRACED = 1, RAY_TRACED_NO_PROBES = 2 };

void BM_scene_frame(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    const mode m = (mode)state.range(2);
    render_config c{};
    c.width = w;
    c.height = h;
    c.exposure = 1.0f;
    c.raytracing = 1;
    if (!render_init(&c)) {
        state.SkipWithError("render_init failed");
        return;
    }
    if (m != GRID && !render_raytracing_available()) {
        render_shutdown();
        state.SkipWithError("no ray tracing");
        return;
    }
    scene_room::level lv;
    lv.open(22, 22, 41, 41);
    for (int z = 25; z <= 38; z += 4)
        for (int x = 25; x <= 38; x += 4) lv.type[z][x] = 0;
    render_upload(lv.build());
    std::vector<light_rec> lights;
    for (int i = 0; i < 8; i++)
        lights.push_back(scene_room::plain_light(23.5f + (i % 4) * 5.0f, 2.0f, 24.5f + (i / 4) * 12.0f, 3.0f, 8.0f));
    std::vector<int32_t> tiles = scene_room::tiles_all(8);
    render_set_lights(lights.data(), (int)lights.size(), tiles.data());
    std::vector<Vtx> cards;
    for (int i = 0; i < 24; i++) {
        const float anchor[3] = {23.0f + (i % 6) * 3.1f, 0.0f, 23.5f + (i / 6) * 4.3f};
        scene_room::card(cards, anchor, 0.8f, 1.2f, i % scene_room::CARD_CELLS, i % 5 == 0 ? 3.3f : KIND_SPRITE);
    }
    render_set_sprites(cards.data(), (int)cards.size());
    render_set_raytracing(m != GRID);
    render_vk_probes(m != RAY_TRACED_NO_PROBES);
    render_view cam{};
    cam.x = 23.0f, cam.y = 1.6f, cam.z = 23.0f, cam.yaw = 0.7f, cam.fov = 1.2f;
    frame_params fp{};
    fp.gamma = 1.0f;
    fp.bounce = 1.0f;
    render_frame(&cam, &fp, 1);  // first frame: history and probes start
    for (auto _ : state) render_frame(&cam, &fp, 0);
    render_vk_probes(1);
    render_shutdown();
}
BENCHMARK(BM_scene_frame)
    ->ArgNames({"w", "h", "rt"})
    ->Args({320, 200, GRID})
    ->Args({320, 200, RAY_TRACED})
    ->Args({320, 200, RAY_TRACED_NO_PROBES})
    ->Args({1280, 720, GRID})
    ->Args({1280, 720, RAY_TRACED})
    ->Args({1280, 720, RAY_TRACED_NO_PROBES})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
