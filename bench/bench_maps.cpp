// Maps tool benchmarks: the cost of each map kind on one picture at three
// sizes, and the game-data mode on a synthetic data tree at several worker
// counts (compare real times for the parallel efficiency).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"
#include "game_maps.h"
#include "picture.h"
#include "png.h"
#include "processor.h"
#include "relief_tool.h"

namespace fs = std::filesystem;

namespace {

// As in the tool: the arena, the CRC table and the allocator settings.
const bool g_tool_ready = (tool_init(), true);

std::vector<uint8_t> pattern(int w, int h, bool sprite, int seed) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t((x * 7 + y * 3 + seed * 11) ^ (x >> 3));
            p[1] = uint8_t((x ^ y) * 5 + seed);
            p[2] = uint8_t(y * 9 + ((x / 8 + y / 8) % 2) * 60);
            int dx = x - w / 2, dy = y - h / 2;
            bool inside = !sprite || dx * dx * 4 / (w * w / 4 + 1) + dy * dy * 4 / (h * h / 4 + 1) < 4;
            p[3] = inside ? 255 : 0;
        }
    return px;
}

Picture picture_of(int side) {
    std::vector<uint8_t> px = pattern(side, side, true, 1);
    Picture p;
    p.width = p.height = side;
    p.pixels = px;
    return p;
}

// kind: 0 normal, 1 parallax, 2 specular, 3 occlusion; the picture is a sprite.
void BM_MapKind(benchmark::State& state) {
    const int side = int(state.range(0)), kind = int(state.range(1));
    Picture pic = picture_of(side);
    // One untimed picture first: a batch run reuses its freed images, and on
    // this machine first touches of fresh pages cost more than the maps.
    auto one = [&] {
        Processor p;
        p.make_normal = kind == 0;
        p.make_parallax = kind == 1;
        p.make_specular = kind == 2;
        p.make_occlusion = kind == 3;
        p.load(pic);
        return p.normal_map.size() + p.parallax_map.size();
    };
    benchmark::DoNotOptimize(one());
    for (auto _ : state) {
        Processor p;
        p.make_normal = kind == 0;
        p.make_parallax = kind == 1;
        p.make_specular = kind == 2;
        p.make_occlusion = kind == 3;
        p.load(pic);
        benchmark::DoNotOptimize(p.normal_map.data());
    }
    const char* names[] = {"normal", "parallax", "specular", "occlusion"};
    state.SetLabel(names[kind]);
}
BENCHMARK(BM_MapKind)
    ->ArgsProduct({{64, 256, 1024}, {0, 1, 2, 3}})
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The wall and floor texture pipeline (tiled normal map, 4x enlargement,
// periodic blurs), maps of 4x the texture's side.
void BM_TexturePipeline(benchmark::State& state) {
    const int side = int(state.range(0));
    Picture pic = picture_of(side);
    std::vector<uint8_t> straight = pattern(side, side, false, 1);
    for (size_t i = 3; i < straight.size(); i += 4) pic.pixels[i] = 255;
    Settings s;
    s.Tile = 1;
    TextureMaps warm;
    texture_maps(pic, straight, s, warm);
    for (auto _ : state) {
        TextureMaps maps;
        texture_maps(pic, straight, s, maps);
        benchmark::DoNotOptimize(maps.normal.data());
    }
}
BENCHMARK(BM_TexturePipeline)->Arg(32)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 64 x 64 texture made on N independent threads at once, sharing
// nothing: the scaling the machine itself allows right now. Set beside
// BM_GameDataMode's, it separates the tool's own losses from the machine's.
void BM_MachineScaling(benchmark::State& state) {
    Picture pic = picture_of(64);
    std::vector<uint8_t> straight = pattern(64, 64, false, 1);
    for (size_t i = 3; i < straight.size(); i += 4) pic.pixels[i] = 255;
    Settings s;
    s.Tile = 1;
    for (auto _ : state) {
        TextureMaps maps;
        texture_maps(pic, straight, s, maps);
        benchmark::DoNotOptimize(maps.normal.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineScaling)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->MinTime(2.0)->UseRealTime();

// A synthetic data tree of the game's shape: 210 walls of 64 x 64, 52 floors
// of 32 x 32, and sprite folders of the sizes and counts the game has.
// The synthetic tree, made on first use and removed when the program ends.
fs::path g_tree_root;
struct TreeCleanup {
    ~TreeCleanup() {
        std::error_code ec;
        if (!g_tree_root.empty()) fs::remove_all(g_tree_root, ec);
    }
} g_tree_cleanup;

fs::path& game_tree_root() { return g_tree_root; }

const fs::path& game_tree() {
    fs::path& root = game_tree_root();
    if (!root.empty()) return root;
    root = fs::temp_directory_path() / ("qz-bench-maps-" + std::to_string(getpid()));
    fs::remove_all(root);
    auto put = [](const fs::path& p, int w, int h, bool sprite, int seed) {
        std::vector<uint8_t> px = pattern(w, h, sprite, seed);
        png_write(p.string().c_str(), px.data(), w, h, 4);
    };
    char name[64];
    for (int i = 0; i < 210; ++i) {
        snprintf(name, sizeof name, "textures/walls/%03d.png", i);
        put(root / name, 64, 64, false, i);
    }
    for (int i = 0; i < 52; ++i) {
        snprintf(name, sizeof name, "textures/floors/%03d.png", i);
        put(root / name, 32, 32, false, i);
    }
    struct Folder {
        const char* name;
        int count, w, h;
    };
    const Folder folders[] = {{"sprites/doors", 16, 32, 64},      {"sprites/flat_objects", 32, 32, 32},
                              {"sprites/wall_objects", 48, 32, 32}, {"sprites/objects", 320, 16, 16},
                              {"ui/animo", 32, 32, 32}};
    for (const Folder& f : folders)
        for (int i = 0; i < f.count; ++i) {
            snprintf(name, sizeof name, "%s/%03d.png", f.name, i);
            put(root / name, f.w, f.h, true, i);
        }
    for (int c = 0; c < 32; ++c)
        for (int f = 0; f < 24; ++f) {
            snprintf(name, sizeof name, "sprites/creatures/%02d/p%d_%03d.png", c, f % 2, f);
            put(root / name, 48, 64, true, c * 24 + f);
        }
    return root;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Real time per run, and the CPU seconds the run used: on a busy machine the
// CPU seconds show whether more workers add work (locks, duplicated effort)
// while the real time shows the share of the machine they got.
void BM_GameDataMode(benchmark::State& state) {
    const int jobs = int(state.range(0));
    const fs::path& data = game_tree();
    const std::string presets = RELYST_PRESET_DIR;
    double cpu = 0;
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        fs::remove(data / "relyst" / "made.txt");
        fflush(stdout);
        int saved = dup(1), saved_err = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        int rc = qzr_run("relyst-cli", data, data, presets, jobs);
        fflush(stdout);
        fflush(stderr);
        dup2(saved, 1);
        dup2(saved_err, 2);
        close(null);
        close(saved);
        close(saved_err);
        cpu += process_cpu_seconds() - cpu_start;
        if (rc != 0) state.SkipWithError("the game-data run failed");
    }
    state.counters["jobs"] = jobs;
    state.counters["cpu_s_per_run"] = cpu / double(state.iterations());
}
BENCHMARK(BM_GameDataMode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
