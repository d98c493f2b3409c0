// xmidi: the game's XMIDI sequencer and the MIDI output side of its MT-32
// driver, one module because each reaches into the other's state (the
// sequencer locks channels and flushes notes through the driver; the driver
// flushes every sequence's queued notes when it lends a channel).
//
// Sequencer: up to eight registered songs (XMIDI files: a FORM of type XMID,
// or a CAT of such forms, with TIMB, RBRN and EVNT chunks), played at 120
// ticks a second by xmidi_serve, with per-sequence channel maps, the XMIDI
// controllers (FOR/NEXT loops, channel locks, indirect values, callbacks),
// and volume and tempo fades. Driver: the state of the 16 MIDI channels,
// channel lending for sound effects, a 64-slot cache of the MT-32's memory
// timbres, patch set-up, three system-exclusive queues fed by controllers,
// and Roland DT1 messages. Every byte leaves through the byte-out hook as
// writes to an emulated MPU-401 (data port 0x330, command port 0x331).
//
// Memory: a registered file's bytes stay the caller's and must live until
// the sequence is released. All state is one static instance.
// Threads: none; the sound engine calls everything under its sound lock.
//
// Bad input: an XMIDI file is outside input. Every read is clamped to its
// chunk: chunk walks, event bytes, variable-length numbers, system-exclusive
// and meta lengths, branch targets and the TIMB and RBRN counts. A sequence
// whose events run past the end of its EVNT chunk ends there as at its end
// of track; a tick that reads more than XMIDI_EVENTS_PER_TICK events (a
// loop without a delay) ends the sequence with a log line. A file that
// cannot be registered gives an "xmidi: " log line and no sequence.
#pragma once

#include <cstdint>

constexpr int XMIDI_SEQUENCES = 8;
constexpr int XMIDI_CHANNELS = 16;
constexpr int XMIDI_LOGGED = 9;          // logged controllers (logged_ctrls)
constexpr int XMIDI_QUEUE = 32;          // queued notes a sequence
constexpr int XMIDI_LOOPS = 4;           // FOR-loop slots a sequence
constexpr int XMIDI_TIMBRE_SLOTS = 64;   // the MT-32's memory timbres
constexpr int XMIDI_SYSEX_QUEUES = 3;
constexpr int XMIDI_SYSEX_BUFFER = 32;
constexpr int XMIDI_TIMBRE_BYTES = 246;  // a timbre as the MT-32 takes it
constexpr int XMIDI_DISPLAY_CHARS = 20;
constexpr int XMIDI_EVENTS_PER_TICK = 4096;
constexpr uint8_t XMIDI_NONE = 255;      // unset logged value, program, slot
constexpr int MPU_DATA = 0x330;
constexpr int MPU_COMMAND = 0x331;
// Bytes of the user array that a sequence's user value points at: the
// indirect controller (115) reads a byte of it at an index of 0..255.
constexpr int XMIDI_USER_ARRAY = 256;

// The controllers the sequencer and the driver log, in row order.
inline constexpr uint8_t logged_ctrls[XMIDI_LOGGED] = {7, 1, 10, 11, 64, 114, 110, 111, 112};
enum xmidi_row { ROW_VOLUME, ROW_MODULATION, ROW_PAN, ROW_EXPRESSION, ROW_SUSTAIN,
                 ROW_BANK, ROW_LOCK, ROW_LOCK_PROTECT, ROW_VOICE_PROTECT };

// Where the driver's bytes go: out(user, port, byte) for every byte written
// to the MPU, wait(user) where the MT-32 needs time after a message.
struct xmidi_hooks {
    void (*out)(uint64_t user, int port, uint8_t byte) = nullptr;
    void (*wait)(uint64_t user) = nullptr;
    uint64_t user = 0;
};

// Called for controller 119 with the sequence's handle and the value.
typedef void (*xmidi_callback)(int32_t handle, int value);

// One registered sequence (its fields in the order the game keeps them).
struct xmidi_sequence {
    const uint8_t* bytes;
    uint32_t length;
    int32_t timb, rbrn, evnt;      // chunk offsets, -1 when absent
    uint32_t timb_end, rbrn_end, evnt_end;  // where each chunk's data ends (clamped)
    int32_t pos;                   // current event position
    int32_t callback_value;        // last controller 119, -1 at start
    uint64_t user;                 // 0, or the address of a XMIDI_USER_ARRAY-byte array
    int32_t handle;
    bool started;
    int32_t status;                // 0 stopped, 1 playing, 2 done
    bool release_pending;
    int16_t interval;
    uint16_t queued;
    uint16_t volume, volume_target, tempo, tempo_target;
    uint16_t tempo_acc;
    uint32_t volume_fade_acc, volume_period, tempo_fade_acc, tempo_period;
    uint16_t beat_count, beats_per_bar;
    int16_t bar_count;
    int32_t beat_step, beat_fraction, beat_length;
    uint32_t loop_pos[XMIDI_LOOPS];
    uint16_t loop_count[XMIDI_LOOPS];   // 0xFFFF free, 0 endless
    uint8_t map[XMIDI_CHANNELS];        // logical -> physical, 0-based
    uint8_t program[XMIDI_CHANNELS];
    uint8_t bend_lo[XMIDI_CHANNELS], bend_hi[XMIDI_CHANNELS];
    uint8_t indirect[XMIDI_CHANNELS];
    uint8_t logged[XMIDI_LOGGED][XMIDI_CHANNELS];
    // The physical channel (1-based) this sequence holds locked for each
    // logical channel, 0 for none.
    uint8_t lock_held[XMIDI_CHANNELS];
    uint8_t queue_channel[XMIDI_QUEUE];  // logical channel, 255 free
    uint8_t queue_note[XMIDI_QUEUE];
    int32_t queue_ticks[XMIDI_QUEUE];
};

