// The game's 3D models each frame: world_model_quads over the generator's
// showroom level (about 300 model objects of every kind in one room), with
// the synthetic QZ.EXE's hand-assembled programs, into an array large
// enough for all of them. Counters: placements drawn and vertices written.
// And one placement of a program that attacks the polygon splitting.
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
    gg_bytes exe, pals;
    int models = 0;
};

// The executable's models in place of whatever another benchmark loaded.
bool use(const gg_bytes& exe, const gg_bytes& pals) {
    models_unload();
    return models_load_image(exe.data(), exe.size(), pals.data(), pals.size(), "QZ.EXE") == 1;
}

scene* make_scene() {
    arena_ensure();
    auto* s = new scene;
    gg_game g = gg_make_game(gg_options{1, false});
    s->exe = gg_exe_encode(g.exe);
    s->pals = g.pals;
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
    if (!use(s->exe, s->pals)) {
        state.SkipWithError("the synthetic QZ.EXE did not load");
        return;
    }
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

// One placement of a program whose 64-corner polygon has an ear that holds
// another corner at every corner, drawn again and again: the polygon
// splitting tries its most each time. Counter: vertices written.
void BM_HostilePlacement(benchmark::State& state) {
    static std::vector<Vtx> out(OUT_VERTS);
    gg_exe e;
    e.models[0] = gg_model_polygons_without_ears();
    if (!use(gg_exe_encode(e), gg_bytes(768, 20))) {
        state.SkipWithError("the executable did not load");
        return;
    }
    model_place p{};
    p.colour[0] = -1;
    int n = 0;
    for (auto _ : state) {
        n = models_place(&p, out.data(), OUT_VERTS);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.counters["vertices"] = n;
}
BENCHMARK(BM_HostilePlacement)->Name("models_place_hostile")->Unit(benchmark::kMicrosecond);

}  // namespace
