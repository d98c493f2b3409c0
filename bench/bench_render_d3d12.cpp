// The CPU work the Direct3D 12 frame does for the GPU each frame: the card
// corners for the shadow rays (the whole sprite buffer, 24 576 vertices, a
// third of them camera-facing cards) and the decal vertices of a full ring
// (512 decals, 3072 vertices).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "layout.h"
#include "render_common.h"
#include "render_fx.h"

namespace {

void BM_card_positions(benchmark::State& state) {
    std::vector<Vtx> v(RENDER_MAX_SPRITE_VERTS);
    srand(1);
    for (size_t i = 0; i < v.size(); i++) {
        Vtx& s = v[i];
        s.pos[0] = 10.0f + float(rand() % 4000) / 100.0f;
        s.pos[1] = float(rand() % 300) / 100.0f;
        s.pos[2] = 10.0f + float(rand() % 4000) / 100.0f;
        s.nrm[0] = (i & 1) ? 0.25f : -0.25f;
        s.nrm[1] = (i & 2) ? 0.5f : 0.0f;
        s.col[3] = (i % 3 == 0) ? 3.0f : 1.0f;
    }
    std::vector<float> out(v.size() * 3);
    for (auto _ : state) {
        render_card_positions(v.data(), (int)v.size(), 30.0f, 30.0f, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)v.size());
}
BENCHMARK(BM_card_positions);

void BM_decal_vertices(benchmark::State& state) {
    static fx_decals d;
    fx_decals_clear(&d);
    srand(1);
    for (int i = 0; i < FX_DECALS; i++)
        fx_decals_add(&d, float(rand() % 64), 0.0f, float(rand() % 64), i % 4, 0.3f, float(rand() % 628) / 100.0f,
                      nullptr, 10.0 + i * 0.001);
    std::vector<fx_decal_vertex> out((size_t)FX_DECALS * FX_QUAD_VERTS);
    for (auto _ : state) {
        int n = fx_decals_vertices(&d, 10.3, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FX_DECALS);
}
BENCHMARK(BM_decal_vertices);

}  // namespace
