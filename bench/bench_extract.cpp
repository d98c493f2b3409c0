// The unpacking of the full-size synthetic game: into memory and onto disk,
// first run (everything made) and second run (nothing made), with the data
// tree's size and, for the disk case, the time `cp -r` takes to copy the same
// output tree in the same run. Then, with the whole tree on disk already,
// the unpacking into memory with and without noting what the disk answered,
// and a later build's check of those notes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base.h"
#include "extract.h"
#include "gamegen.h"

namespace fs = std::filesystem;

namespace {

const std::string& game_dir() {
    static std::string dir = [] {
        std::string d = (fs::temp_directory_path() / ("qz-bench-extract-" + std::to_string(getpid()))).string();
        fs::remove_all(d);
        gg_options o;
        o.full = true;
        gg_write_folder(d + "/game", o);
        return d;
    }();
    return dir;
}

uint64_t tree_bytes(const std::string& dir) {
    uint64_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

void BM_ExtractMemory(benchmark::State& state) {
    bool second = state.range(0) != 0;
    std::string game = game_dir() + "/game";
    int run = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = game_dir() + "/mem" + std::to_string(run++);
        file_memory_root(root.c_str());
        uint64_t before = 0;
        file_memory_count(&before);
        if (second) extract_missing(root.c_str(), game.c_str());
        uint64_t mark = arena_mark();
        state.ResumeTiming();
        int made = extract_missing(root.c_str(), game.c_str());
        benchmark::DoNotOptimize(made);
        state.PauseTiming();
        arena_reset(mark);
        uint64_t after = 0;
        file_memory_count(&after);
        if (!second) bytes = after - before;
        state.ResumeTiming();
    }
    file_memory_root("");
    if (!second) state.counters["tree_MB"] = double(bytes) / (1 << 20);
}

void BM_ExtractDisk(benchmark::State& state) {
    bool second = state.range(0) != 0;
    std::string game = game_dir() + "/game";
    file_memory_root("");
    int run = 0;
    double ours = 0, copy = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string root = game_dir() + "/disk" + std::to_string(run++);
        if (second) extract_missing(root.c_str(), game.c_str());
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        int made = extract_missing(root.c_str(), game.c_str());
        benchmark::DoNotOptimize(made);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (!second) {
            // The same output tree copied by cp, for scale.
            bytes = tree_bytes(root);
            std::string cmd = "cp -r '" + root + "' '" + root + "-copy'";
            auto c0 = std::chrono::steady_clock::now();
            if (system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
            copy += std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
            fs::remove_all(root + "-copy");
        }
        fs::remove_all(root);
        state.ResumeTiming();
    }
    if (!second) {
        state.counters["tree_MB"] = double(bytes) / (1 << 20);
        state.counters["vs_cp_r"] = copy > 0 ? ours / copy : 0;
    }
}

// The whole tree on disk in the data folder (a user's pack of everything,
// or a tree unpacked to disk before), made once.
const std::string& tree_on_disk() {
    static std::string root = [] {
        std::string r = game_dir() + "/on-disk";
        file_memory_root("");
        extract_missing(r.c_str(), (game_dir() + "/game").c_str());
        return r;
    }();
    return root;
}

// Every folder under `root` with its time an hour back: settled.
void backdate_folders(const std::string& root) {
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::hours(1));
}

// The first build's unpacking into memory over that tree, which makes
// nothing: without (0) and with (1) noting what the disk answered.
void BM_ExtractMemoryOverTree(benchmark::State& state) {
    const bool noting = state.range(0) != 0;
    const std::string& root = tree_on_disk();
    std::string game = game_dir() + "/game";
    for (auto _ : state) {
        state.PauseTiming();
        file_memory_clear();
        file_memory_root(root.c_str());
        uint64_t mark = arena_mark();
        state.ResumeTiming();
        file_disk_notes(noting ? root.c_str() : nullptr);
        int made = extract_missing(root.c_str(), game.c_str());
        file_disk_notes(nullptr);
        benchmark::DoNotOptimize(made);
        state.PauseTiming();
        arena_reset(mark);
        state.ResumeTiming();
    }
    file_memory_clear();
    file_memory_root("");
}

// A later build's check of those notes, nothing lost: every folder's files
// asked (0: the folders changed lately) or only the folders' status (1:
// settled).
void BM_NotesLostCheck(benchmark::State& state) {
    const bool settled = state.range(0) != 0;
    const std::string& root = tree_on_disk();
    file_memory_clear();
    file_memory_root(root.c_str());
    uint64_t mark = arena_mark();
    file_disk_notes(root.c_str());
    extract_missing(root.c_str(), (game_dir() + "/game").c_str());
    file_disk_notes(nullptr);
    arena_reset(mark);
    if (settled) backdate_folders(root);
    file_disk_notes_take_lost();  // takes the folders' status as it is now
    for (auto _ : state) {
        if (!settled) {
            state.PauseTiming();
            fs::last_write_time(root, fs::file_time_type::clock::now());
            for (auto& e : fs::recursive_directory_iterator(root))
                if (e.is_directory()) fs::last_write_time(e.path(), fs::file_time_type::clock::now());
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(file_disk_notes_take_lost());
    }
    file_memory_clear();
    file_memory_root("");
}

}  // namespace

BENCHMARK(BM_ExtractMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractDisk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractMemoryOverTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NotesLostCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    arena_init(ARENA_DEFAULT_SIZE);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(game_dir());
    return 0;
}
