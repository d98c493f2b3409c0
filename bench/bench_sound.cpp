// Sound: one sequencer service with eight sequences playing, and one block
// of the mixer with the stand-in emulator (which must allocate nothing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "gamegen.h"
#include "sfx.h"
#include "songs.h"
#include "sound_os.h"
#include "mt32emu_standin.h"
#include "sound_os_fake.h"
#include "xmidi.h"
#include "xmidi_build.h"


namespace {

// Discards whatever the sequencer hands to its output hook, so the timing covers only the
// sequencer's own work.
void no_out(uint64_t, int, uint8_t) {}
// Returns at once, so the service never sleeps inside a timed iteration.
void no_wait(uint64_t) {}

// A busy song: notes on six channels every tick or two, controllers, bends.
gg_bytes busy_song(int seed) {
    // Adding 1 keeps seed 0 distinct. Each seed always yields the same song, so runs can be
    // compared.
    gg_rng rng(uint64_t(seed) + 1);
    std::vector<gg_xmi_event> ev;
    uint32_t t = 0;
    // Three thousand notes. The time grows by rng.range(0, 2) per note, and a step can be 0, so
    // several notes can fall on one tick.
    for (int i = 0; i < 3000; i++) {
        t += uint32_t(rng.range(0, 2));
        int ch = rng.range(1, 6);
        ev.push_back(gg_xmi_note(t, ch, rng.range(30, 90), rng.range(40, 127), uint32_t(rng.range(1, 60))));
        // Every 7th note also gets controller 10 and every 11th gets controller 7, so a note such
        // as i = 77 gets both.
        if (i % 7 == 0) ev.push_back(gg_xmi_controller(t, ch, 10, rng.range(0, 127)));
        if (i % 11 == 0) ev.push_back(gg_xmi_controller(t, ch, 7, rng.range(60, 127)));
    }
    return sndtest::form_bytes({{}, {}, sndtest::events(ev)});
}

void BM_xmidi_serve(benchmark::State& state) {
    xmidi_hooks hooks;
    hooks.out = no_out;
    hooks.wait = no_wait;
    xmidi_init(hooks);
    std::vector<gg_bytes> songs;
    // Makes one song per sequence slot, so every slot has a song to play.
    for (int i = 0; i < XMIDI_SEQUENCES; i++) songs.push_back(busy_song(i));
    std::vector<int32_t> handles;
    for (auto& s : songs) {
        // The songs vector keeps the bytes alive for the whole benchmark, and handles holds one
        // handle per song, in the same order.
        handles.push_back(xmidi_register(s.data(), s.size(), 0, 0));
        xmidi_start(handles.back());
    }
    // Each iteration is one service call. Any sequence whose status is no longer 1 is started
    // again, which keeps the load steady as songs run out.
    for (auto _ : state) {
        xmidi_serve();
        for (int32_t h : handles)
            if (xmidi_status(h) != 1) xmidi_start(h);
    }
    xmidi_shutdown(nullptr);
}
BENCHMARK(BM_xmidi_serve);

void BM_sound_fill(benchmark::State& state) {
    // A data folder with the synthetic game's sound files, a busy song 1
    // and the stand-in's ROM set beside it.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qz-bench-sound";
    // Clears anything left from an earlier run before the folder is rebuilt.
    std::filesystem::remove_all(dir);
    auto put = [&](const std::string& rel, const gg_bytes& b) {
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    gg_game game = gg_make_game(gg_options{});
    put("data/sound/qz.mt", gg_mt_encode(game.timbres));
    put("data/sound/sounds.dat", gg_sounds_encode(game.effects));
    put("data/music/qz01.xmi", busy_song(1));
    put("roms/MT32_CONTROL.ROM", {'c', 'o', 'n', 't', 'r', 'o', 'l'});
    put("roms/MT32_PCM.ROM", {'p', 'c', 'm'});
    // The fake OS has to be installed before the engine starts, and it is removed after the engine
    // finishes.
    sound_use_os(fake_os());
    mt32standin_record(0);
    if (!sound_start_offline((dir / "data").string().c_str(), 0.8f, 0.9f)) {
        state.SkipWithError("the engine does not start");
        return;
    }
    songs_play(SONG_RENDER, true);
    sfx_play(0, 64, 0);
    std::vector<int16_t> block(SOUND_BLOCK_FRAMES * 2);
    // One fill happens before counting starts, so work done only on the first call is neither
    // timed nor counted.
    sound_fill(block.data());
    const uint64_t before = bench_allocations();
    for (auto _ : state) {
        sound_fill(block.data());
        benchmark::DoNotOptimize(block.data());
    }
    // Counts only the allocations made inside the timed loop.
    const uint64_t made = bench_allocations() - before;
    sound_finish_offline();
    sound_use_os(nullptr);
    std::filesystem::remove_all(dir);
    state.counters["allocations"] = double(made);
    // Any allocation at all fails the benchmark, even though the counter has already been
    // reported.
    if (made) state.SkipWithError("the mixer allocated");
}
BENCHMARK(BM_sound_fill);

}  // namespace
