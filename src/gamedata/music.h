// music: a small player of the data tree's dungeon songs (the standard MIDI
// files the unpacking makes from the game's XMI songs) through the system's
// MIDI output, one after another from an editable playlist
// (music\playlist.txt). The simple alternative to the sound engine; nothing
// starts it yet. Windows drives the MIDI mapper (music_win.cpp); on Linux
// the four calls do nothing (music_posix.cpp). What is here is portable:
// the playlist, the event collection, the volume scaling and the player
// loop, which runs against a small output interface (`music_io`) so that a
// test can drive it with its own clock.
//
// Inputs: "<root>\music\playlist.txt" (made when missing) and
// "<root>\music\NAME.mid" through file_read (disk or in-memory store). The
// songs are read and collected into heap event lists by music_start on the
// caller's thread: the player thread touches no file and not the arena,
// which are not thread-safe.
//
// Limits on bad input: at most MUSIC_SONGS names of MUSIC_NAME_SIZE - 1
// characters (longer words are cut); a name that could leave the music
// folder (a path separator, "..", a drive colon) is passed over; a song
// that is not a one-track MIDI file plays as an empty one; collection stops
// at the end of the bytes, at a cut-off event or after MUSIC_EVENTS events.
//
// Threads: one player thread. The stop and skip flags and the volume are
// atomics written by the caller's thread; the player sleeps at most
// MUSIC_SLICE_MS at a time, so it sees a stop within that time.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int MUSIC_SONGS = 32;
constexpr int MUSIC_NAME_SIZE = 32;
constexpr int MUSIC_ROOT_SIZE = 600;
constexpr int MUSIC_EVENTS = 65536;
constexpr int MUSIC_TICKS_PER_SECOND = 120;   // 60 ticks a quarter note at 500000 us a quarter
constexpr int MUSIC_SLICE_MS = 100;           // longest sleep of the player
constexpr int MUSIC_PAUSE_SLICES = 30;        // the pause after a song: 30 x 100 ms
constexpr int MUSIC_CHANNELS = 16;
constexpr int MUSIC_ALL_NOTES_OFF = 123;      // controller

// The playlist made when it is missing (154 bytes).
extern const char MUSIC_DEFAULT_PLAYLIST[];

// One event: an absolute tick and a short message (status in the low byte,
// then the first and the second data byte).
struct music_event {
    uint32_t tick;
    uint32_t msg;
};

// A song's events (heap).
struct music_song {
    music_event* events = nullptr;
    int32_t count = 0;
};

// Where the player's output goes and how it waits.
struct music_io {
    void* user;
    double (*now_ms)(void* user);          // a steady clock, in milliseconds
    void (*sleep_ms)(void* user, int ms);  // 0: give up the time slice
    void (*send)(void* user, uint32_t msg);
};

struct music_state {
    void* out = nullptr;                   // the MIDI output (Windows)
    void* thread = nullptr;                // the player thread (Windows)
    std::atomic<float> volume{1.0f};       // 0..1
    char root[MUSIC_ROOT_SIZE] = {};
    char names[MUSIC_SONGS][MUSIC_NAME_SIZE] = {};
    int32_t count = 0;
    music_song songs[MUSIC_SONGS];         // collected by music_start, by name
    std::atomic<bool> stop{false};
    std::atomic<bool> skip{false};
};

// ---- the four calls (music_win.cpp, music_posix.cpp) -------------------------------

// Makes the playlist when missing, reads it and the songs, opens the MIDI
// output and starts the player; true when it runs. A player still running
// is stopped first. Linux: false, and nothing else.
bool music_start(const char* root, float volume);
// Stores the volume clamped to 0..1 (NaN: 0) and returns it (Linux: nothing).
float music_volume(float volume);
// The current song stops; the next follows after the pause (Linux: nothing).
void music_next(void);
// Stops the player, silences and closes the output (Linux: nothing).
void music_stop(void);

// ---- portable pieces --------------------------------------------------------------------

// Makes "<root>\music\playlist.txt" when it is missing (folders first), then
// reads up to MUSIC_SONGS names from it; returns how many.
int music_playlist(const char* root, char names[MUSIC_SONGS][MUSIC_NAME_SIZE]);
// Collects the events of a one-track MIDI file ("MThd" at 0, "MTrk" at 14,
// at least 23 bytes; events from byte 22) into `ev` (room for `room`).
// Returns how many; 0 for a file it does not use.
int music_collect(const uint8_t* mid, uint64_t len, music_event* ev, int room);
// Reads and collects "<root>\music\NAME.mid" into a new heap list (an empty
// song when it is missing or not used). music_song_free releases it.
music_song music_song_load(const char* root, const char* name);
void music_song_free(music_song* song);
// A note-on with a velocity above 0 gets its velocity x volume, rounded
// down, at least 1; every other message is returned as it is.
uint32_t music_scale(uint32_t msg, float volume);
// The volume clamped to 0..1; NaN gives 0.
float music_clamp_volume(float volume);
// How long the player sleeps with `remaining_ms` left before an event:
// the time less 2 ms when more than 4 ms remain (at most MUSIC_SLICE_MS),
// else 0 (give up the time slice).
int music_sleep_ms(double remaining_ms);
// Controller 123 (all notes off), value 0, on channels 0..15.
void all_off(const music_io* io);
// The player thread's work: plays the state's songs in turn, each followed
// by all-notes-off and the pause, until the stop flag is set.
void music_play(music_state* state, const music_io* io);
