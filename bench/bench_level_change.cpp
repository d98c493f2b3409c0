// What a player waits for, through the viewer core on lavapipe with the
// full-size synthetic game: the road from qzv_init to the first frame with
// each share (start-up, unpacking into memory, the maps tool's check, the
// world's first build, the first upload, the rest of the level build, the
// first frame), a level change from level 1 to 2 and back (world build and
// upload apart), and the memory held after ten level changes.
//
// The shares are timed by wrapping the calls the level build makes
// (linked with --wrap): wall time, this thread's processor time and the
// page faults of each. Run under callgrind with --collect-atstart=no to
// count the instructions of the level changes alone (the wrappers switch
// collection on around the world build and the upload of BM_LevelChange).
// Lavapipe's thread count is pinned with LP_NUM_THREADS (2 unless the
// environment sets it).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "gamegen.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_vk.h"

namespace fs = std::filesystem;

namespace {

const int g_pin_threads = (setenv("LP_NUM_THREADS", "2", 0), 0);

// What the wrapped calls cost since the counters were last cleared.
struct share {
    double wall_ms = 0, cpu_ms = 0;
    long faults = 0;
    int calls = 0;
};
share g_mesh, g_upload, g_unpack, g_maps;
bool g_collect = false;  // callgrind collects inside the world build and the upload

double now_ms() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long faults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

template <class F>
auto timed(share& s, F f) {
    if (g_collect) CALLGRIND_TOGGLE_COLLECT;
    double w = now_ms(), c = cpu_ms();
    long pf = faults();
    auto r = f();
    s.wall_ms += now_ms() - w;
    s.cpu_ms += cpu_ms() - c;
    s.faults += faults() - pf;
    s.calls++;
    if (g_collect) CALLGRIND_TOGGLE_COLLECT;
    return r;
}

}  // namespace

// The wrapped functions by their linker names (--wrap works on those).
#define QZ_MESH "_Z10level_meshPK9level_recPKcPK3orbiP9level_gpu"
#define QZ_UPLOAD "_Z13render_uploadPK9level_gpu"
#define QZ_UNPACK "_Z15extract_missingPKcS0_"
#define QZ_MAPS "_Z20maps_make_if_missingPKcS0_"
uint8_t real_level_mesh(const level_rec*, const char*, const orb*, int, level_gpu*) __asm__("__real_" QZ_MESH);
uint8_t real_render_upload(const level_gpu*) __asm__("__real_" QZ_UPLOAD);
int real_extract_missing(const char*, const char*) __asm__("__real_" QZ_UNPACK);
bool real_maps_make_if_missing(const char*, const char*) __asm__("__real_" QZ_MAPS);

uint8_t wrap_level_mesh(const level_rec* lv, const char* data_dir, const orb* orbs, int norbs, level_gpu* m) __asm__(
    "__wrap_" QZ_MESH);
uint8_t wrap_render_upload(const level_gpu* level) __asm__("__wrap_" QZ_UPLOAD);
int wrap_extract_missing(const char* root, const char* game) __asm__("__wrap_" QZ_UNPACK);
bool wrap_maps_make_if_missing(const char* data, const char* game) __asm__("__wrap_" QZ_MAPS);

uint8_t wrap_level_mesh(const level_rec* lv, const char* data_dir, const orb* orbs, int norbs, level_gpu* m) {
    return timed(g_mesh, [&] { return real_level_mesh(lv, data_dir, orbs, norbs, m); });
}
uint8_t wrap_render_upload(const level_gpu* level) {
    return timed(g_upload, [&] { return real_render_upload(level); });
}
int wrap_extract_missing(const char* root, const char* game) {
    return timed(g_unpack, [&] { return real_extract_missing(root, game); });
}
bool wrap_maps_make_if_missing(const char* data, const char* game) {
    return timed(g_maps, [&] { return real_maps_make_if_missing(data, game); });
}

