// The viewer core's per-frame object work with the recording stand-in of
// the renderer (no GPU work is counted): the whole card fill of a frame on
// a full level (1024 objects: 128 doors, 254 creatures, items, model
// objects, effects), its median per frame and the allocations it makes
// (none may happen), and qzv_pick over a level full of items in line of
// sight.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cards.h"
#include "cards_frame.h"
#include "objects_game.h"
#include "qzview.h"
#include "qzview_internal.h"
#include "render_recorder.h"

// Counts the allocations of the process, so the card fill's can be checked.
static std::atomic<uint64_t> g_allocations{0};
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations++;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GLIBC__)
// The C allocator too: the C library's own entry points, counted.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) {
    g_allocations++;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
    g_allocations++;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
    g_allocations++;
    return __libc_realloc(p, n);
}
#endif

namespace {

constexpr int FULL_LEVEL = 3;

// A level with every object slot used: 128 doors in the walls of a grid of
// rooms, creatures 2..255 walking the rooms, and the other static objects
// items, model objects, effects and lanterns.
gg_level full_level() {
    gg_level lv = gg_showroom_level(5);
    for (gg_tile& t : lv.tiles) t = gg_tile{};
    for (gg_object& o : lv.objects) o = gg_object{};
    gg_rng rng(77);
    for (int z = 4; z < 60; z++)
        for (int x = 4; x < 60; x++) {
            gg_tile& t = lv.tiles[size_t(x + 64 * z)];
            t.type = 1;
            t.floor = uint8_t((x * 7 + z) % 10);
            t.wall = uint8_t(rng.range(0, 47));
        }
    int next = 256;
    auto put = [&](int x, int z, gg_object o) { gg_level_put_object(lv, x, z, next++, o); };
    for (int d = 0; d < 128; d++) {
        gg_object o;
        o.item = uint16_t(320 + d % 16);
        o.heading = uint8_t((d % 2) * 2);
        o.x = o.y = 3;
        int x = 6 + (d % 16) * 3, z = 6 + (d / 16) * 6;
        lv.tiles[size_t(x + 64 * z)].door = 1;
        put(x, z, o);
    }
    const int models[] = {336, 337, 339, 341, 342, 343, 344, 345, 346, 347,
                          348, 349, 350, 351, 352, 353, 354, 356, 365, 17};
    for (int i = 0; next < 1024; i++) {
        gg_object o;
        o.x = uint8_t(rng.range(0, 7));
        o.y = uint8_t(rng.range(0, 7));
        o.heading = uint8_t(rng.range(0, 7));
        o.owner = uint8_t(rng.range(0, 40));
        if (i % 12 == 0) o.item = uint16_t(models[size_t(i / 12) % std::size(models)]);
        else if (i % 17 == 1) o.item = uint16_t(448 + i % 15);
        else o.item = uint16_t(i % 2 ? rng.range(0, 63) : rng.range(128, 300));
        put(rng.range(5, 58), rng.range(5, 58), o);
    }
    for (int i = 2; i < 256; i++) {
        int x = rng.range(5, 58), z = rng.range(5, 58);
        gg_object o;
        o.item = uint16_t(64 + i % 64);
        o.heading = uint8_t(i % 8);
        o.x = uint8_t(rng.range(0, 7));
        o.y = uint8_t(rng.range(0, 7));
        o.mobile[3] = uint8_t(rng.range(0, 255));
        o.mobile[4] = uint8_t(rng.range(0, 255));
        o.mobile[13] = uint8_t(i % 3 == 0 ? 12 : i % 5);
        uint16_t tile = uint16_t(x << 10 | z << 4);
        o.mobile[14] = uint8_t(tile);
        o.mobile[15] = uint8_t(tile >> 8);
        gg_level_put_object(lv, x, z, i, o);
    }
    return lv;
}

struct fixture {
    std::string root;
    std::vector<uint8_t> block;
    bool ok = false;
};

// Removes the benchmark's game and data folders when the process ends.
struct folder_cleanup {
    std::string root;
    ~folder_cleanup() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};
folder_cleanup g_cleanup;

fixture& setup() {
    static fixture f = [] {
        fixture x;
        x.root = (std::filesystem::temp_directory_path() / ("qz-bench-objects-" + std::to_string(getpid()))).string();
        g_cleanup.root = x.root;
        gg_game g = objtest::showroom_game();
        g.levels[FULL_LEVEL - 1] = full_level();
        gg_write_files(x.root + "/game", gg_game_files(g));
        gg_bytes b = gg_level_host_block(g.levels[FULL_LEVEL - 1]);
        x.block.assign(b.begin(), b.end());
        setenv("QZVIEW_DATA", (x.root + "/data").c_str(), 1);
        qzv_game_dir((x.root + "/game").c_str());
        x.ok = qzv_init(nullptr, 320, 200) && qzv_level(x.block.data(), FULL_LEVEL);
        g_camera = render_view{32, 1, 32, 0.4f, 0, 1.15f, 0};
        return x;
    }();
    return f;
}

double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_CardFill(benchmark::State& state) {
    fixture& f = setup();
    if (!f.ok) {
        state.SkipWithError("the full level was not built");
        return;
    }
    level_from_block(&g_level, f.block.data());
    g_level_block = f.block.data();
    cards_frame();  // the first frame logs its counts
    g_rec.list_calls = false;
    std::vector<double> us;
    us.reserve(1 << 20);
    uint64_t allocations = 0;
    int n = 0;
    for (auto _ : state) {
        uint64_t before = g_allocations;
        auto t0 = std::chrono::steady_clock::now();
        n = cards_frame();
        auto t1 = std::chrono::steady_clock::now();
        allocations += g_allocations - before;
        if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        benchmark::ClobberMemory();
    }
    int objects = 0;
    world_each_object(&g_level, [&](int, int, const obj_rec&) { return ++objects, true; });
    state.counters["median_us"] = median(us);
    int creatures = 0;
    for (int i = 0; i + 5 < n; i += 6)
        creatures += g_cards[i].rect[1] >= float(CREATURE_Y) && g_cards[i].col[3] == KIND_SPRITE;
    state.counters["vertices"] = n;
    state.counters["creature_cards"] = creatures;
    state.counters["doors"] = g_door_count;
    state.counters["objects_in_chains"] = objects;
    state.counters["allocations"] = double(allocations);
    g_rec.list_calls = true;
    if (allocations) state.SkipWithError("the card fill allocated");
}
BENCHMARK(BM_CardFill)->Name("cards_frame/full_level")->Unit(benchmark::kMicrosecond);

// An open level, the eye at its south edge looking north along a column of
// tiles that each hold items standing on the ray, and items to both sides.
void BM_PickItemsInSight(benchmark::State& state) {
    fixture& f = setup();
    if (!f.ok) {
        state.SkipWithError("no level");
        return;
    }
    static const std::vector<uint8_t> block(29440);
    const void* kept = g_level_block;
    int doors = g_door_count;
    memset(&g_level, 0, sizeof g_level);
    for (tile_rec& t : g_level.tiles) t.type = TILE_OPEN;
    g_level_block = block.data();
    g_door_count = 0;
    int index = 256;
    for (int z = 3; z < 63 && index < LEVEL_OBJECTS; z++)
        for (int x = 26; x <= 38 && index < LEVEL_OBJECTS; x++) {
            obj_rec o{};
            o.item = uint16_t(index % 64);
            o.x = x == 32 ? 0 : uint8_t(index % 8);
            o.y = uint8_t(index % 8);
            o.next = g_level.tiles[x + 64 * z].first_object;
            g_level.objects[index] = o;
            g_level.tiles[x + 64 * z].first_object = uint16_t(index++);
        }
    render_view cam = g_camera;
    g_camera = render_view{32.0625f, 0.1f, 2.5f, 0, 0, 1.15f, 0};
    int32_t out[64];
    int hits = 0;
    for (auto _ : state) {
        hits = qzv_pick(0.5f, 0.5f, out, 64);
        benchmark::DoNotOptimize(out);
    }
    state.counters["hits"] = hits;
    state.counters["objects"] = index - 256;
    g_camera = cam;
    g_level_block = kept;
    g_door_count = doors;
}
BENCHMARK(BM_PickItemsInSight)->Name("qzv_pick/items_in_sight")->Unit(benchmark::kMicrosecond);

}  // namespace
