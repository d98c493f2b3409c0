// Vulkan back-end on lavapipe: one off-screen 320 x 200 frame of a
// synthetic room lit by the full-bright torch with the effects on and 0,
// 2048 or 8192 live particles (long-lived, spread in front of the camera,
// all kinds) and 256 floor decals, beside the same frame with the effects
// switched off. The particle passes simulate and draw the whole pool of
// 65536 slots whatever the live count. Lavapipe's thread count is pinned
// with LP_NUM_THREADS (4 unless the environment sets it); medians of 5
// repetitions.
#include "render.h"
#include "render_fx.h"
#include "scene_room.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

const int g_pin_threads = (setenv("LP_NUM_THREADS", "4", 0), 0);

constexpr int NO_EFFECTS = -1;  // the effect switches off

void BM_effects_frame(benchmark::State& state) {
    const int particles = (int)state.range(0), decals = (int)state.range(1);
    render_config c{};
    c.width = 320;
    c.height = 200;
    c.exposure = 1.0f;
    if (!render_init(&c)) {
        state.SkipWithError("render_init failed");
        return;
    }
    scene_room::level lv;
    lv.open(20, 20, 43, 43);
    render_upload(lv.build());
    // No level lights, the carried torch full bright: the scene's shading
    // stays cheap, so the effects' share shows.
    std::vector<int32_t> tiles = scene_room::tiles_all(0);
    render_set_lights(nullptr, 0, tiles.data());
    render_set_fx(particles != NO_EFFECTS, particles != NO_EFFECTS, 0);
    uint32_t seed = 7;
    auto r = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float)(seed >> 8) / 16777216.0f;
    };
    std::vector<particle_rec> p;
    for (int i = 0; i < particles; i++) {
        particle_rec q{};
        const int kind = 1 + i % 5;
        q.pos[0] = 24.0f + 8.0f * r(), q.pos[1] = 0.5f + 2.5f * r(), q.pos[2] = 26.0f + 8.0f * r();
        q.life = 1.0e6f;
        q.size = kind >= 3 ? 0.08f + 0.1f * r() : 0.02f;
        q.kind = (float)kind;
        q.col[0] = 1.0f, q.col[1] = r(), q.col[2] = 0.3f;
        q.vel[0] = 0.2f * (r() - 0.5f), q.vel[2] = 0.2f * (r() - 0.5f);
        q.floor_y = 0.0f;
        p.push_back(q);
    }
    for (size_t at = 0; at < p.size(); at += FX_SPAWN_MAX) {
        const int n = (int)(p.size() - at < (size_t)FX_SPAWN_MAX ? p.size() - at : FX_SPAWN_MAX);
        render_particles_spawn(p.data() + at, n);
    }
    for (int i = 0; i < decals; i++)
        render_decals_add(22.0f + 16.0f * r(), 0.0f, 24.0f + 14.0f * r(), i % 4, 0.2f + 0.3f * r(), 6.28f * r(),
                          nullptr);
    render_view cam{};
    cam.x = 28.0f, cam.y = 1.6f, cam.z = 21.0f, cam.yaw = 0.1f, cam.pitch = -0.2f, cam.fov = 1.2f;
    render_set_fullbright(1);
    const float eye[3] = {cam.x, cam.y, cam.z};
    render_set_torch_original(1, eye, eye, 7, 0.05f, 0.0f);
    frame_params fp{};
    fp.gamma = 1.0f;
    render_frame(&cam, &fp, 1);  // first frame: the pool cleared, the spawns placed
    for (auto _ : state) render_frame(&cam, &fp, 0);
    state.counters["live"] = render_particles_live();
    state.counters["decals"] = render_decals_count();
    render_set_fx(0, 0, 0);
    render_set_fullbright(0);
    render_shutdown();
}
BENCHMARK(BM_effects_frame)
    ->ArgNames({"particles", "decals"})
    ->Args({NO_EFFECTS, 0})
    ->Args({0, 256})
    ->Args({2048, 256})
    ->Args({8192, 256})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