struct xmidi_timbre_slot {
    uint8_t bank, patch, flags;   // flags: bit 7 in use, bit 6 protected
    uint32_t stamp;
};

struct xmidi_sysex_queue {
    uint8_t address[3];
    uint8_t buffer[XMIDI_SYSEX_BUFFER];
    int count;
};

// The whole module's state: the sequencer's part and the driver's part.
struct xmidi_driver {
    // sequencer
    xmidi_sequence seq[XMIDI_SEQUENCES];
    bool used[XMIDI_SEQUENCES];
    int registered;
    int cursor;
    bool busy;
    xmidi_callback callback;
    // driver
    xmidi_hooks hooks;
    uint8_t logged[XMIDI_LOGGED][XMIDI_CHANNELS];
    uint8_t program[XMIDI_CHANNELS];
    uint8_t bend_lo[XMIDI_CHANNELS], bend_hi[XMIDI_CHANNELS];
    uint8_t notes[XMIDI_CHANNELS];
    uint8_t lock[XMIDI_CHANNELS];   // bit 7 locked, bit 6 lock-protected
    xmidi_timbre_slot cache[XMIDI_TIMBRE_SLOTS];
    uint32_t stamp;
    uint8_t cached_slot[XMIDI_CHANNELS];  // 255 none
    uint8_t bank[XMIDI_CHANNELS];
    uint8_t last_program[XMIDI_CHANNELS]; // 255 none
    uint8_t patch_bank[128];
    xmidi_sysex_queue sysex[XMIDI_SYSEX_QUEUES];
    char display[XMIDI_DISPLAY_CHARS + 1];
    bool initialised;
};

// Read-only view of the state, for tests and the engine's note routing.
const xmidi_driver& xmidi_state();

// ---- driver ------------------------------------------------------------------------

// Takes the hooks, empties every sequence slot and sets the MT-32 up (reset,
// part channels, partial reserve, reverb, default controllers, pitch bends
// and programs of channels 2..10).
void xmidi_init(const xmidi_hooks& hooks);
// Stops and releases every sequence, resets the MT-32, shows `text` (when
// not null) on its display and resets the MPU. Only when initialised.
void xmidi_shutdown(const char* text);
// One channel message, acting on the driver's own controllers.
void send_MIDI_message(int status, int data1, int data2);
void xmidi_send_cv(int status, int data1, int data2);
// One DT1 message of `length` bytes to address a1 a2 a3, then n waits.
void send_sysex_msg(int a1, int a2, int a3, const uint8_t* data, int length, int n);
void xmidi_send_sysex(int a1, int a2, int a3, const uint8_t* data, int length, int n);
// Lends a channel: 1-based, or 0 when none can be taken.
int xmidi_lock_channel();
// Gives a lent 1-based channel back and replays the music's state on it.
void xmidi_release_channel(int channel);
// True when the 0-based channel (0..15) is lent out.
bool xmidi_channel_locked(int channel);
// The next timbre (bank x 256 + patch) the sequence's TIMB chunk lists and
// the cache lacks, or -1.
int xmidi_timbre_request(int32_t handle);
// Puts a timbre into the cache from `data` (a timbre record: 2 bytes not
// used, then XMIDI_TIMBRE_BYTES) and points patch `patch` at it. True when
// the timbre is cached (or built in) afterwards.
bool xmidi_install_timbre(int bank, int patch, const uint8_t* data);
// Bank and patch both 255 mean every slot.
void xmidi_protect_timbre(int bank, int patch);
void xmidi_unprotect_timbre(int bank, int patch);
// Bank 0 or 127: bank x 256 + patch + 1; else the cache slot + 1, or 0.
int xmidi_timbre_status(int bank, int patch);
void setup_patch(int program, int bank);
void write_patch(int program, int offset, int value, int length);
void write_rhythm_setup(int key, int timbre);
void xmidi_write_display(const char* text);

// ---- sequencer ---------------------------------------------------------------------
// Functions taking a handle do nothing (or return -1) for a handle that is
// not 0, 4, ..., 28 or whose slot is empty. Channels are 1-based here.

// Registers sequence n of an XMIDI file; its handle, or -1.
int32_t xmidi_register(const uint8_t* bytes, uint64_t length, int n, uint64_t user);
void xmidi_start(int32_t handle);
void xmidi_stop(int32_t handle);
void xmidi_resume(int32_t handle);
void xmidi_release(int32_t handle);
int xmidi_status(int32_t handle);
int xmidi_rel_volume(int32_t handle);
int xmidi_rel_tempo(int32_t handle);
void xmidi_set_rel_volume(int32_t handle, int percent, int milliseconds);
void xmidi_set_rel_tempo(int32_t handle, int percent, int milliseconds);
int xmidi_beat_count(int32_t handle);
int xmidi_bar_count(int32_t handle);
void xmidi_branch_index(int32_t handle, int marker);
int xmidi_control_value(int32_t handle, int channel, int controller);
void xmidi_set_control_value(int32_t handle, int channel, int controller, int value);
int xmidi_channel_notes(int32_t handle, int channel);
void xmidi_map_channel(int32_t handle, int logical, int physical);
int xmidi_true_channel(int32_t handle, int logical);
// Installs (or with null removes) the controller-119 callback.
void xmidi_set_callback(xmidi_callback callback);
// One service call: a tick (or as many as the tempo gives) of every
// playing sequence, then the fades. Nested calls return at once.
void xmidi_serve();
