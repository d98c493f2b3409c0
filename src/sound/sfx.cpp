// sfx: sound effects on lent MT-32 channels. See sfx.h.
#include "sfx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Holds 320 entries so that the cosine lookup at index at + 64 stays in range for every step
// 0..255 (255 + 64 = 319).
int16_t g_sin[SFX_SINE_ENTRIES];

namespace {

// The module's single state; sfx_init replaces it wholesale except for table_made.
sfx_state g_sfx;

constexpr int DRIVER_NO_LOCKS = 1;   // a driver type that lends no channels
// Table entries per full turn; masking with SINE_STEPS - 1 wraps any heading into 0..255.
constexpr int SINE_STEPS = 256;
// Adding 64 entries to a sine index reads the cosine of the same angle.
constexpr int QUARTER_TURN = 64;
constexpr int PAN_CENTRE = 64;
constexpr int TICK_UNITS = 16;       // duration units (1/256 s) a tick (1/16 s)
// Equals SFX_HEARING_RANGE - SFX_FULL_VELOCITY_RANGE (48 - 8), so at distance 8 the velocity scale
// is 40 / 40 and the fall starts with no jump.
constexpr int VELOCITY_FALL_SPAN = 40;
// Status bytes; the 0-based channel is ORed into the low nibble.
constexpr uint8_t CONTROLLER = 0xB0, PROGRAM = 0xC0, NOTE_ON = 0x90, NOTE_OFF = 0x80;
constexpr int CC_VOLUME = 7, CC_PAN = 10, CC_EXPRESSION = 11, CC_BANK = 114, CC_RESET_ALL = 121,
              CC_ALL_NOTES_OFF = 123;

// Runs once per process, because table_made survives sfx_init. Entry 64 rounds to 32768 and is
// clamped to 32767; entry 192 (-32768) is clamped to -32767.
void make_sine_table() {
    if (g_sfx.table_made) return;
    for (int i = 0; i < SFX_SINE_ENTRIES; i++) {
        double v = std::round(std::sin(i * 2.0 * std::numbers::pi / SINE_STEPS) * 32768.0);
        g_sin[i] = int16_t(std::clamp(v, -32767.0, 32767.0));
    }
    g_sfx.table_made = true;
}

void message(int status, int data1, int data2) {
    if (g_sfx.routines.channel_message) g_sfx.routines.channel_message(status, data1, data2);
}
void release(int channel) {
    if (g_sfx.routines.release_channel) g_sfx.routines.release_channel(channel);
}

// Frees a voice and its channel; `silence` sends the voice's note-off first.
void end_voice(int v, bool silence) {
    sfx_voice& voice = g_sfx.voice[v];
    // voice.channel is 1-based, while the status nibble and channels_in_use use the 0-based
    // channel.
    const int ch = voice.channel - 1;
    // Under this driver type the channel gets all-notes-off and is not released; otherwise the
    // lent channel goes back to the driver.
    if (g_sfx.driver_type == DRIVER_NO_LOCKS) {
        message(CONTROLLER | ch, CC_ALL_NOTES_OFF, 0);
    } else {
        // Only sfx_tick passes silence; sfx_stop releases the channel without sending the note-off
        // first.
        if (silence) message(NOTE_OFF | ch, voice.note, 0);
        release(voice.channel);
    }
    g_sfx.busy &= uint8_t(~(1u << v));
    g_sfx.channels_in_use &= ~(1u << ch);
}

// Takes 64 bits so that a stored velocity plus any int change cannot overflow before the clamp to
// 0..127.
int velocity_of(int64_t v) { return int(std::clamp<int64_t>(v, 0, 127)); }

// Returns the top byte of a 16-bit value as a signed byte: 32767 gives 127, and -32767 (0x8001)
// gives -128.
int16_t high_byte(int16_t v) { return int16_t(int8_t(uint8_t(uint16_t(v) >> 8))); }

}  // namespace

const sfx_state& sfx_view() { return g_sfx; }

