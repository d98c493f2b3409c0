// Costs of a level build on the full-size synthetic game, unpacked into the
// in-memory store: the whole build of each of the nine levels (level file,
// host block, lights, per-tile lists, atlases and faces), the atlas half and
// the faces half on their own, and the per-tile light lists for 16, 64 and
// 1024 lights.
//
// The game comes from the generator and the unpacking; the relief maps that
// the maps tool would add (walls and floors at four times their size, sprites
// at theirs, stored uncompressed as the tool writes them) and 24 hand-placed
// lights a level are made here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "extract.h"
#include "gamegen.h"
#include "level.h"
#include "lights.h"
#include "png.h"
#include "world.h"

namespace {

constexpr int LEVELS = 9;
constexpr int BENCH_LIGHTS_PER_LEVEL = 24;

std::string g_data;
std::vector<gg_bytes> g_blocks(LEVELS + 1);  // host blocks by level number
std::unique_ptr<level_rec> g_lv;             // level 1 as built, for the halves
bool g_ready = false;

// A grey (1), RGB (3) or RGBA (4) picture with a simple pattern.
void picture(const std::string& path, int w, int h, uint32_t seed, int channels) {
    std::vector<uint8_t> p(size_t(w) * h * channels);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t px[4] = {uint8_t(x * 3 + seed), uint8_t(y * 5 + seed * 7), uint8_t((x ^ y) + seed * 13), 255};
            memcpy(&p[(size_t(y) * w + x) * channels], px, size_t(channels));
        }
    static const int COLOUR_TYPE[5] = {0, 0, 4, 2, 6};
    if (!png_encode(path.c_str(), p.data(), w, h, channels, COLOUR_TYPE[channels], nullptr))
        fprintf(stderr, "bench: cannot write %s\n", path.c_str());
}

std::string at(const char* format, int a = 0, int b = 0) {
    char rel[256];
    snprintf(rel, sizeof rel, format, a, b);
    return g_data + "\\" + rel;
}

// The maps tool's products for one picture: _n (RGB), _o and _p (grey).
void relief_maps(const std::string& stem, int w, int h, uint32_t seed) {
    picture(stem + "_n.png", w, h, seed, 3);
    picture(stem + "_o.png", w, h, seed + 1, 1);
    picture(stem + "_p.png", w, h, seed + 2, 1);
}

