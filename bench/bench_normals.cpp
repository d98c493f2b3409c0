// Costs of the normal-map and relief-mesh maker: one 64 x 64 brick texture
// through normals_make, its height field through relief_mesh_write (m = 64),
// and every wall and floor texture of the full-size synthetic game (unpacked
// into the in-memory store) through both. Meshes are written into the store,
// so the disk does not enter the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "base.h"
#include "extract.h"
#include "gamegen.h"
#include "gg_brick.h"
#include "layout.h"
#include "normals.h"
#include "png.h"

namespace {

const char* const STORE = "/qz-bench-normals";

struct texture {
    int w = 0, h = 0;
    float cell = 0;
    std::vector<uint8_t> rgba;
};

void ready() {
    static bool done = false;
    if (done) return;
    arena_init(ARENA_DEFAULT_SIZE);
    file_memory_root(STORE);
    done = true;
}

std::vector<float> brick_heights(int size) {
    gg_brick b = gg_brick_texture(size, 3, 1);
    std::vector<float> h(size_t(size) * size);
    normals_make(b.rgba.data(), size, size, float(size), std::max(1.5f, size * 4.5f / 64), nullptr, h.data());
    return h;
}

// The full game's 262 textures as the unpacking writes them.
const std::vector<texture>& game_textures() {
    static std::vector<texture> textures;
    if (!textures.empty()) return textures;
    ready();
    std::string root = (std::filesystem::temp_directory_path() / ("qz-bench-normals-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(root);
    if (!gg_write_folder(root + "/game", gg_options{7, true})) fprintf(stderr, "bench: cannot write the game\n");
    std::string data = std::string(STORE) + "\\data";
    extract_missing(data.c_str(), (root + "/game").c_str());
    std::filesystem::remove_all(root);
    for (int t = 0; t < TEXTURE_COUNT; t++) {
        bool wall = t < FLOOR_TEX_BASE;
        char path[256];
        snprintf(path, sizeof path, "%s\\textures\\%s\\%03d.png", data.c_str(), wall ? "walls" : "floors",
                 wall ? t : t - FLOOR_TEX_BASE);
        uint64_t mark = arena_mark();
        png_image img;
        if (png_read(path, &img)) {
            texture tx;
            tx.w = img.width, tx.h = img.height;
            tx.cell = wall ? float(WALL_CELL) : float(FLOOR_CELL);
            tx.rgba.assign(img.rgba, img.rgba + size_t(img.width) * img.height * 4);
            textures.push_back(std::move(tx));
        }
        arena_reset(mark);
    }
    fprintf(stderr, "bench: %zu game textures\n", textures.size());
    return textures;
}

}  // namespace

static void BM_NormalsMake64(benchmark::State& state) {
    ready();
    gg_brick b = gg_brick_texture(64, 3, 1);
    std::vector<uint8_t> map(size_t(64) * 64 * 16 * 4);
    std::vector<float> h(size_t(64) * 64);
    for (auto _ : state) {
        normals_make(b.rgba.data(), 64, 64, 64, 4.5f, map.data(), h.data());
        benchmark::DoNotOptimize(map.data());
    }
}
BENCHMARK(BM_NormalsMake64)->Unit(benchmark::kMillisecond);

static void BM_ReliefMeshWrite64(benchmark::State& state) {
    ready();
    std::vector<float> h = brick_heights(64);
    std::string path = std::string(STORE) + "\\mesh64.obj";
    for (auto _ : state) relief_mesh_write(path.c_str(), h.data(), 64, 64, 64);
    file_data f = file_read(path.c_str());
    int tris = 0;
    for (uint64_t i = 0; i + 1 < f.len; i++) tris += f.data[i] == '\n' && f.data[i + 1] == 'f';
    state.counters["triangles"] = tris;
}
BENCHMARK(BM_ReliefMeshWrite64)->Unit(benchmark::kMillisecond);

// Every wall and floor texture of the game through normals_make and
// relief_mesh_write, as normals_missing runs them on a fresh data tree.
static void BM_WholeGameTextures(benchmark::State& state) {
    const std::vector<texture>& textures = game_textures();
    std::vector<uint8_t> map;
    std::vector<float> h;
    std::string path = std::string(STORE) + "\\mesh.obj";
    for (auto _ : state)
        for (const texture& t : textures) {
            map.resize(size_t(t.w) * t.h * 16 * 4);
            h.resize(size_t(t.w) * t.h);
            normals_make(t.rgba.data(), t.w, t.h, float(t.w), std::max(1.5f, t.w * 4.5f / 64), map.data(), h.data());
            relief_mesh_write(path.c_str(), h.data(), t.w, t.h, t.cell);
        }
    state.counters["textures"] = double(textures.size());
}
BENCHMARK(BM_WholeGameTextures)->Unit(benchmark::kMillisecond)->Iterations(1);
