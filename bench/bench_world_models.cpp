// The game's 3D models each frame: world_model_quads over the generator's
// showroom level (about 300 model objects of every kind in one room), with
// the synthetic QZ.EXE's hand-assembled programs, into an array large
// enough for all of them. Counters: placements drawn and vertices written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "base.h"
#include "gamegen.h"
#include "gamegen_world.h"
#include "level.h"
#include "models.h"
#include "world.h"

namespace {

constexpr int OUT_VERTS = 1 << 18;

struct scene {
    std::unique_ptr<level_rec> lv = std::make_unique<level_rec>();
    std::unique_ptr<level_gpu> m = std::make_unique<level_gpu>();
    std::vector<Vtx> out = std::vector<Vtx>(OUT_VERTS);
    int models = 0;
};

scene* make_scene() {
    arena_ensure();
    auto* s = new scene;
    gg_game g = gg_make_game(gg_options{1, false});
    gg_bytes exe = gg_exe_encode(g.exe);
    if (!models_load_image(exe.data(), exe.size(), g.pals.data(), g.pals.size(), "QZ.EXE")) return s;
    const gg_level& room = g.levels[GG_SHOWROOM_LEVEL - 1];
    gg_bytes block = gg_level_host_block(room);
    s->lv->level = GG_SHOWROOM_LEVEL;
    for (int i = 0; i < LEVEL_WALLS; i++) s->lv->walls[i] = room.walls[size_t(i)];
    for (int i = 0; i < LEVEL_FLOORS; i++) s->lv->floors[i] = room.floors[size_t(i)];
    level_from_block(s->lv.get(), block.data());
    for (const obj_rec& o : s->lv->objects)
        if ((o.item >= 336 && o.item <= 367 && o.item != 357 && o.item != 358) || o.item == 17 || o.item == 18) s->models++;
    return s;
}

void BM_WorldModelQuads(benchmark::State& state) {
    static scene* s = make_scene();
    int n = 0;
    for (auto _ : state) {
        n = world_model_quads(s->lv.get(), s->m.get(), s->out.data(), OUT_VERTS);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.counters["model_objects"] = s->models;
    state.counters["vertices"] = n;
}
BENCHMARK(BM_WorldModelQuads)->Name("world_model_quads")->Unit(benchmark::kMicrosecond);

}  // namespace