void make_data() {
    if (g_ready) return;
    arena_init(ARENA_DEFAULT_SIZE);
    std::string root = (std::filesystem::temp_directory_path() / ("qz-bench-world-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(root);
    gg_game game = gg_make_game(gg_options{7, true});
    if (!gg_write_files(root + "/game", gg_game_files(game))) fprintf(stderr, "bench: cannot write the game\n");
    g_data = root + "/data";
    file_memory_root(g_data.c_str());
    int made = extract_missing(g_data.c_str(), (root + "/game").c_str());
    fprintf(stderr, "bench: %d files unpacked into memory\n", made);
    // The game folder is not needed any more; the data folder stays on disk,
    // empty, as the viewer's does (its files live in memory).
    std::filesystem::remove_all(root + "/game");
    std::filesystem::create_directories(g_data);
    static std::string cleanup = root;
    atexit([] { std::filesystem::remove_all(cleanup); });

    uint32_t seed = 1;
    for (int n = 0; n < WALL_COUNT; n++) relief_maps(at("relyst\\walls\\%03d", n), 256, 256, seed += 3);
    for (int n = 0; n < FLOOR_COUNT; n++) relief_maps(at("relyst\\floors\\%03d", n), 128, 128, seed += 3);
    for (int n = 0; n < ITEM_SPRITES; n++) {
        uint64_t mark = arena_mark();
        png_image img;
        if (png_read(at("sprites\\objects\\%03d.png", n).c_str(), &img))
            relief_maps(at("relyst\\sprites\\objects\\%03d", n), img.width, img.height, seed += 3);
        arena_reset(mark);
    }

    std::mt19937 rng(12345);
    std::string lights = "# bench lights\r\n";
    for (int n = 1; n <= LEVELS; n++) {
        g_blocks[size_t(n)] = gg_level_host_block(game.levels[size_t(n - 1)]);
        auto lv = std::make_unique<level_rec>();
        level_load(lv.get(), g_data.c_str(), n);
        level_from_block(lv.get(), g_blocks[size_t(n)].data());
        for (int k = 0; k < BENCH_LIGHTS_PER_LEVEL;) {
            int t = int(rng() % MAP_TILES);
            if (!tile_is_open(lv->tiles[t])) continue;
            lights += "light " + std::to_string(n) + " " + std::to_string(t % 64 + 0.5) + " " + std::to_string(t / 64 + 0.5) +
                      " 10 1 0.8 0.6 2 6\r\n";
            k++;
        }
        if (n == 1) g_lv = std::move(lv);
    }
    file_write(at("lights.txt").c_str(), lights.data(), lights.size());
    g_ready = true;
}

std::vector<light_rec> random_lights(int n) {
    std::mt19937 rng(99);
    std::vector<light_rec> out;
    while (int(out.size()) < n) {
        int t = int(rng() % MAP_TILES);
        if (!tile_is_open(g_lv->tiles[t])) continue;
        light_rec l{};
        l.x = float(t % 64) + 0.5f, l.z = float(t / 64) + 0.5f, l.y = 2.0f;
        l.r = l.g = l.b = 1;
        l.intensity = 1 + float(rng() % 4);
        l.range = 3 + float(rng() % 6);
        out.push_back(l);
    }
    return out;
}

level_gpu g_gpu;
light_rec g_lights[MAX_LIGHTS];
int g_tiles[MAP_TILES][TILE_LIGHTS];

}  // namespace

// The level build's world part for level N: level file, block, lights,
// per-tile lists, atlases and faces.
static void BM_LevelBuild(benchmark::State& state) {
    make_data();
    const int n = int(state.range(0));
    uint64_t mark = arena_mark(), peak = 0;
    level_relief = 0;
    static level_rec lv;
    int nlights = 0;
    for (auto _ : state) {
        arena_reset(mark);
        level_load(&lv, g_data.c_str(), n);
        level_from_block(&lv, g_blocks[size_t(n)].data());
        nlights = lights_load(g_data.c_str(), &lv, g_lights, MAX_LIGHTS);
        lights_tiles(&lv, g_lights, nlights, g_tiles);
        level_mesh(&lv, g_data.c_str(), nullptr, 0, &g_gpu);
        peak = arena_used() - mark;
    }
    state.counters["arena_MB"] = double(peak) / (1 << 20);
    state.counters["triangles"] = g_gpu.nindices / 3;
    state.counters["faces"] = g_gpu.nfaces;
    state.counters["lights"] = nlights;
    arena_reset(mark);
}
BENCHMARK(BM_LevelBuild)->ArgName("level")->DenseRange(1, LEVELS)->Unit(benchmark::kMillisecond)->MinTime(1);

// The atlases of level 1 built from nothing kept (every picture read and
// placed, as the first build of a game does; the kept atlases' memory is
// already there).
static void BM_Atlases(benchmark::State& state) {
    make_data();
    uint64_t mark = arena_mark(), peak = 0;
    for (auto _ : state) {
        arena_reset(mark);
        level_atlases_forget();
        level_atlases(g_lv.get(), g_data.c_str(), &g_gpu);
        peak = arena_used() - mark;
    }
    state.counters["arena_MB"] = double(peak) / (1 << 20);
    state.counters["normal_maps"] = g_gpu.nmaps;
    arena_reset(mark);
}
BENCHMARK(BM_Atlases)->Unit(benchmark::kMillisecond)->MinTime(2);

// A level change's world part, level 1 to 2 and back (one change an
// iteration): level file, block, lights, per-tile lists, the kept atlases
// checked against their files (the disk asked first), the creature band,
// grid and faces.
static void BM_LevelChange(benchmark::State& state) {
    make_data();
    uint64_t mark = arena_mark(), peak = 0;
    level_relief = 0;
    static level_rec lv;
    int n = 1;
    auto build = [&](int level) {
        arena_reset(mark);
        level_load(&lv, g_data.c_str(), level);
        level_from_block(&lv, g_blocks[size_t(level)].data());
        int nlights = lights_load(g_data.c_str(), &lv, g_lights, MAX_LIGHTS);
        lights_tiles(&lv, g_lights, nlights, g_tiles);
        level_mesh(&lv, g_data.c_str(), nullptr, 0, &g_gpu);
    };
    build(n);
    for (auto _ : state) {
        n = 3 - n;
        build(n);
        peak = arena_used() - mark;
    }
    state.counters["arena_MB"] = double(peak) / (1 << 20);
    state.counters["colour_rows"] = g_gpu.changes[ATLAS_COLOUR].row_end - g_gpu.changes[ATLAS_COLOUR].row_first;
    arena_reset(mark);
}
BENCHMARK(BM_LevelChange)->Unit(benchmark::kMillisecond)->MinTime(1);

static void BM_Faces(benchmark::State& state) {
    make_data();
    level_relief = 0;
    uint64_t mark = arena_mark(), peak = 0;
    for (auto _ : state) {
        arena_reset(mark);
        level_faces(g_lv.get(), g_data.c_str(), nullptr, 0, &g_gpu);
        peak = arena_used() - mark;
    }
    state.counters["arena_MB"] = double(peak) / (1 << 20);
    state.counters["faces"] = g_gpu.nfaces;
    state.counters["triangles"] = g_gpu.nindices / 3;
    arena_reset(mark);
}
BENCHMARK(BM_Faces)->Unit(benchmark::kMillisecond);

static void BM_LightsTiles(benchmark::State& state) {
    make_data();
    std::vector<light_rec> l = random_lights(int(state.range(0)));
    for (auto _ : state) {
        lights_tiles(g_lv.get(), l.data(), int(l.size()), g_tiles);
        benchmark::DoNotOptimize(g_tiles);
    }
}
BENCHMARK(BM_LightsTiles)->Arg(16)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

// One picture lookup as the build makes about 4000 of them: a file of the
// in-memory tree, looked for on disk first (the data folder exists on disk,
// empty: one status query of it) and copied out of the store (context for
// the figures above).
static void BM_StoreFileRead(benchmark::State& state) {
    make_data();
    std::string path = at("textures\\floors\\%03d.png", 7);
    uint64_t mark = arena_mark();
    for (auto _ : state) {
        file_data f = file_read(path.c_str());
        benchmark::DoNotOptimize(f.data);
        arena_reset(mark);
    }
}
BENCHMARK(BM_StoreFileRead)->Unit(benchmark::kMicrosecond);
