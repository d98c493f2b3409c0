// file_read of 10,000 small files held in the in-memory store. The disk
// is always tried first, so the cost of a read depends on what of the data
// folder exists on disk: nothing, the folder alone, the folder with its
// (empty) subfolders, or the folder alone crowded with 20,000 files of a
// player's own (screenshots, backups) that settled long ago. Each
// iteration is one read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base.h"

namespace {

constexpr int FILES = 10000;
constexpr int SUBFOLDERS = 10;
constexpr int FILE_BYTES = 120;
constexpr int PLAYER_FILES = 20000;

enum on_disk { DISK_NOTHING = 0, DISK_FOLDER = 1, DISK_FOLDER_AND_SUBFOLDERS = 2, DISK_CROWDED = 3 };

struct store_fixture {
    std::filesystem::path base;
    std::string data;
    std::vector<std::string> paths;

    store_fixture() {
        base = std::filesystem::temp_directory_path() / ("qz-bench-files-" + std::to_string(getpid()));
        data = (base / "Data").string();
        std::filesystem::create_directories(base);
        arena_ensure();
        file_memory_root(data.c_str());
        std::string body(FILE_BYTES, 'x');
        char rel[64];
        for (int i = 0; i < FILES; i++) {
            snprintf(rel, sizeof rel, "/Strings%d/BLOCK%05d.TXT", i % SUBFOLDERS, i);
            paths.push_back(data + rel);
            file_write(paths.back().c_str(), body.data(), body.size());
        }
    }
    ~store_fixture() {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    void set_disk(int what) {
        std::error_code ec;
        std::filesystem::remove_all(data, ec);
        if (what >= DISK_FOLDER) std::filesystem::create_directories(data);
        if (what == DISK_FOLDER_AND_SUBFOLDERS)
            for (int s = 0; s < SUBFOLDERS; s++) std::filesystem::create_directories(data + "/Strings" + std::to_string(s));
        if (what == DISK_CROWDED) {
            char name[64];
            for (int i = 0; i < PLAYER_FILES; i++) {
                snprintf(name, sizeof name, "/screenshot_%05d.png", i);
                FILE* f = fopen((data + name).c_str(), "wb");
                if (f) fclose(f);
            }
            // Settled long ago: its listing is trusted while it stays so.
            std::filesystem::last_write_time(data, std::filesystem::last_write_time(data) - std::chrono::hours(1), ec);
        }
    }
};

store_fixture& fixture() {
    static store_fixture f;
    return f;
}

void BM_FileReadFromStore(benchmark::State& state) {
    store_fixture& f = fixture();
    f.set_disk(int(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        uint64_t mark = arena_mark();
        file_data d = file_read(f.paths[i].c_str());
        if (d.len != FILE_BYTES) state.SkipWithError("file not found in the store");
        benchmark::DoNotOptimize(d.data);
        arena_reset(mark);
        if (++i == f.paths.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The store's own share of a read: the lookup and the copy into the arena,
// without the disk attempt.
void BM_StoreLookupOnly(benchmark::State& state) {
    store_fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) {
        uint64_t mark = arena_mark();
        const mem_file* m = mem_find(f.paths[i].c_str());
        if (!m) state.SkipWithError("file not found in the store");
        uint8_t* copy = (uint8_t*)arena_alloc(m->len + 1);
        memcpy(copy, m->data, m->len);
        benchmark::DoNotOptimize(copy);
        arena_reset(mark);
        if (++i == f.paths.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_StoreLookupOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileReadFromStore)
    ->ArgName("on_disk")
    ->Arg(DISK_NOTHING)
    ->Arg(DISK_FOLDER)
    ->Arg(DISK_FOLDER_AND_SUBFOLDERS)
    ->Arg(DISK_CROWDED)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
