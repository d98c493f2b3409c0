// The recorder's pixel work per frame, in MB/s of frame read: the RGBA to
// BGRX turn of every video frame (on the encoder's thread) and the
// bottom-up clipboard bitmap, at 1920 x 1080 and 3840 x 2160. A plain copy
// of the same bytes is the memory speed they aim for.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qzrec_core.h"

namespace {

struct frame {
    std::vector<uint8_t> rgba, out;
    frame(int w, int h) : rgba(size_t(w) * size_t(h) * 4), out(qzrec_dib_bytes(w, h)) {
        for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i * 7);
    }
};

void BM_RgbaToBgrx(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    frame f(w, h);
    for (auto _ : state) {
        qzrec_frame_to_bgrx(f.rgba.data(), w, h, f.out.data(), w, h);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.rgba.size()));
}
BENCHMARK(BM_RgbaToBgrx)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

void BM_ClipboardBitmap(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    frame f(w, h);
    for (auto _ : state) {
        qzrec_dib_fill(f.out.data(), f.rgba.data(), w, h);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.rgba.size()));
}
BENCHMARK(BM_ClipboardBitmap)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

void BM_PlainCopy(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    frame f(w, h);
    for (auto _ : state) {
        memcpy(f.out.data(), f.rgba.data(), f.rgba.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.rgba.size()));
}
BENCHMARK(BM_PlainCopy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace
