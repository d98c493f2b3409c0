// sfx: the game's sound effects as MT-32 notes. Each effect of the game's
// table sounds.dat is a timbre (bank 1), a note, a velocity and a duration;
// it plays on one of four voices, each on a MIDI channel the driver lends,
// so that its note reaches the effects synth and follows the effect volume.
// An effect placed in the world gets its loudness from the distance and its
// pan from the direction, through two bit-exact routines of the game: an
// integer square root and a sine table.
//
// Memory: the effect records are copied at sfx_init; nothing is allocated.
// Threads: none; the engine calls everything under its sound lock.
// Bad input: sounds.dat is outside input. Its count is clamped to 64 and to
// the records that lie whole in the bytes; effect numbers at or past the
// count play nothing.
#pragma once

#include <cstdint>

constexpr int SFX_VOICES = 4;
constexpr int SFX_MAX_EFFECTS = 64;
constexpr int SFX_RECORD_BYTES = 5;
constexpr uint8_t SFX_NONE = 255;          // no voice
constexpr int SFX_SINE_ENTRIES = 320;
constexpr uint16_t SFX_ENDLESS = 0xFFFF;   // a duration that lasts until stopped
constexpr int SFX_TIMBRE_BANK = 1;
constexpr int SFX_HEARING_RANGE = 48;      // farther effects are not played
constexpr int SFX_FULL_VELOCITY_RANGE = 8; // nearer effects keep their velocity

// The routines the effects call (the engine's `start.ail`).
struct sfx_routines {
    int (*timbre_status)(int bank, int patch) = nullptr;
    bool (*timbre_install)(int bank, int patch) = nullptr;
    int (*lock_channel)() = nullptr;               // 1-based, 0 when none
    void (*release_channel)(int channel) = nullptr;  // 1-based
    void (*channel_message)(int status, int data1, int data2) = nullptr;
};

struct sfx_effect {
    uint8_t timbre, note, velocity;
    uint16_t duration;   // 1/256 s, SFX_ENDLESS until stopped
};

struct sfx_voice {
    uint8_t channel;     // 1-based
    int16_t ticks;       // ticks left, -1 endless
    uint8_t note, timbre;
};

struct sfx_state {
    sfx_routines routines;
    uint32_t channels_in_use;   // bit per 0-based channel
    sfx_voice voice[SFX_VOICES];
    uint8_t busy;               // bits 0..3
    int driver_type;
    bool ready, table_made;
    int count;
    sfx_effect effects[SFX_MAX_EFFECTS];
};

// The sine table: entry i = sin(i x 2 pi / 256) x 32768, rounded, limited to
// +-32767; entry i + 64 is the cosine of entry i's angle.
extern int16_t g_sin[SFX_SINE_ENTRIES];

// Read-only view, for tests.
const sfx_state& sfx_view();

// Takes the routines and the driver type (the engine passes 6), marks the
// module ready, makes the sine table and reads the effects.
void sfx_init(const sfx_routines& routines, const uint8_t* bytes, uint64_t length, int driver_type);
// Plays effect n with a pan (0..127) and a velocity change; the voice or 255.
int sfx_play(int n, int pan, int velocity_change);
// Plays effect n placed at (x, y) for a listener at (listener_x, listener_y)
// facing `heading` (256 steps a turn); the voice or 255.
int sfx_play_at(int n, int x, int y, int velocity_change, int listener_x, int listener_y, int heading);
// Starts a voice; the voice or 255.
int sfx_start(int timbre, int note, int velocity, int pan, int duration);
// One tick of the voices (16 a second).
void sfx_tick();
// Ends a busy voice (0..7 accepted; only voices 0..3 can be busy).
void sfx_stop(int voice);
void sfx_stop_all();
// The table's sine and cosine at step angle / 256 of a 16-bit angle; returns
// the cosine.
int qz_sincos(uint16_t angle, int* sine, int* cosine);
// The game's integer square root.
uint32_t qz_isqrt(uint32_t v);
