// A whole comparison run through the viewer core on lavapipe at 320 x 200:
// the wall time from qzv_want_shot to the end of the run (all of its
// frames, both read-backs, both pictures encoded and written, the
// difference), one run an iteration, for each compared feature (normal
// maps: shots at frames 60 and 120; texture, particles, decals: 64 and
// 128). Steady frames as testers run them; the synthetic game's level 1
// with the settings' particles and decals on. The counters give the frames
// of a run, the mean wall time of one frame and the machine's one-minute
// load average when the run began (the machine is shared). One run per
// process is the core's rule: between iterations the benchmark forgets the
// run with the core's test seam. Lavapipe's thread count is pinned with
// LP_NUM_THREADS (2 unless the environment sets it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compare.h"
#include "gamegen.h"
#include "level.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

const int g_pin_threads = (setenv("LP_NUM_THREADS", "2", 0), setenv("QZVIEW_STEADY", "1", 1), 0);
constexpr int W = 320, H = 200;
constexpr int RUN_FRAMES_MAX = 400;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct fixture {
    std::string root;
    std::vector<uint8_t> block;
    std::vector<uint32_t> ui;
    float eye[3] = {0, 0, 0};
    bool ok = false;
};

fixture& setup() {
    static fixture f = [] {
        fixture x;
        x.root = (fs::temp_directory_path() / ("qz-bench-compare-" + std::to_string(getpid()))).string();
        gg_options o{21, false};
        if (!gg_write_folder(x.root + "/game", o)) return x;
        gg_bytes b = gg_level_host_block(gg_make_game(o).levels[0]);
        x.block.assign(b.begin(), b.end());
        setenv("QZVIEW_DATA", (x.root + "/data").c_str(), 1);
        setenv("QZVIEW_EXTRACT_TO_DISK", "0", 1);
        qzv_game_dir((x.root + "/game").c_str());
        if (!qzv_init(nullptr, W, H)) return x;
        g_option_set.smooth_on = 0;
        g_fx_set.fx_particles = 1;
        g_fx_set.fx_decals = 1;
        int w = 0, h = 0;
        qzv_ui_size(&w, &h);
        x.ui.assign(size_t(w) * size_t(h), 0);
        if (qzv_level(x.block.data(), 1) != 1) return x;
        int tile = 0;
        while (tile < MAP_TILES && !tile_is_open(g_level.tiles[tile])) tile++;
        x.eye[0] = float(tile % MAP_SIZE) + 0.5f;
        x.eye[2] = float(tile / MAP_SIZE) + 0.5f;
        x.eye[1] = level_floor_y(&g_level, x.eye[0], x.eye[2]) + 0.75f;
        x.ok = true;
        return x;
    }();
    return f;
}

const char* const FEATURES[] = {"", "texture", "particles", "decals"};

// One comparison run an iteration; range(0) picks the feature.
void BM_CompareRun(benchmark::State& state) {
    fixture& f = setup();
    if (!f.ok) {
        state.SkipWithError("the renderer did not start or level 1 was not built");
        return;
    }
    const char* fx = FEATURES[state.range(0)];
    state.SetLabel(fx[0] ? fx : "normal maps");
    setenv("QZVIEW_COMPARE", (f.root + "/shots/run").c_str(), 1);
    setenv("QZVIEW_COMPARE_FX", fx, 1);
    double load = 0;
    getloadavg(&load, 1);
    int frames = 0;
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        compare_reset_for_tests();
        qzv_camera(f.eye[0], f.eye[1], f.eye[2], 0.0f, -0.35f);
        qzv_frame(f.ui.data());
        state.ResumeTiming();
        double t = now_ms();
        qzv_want_shot();
        int n = 0;
        while (cmp_phase() != 3 && n < RUN_FRAMES_MAX) {
            qzv_frame(f.ui.data());
            n++;
        }
        wall += now_ms() - t;
        frames += n;
        if (cmp_phase() != 3) {
            state.SkipWithError("the run did not finish");
            break;
        }
    }
    compare_reset_for_tests();
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
    state.counters["frame_ms"] = frames ? wall / frames : 0;
    state.counters["load_1min"] = load;
}
BENCHMARK(BM_CompareRun)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    qzv_shutdown();
    fs::remove_all(setup().root);
    return 0;
}
