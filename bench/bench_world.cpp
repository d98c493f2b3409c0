// Costs of a level build: the whole build (level file, host block, lights,
// per-tile lists, atlases and faces), the atlas half and the faces half on
// their own, and the per-tile light lists for 16, 64 and 1024 lights.
//
// The level and its data tree are made here, in the in-memory store: a
// 64 x 64 level of rooms joined by corridors with steps, slopes, diagonal
// corners and water, every wall and floor texture with its relief maps,
// every item, door and effect sprite, and eight creature kinds of 24 frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "level.h"
#include "lights.h"
#include "png.h"
#include "world.h"

namespace {

const char* DATA = "/qz-bench-world/data";
constexpr int LEVELS = 9;
constexpr int CREATURE_KINDS_USED = 8;
constexpr int CREATURE_FRAMES = 24;

std::vector<uint8_t> g_blocks[LEVELS + 1];  // by level number
std::unique_ptr<level_rec> g_lv;             // level 1 as built, for the halves
bool g_ready = false;

// A patterned picture (cheap to encode) of 4 (RGBA), 3 (RGB, the relief
// normals) or 1 (grey, occlusion and height) channels, with clear texels
// when `holes`.
void picture(const std::string& path, int w, int h, uint32_t seed, bool holes = false, int channels = 4) {
    std::vector<uint8_t> p(size_t(w) * h * channels);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t px[4] = {uint8_t(x * 3 + seed), uint8_t(y * 5 + seed * 7), uint8_t((x ^ y) + seed * 13),
                             uint8_t(holes && ((x + y + int(seed)) % 7 == 0) ? 0 : 255)};
            memcpy(&p[(size_t(y) * w + x) * channels], px, size_t(channels));
        }
    static const int COLOUR_TYPE[5] = {0, 0, 4, 2, 6};
    if (!png_encode(path.c_str(), p.data(), w, h, channels, COLOUR_TYPE[channels], nullptr))
        fprintf(stderr, "bench: cannot write %s\n", path.c_str());
}

std::string at(const char* format, int a, int b = 0) {
    char rel[256], full[512];
    snprintf(rel, sizeof rel, format, a, b);
    snprintf(full, sizeof full, "%s\\%s", DATA, rel);
    return full;
}

// Rooms joined by corridors, in the block layout the host hands over.
void make_level(std::mt19937& rng, std::vector<uint8_t>& g_block) {
    g_block.assign(LV_BLOCK_SIZE, 0);
    std::vector<uint16_t> w0(MAP_TILES, 0), w1(MAP_TILES, 0);
    auto open = [&](int x, int z, int type, int height, int floor) {
        if (x < 1 || z < 1 || x > 62 || z > 62) return;
        w0[x + 64 * z] = uint16_t(type | height << 4 | floor << 10);
        w1[x + 64 * z] = uint16_t(rng() % 48);
    };
    int px = 8, pz = 8;
    for (int room = 0; room < 40; room++) {
        int rx = 2 + int(rng() % 52), rz = 2 + int(rng() % 52), rw = 3 + int(rng() % 8), rd = 3 + int(rng() % 8);
        int h = int(rng() % 12), floor = int(rng() % 10);
        for (int z = rz; z < rz + rd; z++)
            for (int x = rx; x < rx + rw; x++) open(x, z, 1, h, floor);
        // A slope along one side, diagonal corners.
        for (int x = rx; x < rx + rw; x++) open(x, rz + rd, 6, h, floor);
        open(rx, rz, 5, h, floor);
        open(rx + rw - 1, rz + rd - 1, 2, h, floor);
        // A corridor back to the previous room, one step lower.
        int cx = rx, cz = rz;
        while (cx != px) open(cx += cx < px ? 1 : -1, cz, 1, h > 0 ? h - 1 : 0, floor);
        while (cz != pz) open(cx, cz += cz < pz ? 1 : -1, 1, h > 0 ? h - 1 : 0, floor);
        px = rx, pz = rz;
    }
    // Creatures and items on open tiles.
    int next_object = 1;
    for (int i = 0; i < MAP_TILES && next_object < 700; i++) {
        if ((w0[i] & 15) == 0 || rng() % 6) continue;
        int id = next_object % 3 == 0 ? 64 + int(rng() % CREATURE_KINDS_USED) : int(rng() % 300);
        size_t o = next_object < 256 ? size_t(LV_BLOCK_OBJECTS + 27 * next_object)
                                     : size_t(LV_BLOCK_STATICS + 8 * (next_object - 256));
        g_block[o] = uint8_t(id), g_block[o + 1] = uint8_t(id >> 8);
        w1[i] = uint16_t((w1[i] & 63) | next_object << 6);
        next_object++;
    }
    for (int i = 0; i < MAP_TILES; i++) {
        g_block[4 * i] = uint8_t(w0[i]), g_block[4 * i + 1] = uint8_t(w0[i] >> 8);
        g_block[4 * i + 2] = uint8_t(w1[i]), g_block[4 * i + 3] = uint8_t(w1[i] >> 8);
    }
}