namespace {

struct fixture {
    std::string root;
    std::vector<uint8_t> blocks[3];  // levels 1 and 2
    std::vector<uint32_t> ui;
    bool ok = false;
    // The road to the first frame, milliseconds.
    double init_ms = 0, level_ms = 0, level_cpu_ms = 0, frame_ms = 0;
    long level_faults = 0;
    share unpack, maps, mesh, upload;
};

fixture& setup() {
    static fixture f = [] {
        fixture x;
        x.root = (fs::temp_directory_path() / ("qz-bench-level-" + std::to_string(getpid()))).string();
        gg_options o;
        o.full = true;
        gg_game g = gg_make_game(o);
        gg_write_files(x.root + "/game", gg_game_files(g));
        for (int n = 1; n <= 2; n++) {
            gg_bytes b = gg_level_host_block(g.levels[size_t(n - 1)]);
            x.blocks[n].assign(b.begin(), b.end());
        }
        setenv("QZVIEW_DATA", (x.root + "/data").c_str(), 1);
        qzv_game_dir((x.root + "/game").c_str());
        double t = now_ms();
        if (!qzv_init(nullptr, 320, 200)) return x;
        x.init_ms = now_ms() - t;
        int w = 0, h = 0;
        qzv_ui_size(&w, &h);
        x.ui.assign(size_t(w) * size_t(h), 0);
        g_mesh = g_upload = g_unpack = g_maps = share{};
        t = now_ms();
        double c = cpu_ms();
        long pf = faults();
        x.ok = qzv_level(x.blocks[1].data(), 1) == 1;
        x.level_ms = now_ms() - t;
        x.level_cpu_ms = cpu_ms() - c;
        x.level_faults = faults() - pf;
        x.unpack = g_unpack, x.maps = g_maps, x.mesh = g_mesh, x.upload = g_upload;
        t = now_ms();
        qzv_frame(x.ui.data());
        x.frame_ms = now_ms() - t;
        return x;
    }();
    return f;
}

void BM_FirstLevel(benchmark::State& state) {
    fixture& f = setup();
    if (!f.ok) {
        state.SkipWithError("the renderer did not start or level 1 was not built");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(f.level_ms);
    double rest = f.level_ms - f.unpack.wall_ms - f.maps.wall_ms - f.mesh.wall_ms - f.upload.wall_ms;
    state.counters["init_ms"] = f.init_ms;
    state.counters["unpack_ms"] = f.unpack.wall_ms;
    state.counters["maps_check_ms"] = f.maps.wall_ms;
    state.counters["first_build_ms"] = f.mesh.wall_ms;
    state.counters["first_upload_ms"] = f.upload.wall_ms;
    state.counters["level_rest_ms"] = rest;
    state.counters["first_frame_ms"] = f.frame_ms;
    state.counters["total_ms"] = f.init_ms + f.level_ms + f.frame_ms;
    state.counters["level_cpu_ms"] = f.level_cpu_ms;
    state.counters["unpack_cpu_ms"] = f.unpack.cpu_ms;
    state.counters["build_cpu_ms"] = f.mesh.cpu_ms;
    state.counters["upload_cpu_ms"] = f.upload.cpu_ms;
    state.counters["level_faults"] = double(f.level_faults);
    state.counters["unpack_faults"] = double(f.unpack.faults);
    state.counters["build_faults"] = double(f.mesh.faults);
    state.counters["upload_faults"] = double(f.upload.faults);
}
BENCHMARK(BM_FirstLevel)->Iterations(1)->Unit(benchmark::kMillisecond);

// One level change an iteration: 1 to 2, then 2 to 1, and so on.
void BM_LevelChange(benchmark::State& state) {
    fixture& f = setup();
    if (!f.ok) {
        state.SkipWithError("no level 1");
        return;
    }
    int n = 1;
    g_mesh = g_upload = share{};
    g_collect = getenv("QZ_BENCH_CALLGRIND") != nullptr;
    for (auto _ : state) {
        n = 3 - n;
        if (qzv_level(f.blocks[n].data(), n) != 1) {
            state.SkipWithError("a level change failed");
            break;
        }
        qzv_frame(f.ui.data());
    }
    g_collect = false;
    double k = g_mesh.calls ? 1.0 / g_mesh.calls : 0;
    state.counters["build_ms"] = g_mesh.wall_ms * k;
    state.counters["build_cpu_ms"] = g_mesh.cpu_ms * k;
    state.counters["upload_ms"] = g_upload.wall_ms * k;
    state.counters["upload_cpu_ms"] = g_upload.cpu_ms * k;
    state.counters["faults"] = double(g_mesh.faults + g_upload.faults) * k;
    // Leave level 1 shown.
    if (n != 1) qzv_level(f.blocks[1].data(), 1);
}
BENCHMARK(BM_LevelChange)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

// Memory held after ten more level changes, against before them: the
// arena's used bytes and the renderer's device memory (both must not grow).
void BM_TenChangesMemory(benchmark::State& state) {
    fixture& f = setup();
    if (!f.ok) {
        state.SkipWithError("no level 1");
        return;
    }
    uint32_t allocs0 = 0, allocs1 = 0;
    uint64_t bytes0 = 0, bytes1 = 0;
    qzv_level(f.blocks[1].data(), 1);
    uint64_t arena0 = arena_used();
    render_vk_memory(&allocs0, &bytes0);
    for (auto _ : state)
        for (int i = 0; i < 10; i++) qzv_level(f.blocks[2 - (i & 1)].data(), 2 - (i & 1));
    uint64_t arena1 = arena_used();
    render_vk_memory(&allocs1, &bytes1);
    state.counters["arena_MB"] = double(arena1) / (1 << 20);
    state.counters["arena_growth"] = double(arena1) - double(arena0);
    state.counters["gpu_MB"] = double(bytes1) / (1 << 20);
    state.counters["gpu_allocations"] = allocs1;
    state.counters["gpu_growth"] = double(bytes1) - double(bytes0);
    state.counters["allocation_growth"] = double(allocs1) - double(allocs0);
}
BENCHMARK(BM_TenChangesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    qzv_shutdown();
    fs::remove_all(setup().root);
    return 0;
}
