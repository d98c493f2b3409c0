// xmidi: the XMIDI sequencer and the MT-32 driver's MIDI side. See xmidi.h.
#include "xmidi.h"

#include <algorithm>
#include <cstring>

#include "base.h"

namespace {

// ---- constants ---------------------------------------------------------------------

constexpr uint8_t ctrl_default[XMIDI_LOGGED] = {127, 0, 64, 127, 0, 0, 0, 0, 0};
// Programs sent at start to channels 1..9 in turn; an entry equal to XMIDI_NONE sends no program
// change.
constexpr uint8_t prg_default[9] = {68, 48, 95, 78, 41, 3, 110, 122, 255};
// Written at 0x10 00 0D: the channel each of parts 1..8 and rhythm listens on, which are channels
// 1..9 counted from 0.
constexpr uint8_t part_chans[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
// Partials reserved for each of the nine parts, written at 0x10 00 04; they add up to 32.
constexpr uint8_t part_rsv[9] = {3, 4, 3, 4, 3, 4, 3, 4, 4};
// Written as one block at 0x10 00 01, the same three addresses that controllers 61..63 write one
// at a time.
constexpr uint8_t init_reverb[3] = {0, 3, 2};

// Channels 1..9 (counted from 0) are the MT-32's parts 1..8 and rhythm.
constexpr int PART_FIRST = 1, PART_LAST = 9;
// Channels a lock may lend (counted from 0), looked at from the last down.
constexpr int LOCK_FIRST = 1, LOCK_LAST = 8;

// LOCKED marks a channel lent out by xmidi_lock_channel; LOCK_PROTECTED makes the first search for
// a channel to lend pass it over.
constexpr uint8_t LOCKED = 0x80, LOCK_PROTECTED = 0x40;
// SLOT_IN_USE marks a filled timbre slot; SLOT_PROTECTED keeps it from being chosen for eviction.
constexpr uint8_t SLOT_IN_USE = 0x80, SLOT_PROTECTED = 0x40;

constexpr uint8_t NOTE_OFF = 0x80, NOTE_ON = 0x90, POLY_PRESSURE = 0xA0, CONTROLLER = 0xB0, PROGRAM = 0xC0,
                  CHANNEL_PRESSURE = 0xD0, PITCH_BEND = 0xE0, SYSEX = 0xF0, SYSEX_CONT = 0xF7, META = 0xFF;
constexpr uint8_t META_TIME_SIGNATURE = 0x58, META_TEMPO = 0x51, META_END = 0x2F;
// Sent to the command port by xmidi_init in this order: reset, then UART mode.
constexpr uint8_t MPU_RESET = 0xFF, MPU_UART = 0x3F;

// Controllers.
constexpr int CC_VOLUME = 7, CC_SUSTAIN = 64, CC_ALL_NOTES_OFF = 123;
// Controllers 32..46 feed three sysex queues of five controllers each: three address bytes, one
// data byte that is stored, and one last data byte that sends.
constexpr int CC_SYSEX_FIRST = 32, CC_SYSEX_LAST = 46, CC_SYSEX_EACH = 5;
constexpr int CC_RHYTHM_SETUP = 58, CC_REVERB_SWITCH = 59, CC_BENDER_RANGE = 60;
constexpr int CC_REVERB_MODE = 61, CC_REVERB_LEVEL = 63;
constexpr int CC_LOCK = 110, CC_LOCK_PROTECT = 111, CC_VOICE_PROTECT = 112, CC_TIMBRE_PROTECT = 113,
              CC_BANK = 114, CC_INDIRECT = 115, CC_FOR = 116, CC_NEXT = 117, CC_CLEAR_BEAT = 118, CC_CALLBACK = 119,
              CC_DRIVER_LAST = 120;
constexpr int CC_ON = 64;   // values from 64 up switch a controller on

// Roland DT1 for the MT-32.
constexpr uint8_t ROLAND = 0x41, DEVICE = 0x10, MT32 = 0x16, DT1 = 0x12;
// Each program's patch takes 8 bytes from this base, so program p starts at offset 8p.
constexpr int PATCH_MEMORY[3] = {0x05, 0x00, 0x00};
constexpr int PATCH_BYTES = 8;
constexpr int PATCH_REVERB_SWITCH = 6, PATCH_BENDER_RANGE = 4;
constexpr int TIMBRE_MEMORY = 0x08;
// A timbre is 14 common bytes and 4 partials of 58 bytes: 246 bytes, the record after its 2-byte
// prefix.
constexpr int TIMBRE_COMMON = 14, TIMBRE_PARTIAL = 58, TIMBRE_PARTIALS = 4;
constexpr int RHYTHM_SETUP[3] = {0x03, 0x01, 0x10};
// Rhythm setup entries start at key 24 and take 4 bytes each.
constexpr int RHYTHM_FIRST_KEY = 24;
constexpr int TIMBRE_GROUP_A = 0, TIMBRE_GROUP_B = 1, TIMBRE_GROUP_MEMORY = 2;
constexpr int BANK_BUILT_IN = 0, BANK_NONE = 127;

// Sequencer start values and rates.
constexpr uint16_t START_VOLUME = 90, START_TEMPO = 100, FULL_PERCENT = 100;
// With one tick every 133333 units, a beat at the start tempo takes 8000000 / 133333, about 60
// ticks: half a second at 120 ticks a second.
constexpr int32_t START_BEAT_LENGTH = 8000000;    // 500000 us a quarter note x 16
constexpr int32_t BEAT_STEP_QUARTER = 133333;     // one tick (1/120 s) in us x 16
constexpr int BEAT_SHIFT_MAX = 13;                // 133333 << 13 still fits 31 bits
// 83 tenths of a millisecond is about one sequencer service (1/120 s).
constexpr uint32_t FADE_UNITS_A_CALL = 83;        // tenths of a millisecond a call
constexpr int VARLEN_MAX_BYTES = 4;
// LOOP_FREE marks an unused loop slot; a loop count of 0 repeats for ever.
constexpr uint16_t LOOP_FREE = 0xFFFF;
constexpr uint8_t QUEUE_FREE = 255;

// Wait counts after the MT-32's messages.
constexpr int WAIT_RESET = 12, WAIT_SETUP = 4, WAIT_INIT_BLOCK = 10, WAIT_PATCH = 2, WAIT_TIMBRE = 3,
              WAIT_RHYTHM = 4, WAIT_DISPLAY = 4, WAIT_SYSEX_FULL = 4;

// Controller number -> logged row, or 255.
struct row_table {
    // Filled at compile time. Each controller number found in logged_ctrls maps to its index there
    // (if it appears twice, the later index wins); every other number maps to XMIDI_NONE.
    uint8_t row[128];
    constexpr row_table() : row{} {
        for (int c = 0; c < 128; c++) {
            row[c] = XMIDI_NONE;
            for (int r = 0; r < XMIDI_LOGGED; r++)
                if (logged_ctrls[r] == c) row[c] = uint8_t(r);
        }
    }
};
constexpr row_table ROWS;
// Ties the named row constants to the table, so reordering logged_ctrls fails to compile instead
// of logging into the wrong rows.
static_assert(ROWS.row[112] == ROW_VOICE_PROTECT && ROWS.row[7] == ROW_VOLUME);

// The one driver state: sequences, channel logs, locks, note counts and the timbre cache. Every
// function here reads or changes it.
xmidi_driver g_xmidi;

// ---- small helpers -----------------------------------------------------------------

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Without an out hook the bytes are dropped.
void out_byte(int port, uint8_t b) {
    if (g_xmidi.hooks.out) g_xmidi.hooks.out(g_xmidi.hooks.user, port, b);
}
// Calls the wait hook n times after a message, as the counts in the WAIT_ constants ask.
void wait_n(int n) {
    for (int i = 0; i < n; i++)
        if (g_xmidi.hooks.wait) g_xmidi.hooks.wait(g_xmidi.hooks.user);
}

// An MT-32 address plus an offset, each 7-bit byte carrying into the one before.
void address_add(const int in[3], uint32_t offset, int out[3]) {
    // The three bytes form one 21-bit number, so the offset carries across bytes: 05 00 00 plus
    // 166 gives 05 01 26 (hex), since 166 = 1 x 128 + 38.
    uint32_t v = (uint32_t(in[0] & 0x7F) << 14) | (uint32_t(in[1] & 0x7F) << 7) | uint32_t(in[2] & 0x7F);
    v += offset;
    out[0] = int((v >> 14) & 0x7F);
    out[1] = int((v >> 7) & 0x7F);
    out[2] = int(v & 0x7F);
}

void sysex_at(const int base[3], uint32_t offset, const uint8_t* data, int length, int waits) {
    int a[3];
    address_add(base, offset, a);
    send_sysex_msg(a[0], a[1], a[2], data, length, waits);
}

// XMIDI_NONE (never set) counts as off, as does any value below 64.
bool is_on(uint8_t logged) { return logged != XMIDI_NONE && logged >= CC_ON; }

xmidi_sequence* sequence_of(int32_t handle) {
    // Handles are slot x 4 (0, 4, 8, ...); any other value, or one whose slot is free, gives null.
    if (handle < 0 || handle >= XMIDI_SEQUENCES * 4 || handle % 4) return nullptr;
    int slot = handle / 4;
    return g_xmidi.used[slot] ? &g_xmidi.seq[slot] : nullptr;
}

// The first in-use slot holding (bank, patch), or -1.
int find_slot(int bank, int patch) {
    for (int s = 0; s < XMIDI_TIMBRE_SLOTS; s++) {
        const xmidi_timbre_slot& t = g_xmidi.cache[s];
        if ((t.flags & SLOT_IN_USE) && t.bank == bank && t.patch == patch) return s;
    }
    return -1;
}

// Writes the first two bytes of the program's patch: timbre group, then timbre number.
void write_patch_timbre(int program, int group, int number) {
    const uint8_t bytes[2] = {uint8_t(group), uint8_t(number)};
    sysex_at(PATCH_MEMORY, uint32_t(PATCH_BYTES * program), bytes, 2, WAIT_PATCH);
}
void write_built_in(int program) {
    // Built-in programs 0..63 are group A; 64..127 are group B, numbered from 0: program 70 is
    // group B, timbre 6.
    write_patch_timbre(program, program < 64 ? TIMBRE_GROUP_A : TIMBRE_GROUP_B, program & 63);
}

// ---- notes -------------------------------------------------------------------------

void note_off(int physical, int note) {
    send_MIDI_message(NOTE_OFF | physical, note, 0);
    // The note count of a physical channel never goes below 0.
    if (g_xmidi.notes[physical]) g_xmidi.notes[physical]--;
}

void free_entry(xmidi_sequence& s, int i) {
    s.queue_channel[i] = QUEUE_FREE;
    if (s.queued) s.queued--;
}

// Note-offs for every queued note of the sequence; the queue empties.
void flush_queue(xmidi_sequence& s) {
    // Each note ends on the physical channel its logical channel maps to now.
    for (int i = 0; i < XMIDI_QUEUE; i++) {
        if (s.queue_channel[i] == QUEUE_FREE) continue;
        note_off(s.map[s.queue_channel[i]], s.queue_note[i]);
        free_entry(s, i);
    }
    s.queued = 0;
}

// Note-offs for every sequence's queued notes that sound on a physical channel.
void flush_physical(int physical) {
    // Used when a channel changes hands, so that no sequence's note keeps sounding on it.
    for (int k = 0; k < XMIDI_SEQUENCES; k++) {
        if (!g_xmidi.used[k]) continue;
        xmidi_sequence& s = g_xmidi.seq[k];
        for (int i = 0; i < XMIDI_QUEUE; i++) {
            if (s.queue_channel[i] == QUEUE_FREE || s.map[s.queue_channel[i]] != physical) continue;
            note_off(physical, s.queue_note[i]);
            free_entry(s, i);
        }
    }
}

// A channel lent to someone else (an effect, another sequence) takes none of
// this sequence's messages; a channel the sequence locked itself is its own.
bool blocked(const xmidi_sequence& s, int c) {
    // Example: with logical channel 3 mapped to physical 3 while an effect holds 3 locked, the
    // sequence's messages on 3 are dropped; had the sequence itself locked a channel for 3,
    // lock_held[3] would be set and they would pass.
    return (g_xmidi.lock[s.map[c]] & LOCKED) && !s.lock_held[c];
}

// ---- sequence state ----------------------------------------------------------------

void set_start_values(xmidi_sequence& s) {
    // Each logical channel maps to itself again; handle, bytes, chunk bounds and status are left
    // as they are.
    for (int c = 0; c < XMIDI_CHANNELS; c++) {
        s.map[c] = uint8_t(c);
        s.program[c] = s.bend_lo[c] = s.bend_hi[c] = s.indirect[c] = XMIDI_NONE;
        for (int r = 0; r < XMIDI_LOGGED; r++) s.logged[r][c] = XMIDI_NONE;
        s.lock_held[c] = 0;
    }
    for (int l = 0; l < XMIDI_LOOPS; l++) {
        s.loop_count[l] = LOOP_FREE;
        s.loop_pos[l] = 0;
    }
    for (int i = 0; i < XMIDI_QUEUE; i++) s.queue_channel[i] = QUEUE_FREE;
    s.queued = 0;
    s.interval = 0;
    s.volume = s.volume_target = START_VOLUME;
    s.tempo = s.tempo_target = START_TEMPO;
    s.tempo_acc = 0;
    s.volume_fade_acc = s.tempo_fade_acc = 0;
    s.volume_period = s.tempo_period = 1;
    s.beat_count = 0;
    s.beats_per_bar = 4;
    // Starts at -1 so that the first time signature brings it to 0.
    s.bar_count = -1;
    s.beat_step = 0;
    s.beat_fraction = 0;
    s.beat_length = START_BEAT_LENGTH;
    // The events start after the EVNT chunk's 8-byte id and size.
    s.pos = s.evnt + 8;
}

// Gives back the channel a logical channel holds locked: every sequence's
// notes on it end, it is released, and the channel maps to itself again.
void unlock_for(xmidi_sequence& s, int c) {
    // lock_held holds the lent physical channel plus 1, or 0 when none is held.
    if (!s.lock_held[c]) return;
    const int held = s.lock_held[c];
    s.lock_held[c] = 0;
    flush_physical(held - 1);
    xmidi_release_channel(held);
    s.map[c] = uint8_t(c);
}

// Takes back what the sequence did to the channels: sustain, locks, lock
// protection and voice protection.
void undo_channels(xmidi_sequence& s) {
    for (int c = 0; c < XMIDI_CHANNELS; c++) {
        // Sustain off goes out on the mapped channel before unlock_for maps the channel back to
        // itself.
        if (is_on(s.logged[ROW_SUSTAIN][c])) send_MIDI_message(CONTROLLER | s.map[c], CC_SUSTAIN, 0);
        unlock_for(s, c);
        if (is_on(s.logged[ROW_LOCK_PROTECT][c])) g_xmidi.lock[c] &= uint8_t(~LOCK_PROTECTED);
        if (is_on(s.logged[ROW_VOICE_PROTECT][c])) send_MIDI_message(CONTROLLER | s.map[c], CC_VOICE_PROTECT, 0);
    }
}

void free_slot(xmidi_sequence& s) {
    int slot = s.handle / 4;
    // A slot that is already free is not counted down twice.
    if (!g_xmidi.used[slot]) return;
    g_xmidi.used[slot] = false;
    if (g_xmidi.registered) g_xmidi.registered--;
}

// The end of the track, or of the EVNT chunk: the queued notes end too, so
// that no note is left sounding after its song.
void end_sequence(xmidi_sequence& s) {
    flush_queue(s);
    undo_channels(s);
    // Status 2 means ended; a release asked for while the sequence played frees its slot now.
    s.status = 2;
    if (s.release_pending) free_slot(s);
}

void send_volumes(xmidi_sequence& s) {
    for (int c = 0; c < XMIDI_CHANNELS; c++) {
        uint8_t v = s.logged[ROW_VOLUME][c];
        if (v == XMIDI_NONE || blocked(s, c)) continue;
        // The logged volume is scaled by the sequence's volume percent: 100 at 50 percent sends
        // 50, and 100 at 150 percent is held to 127.
        int scaled = std::min(127, int(v) * s.volume / FULL_PERCENT);
        g_xmidi.logged[ROW_VOLUME][s.map[c]] = uint8_t(scaled);
        send_MIDI_message(CONTROLLER | s.map[c], CC_VOLUME, scaled);
    }
}

void lock_for(xmidi_sequence& s, int c) {
    // Locking twice keeps the first channel.
    if (s.lock_held[c]) return;
    int p = xmidi_lock_channel();
    if (p) {
        s.lock_held[c] = uint8_t(p);
        s.map[c] = uint8_t(p - 1);
    } else {
        // When no channel can be lent, the logical channel keeps playing on itself and lock_held
        // stays 0.
        s.map[c] = uint8_t(c);
    }
}

// The controller interpreter, for events, xmidi_set_control_value and resume.
void interpret(xmidi_sequence& s, int c, int controller, int value) {
    // An earlier indirect controller on this channel makes this value a byte of the user array at
    // the stored index; the indirection applies to one controller only.
    value &= 0xFF;
    if (s.indirect[c] != XMIDI_NONE) {
        // `user` is taken as the address of a byte array; 0 makes the value 0.
        const uint8_t* user = reinterpret_cast<const uint8_t*>(uintptr_t(s.user));
        value = user ? user[s.indirect[c]] : 0;
        s.indirect[c] = XMIDI_NONE;
    }
    // The raw value is logged for the sequence's logical channel and the driver's physical channel
    // before any scaling, so that send_volumes and resume can scale it again.
    uint8_t row = ROWS.row[controller & 127];
    if (row != XMIDI_NONE) {
        g_xmidi.logged[row][s.map[c]] = uint8_t(value);
        s.logged[row][c] = uint8_t(value);
    }
    switch (controller) {
    case CC_VOLUME:
        if (s.volume != FULL_PERCENT) {
            // Only the value sent and the driver's log are scaled; at 80 percent a volume of 100
            // sends 80.
            value = std::min(127, value * s.volume / FULL_PERCENT);
            g_xmidi.logged[ROW_VOLUME][s.map[c]] = uint8_t(value);
        }
        break;
    case CC_LOCK:
        // Lock controllers act here and never reach the synth.
        if (value < CC_ON) unlock_for(s, c);
        else lock_for(s, c);
        return;
    case CC_LOCK_PROTECT:
        // Values above 63 protect the channel from being lent by the first search in
        // xmidi_lock_channel.
        if (value > 63) g_xmidi.lock[c] |= LOCK_PROTECTED;
        else g_xmidi.lock[c] &= uint8_t(~LOCK_PROTECTED);
        return;
    case CC_INDIRECT:
        s.indirect[c] = uint8_t(value);
        return;
    case CC_FOR:
        // Takes the first free loop slot and records the position just after this event, which is
        // where CC_NEXT jumps back to; with every slot in use the loop is not recorded.
        for (int l = 0; l < XMIDI_LOOPS; l++) {
            if (s.loop_count[l] != LOOP_FREE) continue;
            s.loop_count[l] = uint16_t(value);
            s.loop_pos[l] = uint32_t(s.pos);
            break;
        }
        return;
    case CC_NEXT: {
        // Values below 64 do nothing. The innermost loop is the highest slot in use. With a count
        // of 2, the first NEXT counts it down to 1 and jumps back, and the second frees the slot
        // and goes on, so the body plays twice.
        if (value < CC_ON) return;
        int l = XMIDI_LOOPS - 1;
        while (l >= 0 && s.loop_count[l] == LOOP_FREE) l--;
        if (l < 0) return;
        if (s.loop_count[l] == 0) {
            s.pos = int32_t(s.loop_pos[l]);
        } else if (s.loop_count[l]-- == 1) {
            s.loop_count[l] = LOOP_FREE;
        } else {
            s.pos = int32_t(s.loop_pos[l]);
        }
        return;
    }
    case CC_CLEAR_BEAT:
        // The fraction starts at minus one step, so the next tick brings it to 0 and beat counting
        // begins from there.
        s.beat_count = 0;
        s.bar_count = 0;
        s.beat_fraction = -s.beat_step;
        return;
    case CC_CALLBACK:
        // The value is kept for xmidi_control_value as well as passed to the callback.
        s.callback_value = value;
        if (g_xmidi.callback) g_xmidi.callback(s.handle, value);
        return;
    default:
        break;
    }
    // Every other controller goes to the synth on the mapped channel, unless that channel is lent
    // to someone else.
    if (!blocked(s, c)) send_MIDI_message(CONTROLLER | s.map[c], controller, value);
}

// ---- event reading -----------------------------------------------------------------

// A bounded reader over the sequence's EVNT chunk.
struct event_reader {
    // Reads from pos up to end; a read past end sets ok to false, and ok then stays false.
    const uint8_t* d;
    uint32_t pos, end;
    bool ok = true;
    uint8_t byte() {
        if (pos >= end) {
            ok = false;
            return 0;
        }
        return d[pos++];
    }
    // Up to four bytes of 7 bits each, high bit meaning more: 0x81 0x00 gives 128. A fifth byte
    // with its high bit set fails.
    uint32_t varlen() {
        uint32_t v = 0;
        for (int i = 0; i < VARLEN_MAX_BYTES; i++) {
            uint8_t b = byte();
            if (!ok) return 0;
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
    // A length-prefixed block (meta data, system exclusive): where its
    // bytes start and how many; false when they run past the chunk.
    bool block(uint32_t* at, uint32_t* len) {
        *len = varlen();
        *at = pos;
        // Comparing with the bytes left, rather than adding len to pos, cannot overflow.
        if (!ok || *len > end - pos) {
            ok = false;
            return false;
        }
        pos += *len;
        return true;
    }
};

void time_signature(xmidi_sequence& s, const uint8_t* data) {
    // The second byte is the power of two of the beat's note value: 2 (quarter) steps 133333 a
    // tick, 3 (eighth) steps 266666 so beats come twice as often, and 1 (half) steps 66666.
    s.beats_per_bar = data[0];
    int d = data[1];
    s.beat_step = d >= 2 ? BEAT_STEP_QUARTER << std::min(d - 2, BEAT_SHIFT_MAX) : BEAT_STEP_QUARTER >> (2 - d);
    s.beat_fraction = -s.beat_step;
    s.beat_count = 0;
    s.bar_count = int16_t(s.bar_count + 1);
}

void play_note(xmidi_sequence& s, int c, int note, int velocity, uint32_t duration) {
    // Notes for a channel lent to someone else are dropped without taking a queue entry.
    if (blocked(s, c)) return;
    int slot = -1;
    for (int i = 0; i < XMIDI_QUEUE; i++)
        if (s.queue_channel[i] == QUEUE_FREE) {
            slot = i;
            break;
        }
    // When the queue is full, entry 0 is taken over and its note is ended first.
    if (slot < 0) {
        // Every entry is in use: entry 0 is taken over, its note ended first.
        slot = 0;
        note_off(s.map[s.queue_channel[0]], s.queue_note[0]);
    } else {
        s.queued++;
    }
    s.queue_channel[slot] = uint8_t(c);
    s.queue_note[slot] = uint8_t(note);
    // One less than the duration, so that tick ends the note after that many ticks: a duration of
    // 1 stores 0 and the note ends on the next tick.
    s.queue_ticks[slot] = int32_t(duration) - 1;
    int p = s.map[c];
    if (g_xmidi.notes[p] < 255) g_xmidi.notes[p]++;
    send_MIDI_message(NOTE_ON | p, note, velocity);
}

// Reads events until an interval byte. False when the events ran out (the
// sequence has then ended).
void read_events(xmidi_sequence& s) {
    // More events than XMIDI_EVENTS_PER_TICK in one tick ends the sequence, so bad data cannot
    // keep one call reading without end.
    for (int count = 0; s.status == 1; count++) {
        if (count >= XMIDI_EVENTS_PER_TICK) {
            logf_("xmidi: sequence %d reads more than %d events in one tick; it ends\n", int(s.handle),
                  XMIDI_EVENTS_PER_TICK);
            end_sequence(s);
            return;
        }
        // A fresh reader starts at s.pos for each event; s.pos moves only once an event has been
        // read whole, so an event cut off by the chunk's end is never half applied.
        event_reader r{s.bytes, uint32_t(s.pos), s.evnt_end};
        uint8_t b = r.byte();
        if (!r.ok) {
            end_sequence(s);
            return;
        }
        // A byte below 0x80 is the interval in ticks until the next events.
        if (b < 0x80) {
            s.interval = int16_t(b);
            s.pos = int32_t(r.pos);
            return;
        }
        const int c = b & 15;
        switch (b & 0xF0) {
        case NOTE_OFF:
        case NOTE_ON: {
            // Both kinds are read as note, velocity and a variable-length duration, and both go to
            // play_note.
            int note = r.byte(), velocity = r.byte();
            uint32_t duration = r.varlen();
            if (!r.ok) break;
            s.pos = int32_t(r.pos);
            play_note(s, c, note, velocity, duration);
            continue;
        }
        case CONTROLLER: {
            int ctrl = r.byte(), value = r.byte();
            if (!r.ok) break;
            s.pos = int32_t(r.pos);
            interpret(s, c, ctrl & 127, value);
            continue;
        }
        case POLY_PRESSURE:
        case PITCH_BEND: {
            int d1 = r.byte(), d2 = r.byte();
            if (!r.ok) break;
            s.pos = int32_t(r.pos);
            // The bend is logged for the sequence and the driver, so resume and
            // xmidi_release_channel can send it again.
            if ((b & 0xF0) == PITCH_BEND) {
                s.bend_lo[c] = uint8_t(d1);
                s.bend_hi[c] = uint8_t(d2);
                g_xmidi.bend_lo[s.map[c]] = uint8_t(d1);
                g_xmidi.bend_hi[s.map[c]] = uint8_t(d2);
            }
            if (!blocked(s, c)) send_MIDI_message((b & 0xF0) | s.map[c], d1, d2);
            continue;
        }
        case PROGRAM:
        case CHANNEL_PRESSURE: {
            int d1 = r.byte();
            if (!r.ok) break;
            s.pos = int32_t(r.pos);
            if ((b & 0xF0) == PROGRAM) {
                // The program is logged the same way, for resume and for xmidi_release_channel.
                s.program[c] = uint8_t(d1);
                g_xmidi.program[s.map[c]] = uint8_t(d1);
            }
            if (!blocked(s, c)) send_MIDI_message((b & 0xF0) | s.map[c], d1, 0);
            continue;
        }
        default:
            break;
        }
        if ((b & 0xF0) != 0xF0) {
            end_sequence(s);   // a channel event cut off by the chunk's end
            return;
        }
        uint32_t at = 0, len = 0;
        // Meta events carry a type byte before their length.
        const uint8_t type = b == META ? r.byte() : 0;
        // Only meta and sysex events carry a length-prefixed block; other system statuses are one
        // byte.
        if ((b == META || b == SYSEX || b == SYSEX_CONT) && !r.block(&at, &len)) {
            end_sequence(s);
            return;
        }
        s.pos = int32_t(r.pos);
        if (b == META) {
            if (type == META_END) {
                end_sequence(s);
                return;
            }
            if (type == META_TIME_SIGNATURE && len >= 2) time_signature(s, s.bytes + at);
            if (type == META_TEMPO && len >= 3) {
                const uint8_t* t = s.bytes + at;
                // Microseconds a quarter note, times 16: 500000 gives 8000000, the start value.
                s.beat_length = int32_t(((uint32_t(t[0]) << 16) | (uint32_t(t[1]) << 8) | t[2]) * 16u);
            }
            continue;
        }
        if (b == SYSEX || b == SYSEX_CONT) {
            // F0 is sent again before its data; an F7 event sends only its data.
            if (b == SYSEX) out_byte(MPU_DATA, SYSEX);
            for (uint32_t i = 0; i < len; i++) out_byte(MPU_DATA, s.bytes[at + i]);
        }
        // Any other system status is one byte, passed over.
    }
}

int32_t saturating_add(int32_t a, int32_t b) {
    // Widens to 64 bits so that a large step or a negative beat length cannot wrap the 32-bit
    // fraction.
    int64_t v = int64_t(a) + b;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One sequencer tick: due notes end first, then the interval counts down and events may be read,
// then the beat position moves on.
void tick(xmidi_sequence& s) {
    for (int i = 0; i < XMIDI_QUEUE; i++) {
        if (s.queue_channel[i] == QUEUE_FREE) continue;
        // A note whose count reached 0 (or started below it) ends now; the others count down by
        // one.
        if (s.queue_ticks[i] <= 0) {
            note_off(s.map[s.queue_channel[i]], s.queue_note[i]);
            free_entry(s, i);
        } else {
            s.queue_ticks[i]--;
        }
    }
    // Held at INT16_MIN so counting down cannot wrap.
    if (s.interval > INT16_MIN) s.interval--;
    if (s.interval <= 0) read_events(s);
    if (s.status != 1) return;
    s.beat_fraction = saturating_add(s.beat_fraction, s.beat_step);
    // At the start values, 60 ticks of 133333 reach 8000000 and count one beat; 4 beats make a
    // bar.
    if (s.beat_fraction >= s.beat_length) {
        s.beat_fraction = saturating_add(s.beat_fraction, -s.beat_length);
        if (++s.beat_count >= s.beats_per_bar) {
            s.beat_count = 0;
            s.bar_count = int16_t(s.bar_count + 1);
        }
    }
}

// One fade step: 83 units toward the target, as many steps as whole periods.
bool fade(uint16_t& current, uint16_t target, uint32_t& acc, uint32_t period) {
    // Each call adds 83 units; every whole period in the sum moves the value one step toward the
    // target, and the value never passes the target.
    if (current == target) return false;
    acc += FADE_UNITS_A_CALL;
    uint32_t steps = acc / std::max<uint32_t>(period, 1);
    acc %= std::max<uint32_t>(period, 1);
    if (!steps) return false;
    uint32_t gap = current > target ? uint32_t(current - target) : uint32_t(target - current);
    uint32_t move = std::min(steps, gap);
    current = uint16_t(current > target ? current - move : current + move);
    return true;
}

void serve_sequence(xmidi_sequence& s) {
    // The tempo percent collects in an accumulator, and each 100 makes one tick: at 150 percent,
    // one call ticks once and keeps 50, the next ticks twice and keeps 0, so 3 ticks come every 2
    // calls.
    uint32_t acc = uint32_t(s.tempo_acc) + s.tempo;
    while (acc >= FULL_PERCENT && s.status == 1) {
        acc -= FULL_PERCENT;
        tick(s);
    }
    // Held to 99 so that ticks stopped early by an end do not pile up.
    s.tempo_acc = uint16_t(std::min<uint32_t>(acc, FULL_PERCENT - 1));
    // The slot may have been freed during the ticks (a release waiting for the end), so fades only
    // go on for a sequence still in use and playing.
    if (!g_xmidi.used[s.handle / 4] || s.status != 1) return;
    fade(s.tempo, s.tempo_target, s.tempo_fade_acc, s.tempo_period);
    if (fade(s.volume, s.volume_target, s.volume_fade_acc, s.volume_period)) send_volumes(s);
}

// Tenths of a millisecond for each percent step: fading 90 percent over 1000 ms gives 10000 / 90 =
// 111, and at 83 units a call that is about 120 calls, one second.
uint32_t fade_period(int milliseconds, int current, int target) {
    uint64_t ms = uint64_t(std::max(milliseconds, 0));
    uint64_t diff = uint64_t(current > target ? current - target : target - current);
    uint64_t p = diff ? ms * 10 / diff : 1;
    return uint32_t(std::clamp<uint64_t>(p, 1, UINT32_MAX));
}

// Percents are held to 0..65535 to fit the 16-bit fields.
uint16_t percent_of(int percent) { return uint16_t(std::clamp(percent, 0, 0xFFFF)); }

}  // namespace

const xmidi_driver& xmidi_state() { return g_xmidi; }

// ---- driver ------------------------------------------------------------------------

void send_sysex_msg(int a1, int a2, int a3, const uint8_t* data, int length, int n) {
    // A negative length, or data that is null, sends no data bytes but still sends a whole
    // message.
    if (length < 0 || (length > 0 && !data)) length = 0;
    const uint8_t head[] = {SYSEX, ROLAND, DEVICE, MT32, DT1};
    for (uint8_t b : head) out_byte(MPU_DATA, b);
    uint32_t sum = 0;
    for (int a : {a1, a2, a3}) {
        out_byte(MPU_DATA, uint8_t(a & 0x7F));
        sum += uint32_t(a & 0x7F);
    }
    for (int i = 0; i < length; i++) {
        out_byte(MPU_DATA, uint8_t(data[i] & 0x7F));
        sum += data[i] & 0x7Fu;
    }
    // The Roland checksum makes address and data add up to a multiple of 128: address 10 00 16
    // with data 01 adds up to 39, so the checksum is 89.
    out_byte(MPU_DATA, uint8_t((0u - sum) & 0x7F));
    out_byte(MPU_DATA, SYSEX_CONT);
    wait_n(n);
}

void xmidi_send_sysex(int a1, int a2, int a3, const uint8_t* data, int length, int n) {
    send_sysex_msg(a1, a2, a3, data, length, n);
}

void xmidi_send_cv(int status, int data1, int data2) { send_MIDI_message(status, data1, data2); }

void send_MIDI_message(int status, int data1, int data2) {
    // Only channel messages (0x80..0xEF) are handled.
    if (status < 0x80 || status > 0xEF) return;
    const int ch = status & 15, kind = status & 0xF0;
    data1 &= 0x7F;
    data2 &= 0x7F;
    xmidi_driver& d = g_xmidi;
    if (kind == NOTE_ON) {
        // Each note-on moves the stamp on and stamps the channel's cached timbre, which is what
        // eviction in xmidi_install_timbre compares.
        d.stamp++;
        if (d.cached_slot[ch] != XMIDI_NONE) d.cache[d.cached_slot[ch]].stamp = d.stamp;
    } else if (kind == PROGRAM) {
        d.last_program[ch] = uint8_t(data1);
        // When the program's patch points at another bank than the channel's bank, the patch is
        // written again before the change goes out.
        if (d.bank[ch] != d.patch_bank[data1]) setup_patch(data1, d.bank[ch]);
        int s = find_slot(d.bank[ch], data1);
        d.cached_slot[ch] = s < 0 ? XMIDI_NONE : uint8_t(s);
    } else if (kind == CONTROLLER) {
        if (data1 >= CC_SYSEX_FIRST && data1 <= CC_SYSEX_LAST) {
            // Controller 38, for example, is queue (38 - 32) / 5 = 1, part 1: the address's middle
            // byte.
            xmidi_sysex_queue& q = d.sysex[(data1 - CC_SYSEX_FIRST) / CC_SYSEX_EACH];
            int part = (data1 - CC_SYSEX_FIRST) % CC_SYSEX_EACH;
            if (part < 3) {
                q.address[part] = uint8_t(data2);
                return;
            }
            q.buffer[q.count++] = uint8_t(data2);
            int sent = 0, advance = 0;
            // Part 4 sends the data at once and moves the address on by one less than the bytes
            // sent.
            if (part == 4) {
                sent = q.count;
                advance = q.count - 1;
                send_sysex_msg(q.address[0], q.address[1], q.address[2], q.buffer, sent, 0);
            } else if (q.count == XMIDI_SYSEX_BUFFER) {
                sent = advance = q.count;
                send_sysex_msg(q.address[0], q.address[1], q.address[2], q.buffer, sent, WAIT_SYSEX_FULL);
            }
            if (sent) {
                q.count = 0;
                int base[3] = {q.address[0], q.address[1], q.address[2]}, a[3];
                address_add(base, uint32_t(advance), a);
                for (int i = 0; i < 3; i++) q.address[i] = uint8_t(a[i]);
            }
            return;
        }
        switch (data1) {
        case CC_REVERB_SWITCH:
        case CC_BENDER_RANGE:
            // The patch byte belongs to the last program seen on the channel; sending that program
            // again makes the part take up the change. With no program seen, nothing happens.
            if (d.last_program[ch] != XMIDI_NONE) {
                int program = d.last_program[ch];
                write_patch(program, data1 == CC_REVERB_SWITCH ? PATCH_REVERB_SWITCH : PATCH_BENDER_RANGE, data2, 1);
                send_MIDI_message(PROGRAM | ch, program, 0);
            }
            return;
        case CC_RHYTHM_SETUP:
            if (d.cached_slot[ch] != XMIDI_NONE) write_rhythm_setup(data2, d.cached_slot[ch]);
            return;
        case CC_REVERB_MODE:
        case CC_REVERB_MODE + 1:
        case CC_REVERB_LEVEL: {
            const uint8_t v = uint8_t(data2);
            // Controllers 61, 62 and 63 write addresses 0x10 00 01, 02 and 03.
            send_sysex_msg(0x10, 0x00, data1 - CC_REVERB_MODE + 1, &v, 1, 0);
            return;
        }
        case CC_TIMBRE_PROTECT:
            if (d.cached_slot[ch] != XMIDI_NONE) {
                uint8_t& f = d.cache[d.cached_slot[ch]].flags;
                // Values 64..127 protect the cached slot; 0..63 and 128 up (after the mask, never)
                // unprotect it.
                if ((data2 & 0xC0) == 0x40) f |= SLOT_PROTECTED;
                else f &= uint8_t(~SLOT_PROTECTED);
            }
            return;
        case CC_BANK:
            d.bank[ch] = uint8_t(data2);
            return;
        default:
            // The driver's controllers 110..120 never reach the synth; all else falls through to
            // be sent.
            if (data1 >= CC_LOCK && data1 <= CC_DRIVER_LAST) return;
            break;
        }
    }
    // Program change and channel pressure have one data byte; the other kinds have two.
    out_byte(MPU_DATA, uint8_t(status));
    out_byte(MPU_DATA, uint8_t(data1));
    if (kind != PROGRAM && kind != CHANNEL_PRESSURE) out_byte(MPU_DATA, uint8_t(data2));
}

// Channels 8 down to 1 are searched for one not locked and not protected with the fewest sounding
// notes; of equal counts the higher channel wins. If none, protected channels are allowed too.
int xmidi_lock_channel() {
    xmidi_driver& d = g_xmidi;
    int best = -1;
    for (int ch = LOCK_LAST; ch >= LOCK_FIRST; ch--)
        if (!(d.lock[ch] & (LOCKED | LOCK_PROTECTED)) && (best < 0 || d.notes[ch] < d.notes[best])) best = ch;
    if (best < 0)
        for (int ch = LOCK_LAST; ch >= LOCK_FIRST; ch--)
            if (!(d.lock[ch] & LOCKED) && (best < 0 || d.notes[ch] < d.notes[best])) best = ch;
    if (best < 0) return 0;
    // Sustain off, every sequence's queued notes on the channel ended and its note count cleared,
    // before the channel is marked locked.
    send_MIDI_message(CONTROLLER | best, CC_SUSTAIN, 0);
    flush_physical(best);
    d.notes[best] = 0;
    d.lock[best] |= LOCKED;
    // The physical channel plus 1, or 0 when every channel is already locked.
    return best + 1;
}

void xmidi_release_channel(int channel) {
    // Takes the 1-based number that xmidi_lock_channel returned; a channel not locked is left
    // alone.
    if (channel < 1 || channel > XMIDI_CHANNELS) return;
    xmidi_driver& d = g_xmidi;
    const int ch = channel - 1;
    if (!(d.lock[ch] & LOCKED)) return;
    d.lock[ch] &= uint8_t(~LOCKED);
    d.notes[ch] = 0;
    send_MIDI_message(CONTROLLER | ch, CC_SUSTAIN, 0);
    send_MIDI_message(CONTROLLER | ch, CC_ALL_NOTES_OFF, 0);
    // Sends the driver's logged controllers, program and bend again, so the channel goes back to
    // sounding as it did before it was lent.
    for (int r = 0; r < XMIDI_LOGGED; r++)
        if (d.logged[r][ch] != XMIDI_NONE) send_MIDI_message(CONTROLLER | ch, logged_ctrls[r], d.logged[r][ch]);
    if (d.program[ch] != XMIDI_NONE) send_MIDI_message(PROGRAM | ch, d.program[ch], 0);
    if (d.bend_lo[ch] != XMIDI_NONE) send_MIDI_message(PITCH_BEND | ch, d.bend_lo[ch], d.bend_hi[ch]);
}

bool xmidi_channel_locked(int channel) {
    // Unlike xmidi_release_channel, this takes the channel counted from 0.
    return channel >= 0 && channel < XMIDI_CHANNELS && (g_xmidi.lock[channel] & LOCKED);
}

int xmidi_timbre_status(int bank, int patch) {
    // Built-in and no-bank timbres always count as there: bank 0, patch 5 gives 6; other banks
    // give the cached slot plus 1, or 0 when not cached.
    if (bank == BANK_BUILT_IN || bank == BANK_NONE) return bank * 256 + patch + 1;
    int s = find_slot(bank, patch);
    return s < 0 ? 0 : s + 1;
}

void setup_patch(int program, int bank) {
    program &= 127;
    g_xmidi.patch_bank[program] = uint8_t(bank);
    // A cached timbre is used from timbre memory at its slot; otherwise the built-in timbre of the
    // same number.
    int s = bank != BANK_BUILT_IN ? find_slot(bank, program) : -1;
    if (s >= 0) write_patch_timbre(program, TIMBRE_GROUP_MEMORY, s);
    else write_built_in(program);
}

void write_patch(int program, int offset, int value, int length) {
    uint8_t bytes[PATCH_BYTES];
    // Up to 8 bytes of the patch, each set to the same value, starting `offset` bytes in.
    length = std::clamp(length, 1, PATCH_BYTES);
    memset(bytes, value & 0x7F, size_t(length));
    sysex_at(PATCH_MEMORY, uint32_t(PATCH_BYTES * (program & 127) + (offset & 0xFF)), bytes, length, WAIT_PATCH);
}

void write_rhythm_setup(int key, int timbre) {
    // Keys below 24 have no rhythm setup entry: key 35 writes at 03 01 10 plus 44, which is 03 01
    // 3C.
    if (key < RHYTHM_FIRST_KEY) return;
    const uint8_t b = uint8_t(timbre);
    sysex_at(RHYTHM_SETUP, uint32_t(4 * (key - RHYTHM_FIRST_KEY)), &b, 1, WAIT_RHYTHM);
}

void xmidi_write_display(const char* text) {
    char* shown = g_xmidi.display;
    size_t n = 0;
    // The text is cut or padded with spaces to XMIDI_DISPLAY_CHARS; null shows only spaces.
    for (; text && text[n] && n < XMIDI_DISPLAY_CHARS; n++) shown[n] = text[n];
    for (; n < XMIDI_DISPLAY_CHARS; n++) shown[n] = ' ';
    shown[XMIDI_DISPLAY_CHARS] = 0;
    send_sysex_msg(0x20, 0x00, 0x00, reinterpret_cast<const uint8_t*>(shown), XMIDI_DISPLAY_CHARS, WAIT_DISPLAY);
}

bool xmidi_install_timbre(int bank, int patch, const uint8_t* data) {
    if (bank < 0 || bank > 255 || patch < 0 || patch > 127) {
        logf_("xmidi: timbre %d of bank %d cannot be installed (patch 0..127)\n", patch, bank);
        return false;
    }
    // Bank 127 asks for nothing and succeeds.
    if (bank == BANK_NONE) return true;
    xmidi_driver& d = g_xmidi;
    if (bank == BANK_BUILT_IN) {
        d.patch_bank[patch] = 0;
        write_built_in(patch);
        return true;
    }
    // A timbre already cached only has its patch pointed at it again.
    if (find_slot(bank, patch) >= 0) {
        setup_patch(patch, bank);
        return true;
    }
    if (!data) return false;
    int slot = -1;
    // The first free slot is taken, when there is one.
    for (int s = 0; s < XMIDI_TIMBRE_SLOTS && slot < 0; s++)
        if (!(d.cache[s].flags & SLOT_IN_USE)) slot = s;
    if (slot < 0) {
        // The least recently used unprotected slot; of equal stamps the later.
        for (int s = 0; s < XMIDI_TIMBRE_SLOTS; s++)
            if (!(d.cache[s].flags & SLOT_PROTECTED) && (slot < 0 || d.cache[s].stamp <= d.cache[slot].stamp)) slot = s;
    }
    if (slot < 0) return false;
    // The new slot takes the current stamp and the stamp moves on, so that it counts as the most
    // recently used.
    d.cache[slot] = {uint8_t(bank), uint8_t(patch), SLOT_IN_USE, d.stamp};
    d.stamp++;
    // Each slot takes 256 bytes of timbre memory (two middle-byte steps): slot s starts at 08 (2s)
    // 00, and offsets past 127 carry into the middle byte.
    const int base[3] = {TIMBRE_MEMORY, 2 * slot, 0};
    // Skips the record's 2-byte prefix; the 246 bytes after it are sent as the common part and
    // then four partials.
    const uint8_t* timbre = data + 2;
    sysex_at(base, 0, timbre, TIMBRE_COMMON, WAIT_TIMBRE);
    for (int p = 0; p < TIMBRE_PARTIALS; p++)
        sysex_at(base, uint32_t(TIMBRE_COMMON + TIMBRE_PARTIAL * p), timbre + TIMBRE_COMMON + TIMBRE_PARTIAL * p,
                 TIMBRE_PARTIAL, WAIT_TIMBRE);
    setup_patch(patch, bank);
    return true;
}

static void set_protection(int bank, int patch, bool on) {
    for (int s = 0; s < XMIDI_TIMBRE_SLOTS; s++) {
        xmidi_timbre_slot& t = g_xmidi.cache[s];
        if (!(t.flags & SLOT_IN_USE)) continue;
        // Bank and patch 255 together match every slot in use.
        if (!(bank == 255 && patch == 255) && (t.bank != bank || t.patch != patch)) continue;
        if (on) t.flags |= SLOT_PROTECTED;
        else t.flags &= uint8_t(~SLOT_PROTECTED);
    }
}
void xmidi_protect_timbre(int bank, int patch) { set_protection(bank, patch, true); }
void xmidi_unprotect_timbre(int bank, int patch) { set_protection(bank, patch, false); }

// The first timbre the sequence's TIMB chunk lists that is not installed, as bank x 256 + patch,
// or -1 when none is missing.
int xmidi_timbre_request(int32_t handle) {
    const xmidi_sequence* s = sequence_of(handle);
    if (!s || s->timb < 0) return -1;
    uint32_t at = uint32_t(s->timb) + 8;
    if (s->timb_end < at + 2) return -1;
    // The TIMB chunk holds a 16-bit count and then (patch, bank) pairs; the count is held to the
    // pairs that fit in the chunk.
    uint32_t count = std::min<uint32_t>(le16(s->bytes + at), (s->timb_end - at - 2) / 2);
    for (uint32_t i = 0; i < count; i++) {
        int patch = s->bytes[at + 2 + 2 * i], bank = s->bytes[at + 3 + 2 * i];
        if (bank == BANK_BUILT_IN || bank == BANK_NONE) continue;
        if (!xmidi_timbre_status(bank, patch)) return bank * 256 + patch;
    }
    return -1;
}

void xmidi_init(const xmidi_hooks& hooks) {
    xmidi_driver& d = g_xmidi;
    // All driver state is cleared, sequences and timbre cache included, before the hooks are kept.
    d = xmidi_driver{};
    d.hooks = hooks;
    out_byte(MPU_COMMAND, MPU_RESET);
    out_byte(MPU_COMMAND, MPU_UART);
    const uint8_t reset = 1;
    // MT-32 reset at 7F 00 00, then part channels, partial reserve and reverb.
    send_sysex_msg(0x7F, 0x00, 0x00, &reset, 1, WAIT_RESET);
    send_sysex_msg(0x10, 0x00, 0x0D, part_chans, sizeof part_chans, WAIT_SETUP);
    send_sysex_msg(0x10, 0x00, 0x04, part_rsv, sizeof part_rsv, WAIT_SETUP);
    send_sysex_msg(0x10, 0x00, 0x01, init_reverb, sizeof init_reverb, WAIT_SETUP);
    for (int c = 0; c < XMIDI_CHANNELS; c++) {
        d.cached_slot[c] = d.last_program[c] = d.program[c] = XMIDI_NONE;
        d.bend_lo[c] = d.bend_hi[c] = XMIDI_NONE;
        for (int r = 0; r < XMIDI_LOGGED; r++) d.logged[r][c] = XMIDI_NONE;
    }
    // Every logged controller of channels 1..9 is set to its default and sent, so the logs match
    // what the synth has.
    for (int r = 0; r < XMIDI_LOGGED; r++)
        for (int c = PART_FIRST; c <= PART_LAST; c++) {
            d.logged[r][c] = ctrl_default[r];
            send_MIDI_message(CONTROLLER | c, logged_ctrls[r], ctrl_default[r]);
        }
    wait_n(WAIT_INIT_BLOCK);
    for (int c = PART_FIRST; c <= PART_LAST; c++) {
        d.notes[c] = 0;
        d.bend_lo[c] = 0;
        // A bend of 0, 64 is the centre (8192), logged so that a released channel can return to
        // it.
        d.bend_hi[c] = 64;
        send_MIDI_message(PITCH_BEND | c, 0, 64);
        uint8_t p = prg_default[c - PART_FIRST];
        if (p != XMIDI_NONE) {
            d.program[c] = p;
            send_MIDI_message(PROGRAM | c, p, 0);
        }
    }
    wait_n(WAIT_INIT_BLOCK);
    // Marks the driver set up; xmidi_shutdown does nothing until this is set.
    d.initialised = true;
}

void xmidi_shutdown(const char* text) {
    xmidi_driver& d = g_xmidi;
    // Nothing to do unless xmidi_init ran since the last shutdown.
    if (!d.initialised) return;
    for (int k = 0; k < XMIDI_SEQUENCES; k++) {
        if (!d.used[k]) continue;
        // Every registered sequence is stopped (its notes and channel changes undone) and then
        // freed.
        xmidi_stop(d.seq[k].handle);
        xmidi_release(d.seq[k].handle);
    }
    const uint8_t reset = 1;
    send_sysex_msg(0x7F, 0x00, 0x00, &reset, 1, WAIT_RESET);
    send_sysex_msg(0x10, 0x00, 0x0D, part_chans, sizeof part_chans, WAIT_SETUP);
    // Optional text shown on the display before the MPU is reset.
    if (text) xmidi_write_display(text);
    out_byte(MPU_COMMAND, MPU_RESET);
    d.initialised = false;
}

// ---- sequencer ---------------------------------------------------------------------

int32_t xmidi_register(const uint8_t* bytes, uint64_t length, int n, uint64_t user) {
    xmidi_driver& d = g_xmidi;
    int slot = 0;
    while (slot < XMIDI_SEQUENCES && d.used[slot]) slot++;
    if (slot == XMIDI_SEQUENCES) {
        logf_("xmidi: all %d sequence slots are in use\n", XMIDI_SEQUENCES);
        return -1;
    }
    // Lengths above INT32_MAX are refused because offsets are kept in 32 bits.
    if (!bytes || n < 0 || length > uint64_t(INT32_MAX)) {
        logf_("xmidi: no sequence %d in a file of %llu bytes\n", n, (unsigned long long)length);
        return -1;
    }
    auto is = [&](uint64_t at, const char* id) { return memcmp(bytes + at, id, 4) == 0; };
    // Find the form: a FORM XMID (sequence 0) or the (n+1)-th XMID form of a CAT.
    uint64_t form = 0, form_end = 0;
    bool found = false;
    // Top-level chunks are walked by their big-endian sizes; a chunk that is neither FORM nor CAT
    // stops the search with an error.
    for (uint64_t pos = 0; pos + 12 <= length;) {
        const bool is_form = is(pos, "FORM"), is_cat = is(pos, "CAT ");
        if (!is_form && !is_cat) {
            logf_("xmidi: the chunk at %llu is neither FORM nor CAT\n", (unsigned long long)pos);
            return -1;
        }
        const uint64_t end = std::min<uint64_t>(pos + 8 + be32(bytes + pos + 4), length);
        // FORMs of another type are passed over.
        if (!is(pos + 8, "XMID")) {
            pos += 8 + uint64_t(be32(bytes + pos + 4));
            continue;
        }
        // A lone FORM XMID holds only sequence 0; other values of n are not found.
        if (is_form) {
            found = n == 0;
            form = pos;
            form_end = end;
            break;
        }
        int k = 0;
        // Inside a CAT tagged XMID, the FORM XMID chunks are counted from 0 until the n-th.
        for (uint64_t p = pos + 12; p + 12 <= end; p += 8 + uint64_t(be32(bytes + p + 4))) {
            if (!is(p, "FORM") || !is(p + 8, "XMID")) continue;
            if (k++ == n) {
                found = true;
                form = p;
                form_end = std::min<uint64_t>(p + 8 + be32(bytes + p + 4), end);
                break;
            }
        }
        // Only the first chunk tagged XMID is searched; later ones are not looked at.
        break;
    }
    if (!found) {
        logf_("xmidi: the file has no XMID form %d\n", n);
        return -1;
    }
    xmidi_sequence& s = d.seq[slot];
    s = xmidi_sequence{};
    s.timb = s.rbrn = s.evnt = -1;
    // Within the form, TIMB and RBRN are noted as found, and the search stops at EVNT, so chunks
    // after it are not looked at.
    for (uint64_t p = form + 12; p + 8 <= form_end; p += 8 + uint64_t(be32(bytes + p + 4))) {
        const uint32_t end = uint32_t(std::min<uint64_t>(p + 8 + be32(bytes + p + 4), form_end));
        if (is(p, "TIMB")) {
            s.timb = int32_t(p);
            s.timb_end = end;
        } else if (is(p, "RBRN")) {
            s.rbrn = int32_t(p);
            s.rbrn_end = end;
        } else if (is(p, "EVNT")) {
            s.evnt = int32_t(p);
            s.evnt_end = end;
            break;
        }
    }
    if (s.evnt < 0) {
        logf_("xmidi: XMID form %d has no EVNT chunk\n", n);
        return -1;
    }
    // The sequence reads from the caller's bytes in place, so they must stay valid while it is
    // registered.
    s.bytes = bytes;
    s.length = uint32_t(length);
    s.user = user;
    s.handle = slot * 4;
    s.callback_value = -1;
    // Status 0: registered but not playing. xmidi_start must come before xmidi_serve plays it.
    s.status = 0;
    set_start_values(s);
    d.used[slot] = true;
    d.registered++;
    return s.handle;
}

void xmidi_start(int32_t handle) {
    xmidi_sequence* s = sequence_of(handle);
    if (!s) return;
    // Restarting a sequence that plays ends its notes and undoes its channel changes first.
    if (s->status == 1) {
        flush_queue(*s);
        undo_channels(*s);
    }
    // Starting always begins from the first event.
    set_start_values(*s);
    s->started = true;
    s->status = 1;
}

void xmidi_stop(int32_t handle) {
    xmidi_sequence* s = sequence_of(handle);
    // The position is kept, so xmidi_resume goes on from where the sequence stopped.
    if (!s || s->status != 1) return;
    flush_queue(*s);
    undo_channels(*s);
    s->status = 0;
}

void xmidi_resume(int32_t handle) {
    xmidi_sequence* s = sequence_of(handle);
    // Only a sequence started before and now stopped can resume.
    if (!s || !s->started || s->status != 0) return;
    for (int c = 0; c < XMIDI_CHANNELS; c++)
        if (is_on(s->logged[ROW_LOCK][c])) lock_for(*s, c);
    for (int r = 0; r < XMIDI_LOGGED; r++) {
        // The lock row was handled above; interpreting it again would do nothing.
        if (r == ROW_LOCK) continue;
        for (int c = 0; c < XMIDI_CHANNELS; c++)
            if (s->logged[r][c] != XMIDI_NONE) interpret(*s, c, logged_ctrls[r], s->logged[r][c]);
    }
    for (int c = 0; c < XMIDI_CHANNELS; c++) {
        if (blocked(*s, c)) continue;
        if (s->bend_lo[c] != XMIDI_NONE) send_MIDI_message(PITCH_BEND | s->map[c], s->bend_lo[c], s->bend_hi[c]);
        if (s->program[c] != XMIDI_NONE) send_MIDI_message(PROGRAM | s->map[c], s->program[c], 0);
    }
    s->status = 1;
}

void xmidi_release(int32_t handle) {
    xmidi_sequence* s = sequence_of(handle);
    if (!s) return;
    // A playing sequence is freed only when it ends; any other is freed now.
    if (s->status == 1) s->release_pending = true;
    else free_slot(*s);
}

int xmidi_status(int32_t handle) {
    // -1 for a handle that can never be valid, 0 for a free slot or a stopped sequence, 1 playing,
    // 2 ended.
    if (handle < 0 || handle >= XMIDI_SEQUENCES * 4 || handle % 4) return -1;
    const xmidi_sequence* s = sequence_of(handle);
    return s ? s->status : 0;
}

int xmidi_rel_volume(int32_t handle) {
    const xmidi_sequence* s = sequence_of(handle);
    return s ? s->volume : -1;
}

int xmidi_rel_tempo(int32_t handle) {
    const xmidi_sequence* s = sequence_of(handle);
    return s ? s->tempo : -1;
}

void xmidi_set_rel_volume(int32_t handle, int percent, int milliseconds) {
    xmidi_sequence* s = sequence_of(handle);
    if (!s) return;
    s->volume_target = percent_of(percent);
    // 0 ms or less sets the volume at once and sends it; otherwise serve_sequence fades it toward
    // the target.
    if (milliseconds <= 0) {
        s->volume = s->volume_target;
        send_volumes(*s);
    } else if (s->volume != s->volume_target) {
        s->volume_period = fade_period(milliseconds, s->volume, s->volume_target);
        s->volume_fade_acc = 0;
    }
}

void xmidi_set_rel_tempo(int32_t handle, int percent, int milliseconds) {
    xmidi_sequence* s = sequence_of(handle);
    if (!s) return;
    s->tempo_target = percent_of(percent);
    if (milliseconds <= 0) {
        // 0 ms or less sets the tempo at once; otherwise it fades in serve_sequence.
        s->tempo = s->tempo_target;
    } else if (s->tempo != s->tempo_target) {
        s->tempo_period = fade_period(milliseconds, s->tempo, s->tempo_target);
        s->tempo_fade_acc = 0;
    }
}

int xmidi_beat_count(int32_t handle) {
    const xmidi_sequence* s = sequence_of(handle);
    if (!s) return -1;
    int beat = s->beat_count;
    // A beat already reached but not yet counted is counted here, wrapping to 0 at the end of the
    // bar.
    if (s->beat_fraction >= s->beat_length && ++beat >= s->beats_per_bar) beat = 0;
    return beat;
}

int xmidi_bar_count(int32_t handle) {
    const xmidi_sequence* s = sequence_of(handle);
    if (!s) return -1;
    int bar = s->bar_count;
    // The bar is counted on as the beat is; it starts at -1 before any time signature and is
    // reported as 0.
    if (s->beat_fraction >= s->beat_length && s->beat_count + 1 >= s->beats_per_bar) bar++;
    return std::max(bar, 0);
}

void xmidi_branch_index(int32_t handle, int marker) {
    xmidi_sequence* s = sequence_of(handle);
    if (!s || s->rbrn < 0) return;
    uint32_t at = uint32_t(s->rbrn) + 8;
    if (s->rbrn_end < at + 2) return;
    // The RBRN chunk holds a 16-bit count and 6-byte entries: marker byte, one byte passed over,
    // and a 32-bit offset from the first event.
    uint32_t count = std::min<uint32_t>(le16(s->bytes + at), (s->rbrn_end - at - 2) / 6);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* e = s->bytes + at + 2 + 6 * i;
        if (e[0] != uint8_t(marker)) continue;
        uint64_t target = uint64_t(le32(e + 2)) + uint64_t(s->evnt) + 8;
        if (target >= s->evnt_end) {
            logf_("xmidi: branch %d of sequence %d points outside its events\n", marker & 0xFF, int(handle));
            return;
        }
        // Jumping ends the queued notes and frees every loop, and interval 0 makes the next tick
        // read at the new place.
        s->pos = int32_t(target);
        s->interval = 0;
        flush_queue(*s);
        for (int l = 0; l < XMIDI_LOOPS; l++) s->loop_count[l] = LOOP_FREE;
        return;
    }
}

int xmidi_control_value(int32_t handle, int channel, int controller) {
    const xmidi_sequence* s = sequence_of(handle);
    if (!s || channel < 1 || channel > XMIDI_CHANNELS || controller < 0 || controller > 127) return -1;
    // The callback controller reports the last value passed to the callback (-1 before any).
    if (controller == CC_CALLBACK) return s->callback_value;
    uint8_t row = ROWS.row[controller];
    // The raw logged value for the logical channel, before volume scaling, or -1 when the
    // controller is not logged.
    return row == XMIDI_NONE ? -1 : s->logged[row][channel - 1];
}

void xmidi_set_control_value(int32_t handle, int channel, int controller, int value) {
    xmidi_sequence* s = sequence_of(handle);
    if (!s || channel < 1 || channel > XMIDI_CHANNELS || controller < 0 || controller > 127) return;
    interpret(*s, channel - 1, controller, value);
}

int xmidi_channel_notes(int32_t handle, int channel) {
    const xmidi_sequence* s = sequence_of(handle);
    if (!s || channel < 1 || channel > XMIDI_CHANNELS) return -1;
    int n = 0;
    // Counts the queued notes of the logical channel, whatever physical channel they sound on.
    for (int i = 0; i < XMIDI_QUEUE; i++) n += s->queue_channel[i] == channel - 1;
    return n;
}

void xmidi_map_channel(int32_t handle, int logical, int physical) {
    xmidi_sequence* s = sequence_of(handle);
    if (!s || logical < 1 || logical > XMIDI_CHANNELS || physical < 1 || physical > XMIDI_CHANNELS) return;
    // Sets the map directly; locks and notes already queued are not looked at.
    s->map[logical - 1] = uint8_t(physical - 1);
}

int xmidi_true_channel(int32_t handle, int logical) {
    const xmidi_sequence* s = sequence_of(handle);
    if (!s || logical < 1 || logical > XMIDI_CHANNELS) return -1;
    return s->map[logical - 1] + 1;
}

void xmidi_set_callback(xmidi_callback callback) { g_xmidi.callback = callback; }

void xmidi_serve() {
    xmidi_driver& d = g_xmidi;
    // A call made while serving is still running returns at once, so a callback that serves again
    // cannot run the sequences twice over.
    if (d.busy) return;
    d.busy = true;
    // The cursor is kept in the driver state while the sequences playing are served in slot order.
    for (d.cursor = 0; d.cursor < XMIDI_SEQUENCES; d.cursor++)
        if (d.used[d.cursor] && d.seq[d.cursor].status == 1) serve_sequence(d.seq[d.cursor]);
    d.busy = false;
}