void sfx_init(const sfx_routines& routines, const uint8_t* bytes, uint64_t length, int driver_type) {
    const bool table = g_sfx.table_made;
    g_sfx = sfx_state{};
    g_sfx.table_made = table;
    g_sfx.routines = routines;
    g_sfx.driver_type = driver_type;
    g_sfx.ready = true;
    make_sine_table();
    if (!bytes || length < 1) return;
    // The leading count byte is limited to 64 records; a file without one leaves zero effects
    // while the module stays ready.
    const int claimed = std::min<int>(bytes[0], SFX_MAX_EFFECTS);
    for (int i = 0; i < claimed; i++) {
        // Record i starts at byte 1 + 5i; for example, record 2 occupies bytes 11..15.
        const uint64_t at = 1 + uint64_t(SFX_RECORD_BYTES) * uint64_t(i);
        // Reading stops at the first record that does not fit whole, so count only covers complete
        // records.
        if (at + SFX_RECORD_BYTES > length) break;
        const uint8_t* r = bytes + at;
        // Duration is big-endian: r[3] is its high byte.
        g_sfx.effects[i] = {r[0], r[1], r[2], uint16_t((r[3] << 8) | r[4])};
        g_sfx.count = i + 1;
    }
}

int sfx_start(int timbre, int note, int velocity, int pan, int duration) {
    int v = 0;
    while (v < SFX_VOICES && (g_sfx.busy & (1u << v))) v++;
    if (v == SFX_VOICES || g_sfx.driver_type == DRIVER_NO_LOCKS) return SFX_NONE;
    const sfx_routines& r = g_sfx.routines;
    if (!r.timbre_status || !r.timbre_install || !r.lock_channel) return SFX_NONE;
    // A timbre already present (non-zero status) is used as is; otherwise it must install, or no
    // voice starts.
    if (!r.timbre_status(SFX_TIMBRE_BANK, timbre) && !r.timbre_install(SFX_TIMBRE_BANK, timbre)) return SFX_NONE;
    const int channel = r.lock_channel();
    if (channel < 1 || channel > 16) return SFX_NONE;
    const int ch = channel - 1;
    g_sfx.channels_in_use |= 1u << ch;
    g_sfx.busy |= uint8_t(1u << v);
    // Durations in 1/256 s become 1/16 s ticks by integer division: 40 gives 2 ticks, and 10 gives
    // 0 ticks, which ends on the first tick.
    g_sfx.voice[v] = {uint8_t(channel), int16_t(duration == SFX_ENDLESS ? -1 : duration / TICK_UNITS), uint8_t(note),
                      uint8_t(timbre)};
    message(CONTROLLER | ch, CC_BANK, SFX_TIMBRE_BANK);
    message(PROGRAM | ch, timbre, 0);
    // Volume, expression and pan are sent after the controller reset, so the reset cannot override
    // them; the note-on goes last.
    message(CONTROLLER | ch, CC_RESET_ALL, 0);
    message(CONTROLLER | ch, CC_VOLUME, 127);
    message(CONTROLLER | ch, CC_EXPRESSION, 127);
    message(CONTROLLER | ch, CC_PAN, pan);
    message(NOTE_ON | ch, note, velocity);
    return v;
}

int sfx_play(int n, int pan, int velocity_change) {
    if (!g_sfx.ready) return SFX_NONE;
    // Wraps n to 0..255 before the count check, so 257 plays effect 1 and -1 plays effect 255
    // (nothing with at most 64 effects).
    n &= 0xFF;
    if (n >= g_sfx.count) return SFX_NONE;
    const sfx_effect& e = g_sfx.effects[n];
    return sfx_start(e.timbre, e.note, velocity_of(int64_t(e.velocity) + velocity_change), pan, e.duration);
}

