// sound_os: the thin seam under the sound engine (what only the platform
// does: loading the emulator library, the sound lock, the event the wave
// output signals, the wave output itself and the mixer thread), and the
// engine's portable pieces that tests and benchmarks reach directly.
//
// On Windows sound_os_platform() gives the Win32 implementation
// (sound_win.cpp); elsewhere it gives null and the engine does not start,
// unless a test installs a seam of its own with sound_use_os.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mt32emu_api.h"

constexpr uint32_t SOUND_RATE = 32000;
constexpr int SOUND_BUFFERS = 6;
constexpr int SOUND_BLOCK_FRAMES = 512;                  // frames a wave buffer
constexpr int SOUND_BUFFER_BYTES = SOUND_BLOCK_FRAMES * 4;  // 16-bit stereo
constexpr uint32_t SOUND_THREAD_WAIT_MS = 50;
constexpr uint32_t SOUND_STOP_WAIT_MS = 2000;
constexpr int SOUND_ROOT_MAX = 599;                       // characters of the data folder
constexpr int SOUND_MPU_BUFFER = 512;
constexpr double SOUND_SERVICE_SAMPLES = 266.6666666666667;   // 120 sequencer services a second
constexpr double SOUND_EFFECT_TICK_SAMPLES = 2000.0;         // 16 effect ticks a second
constexpr double SOUND_RENDER_SECONDS_MAX = 600.0;
constexpr uint64_t SOUND_FILE_MAX = 16u << 20;               // larger sound files are not read

struct sound_os {
    // Loads the emulator library once: fills every entry point of `api`, or
    // leaves nothing loaded and returns false. `where` gets the path tried.
    bool (*load_synth)(munt_api* api, char* where, size_t where_size);
    // The sound lock: made at each start, freed at each stop.
    void (*lock_make)();
    void (*lock)();
    void (*unlock)();
    void (*lock_free)();
    // The auto-reset event the wave output signals when it returns a buffer.
    bool (*event_make)();
    void (*event_signal)();
    void (*event_wait)(uint32_t milliseconds);
    void (*event_close)();
    // The wave output: PCM, 2 channels, `rate` frames a second, 16 bits,
    // signalling the event.
    bool (*output_open)(uint32_t rate);
    bool (*output_prepare)(int buffer, uint8_t* bytes, uint32_t length);
    bool (*output_write)(int buffer);
    bool (*output_done)(int buffer);
    void (*output_reset)();
    void (*output_unprepare)(int buffer);
    void (*output_close)();
    // The mixer thread: one at a time; join waits at most `milliseconds`
    // and tells whether it has ended.
    bool (*thread_start)(void (*body)());
    bool (*thread_join)(uint32_t milliseconds);
    void (*thread_close)();
};

// The platform's seam, or null.
const sound_os* sound_os_platform();
// Installs another seam (tests); null goes back to the platform's.
void sound_use_os(const sound_os* os);
#ifdef _WIN32
// The folder the emulator library is loaded from (tests); null: the host
// program's own folder.
void sound_library_folder(const char* folder);
#endif
// The generator the song choice draws from: the game's rule routines'
// `qz_rand` unless another is installed (tests); null draws 0.
void sound_set_random(int (*random)());

// ---- portable pieces ------------------------------------------------------------

struct sound_rom_set {
    const char* control;
    const char* pcm;
    const char* device;
};
extern const sound_rom_set ROMS[4];

// The first ROM set whose two files both lie in `rom_dir`, or -1.
int sound_rom_set_choose(const char* rom_dir, int first);
// The timbre record (2 + 246 bytes) of (bank, patch) in a qz.mt image: the
// index of 6-byte entries (patch, bank, 32-bit offset) ends at bank 255 or
// at the end of the bytes. Null when there is no such entry or its record
// does not lie whole in the bytes.
const uint8_t* sound_timbre_record(const uint8_t* library, uint64_t length, int bank, int patch);
// A whole file from disk in a new heap block with 16 spare zero bytes (the
// caller frees it), or null (missing, empty, larger than SOUND_FILE_MAX, or
// no regular file: said as file_open_max says it).
uint8_t* read_heap(const char* path, uint64_t* length);
// The MPU-401 data port: assembles messages and routes them to the synths.
void mpu_out(uint64_t user, int port, uint8_t byte);
// Starts the engine without output (as an offline render does) and stops it
// again; between them sound_fill makes blocks.
bool sound_start_offline(const char* root, float music_volume, float effect_volume);
void sound_finish_offline();
// One block of SOUND_BLOCK_FRAMES stereo frames into `out`.
void sound_fill(int16_t* out);
