// Costs of the shared renderer work: the blackbody table refill (after an
// adaptation change), one flame's puffs, the table lookup, and the
// clipboard screenshot's PNG of a 1920 x 1080 frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "png.h"
#include "render_common.h"

static void BM_BlackbodyTableRefill(benchmark::State& state) {
    float c[3];
    for (auto _ : state) {
        bb_table_invalidate();
        bb_table_colour(1500.0f, c);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_BlackbodyTableRefill);

static void BM_TableLookup(benchmark::State& state) {
    float c[3], k = 1000.0f;
    bb_table_colour(k, c);
    for (auto _ : state) {
        k = k > 3000.0f ? 1000.0f : k + 3.7f;
        bb_table_colour(k, c);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_TableLookup);

static void BM_Flame(benchmark::State& state) {
    GLight g{};
    const float wind[2] = {0.3f, -0.2f};
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        render_flame(&g, g.pr, 0.1f, 4.0f, 1900.0f, 0.3f, wind, t, 2.0f);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_Flame);

static void BM_PngEncodeMem1080p(benchmark::State& state) {
    const int w = 1920, h = 1080;
    std::vector<uint8_t> px((size_t)w * h * 4, 0x5A);
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint64_t n = 0;
        png_encode_mem(px.data(), w, h, 4, 6, nullptr, &out, &n);
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)px.size());
}
BENCHMARK(BM_PngEncodeMem1080p);
