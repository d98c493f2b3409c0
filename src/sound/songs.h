// songs: the game's own choice of music. A random dungeon song by default,
// combat songs while fighting and for a while after, a fight-mode song and
// a few songs that always play to their end. It loads a song file, has
// every timbre the song needs installed, and starts, stops and replaces the
// sequence, all through the routine table the engine hands it.
//
// Memory: nothing of its own; song files live in the engine's buffers.
// Threads: none; every call runs under the engine's sound lock.
// Bad input: a song that does not load, does not register or whose timbres
// cannot all be installed makes the module not ready for good (until the
// next songs_init): it plays nothing more. Installing is bounded, so a
// timbre that never arrives cannot hold the caller.
#pragma once

#include <cstdint>

// Song numbers.
constexpr int SONG_RENDER = 1;                 // the song of the offline render
constexpr int SONG_DUNGEON_FIRST = 2, SONG_DUNGEON_LAST = 4;
constexpr int SONG_COMBAT_FIRST = 5, SONG_COMBAT_MIDDLE = 6, SONG_COMBAT_LAST = 7;
constexpr int SONG_FIGHT_MODE = 8;
constexpr int SONG_WHOLE_A = 9, SONG_WHOLE_B = 11;   // never cut off by the update
// Time (caller's units) a combat song lasts after the last combat event,
// and the least time between two switches of combat song.
constexpr uint32_t SONG_COMBAT_HOLD = 2560;
constexpr uint32_t SONG_SWITCH_GAP = 2048;
constexpr int SONG_VOLUME = 96;

// The sound engine's routines (`SONGS_AIL`), in the game's order.
struct songs_routines {
    bool (*file)(const char* name) = nullptr;          // reads a song into the pending buffer
    int32_t (*register_song)() = nullptr;             // registers it: a handle or -1
    void (*release)(int32_t handle) = nullptr;
    int (*timbre_request)(int32_t handle) = nullptr;  // bank x 256 + patch, or -1
    bool (*install)(int bank, int patch) = nullptr;
    void (*start)(int32_t handle) = nullptr;
    void (*stop)(int32_t handle) = nullptr;
    int (*status)(int32_t handle) = nullptr;
    void (*set_rel_volume)(int32_t handle, int percent, int milliseconds) = nullptr;
    void (*set_rel_tempo)(int32_t handle, int percent, int milliseconds) = nullptr;
    int (*random)() = nullptr;
};

struct songs_state {
    songs_routines routines;
    uint8_t current, next;      // next 0 = none chosen
    int32_t handle;             // -1 none
    bool ready, enabled, mt32;
    uint32_t last_combat, last_switch;
};

const songs_state& songs_view();

void songs_init(const songs_routines& routines, bool mt32);
// Makes song n current (loading it unless it is current) and starts it
// when `start`; false when the module is not ready or enabled, or the load
// failed.
bool songs_play(int n, bool start);
void songs_resume();
int songs_current();
void songs_enable(bool on);
void songs_toggle();
void songs_next_random();
void songs_set_next(int n);
bool songs_ended();
void songs_restart_if_over();
void songs_update(uint32_t time, bool fight, bool restart);
void songs_fight(uint32_t time, int n);
int songs_engaged(uint32_t time);
int songs_blow(uint32_t time, int side, int hits, int total);
void songs_fight_mode(bool on);
// Stops and releases the current song's sequence; no song is loaded after.
void songs_unload();
// The file name of song n: "qz00.xmi" with n / 8 and n % 8 as its digits
// ("a" first instead of "q" without the MT-32 flag). `out` holds 9 bytes.
void songs_file_name(int n, bool mt32, char out[9]);
