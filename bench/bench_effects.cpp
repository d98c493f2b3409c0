// The viewer core's per-frame effects work with the recording stand-in of
// the renderer (no GPU work is counted), on a staged level of 1024 objects
// of which 256 give light: the burning-things walk of a steady frame (the
// signature only), a frame in which one light-giver moved (the light list
// and its per-tile lists made again: the lights_tiles spike), the flame
// and water-mist emitters of a frame with those lights in view, and the
// CPU particle list of 2048 moved and drawn as cards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cards_frame.h"
#include "effects.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"
#include "settings.h"

namespace {

constexpr int OBJECTS = 1023;  // every static and mobile slot but 0
constexpr int LIGHT_GIVERS = 256;
const int GIVERS[] = {298, 151, 173, 297};

double g_now = 1000;

// Tiles 1..62 open but for walls every 8 tiles with a doorway each; the
// objects spread over the open tiles, every fourth a light-giver.
void stage() {
    static bool started = false;
    if (!started) {
        setenv("QZVIEW_DATA", "/nonexistent/qzbench-effects-data", 1);
        g_rec.list_calls = false;
        qzv_init(nullptr, 64, 40);
        core_clock_ms = [] { return g_now; };
        started = true;
    }
    memset(&g_level, 0, sizeof g_level);
    memset(&g_level_gpu, 0, sizeof g_level_gpu);
    g_level.level = 1;
    for (int z = 1; z < 63; z++)
        for (int x = 1; x < 63; x++) {
            bool wall = (x % 8 == 0 && z % 8 != 4) || (z % 8 == 0 && x % 8 != 4);
            g_level.tiles[x + 64 * z].type = wall ? TILE_SOLID : TILE_OPEN;
            if (x >= 28 && x <= 36 && z >= 28 && z <= 30) g_level_gpu.grid[x + 64 * z][2] = TERRAIN_WATER;
        }
    int placed = 0, tile = 65;
    for (int i = 1; i <= OBJECTS; i++) {
        while (g_level.tiles[tile].type != TILE_OPEN) tile = (tile + 7) % MAP_TILES;
        obj_rec& o = g_level.objects[i];
        o = obj_rec{};
        bool gives = (i - 1) % 4 == 0 && placed < LIGHT_GIVERS;
        o.item = uint16_t(gives ? GIVERS[placed++ % 4] : 10);
        o.x = o.y = 3;
        o.next = g_level.tiles[tile].first_object;
        g_level.tiles[tile].first_object = uint16_t(i);
        tile = (tile + 37) % MAP_TILES;
    }
    g_level_number = 1;
    g_light_count = g_light_base = 0;
    g_camera = render_view{32.5f, 0.5f, 32.5f, 0, 0, 1.15f, 0};
    g_fx_set = fx_switches{};
    g_fx_set.fx_particles = 1;
    burning_level_reset();
    burning_frame();
}

void BM_BurningSteadyFrame(benchmark::State& state) {
    stage();
    for (auto _ : state) burning_frame();
    state.counters["lights"] = double(g_light_count);
}
BENCHMARK(BM_BurningSteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_BurningMovedLightGiver(benchmark::State& state) {
    stage();
    int giver = 1;  // object 1 gives light
    for (auto _ : state) {
        g_level.objects[giver].x = uint8_t((g_level.objects[giver].x + 1) & 7);
        burning_frame();
    }
    state.counters["lights"] = double(g_light_count);
}
BENCHMARK(BM_BurningMovedLightGiver)->Unit(benchmark::kMicrosecond);

void BM_EmittersFrame(benchmark::State& state) {
    stage();
    fx_emitters_reset();
    size_t spawned = 0;
    for (auto _ : state) {
        fx_emit_particles(0.016f);
        spawned += g_rec.particles.size();
        g_rec.particles.clear();
    }
    state.counters["particles/frame"] = benchmark::Counter(double(spawned) / double(state.iterations()));
}
BENCHMARK(BM_EmittersFrame)->Unit(benchmark::kMicrosecond);

void BM_CpuParticles2048(benchmark::State& state) {
    stage();
    g_fx_set.fx_particles = 0;
    static std::vector<Vtx> out(CARDS_MAX);
    const float c0[3] = {1, 0.6f, 0.2f}, c1[3] = {0.5f, 0.1f, 0};
    for (auto _ : state) {
        state.PauseTiming();
        cpu_particles_clear();
        for (int i = 0; i < FX_CPU_PARTICLES; i++) {
            const float pos[3] = {float(10 + i % 40) + 0.5f, 0.6f, float(10 + i / 100) + 0.5f};
            const float vel[3] = {0.3f, 0.5f, -0.2f};
            part_add(pos, vel, 100, i % 2 ? 0.02f : 0.12f, c0, c1, i % 3 == 0, i % 5 == 0);
        }
        cpu_particle_cards(out.data(), CARDS_MAX, 463);
        state.ResumeTiming();
        for (int f = 0; f < 10; f++) {
            g_now += 16;
            benchmark::DoNotOptimize(cpu_particle_cards(out.data(), CARDS_MAX, 463));
        }
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_CpuParticles2048)->Unit(benchmark::kMicrosecond);

}  // namespace
