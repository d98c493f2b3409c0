// PNG reading and writing against libpng on the same 1024 x 1024 RGBA
// picture, and the inflater alone against zlib's. Ends with one line of
// ratios of CPU times (libpng or zlib divided by ours: above 1 means ours is
// faster; CPU time stays steadier than wall time on a busy machine).
//
// The inflater is internal to png.cpp, so this file compiles png.cpp in
// to time it on its own; the rest comes from qzdata as usual.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../src/gamedata/png.cpp"
#include "base.h"
#include "libpng_io.h"

namespace {

constexpr int SIDE = 1024;
constexpr int RGBA = 4;
const char* STORE_ROOT = "/qz-bench-store";  // a root that is not on disk
const char* STORE_PICTURE = "/qz-bench-store/pictures/wall.png";

// A picture like the data tree's: bricks with mortar lines, smooth light
// falloff, a few round shapes with soft alpha, and a little grain.
std::vector<uint8_t> make_picture() {
    std::vector<uint8_t> px(size_t(SIDE) * SIDE * RGBA);
    uint32_t r = 12345;
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            r = r * 1103515245u + 12345u;
            int grain = int((r >> 16) & 7) - 4;
            int row = y / 32, bx = (x + (row & 1) * 32) / 64;
            bool mortar = y % 32 < 3 || (x + (row & 1) * 32) % 64 < 3;
            double light = 0.6 + 0.4 * std::cos((x - 512) / 700.0) * std::cos((y - 400) / 650.0);
            int base_r = mortar ? 90 : 140 + (bx * 37 + row * 11) % 50;
            int base_g = mortar ? 85 : 70 + (bx * 23 + row * 7) % 30;
            int base_b = mortar ? 80 : 50 + (bx * 13 + row * 5) % 20;
            double dx = (x % 256) - 128.0, dy = (y % 256) - 128.0;
            double d = std::sqrt(dx * dx + dy * dy);
            int alpha = d < 40 ? 128 + int(d * 3) : 255;
            uint8_t* p = &px[(size_t(y) * SIDE + x) * RGBA];
            auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(base_r * light + grain);
            p[1] = clamp(base_g * light + grain);
            p[2] = clamp(base_b * light + grain);
            p[3] = uint8_t(alpha);
        }
    return px;
}

const std::vector<uint8_t>& picture() {
    static std::vector<uint8_t> px = make_picture();
    return px;
}

// The picture as another writer makes it: libpng's default filters and
// zlib's default compression, in 8 KB IDATs.
const std::vector<uint8_t>& foreign_file() {
    static std::vector<uint8_t> file;
    if (file.empty()) libpng_write(picture().data(), SIDE, SIDE, -1, -1, file);
    return file;
}

// The joined zlib stream of foreign_file().
const std::vector<uint8_t>& foreign_zlib() {
    static std::vector<uint8_t> z;
    if (z.empty()) {
        const std::vector<uint8_t>& f = foreign_file();
        for (size_t pos = 8; pos + 12 <= f.size();) {
            uint32_t len = load_be32(&f[pos]);
            if (memcmp(&f[pos + 4], "IDAT", 4) == 0) z.insert(z.end(), &f[pos + 8], &f[pos + 8 + len]);
            pos += 12 + len;
        }
    }
    return z;
}

constexpr uint64_t RAW_LEN = uint64_t(SIDE * RGBA + 1) * SIDE;

void set_bytes(benchmark::State& state, uint64_t per_iteration) {
    state.SetBytesProcessed(int64_t(state.iterations() * per_iteration));
}

// ---- reading -----------------------------------------------------------------

void BM_Read_Ours(benchmark::State& state) {
    arena_ensure();
    file_memory_root(STORE_ROOT);
    const std::vector<uint8_t>& f = foreign_file();
    file_write(STORE_PICTURE, f.data(), f.size());
    for (auto _ : state) {
        uint64_t mark = arena_mark();
        png_image im;
        if (!png_read(STORE_PICTURE, &im)) state.SkipWithError("png_read failed");
        benchmark::DoNotOptimize(im.rgba);
        arena_reset(mark);
    }
    set_bytes(state, RAW_LEN);
}

