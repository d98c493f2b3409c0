// Speed of the synthetic game folder and of the game-format readers on it.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "audio.h"
#include "gamegen.h"
#include "gr.h"

namespace {

// Builds the full synthetic game once, on the first call, as a map from path to bytes; every
// benchmark reads this map, so generation stays out of the timed loops.
const std::map<std::string, gg_bytes>& full_files() {
    static std::map<std::string, gg_bytes> files = [] {
        gg_options o;
        o.full = true;
        std::map<std::string, gg_bytes> m;
        for (auto& f : gg_game_files(gg_make_game(o))) m[f.path] = f.bytes;
        return m;
    }();
    return files;
}

// Wraps the bytes without copying them; the const_cast lets the readers take a file_data, which
// stays valid only while the map entry lives.
file_data as_file(const gg_bytes& b) {
    file_data f;
    f.data = const_cast<uint8_t*>(b.data());
    f.len = b.size();
    return f;
}

void BM_GamegenMinimal(benchmark::State& state) {
    gg_options o;
    // DoNotOptimize on the returned file list keeps the generator's work from being dropped.
    for (auto _ : state) benchmark::DoNotOptimize(gg_game_files(gg_make_game(o)));
}
BENCHMARK(BM_GamegenMinimal)->Unit(benchmark::kMillisecond);

void BM_GamegenFull(benchmark::State& state) {
    gg_options o;
    o.full = true;
    for (auto _ : state) benchmark::DoNotOptimize(gg_game_files(gg_make_game(o)));
}
BENCHMARK(BM_GamegenFull)->Unit(benchmark::kMillisecond);

// Every picture of every archive of the full folder.
void BM_GrAllArchives(benchmark::State& state) {
    const auto& files = full_files();
    const gg_bytes& pals = files.at("DATA/ALLPALS.DAT");
    // One buffer sized for the largest side squared serves every picture, so nothing is allocated
    // inside the loop.
    std::vector<uint8_t> px(GR_MAX_SIDE * GR_MAX_SIDE);
    int64_t pictures = 0;
    for (auto _ : state) {
        for (const char* name : GG_ARCHIVE_NAMES) {
            file_data f = as_file(files.at(std::string("DATA/") + name));
            int n = gr_count(f);
            for (int i = 0; i < n; i++) {
                int w, h;
                // Only pictures the reader accepts are counted; with kIsRate the total is divided
                // by the run's time, giving pictures per second.
                if (gr_picture(f, i, pals.data(), px.data(), &w, &h)) pictures++;
            }
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GrAllArchives)->Unit(benchmark::kMillisecond);

void BM_CritAllPages(benchmark::State& state) {
    const auto& files = full_files();
    std::vector<uint8_t> px(GR_MAX_SIDE * GR_MAX_SIDE);
    for (auto _ : state) {
        for (auto& [path, bytes] : files) {
            // rfind at position 0 is a prefix test, so only paths starting with "CRIT/CR" are
            // read; pages that crit_page refuses are skipped.
            if (path.rfind("CRIT/CR", 0) != 0) continue;
            crit_page_info info;
            if (!crit_page(bytes.data(), bytes.size(), &info)) continue;
            for (int f = 0; f < info.frame_count; f++) {
                int w, h, hx, hy;
                crit_frame(bytes.data(), bytes.size(), &info, f, px.data(), &w, &h, &hx, &hy);
            }
        }
    }
}
BENCHMARK(BM_CritAllPages)->Unit(benchmark::kMillisecond);

void BM_StringsEach(benchmark::State& state) {
    file_data f = as_file(full_files().at("DATA/STRINGS.PAK"));
    int64_t strings = 0;
    for (auto _ : state)
        strings_each(
            f,
            [](void* user, int, int, const char*, int) {
                // The user pointer carries the address of strings, so each visited entry adds one;
                // the callback returns 0 every time.
                ++*static_cast<int64_t*>(user);
                return 0;
            },
            &strings);
    state.counters["strings/s"] = benchmark::Counter(double(strings), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StringsEach)->Unit(benchmark::kMillisecond);

void BM_XmiToMid(benchmark::State& state) {
    arena_ensure();
    const gg_bytes& x = full_files().at("SOUND/QZ01.XMI");
    // Output room is four times the input plus 4096 bytes; for example, a 10,000-byte file gets
    // 44,096 bytes.
    std::vector<uint8_t> out(4 * x.size() + 4096);
    for (auto _ : state) {
        uint64_t len = 0;
        benchmark::DoNotOptimize(xmi_to_mid(as_file(x), out.data(), out.size(), &len));
    }
    // Counts input bytes over all iterations, so the report gives the rate at which the XMI data
    // is read.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(x.size()));
}
BENCHMARK(BM_XmiToMid);

}  // namespace
