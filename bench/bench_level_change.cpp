// What a player waits for, through the viewer core on lavapipe with the
// full-size synthetic game: the road from qzv_init to the first frame with
// each share (start-up, unpacking into memory, the maps tool's check, the
// world's first build, the first upload, the rest of the level build, the
// first frame), a level change from level 1 to 2 and back (world build and
// upload apart), and the memory held after ten level changes.
//
// BM_ChangeOverFiles: a level change with nothing changed over data
// folders as players keep them, each in a child process of its own (this
// program started again with --files-case): the data tree unpacked on disk,
// then the same with 20,000 files of the player's own at the data folder's
// top and 30,000 in textures\walls, and the tree in memory with upscaled
// textures on over a stand-in of the maps tool's relief maps tree (three
// small maps for every texture and sprite, and made.txt). The files are
// left to settle before the changes are timed. Reported: the median time of
// a change (the level and the next frame) and of its level build less the
// upload, and the disk calls a change makes (counted by wrapping stat,
// lstat, fstatat, access, open, openat, fopen, opendir, fdopendir and
// readdir): opens, status queries, folder listings and names read.
//
// The shares are timed by wrapping the calls the level build makes
// (linked with --wrap): wall time, this thread's processor time and the
// page faults of each. Run under callgrind with --collect-atstart=no to
// count the instructions of the level changes alone (the wrappers switch
// collection on around the world build and the upload of BM_LevelChange).
// Lavapipe's thread count is pinned with LP_NUM_THREADS (2 unless the
// environment sets it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base.h"
#include "disk_calls.h"
#include "extract.h"
#include "gamegen.h"
#include "png.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_vk.h"
#include "settings.h"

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

extern char** environ;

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

bool g_setup_done = false;

