// The upscaled textures' build (hires_build) through the viewer core with
// the recording stand-in of the renderer: level 1 of the synthetic game,
// an upscaled picture and an upscaled map (256 x 256, compressed by libpng
// as a maps tool would) for each of the 262 wall and floor textures. At
// scale 8 the 256 pictures are stretched and the missing 512 normal maps
// come from the level's relief atlas. Reported: time per build and the
// bytes the build held at its peak (texture, colour key, pictures); and
// what stepping the texture resolution row three times costs up to the end
// of the next frame; and what applying with nothing changed costs (a level
// build's check of what the texture was made from).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base.h"
#include "gamegen.h"
#include "hires.h"
#include "layout.h"
#include "libpng_io.h"
#include "qzview.h"
#include "render_recorder.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

constexpr int SIDE = 256;

void write_picture(const fs::path& path, int seed, bool map) {
    std::vector<uint8_t> px(size_t(SIDE) * SIDE * 4);
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) {
            uint8_t* p = &px[(size_t(y) * SIDE + size_t(x)) * 4];
            // Smooth shapes with a little grain, as upscaled textures are.
            const double v = 0.5 + 0.25 * std::sin((x + seed) * 0.05) + 0.2 * std::cos((y - seed) * 0.07);
            const uint8_t grain = uint8_t((x * 7 + y * 13 + seed) & 7);
            p[0] = uint8_t(std::lround(v * 200)) + grain;
            p[1] = map ? uint8_t(128 + grain) : uint8_t(std::lround(v * 150)) + grain;
            p[2] = map ? uint8_t(230 + grain) : uint8_t(std::lround(v * 90));
            p[3] = map ? uint8_t(std::lround(v * 255)) : 255;
        }
    std::vector<uint8_t> file;
    if (!libpng_write(px.data(), SIDE, SIDE, -1, -1, file)) abort();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write((const char*)file.data(), std::streamsize(file.size()));
}

struct fixture {
    std::string root;
    std::vector<uint8_t> block;
};

fixture& setup() {
    static fixture f = [] {
        fixture x;
        x.root = (fs::temp_directory_path() / ("qz-bench-hires-" + std::to_string(getpid()))).string();
        gg_options o;
        gg_game g = gg_make_game(o);
        gg_write_files(x.root + "/game", gg_game_files(g));
        gg_bytes b = gg_level_host_block(g.levels[0]);
        x.block.assign(b.begin(), b.end());
        char name[32];
        for (int n = 0; n < TEXTURE_COUNT; n++) {
            const bool wall = n < FLOOR_TEX_BASE;
            snprintf(name, sizeof name, "%03d", wall ? n : n - FLOOR_TEX_BASE);
            const std::string kind = wall ? "walls" : "floors";
            write_picture(x.root + "/data/upscaled/" + kind + "/256/" + name + ".png", n, false);
            write_picture(x.root + "/data/relyst/upscaled/" + kind + "/256/" + name + "_m.png", n, true);
        }
        setenv("QZVIEW_DATA", (x.root + "/data").c_str(), 1);
        qzv_game_dir((x.root + "/game").c_str());
        qzv_init(nullptr, 320, 200);
        g_rec.list_calls = false;
        qzv_level(x.block.data(), 1);
        g_option_set.tex_res = 256;
        return x;
    }();
    return f;
}

// Arguments: the scale (4 or 8) and 1 for the relief half.
void BM_HiresBuild(benchmark::State& state) {
    setup();
    const int scale = int(state.range(0));
    const int maps[3] = {scale == 8 ? 512 : 256, 256, 256};
    uint8_t ok = 1;
    for (auto _ : state) ok &= hires_build(scale, state.range(1) ? maps : nullptr, 1);
    if (!ok) state.SkipWithError("hires_build failed");
    state.counters["peak_MiB"] = double(hires_peak_bytes()) / double(1 << 20);
}

// A player stepping the texture resolution row three times (original ->
// 256 -> 512 -> 256, colour only) and the host's next frame: the time from
// the first step to the end of that frame. Each round starts from the
// original textures (not timed). Reported: the uploads of a round.
void BM_ThreeStepsAndAFrame(benchmark::State& state) {
    setup();
    char text[32];
    int64_t uploads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_option_set.tex_res = 0;
        for (int32_t& m : g_option_set.map_res) m = 0;
        hires_apply();
        const int before = g_rec.hires_textures;
        state.ResumeTiming();
        qzv_option(52, 1, text, sizeof text);
        qzv_option(52, 1, text, sizeof text);
        qzv_option(52, -1, text, sizeof text);
        qzv_frame(nullptr);
        state.PauseTiming();
        uploads += g_rec.hires_textures - before;
        if (g_option_set.tex_res != 256) state.SkipWithError("the row did not end at 256");
        state.ResumeTiming();
    }
    state.counters["uploads"] = benchmark::Counter(double(uploads), benchmark::Counter::kAvgIterations);
}

// What a level build's apply costs when nothing changed (texture 256 with
// relief maps of 256, every upscaled picture and map on disk): the check of
// the atlases' versions and of every upscaled file's stamp, no build.
// Reported: the textures built while timing (0).
void BM_ApplyWithNothingChanged(benchmark::State& state) {
    setup();
    file_stamp_settle(0);  // the files were written a moment ago
    g_option_set.tex_res = 256;
    for (int32_t& m : g_option_set.map_res) m = -1;
    hires_apply();
    const int before = g_rec.hires_textures;
    for (auto _ : state) hires_apply();
    state.counters["built"] = double(g_rec.hires_textures - before);
    file_stamp_settle(2);
}

}  // namespace

BENCHMARK(BM_ApplyWithNothingChanged)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ThreeStepsAndAFrame)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5);

BENCHMARK(BM_HiresBuild)
    ->ArgsProduct({{4, 8}, {0, 1}})
    ->ArgNames({"scale", "maps"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    qzv_shutdown();
    fs::remove_all(setup().root);
    return 0;
}