void BM_Decode_Ours(benchmark::State& state) {
    arena_ensure();
    const std::vector<uint8_t>& f = foreign_file();
    for (auto _ : state) {
        uint64_t mark = arena_mark();
        png_image im;
        if (!png_decode(f.data(), f.size(), &im)) state.SkipWithError("png_decode failed");
        benchmark::DoNotOptimize(im.rgba);
        arena_reset(mark);
    }
    set_bytes(state, RAW_LEN);
}

void BM_Read_Libpng(benchmark::State& state) {
    const std::vector<uint8_t>& f = foreign_file();
    std::vector<uint8_t> rgba;
    for (auto _ : state) {
        if (!libpng_read(f, rgba)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(rgba.data());
    }
    // Both readers give the same pixels.
    arena_ensure();
    uint64_t mark = arena_mark();
    png_image im;
    if (!png_decode(f.data(), f.size(), &im) || memcmp(im.rgba, rgba.data(), rgba.size()) != 0)
        state.SkipWithError("the readers disagree");
    arena_reset(mark);
    set_bytes(state, RAW_LEN);
}

// ---- the inflater alone ----------------------------------------------------------

void BM_Inflate_Ours(benchmark::State& state) {
    const std::vector<uint8_t>& z = foreign_zlib();
    std::vector<uint8_t> out(RAW_LEN);
    for (auto _ : state) {
        int64_t n = inflate_raw(z.data() + 2, z.size() - 2, out.data(), out.size());
        if (n != int64_t(RAW_LEN)) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, RAW_LEN);
}

void BM_Inflate_Zlib(benchmark::State& state) {
    const std::vector<uint8_t>& z = foreign_zlib();
    std::vector<uint8_t> out(RAW_LEN);
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        if (uncompress(out.data(), &n, z.data(), uLong(z.size())) != Z_OK || n != RAW_LEN)
            state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, RAW_LEN);
}

// ---- writing -----------------------------------------------------------------

void BM_Write_Ours(benchmark::State& state) {
    arena_ensure();
    file_memory_root(STORE_ROOT);
    const uint8_t* px = picture().data();
    for (auto _ : state)
        if (!png_write(STORE_PICTURE, px, SIDE, SIDE, RGBA)) state.SkipWithError("png_write failed");
    set_bytes(state, RAW_LEN);
}

void BM_Write_Libpng(benchmark::State& state, int level, int filters) {
    const uint8_t* px = picture().data();
    std::vector<uint8_t> out;
    out.reserve(RAW_LEN + RAW_LEN / 8);
    for (auto _ : state) {
        if (!libpng_write(px, SIDE, SIDE, level, filters, out)) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["file_bytes"] = double(out.size());
    set_bytes(state, RAW_LEN);
}

BENCHMARK(BM_Read_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Libpng, default, -1, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Libpng, level0, 0, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write_Libpng, level0_nofilter, 0, LIBPNG_FILTER_NONE)->Unit(benchmark::kMillisecond);

// Remembers each benchmark's time so main can print the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        // A single run's time, or the median when repetitions are asked for.
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
                ms[r.run_name.str()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* label, const char* theirs, const char* ours) {
        auto t = reporter.ms.find(theirs), o = reporter.ms.find(ours);
        if (t != reporter.ms.end() && o != reporter.ms.end() && o->second > 0)
            printf(" %s %.2f", label, t->second / o->second);
    };
    printf("ratios (their CPU time / ours):");
    ratio("read", "BM_Read_Libpng", "BM_Read_Ours");
    ratio("decode", "BM_Read_Libpng", "BM_Decode_Ours");
    ratio("inflate", "BM_Inflate_Zlib", "BM_Inflate_Ours");
    ratio("write-default", "BM_Write_Libpng/default", "BM_Write_Ours");
    ratio("write-level0", "BM_Write_Libpng/level0", "BM_Write_Ours");
    ratio("write-level0-nofilter", "BM_Write_Libpng/level0_nofilter", "BM_Write_Ours");
    printf("\n");
    benchmark::Shutdown();
    return 0;
}