fixture& setup() {
    static fixture f = [] {
        g_setup_done = true;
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

// ---- level changes over data folders as players keep them --------------------

enum files_case { TREE_ON_DISK = 0, CROWDED = 1, UPSCALED_OVER_MAPS = 2, FILES_CASES };
const char* const FILES_CASE_NAME[FILES_CASES] = {"tree on disk", "tree on disk, 20,000 + 30,000 files of the player's",
                                                  "upscaled textures over the maps tool's tree"};
constexpr int USER_FILES_TOP = 20000, USER_FILES_WALLS = 30000;
constexpr int CHANGES_TIMED = 12;
constexpr double SETTLE_S = 3.5;  // the library trusts what lies two seconds back

// What a child reports: medians over the timed changes.
struct files_result {
    double change_ms = 0, change_ms_min = 0, build_ms = 0, first_build_ms = 0;
    double opens = 0, stats = 0, listings = 0, names = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void write_bytes(const fs::path& path, const void* bytes, size_t n) {
    std::ofstream(path, std::ios::binary).write((const char*)bytes, std::streamsize(n));
}

// A stand-in of the maps tool's tree: for every wall and floor texture and
// every picture of the sprite folders, its three maps (one small picture),
// as relyst-cli lays them out, and made.txt.
void write_maps_tree(const std::string& data, const std::string& game) {
    const std::string scratch = data + "/relyst/unpack-tmp";
    extract_missing(scratch.c_str(), game.c_str());
    uint8_t px[4 * 4 * 3];
    for (size_t i = 0; i < sizeof px; i++) px[i] = uint8_t(i * 37);
    uint8_t* png = nullptr;
    uint64_t png_len = 0;
    if (!png_encode_mem(px, 4, 4, 3, 2, nullptr, &png, &png_len)) abort();
    auto maps_of = [&](const fs::path& to) {
        fs::create_directories(to.parent_path());
        for (const char* suffix : {"_n.png", "_o.png", "_p.png"})
            write_bytes(to.string().substr(0, to.string().size() - 4) + suffix, png, size_t(png_len));
    };
    for (const char* kind : {"walls", "floors"})
        for (const auto& e : fs::directory_iterator(scratch + "/textures/" + kind))
            maps_of(fs::path(data) / "relyst" / kind / e.path().filename());
    for (const char* folder : {"sprites/doors", "sprites/flat_objects", "sprites/wall_objects", "sprites/creatures",
                               "sprites/objects", "ui/animo"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(scratch + "/" + folder, ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".png")
                maps_of(fs::path(data) / "relyst" / folder / fs::relative(it->path(), scratch + "/" + folder));
    }
    free(png);
    fs::remove_all(scratch);
    std::ofstream(data + "/relyst/made.txt") << "made by relyst-cli from the game's own textures and sprites\n";
}

// The child: lays out the case's data folder, builds level 1, lets the
// files settle, and times level changes with nothing changed.
int run_files_case(int which, const char* result_path) {
    const std::string root = (fs::temp_directory_path() / ("qz-bench-files-" + std::to_string(getpid()))).string();
    const std::string data = root + "/data", game = root + "/game";
    gg_options o;
    o.full = true;
    gg_game g = gg_make_game(o);
    gg_write_files(game, gg_game_files(g));
    std::vector<uint8_t> blocks[3];
    for (int n = 1; n <= 2; n++) {
        gg_bytes b = gg_level_host_block(g.levels[size_t(n - 1)]);
        blocks[n].assign(b.begin(), b.end());
    }
    fs::create_directories(data);
    // The tree on disk: unpacked there before the library starts (which
    // then keeps in memory only what the disk lacks).
    if (which == TREE_ON_DISK || which == CROWDED) extract_missing(data.c_str(), game.c_str());
    if (which == CROWDED) {
        const char shot[] = "a player's own file";
        char name[64];
        for (int i = 0; i < USER_FILES_TOP; i++) {
            snprintf(name, sizeof name, "/screenshot_%05d.png", i);
            write_bytes(data + name, shot, sizeof shot);
        }
        for (int i = 0; i < USER_FILES_WALLS; i++) {
            snprintf(name, sizeof name, "/textures/walls/backup_%05d.png", i);
            write_bytes(data + name, shot, sizeof shot);
        }
    }
    if (which == UPSCALED_OVER_MAPS) write_maps_tree(data, game);

    setenv("QZVIEW_DATA", data.c_str(), 1);
    qzv_game_dir(game.c_str());
    files_result r;
    if (!qzv_init(nullptr, 320, 200)) return 1;
    int w = 0, h = 0;
    qzv_ui_size(&w, &h);
    std::vector<uint32_t> ui(size_t(w) * size_t(h), 0);
    if (which == UPSCALED_OVER_MAPS) {
        g_option_set.tex_res = 256;
        for (int32_t& m : g_option_set.map_res) m = -1;
    }
    double t = now_ms();
    if (qzv_level(blocks[1].data(), 1) != 1) return 1;
    r.first_build_ms = now_ms() - t;
    qzv_frame(ui.data());
    int n = 1;
    double build_ms = 0;  // the last change's level build less its upload
    auto change = [&] {
        n = 3 - n;
        g_upload = share{};
        const double t0 = now_ms();
        if (qzv_level(blocks[n].data(), n) != 1) exit(1);
        build_ms = now_ms() - t0 - g_upload.wall_ms;
        qzv_frame(ui.data());
    };
    change();
    change();
    // Files written a moment ago are never trusted: wait until they are
    // settled, then build once more from what they settled to.
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE_S));
    change();
    change();
    std::vector<double> ms, builds, opens, stats, listings, names;
    for (int i = 0; i < CHANGES_TIMED; i++) {
        // The disk calls of the library's own code (the wrapped libc calls).
        const disk_call_counts before = disk_calls_now();
        double t0 = now_ms();
        change();
        ms.push_back(now_ms() - t0);
        builds.push_back(build_ms);
        const disk_call_counts after = disk_calls_now();
        opens.push_back(double(after.opens - before.opens));
        stats.push_back(double(after.status_queries - before.status_queries));
        listings.push_back(double(after.listings - before.listings));
        names.push_back(double(after.names - before.names));
    }
    r.change_ms = median(ms);
    r.change_ms_min = *std::min_element(ms.begin(), ms.end());
    r.build_ms = median(builds);
    r.opens = median(opens);
    r.stats = median(stats);
    r.listings = median(listings);
    r.names = median(names);
    qzv_shutdown();
    fs::remove_all(root);
    std::ofstream(result_path) << r.change_ms << ' ' << r.change_ms_min << ' ' << r.build_ms << ' ' << r.first_build_ms << ' ' << r.opens
                               << ' ' << r.stats << ' ' << r.listings << ' ' << r.names << '\n';
    return 0;
}

// Runs one case in a child process (its library output thrown away).
bool files_case_in_child(int which, files_result* r) {
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return false;
    self[len] = 0;
    const std::string result = (fs::temp_directory_path() / ("qz-bench-files-" + std::to_string(getpid()) + ".txt")).string();
    const std::string arg = std::to_string(which);
    char* argv[] = {self, (char*)"--files-case", (char*)arg.c_str(), (char*)result.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream in(result);
    in >> r->change_ms >> r->change_ms_min >> r->build_ms >> r->first_build_ms >> r->opens >> r->stats >> r->listings >> r->names;
    fs::remove(result);
    return bool(in);
}

void BM_ChangeOverFiles(benchmark::State& state) {
    const int which = int(state.range(0));
    files_result r;
    for (auto _ : state)
        if (!files_case_in_child(which, &r)) state.SkipWithError("the child did not finish");
    state.SetLabel(FILES_CASE_NAME[which]);
    state.counters["change_ms"] = r.change_ms;
    state.counters["change_ms_min"] = r.change_ms_min;
    state.counters["build_ms"] = r.build_ms;
    state.counters["first_build_ms"] = r.first_build_ms;
    state.counters["opens"] = r.opens;
    state.counters["stats"] = r.stats;
    state.counters["listings"] = r.listings;
    state.counters["names_read"] = r.names;
}
BENCHMARK(BM_ChangeOverFiles)
    ->ArgName("case")
    ->DenseRange(0, FILES_CASES - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--files-case") == 0) return run_files_case(atoi(argv[2]), argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_setup_done) {
        qzv_shutdown();
        fs::remove_all(setup().root);
    }
    return 0;
}