void make_data() {
    if (g_ready) return;
    arena_init(ARENA_DEFAULT_SIZE);
    file_memory_root(DATA);
    std::mt19937 rng(12345);
    uint32_t seed = 1;
    for (int n = 0; n < WALL_COUNT; n++) {
        picture(at("textures\\walls\\%03d.png", n), 64, 64, seed++);
        picture(at("relyst\\walls\\%03d_n.png", n), 256, 256, seed++, false, 3);
        picture(at("relyst\\walls\\%03d_p.png", n), 256, 256, seed++, false, 1);
        picture(at("relyst\\walls\\%03d_o.png", n), 256, 256, seed++, false, 1);
    }
    for (int n = 0; n < FLOOR_COUNT; n++) {
        picture(at("textures\\floors\\%03d.png", n), 32, 32, seed++);
        picture(at("relyst\\floors\\%03d_n.png", n), 128, 128, seed++, false, 3);
        picture(at("relyst\\floors\\%03d_p.png", n), 128, 128, seed++, false, 1);
        picture(at("relyst\\floors\\%03d_o.png", n), 128, 128, seed++, false, 1);
    }
    for (int n = 0; n < ITEM_SPRITES; n++) {
        picture(at("sprites\\objects\\%03d.png", n), 24, 24, seed++, true);
        picture(at("relyst\\sprites\\objects\\%03d_n.png", n), 24, 24, seed++, false, 3);
        picture(at("relyst\\sprites\\objects\\%03d_o.png", n), 24, 24, seed++, false, 1);
    }
    for (int n = 0; n < DOOR_PICTURES; n++) picture(at("sprites\\doors\\%03d.png", n), 32, 64, seed++, true);
    for (int n = 0; n < ANIMO_COUNT; n++) picture(at("ui\\animo\\%03d.png", n), 32, 32, seed++, true);
    for (int k = 0; k < CREATURE_KINDS_USED; k++) {
        std::string anim = "# tarnel creature v2\r\npage 0 slots 0 1 2\r\npage 0 segment 0 0 1 2 3 4 5 6 7\r\n";
        for (int f = 0; f < CREATURE_FRAMES; f++) {
            int page = f < CREATURE_FRAMES / 2 ? 0 : 1, in_page = page ? f - CREATURE_FRAMES / 2 : f;
            int w = 40 + int(rng() % 40), h = 50 + int(rng() % 50);
            anim += "page " + std::to_string(page) + " frame " + std::to_string(in_page) + " " + std::to_string(w) + " " +
                    std::to_string(h) + " 20 40\r\n";
            char rel[64];
            snprintf(rel, sizeof rel, "sprites\\creatures\\%02d\\p%d_%03d.png", k, page, in_page);
            picture(std::string(DATA) + "\\" + rel, w, h, seed++, true);
        }
        std::string path = at("sprites\\creatures\\%02d\\anim.txt", k);
        file_write(path.c_str(), anim.data(), anim.size());
    }
    const char terrain[] = "floor 3 water\r\nfloor 7 lava\r\n";
    file_write(at("levels\\terrain.txt", 0).c_str(), terrain, sizeof terrain - 1);

    // Each level: its block, and its file as the unpacking leaves it (the
    // same tiles, texture numbers set); 24 hand-placed lights on open tiles.
    std::string lights = "# bench lights\r\n";
    for (int n = 1; n <= LEVELS; n++) {
        make_level(rng, g_blocks[n]);
        auto lv = std::make_unique<level_rec>();
        memset(lv.get(), 0, sizeof *lv);
        lv->level = n;
        for (int i = 0; i < LEVEL_WALLS; i++) lv->walls[i] = uint16_t(rng() % WALL_COUNT);
        for (int i = 0; i < LEVEL_FLOORS; i++) lv->floors[i] = uint16_t(i < 9 ? i : 20);
        level_from_block(lv.get(), g_blocks[n].data());
        level_save(lv.get(), at("levels", 0).c_str());
        for (int k = 0; k < 24;) {
            int t = int(rng() % MAP_TILES);
            if (!tile_is_open(lv->tiles[t])) continue;
            lights += "light " + std::to_string(n) + " " + std::to_string(t % 64 + 0.5) + " " + std::to_string(t / 64 + 0.5) +
                      " 10 1 0.8 0.6 2 6\r\n";
            k++;
        }
        if (n == 1) g_lv = std::move(lv);
    }
    file_write(at("lights.txt", 0).c_str(), lights.data(), lights.size());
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
        level_load(&lv, DATA, n);
        level_from_block(&lv, g_blocks[n].data());
        nlights = lights_load(DATA, &lv, g_lights, MAX_LIGHTS);
        lights_tiles(&lv, g_lights, nlights, g_tiles);
        level_mesh(&lv, DATA, nullptr, 0, &g_gpu);
        peak = arena_used() - mark;
    }
    state.counters["arena_MB"] = double(peak) / (1 << 20);
    state.counters["triangles"] = g_gpu.nindices / 3;
    state.counters["faces"] = g_gpu.nfaces;
    state.counters["lights"] = nlights;
    arena_reset(mark);
}
BENCHMARK(BM_LevelBuild)->ArgName("level")->DenseRange(1, LEVELS)->Unit(benchmark::kMillisecond)->MinTime(1);

static void BM_Atlases(benchmark::State& state) {
    make_data();
    uint64_t mark = arena_mark(), peak = 0;
    for (auto _ : state) {
        arena_reset(mark);
        level_atlases(g_lv.get(), DATA, &g_gpu);
        peak = arena_used() - mark;
    }
    state.counters["arena_MB"] = double(peak) / (1 << 20);
    state.counters["normal_maps"] = g_gpu.nmaps;
    arena_reset(mark);
}
BENCHMARK(BM_Atlases)->Unit(benchmark::kMillisecond)->MinTime(2);

static void BM_Faces(benchmark::State& state) {
    make_data();
    level_relief = 0;
    uint64_t mark = arena_mark(), peak = 0;
    for (auto _ : state) {
        arena_reset(mark);
        level_faces(g_lv.get(), DATA, nullptr, 0, &g_gpu);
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
// in-memory tree, looked for on disk first (context for the figures above).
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