int sfx_play_at(int n, int x, int y, int velocity_change, int listener_x, int listener_y, int heading) {
    if (!g_sfx.ready) return SFX_NONE;
    n &= 0xFF;
    if (n >= g_sfx.count) return SFX_NONE;
    const sfx_effect& e = g_sfx.effects[n];
    // Differences wrap to signed 16 bits.
    const int dx = int16_t(uint16_t(x - listener_x)), dy = int16_t(uint16_t(y - listener_y));
    // Each square is below 2^30, their sum below 2^31 + 1: unsigned 32-bit.
    const uint32_t d = qz_isqrt(uint32_t(dx * dx) + uint32_t(dy * dy));
    int pan = PAN_CENTRE;
    int64_t velocity = int64_t(e.velocity) + velocity_change;
    // A source exactly at the listener keeps centre pan and its unchanged velocity.
    if (d != 0) {
        const int di = int(d);
        // The game gives +d 127 and -d 128 (not -128): a sound exactly to
        // the side therefore pans hard to the same side whether it is left
        // or right. Kept as the game has it.
        auto component = [di](int v) { return v == di ? 127 : v == -di ? 128 : v * 128 / di; };
        const int cy = component(dy), cx = component(dx);
        // The sine at step (64 - heading) gives s, and the entry 64 later gives k.
        const int at = (QUARTER_TURN - heading) & (SINE_STEPS - 1);
        const int s = high_byte(g_sin[at]), k = high_byte(g_sin[at + QUARTER_TURN]);
        // The cross product of the facing and the direction, shifted down and cut to a signed
        // byte, tells how far to the side the source lies.
        const int side = int8_t(uint8_t((k * cy - s * cx) >> 8));
        // Side 0 pans to 64, and side 64 pans to 0. Any side below -63 pans hard to 127.
        pan = side < -63 ? 127 : std::max(0, PAN_CENTRE - side);
        // The pan is worked out before this range check, but a source beyond range plays nothing.
        if (di > SFX_HEARING_RANGE) return SFX_NONE;
        // The game scales a negative velocity as an unsigned 16-bit number,
        // so it comes out loud (then limited to 127). Kept as the game has it.
        if (di >= SFX_FULL_VELOCITY_RANGE)
            velocity = uint16_t(uint64_t(velocity) * uint64_t(SFX_HEARING_RANGE - di)) / VELOCITY_FALL_SPAN;
    }
    return sfx_start(e.timbre, e.note, velocity_of(velocity), pan, e.duration);
}

void sfx_tick() {
    for (int v = 0; v < SFX_VOICES; v++) {
        if (!(g_sfx.busy & (1u << v))) continue;
        sfx_voice& voice = g_sfx.voice[v];
        if (voice.ticks == -1) continue;
        // Counts down after reading, so a 2-tick voice ends on its second tick.
        const int was = voice.ticks--;
        // A voice shorter than one tick (0 ticks) ends on the first tick too.
        if (was <= 1) end_voice(v, true);
    }
}

void sfx_stop(int voice) {
    if (voice < 0 || voice > 7) return;
    // A voice that is not busy is ignored, so stopping twice does nothing.
    if (voice >= SFX_VOICES || !(g_sfx.busy & (1u << voice))) return;
    end_voice(voice, false);
}

void sfx_stop_all() {
    for (int v = 0; v < SFX_VOICES; v++) sfx_stop(v);
}

int qz_sincos(uint16_t angle, int* sine, int* cosine) {
    // The top byte of the angle picks the step; its cosine at step + 64 is at most entry 319.
    const int step = angle / 256;
    const int s = g_sin[step], c = g_sin[step + QUARTER_TURN];
    if (sine) *sine = s;
    if (cosine) *cosine = c;
    return c;
}

// Picks a starting guess by range of v, then applies a fixed number of Newton steps r = (r + v /
// r) / 2. In the two upper ranges, quotients are cut to 16 bits. For example, v = 100 starts at
// (12 + 7 + 2) >> 1 = 10 and stays at 10.
uint32_t qz_isqrt(uint32_t v) {
    auto u16 = [](uint32_t x) { return x & 0xFFFFu; };
    uint32_t r;
    if (v > 0xFFFFFF) {
        // For v at or above 2^30 the first guess averages v / 0xFFFF with 0xFFFF; below that it
        // averages v / 0x4000 with 0x4000.
        const uint32_t k = v < 0x40000000 ? 0x4000 : 0xFFFF;
        r = (u16(v / k) + k) >> 1;
        for (int i = 0; i < 3; i++) r = (r + u16(v / r)) >> 1;
        return (u16(v / r) + r) >> 1;
    }
    if (v > 0xFFFF) {
        r = ((v >> 11) + v / ((v >> 11) + 512) + 512) >> 1;
        r = (v / r + r) >> 1;
        r = (u16(v / r) + r) >> 1;
        return (u16(v / r) + r) >> 1;
    }
    if (v >= 256) {
        r = (v / 128 + v / (v / 128 + 32) + 32) >> 1;
        for (int i = 0; i < 2; i++) r = (v / r + r) >> 1;
        return (v / r + r) >> 1;
    }
    // Zero returns early: here the guess would be 1, the next step would make r 0, and the last
    // line would divide by it.
    if (v == 0) return 0;
    r = (v / 8 + v / (v / 8 + 2) + 2) >> 1;
    for (int i = 0; i < 2; i++) r = (r + v / r) >> 1;
    return (r + v / r) >> 1;
}
