// The viewer core's own CPU cost, with the recording stand-in of the
// renderer (no GPU work is counted): qzv_frame on the busiest level of the
// full-size synthetic game, and the road from qzv_init to the first frame
// (unpacking, first level build, first frame), each share reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gamegen.h"
#include "qzview.h"
#include "render_recorder.h"

namespace fs = std::filesystem;

namespace {

// Filled once by setup: the game folder root, the chosen level's block and the three one-off
// timings on the way to the first frame.
struct fixture {
    std::string root;
    std::vector<uint8_t> block;
    int level = 1;
    double init_ms = 0, build_ms = 0, frame_ms = 0;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The level whose block holds the most objects in tile chains.
int busiest(const gg_game& g) {
    // most starts at -1, so level 1 wins even if no tile holds an object. Only a strictly greater
    // count replaces the best, so ties keep the lower number: counts 5, 8, 8 pick level 2.
    int best = 1, most = -1;
    for (int n = 1; n <= 9; n++) {
        int count = 0;
        for (const gg_tile& t : g.levels[size_t(n - 1)].tiles) count += t.first_object != 0;
        if (count > most) most = count, best = n;
    }
    return best;
}

fixture& setup() {
    // The static lambda runs once per process, so both benchmarks share one init. The timings
    // therefore describe only the first, cold pass.
    static fixture f = [] {
        fixture x;
        x.root = (fs::temp_directory_path() / ("qz-bench-core-" + std::to_string(getpid()))).string();
        gg_options o;
        o.full = true;
        gg_game g = gg_make_game(o);
        gg_write_files(x.root + "/game", gg_game_files(g));
        x.level = busiest(g);
        gg_bytes b = gg_level_host_block(g.levels[size_t(x.level - 1)]);
        x.block.assign(b.begin(), b.end());
        setenv("QZVIEW_DATA", (x.root + "/data").c_str(), 1);
        qzv_game_dir((x.root + "/game").c_str());
        auto t0 = std::chrono::steady_clock::now();
        // The stages must run in this order: init, then the level build, then the first frame.
        qzv_init(nullptr, 320, 200);
        x.init_ms = ms_since(t0);
        t0 = std::chrono::steady_clock::now();
        qzv_level(x.block.data(), x.level);
        x.build_ms = ms_since(t0);
        std::vector<uint32_t> ui(320 * 200, 0);
        t0 = std::chrono::steady_clock::now();
        qzv_frame(ui.data());
        x.frame_ms = ms_since(t0);
        return x;
    }();
    return f;
}

void BM_FirstFrameRoad(benchmark::State& state) {
    fixture& f = setup();
    // The timings were taken in setup, and Iterations(1) makes this loop run once only for the
    // framework's sake.
    for (auto _ : state) benchmark::DoNotOptimize(f.init_ms);
    double total = f.init_ms + f.build_ms + f.frame_ms;
    state.counters["init_ms"] = f.init_ms;
    state.counters["unpack_and_build_ms"] = f.build_ms;
    state.counters["first_frame_ms"] = f.frame_ms;
    // This is the build's fraction of the whole road; for example, 30 of 50 ms gives 0.6. A zero
    // total reports 0 rather than dividing by zero.
    state.counters["build_share"] = total > 0 ? f.build_ms / total : 0;
}

void BM_FrameCore(benchmark::State& state) {
    fixture& f = setup();
    std::vector<uint32_t> ui(320 * 200, 0);
    float t = 0;
    for (auto _ : state) {
        // The eye drifts and turns a little every iteration, so consecutive frames never see the
        // same view.
        qzv_camera(20.5f + 0.001f * t, 1.0f, 20.5f, t * 0.01f, 0);
        t += 1;
        benchmark::DoNotOptimize(qzv_frame(ui.data()));
        // Emptying the recorder's call list keeps it from growing across iterations.
        g_rec.calls.clear();
    }
    state.counters["level"] = f.level;
}

}  // namespace

BENCHMARK(BM_FirstFrameRoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCore)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // setup() here returns the existing fixture. The core shuts down before the folders it used
    // are removed.
    qzv_shutdown();
    fs::remove_all(setup().root);
    return 0;
}
