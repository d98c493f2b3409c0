// The fog-and-smoke volume on lavapipe, off screen at 320 x 200, described
// by the viewer core's own rows with QZVIEW_VOL_SET=vol_rate=3 (one step a
// picture, unless the environment says otherwise): the time of one frame
// and of each volume pass (GPU timestamps: curl, advection, forces,
// divergence, the pressure pairs, projection, light, composite) at
// fineness/reach 3/12 and 6/20, with the light through the tile grid and
// ray traced, against the same frame without the volume (items -1); and
// the GPU memory of every grid the rows offer. The level:
// a 20 x 20 hall with pillars, a water pool and a lava pool (their mist
// gives the light pass work) and 8 lights. Lavapipe's thread count is
// pinned with LP_NUM_THREADS (2 unless the environment sets it, the
// machine a slow host has); medians of 5 repetitions.
#include "qzview_internal.h"
#include "render.h"
#include "render_vk.h"
#include "scene_room.h"
#include "volume.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

const int g_env = (setenv("LP_NUM_THREADS", "2", 0), setenv("QZVIEW_VOL_SET", "vol_rate=3", 0), 0);

enum light_mode { GRID = 0, RAY_TRACED = 1 };

// The renderer started with the hall uploaded and lit; false (with the
// benchmark skipped) when that fails.
bool start(benchmark::State& state, light_mode m) {
    render_config c{};
    c.width = 320;
    c.height = 200;
    c.exposure = 1.0f;
    c.raytracing = 1;
    if (!render_init(&c)) {
        state.SkipWithError("render_init failed");
        return false;
    }
    if (m == RAY_TRACED && !render_raytracing_available()) {
        render_shutdown();
        state.SkipWithError("no ray tracing");
        return false;
    }
    static scene_room::level* lv = [] {
        auto* l = new scene_room::level;
        l->open(22, 22, 41, 41);
        for (int z = 25; z <= 38; z += 4)
            for (int x = 25; x <= 38; x += 4) l->type[z][x] = 0;
        for (int z = 30; z <= 33; z++)
            for (int k = 0; k < 3; k++) {
                l->terrain[z][27 + k] = TERRAIN_WATER;
                l->terrain[z][35 + k] = TERRAIN_LAVA;
            }
        l->build();
        return l;
    }();
    render_upload(&lv->gpu);
    std::vector<light_rec> lights;
    for (int i = 0; i < 8; i++)
        lights.push_back(scene_room::plain_light(23.5f + (i % 4) * 5.0f, 2.0f, 24.5f + (i / 4) * 12.0f, 3.0f, 8.0f));
    std::vector<int32_t> tiles = scene_room::tiles_all(8);
    render_set_lights(lights.data(), (int)lights.size(), tiles.data());
    render_set_raytracing(m == RAY_TRACED);
    g_level_number = 1;  // the core describes the volume only over a built level
    g_camera = render_view{};
    g_camera.x = 31.0f, g_camera.y = 1.6f, g_camera.z = 26.0f, g_camera.fov = 1.2f;
    return true;
}

void stop() {
    render_vk_volume_timing(0);
    render_shutdown();
    g_level_number = 0;
}

// One picture: the core's description, then the frame.
void picture(const frame_params& fp) {
    vol_frame();
    render_frame(&g_camera, &fp, 0);
}

// Fineness and reach items of the rows ("3|4|6|8", "12|16|20|24|32").
void BM_volume_frame(benchmark::State& state) {
    const int cells_item = (int)state.range(0), box_item = (int)state.range(1);
    const light_mode m = (light_mode)state.range(2);
    if (!start(state, m)) return;
    vol_reset_for_tests();
    vol_setting("vol_on", cells_item >= 0 ? 1.0f : 0.0f);  // -1: the frame without the volume
    vol_setting("vol_cells", (float)cells_item);
    vol_setting("vol_box", (float)box_item);
    frame_params fp{};
    fp.gamma = 1.0f;
    render_vk_volume_timing(1);
    for (int i = 0; i < 3; i++) picture(fp);  // the grid made, the mist rising
    double sum[RENDER_VK_VOLUME_PASSES] = {};
    int timed = 0;
    for (auto _ : state) {
        picture(fp);
        double ms[RENDER_VK_VOLUME_PASSES];
        if (render_vk_volume_times(ms)) {
            for (int k = 0; k < RENDER_VK_VOLUME_PASSES; k++) sum[k] += ms[k];
            timed++;
        }
    }
    render_vk_volume_state s;
    render_vk_volume_info(&s);
    if (!s.drawn && cells_item >= 0) state.SkipWithError("the volume was not drawn");
    const char* names[RENDER_VK_VOLUME_PASSES] = {"curl_ms",     "advect_ms", "forces_ms", "div_ms",
                                                 "pressure_ms", "project_ms", "light_ms", "composite_ms"};
    for (int k = 0; k < RENDER_VK_VOLUME_PASSES; k++) state.counters[names[k]] = timed ? sum[k] / timed : 0.0;
    state.counters["grid_MB"] = (double)s.bytes / 1048576.0;
    stop();
}
BENCHMARK(BM_volume_frame)
    ->ArgNames({"cells_item", "box_item", "rt"})
    ->Args({-1, -1, GRID})
    ->Args({-1, -1, RAY_TRACED})
    ->Args({0, 0, GRID})
    ->Args({0, 0, RAY_TRACED})
    ->Args({2, 2, GRID})
    ->Args({2, 2, RAY_TRACED})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The memory of each grid: one picture at the least work a step can take.
void BM_volume_memory(benchmark::State& state) {
    const int cells_item = (int)state.range(0), box_item = (int)state.range(1);
    if (!start(state, GRID)) return;
    vol_reset_for_tests();
    vol_setting("vol_cells", (float)cells_item);
    vol_setting("vol_box", (float)box_item);
    vol_setting("vol_pressure", 4);
    vol_setting("vol_view_steps", 8);
    frame_params fp{};
    fp.gamma = 1.0f;
    for (auto _ : state) picture(fp);
    render_vk_volume_state s;
    render_vk_volume_info(&s);
    state.counters["cells"] = (double)s.gx * s.gy * s.gz;
    state.counters["MB"] = (double)s.bytes / 1048576.0;
    if (!s.bytes) state.SkipWithError("no grid");
    stop();
}
BENCHMARK(BM_volume_memory)
    ->ArgNames({"cells_item", "box_item"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
