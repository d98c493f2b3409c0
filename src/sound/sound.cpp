// sound: the sound engine (synths, MPU routing, mixer, wave output through
// the platform seam, offline rendering, the sound_ calls). See sound.h and
// sound_os.h.
#include "sound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio.h"
#include "base.h"
#include "orig.h"
#include "sfx.h"
#include "songs.h"
#include "sound_os.h"
#include "xmidi.h"


// Searched in this order by sound_rom_set_choose; the index of the set that opened is kept in
// rom_set.
const sound_rom_set ROMS[4] = {
    {"cm32l_ctrl_1_02.rom", "cm32l_pcm.rom", "Roland CM-32L"},
    {"CM32L_CONTROL.ROM", "CM32L_PCM.ROM", "Roland CM-32L"},
    {"mt32_ctrl_1_07.rom", "mt32_pcm.rom", "Roland MT-32"},
    {"MT32_CONTROL.ROM", "MT32_PCM.ROM", "Roland MT-32"},
};

namespace {

constexpr size_t PATH_CAP = 1024;
// read_heap allocates this many zeroed bytes past a file's end.
constexpr int SPARE_BYTES = 16;
// Handed to sfx_init. It differs from the no-locks type, so effects lock channels of their own.
constexpr int MT32_DRIVER_TYPE = 6;
constexpr int MIX_MIN = -32768, MIX_MAX = 32767;
constexpr int EFFECT_FRAME = 31744;   // the block the offline render's effect starts in (62 x 512)
constexpr int PAN_CENTRE = 64;
// A qz.mt index entry is 6 bytes: patch, bank, then a 32-bit little-endian offset to the timbre
// record.
constexpr int QZ_MT_ENTRY = 6;
// An index entry whose bank byte is 255 ends the index.
constexpr int QZ_MT_END_BANK = 255;
// Bytes of a timbre record that must lie inside qz.mt from its offset.
constexpr uint64_t TIMBRE_RECORD = 2 + XMIDI_TIMBRE_BYTES;

struct sound_engine {
    // Atomic because the game thread reads it through song_call while the mixer thread runs.
    std::atomic<int> mode{0};   // 1 while sound plays live
    // Two separate emulator instances: notes on lent channels go to effects, and all other notes
    // go to music.
    mt32emu_context music = nullptr, effects = nullptr;
    int rom_set = -1;
    bool lock_made = false, event_made = false, output_open = false, thread_running = false;
    // Set by sound_stop and polled by the mixer thread between waits and refills.
    std::atomic<bool> stop{false};
    int16_t buffers[SOUND_BUFFERS][SOUND_BLOCK_FRAMES * 2] = {};
    // Set from the game thread and read once per block by sound_fill, hence atomic.
    std::atomic<float> music_volume{1.0f}, effect_volume{1.0f};
    char root[SOUND_ROOT_MAX + 1] = {};
    // Samples left until the next driver service and the next effect tick. They stay fractional so
    // the periods do not drift.
    double service_countdown = 0, effect_countdown = 0;
    uint8_t* timbres = nullptr;
    uint64_t timbres_length = 0;
    // mpu_out assembles one MIDI message here before handing it to a synth.
    uint8_t mpu[SOUND_MPU_BUFFER] = {};
    int mpu_length = 0, mpu_expected = 0;
    bool mpu_overflow = false;
    // song holds the registered sequence's bytes; pending holds a song file that has been read but
    // not yet registered.
    uint8_t* song = nullptr;
    uint64_t song_length = 0;
    uint8_t* pending = nullptr;
    uint64_t pending_length = 0;
};

sound_engine g_engine;
munt_api g_munt;              // loaded once per process, kept loaded
const sound_os* g_os_override = nullptr;
// Feeds songs_routines.random through ail_rand; sound_set_random can replace it.
int (*g_random)() = qz_rand;

// The mixer's two scratch blocks: the music synth's and the effects synth's.
int16_t g_fill_a[SOUND_BLOCK_FRAMES * 2];
int16_t g_fill_b[SOUND_BLOCK_FRAMES * 2];

// An override from sound_use_os takes precedence over the platform seam.
const sound_os* os() { return g_os_override ? g_os_override : sound_os_platform(); }

void lock() {
    // A no-op until start has made the lock, so teardown can run after an early failure.
    if (g_engine.lock_made) os()->lock();
}
void unlock() {
    if (g_engine.lock_made) os()->unlock();
}

// NaN becomes 0 and anything else is clamped to 0..1: 1.5 becomes 1.
float volume_of(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// ---- the synths ---------------------------------------------------------------------

mt32emu_context munt_open(const char* rom_dir, int* set) {
    // Tries each set whose two files exist, from index 0, and keeps the first whose emulator
    // opens. Each failed context is freed before the next try.
    for (int i = sound_rom_set_choose(rom_dir, 0); i >= 0; i = sound_rom_set_choose(rom_dir, i + 1)) {
        char control[PATH_CAP], pcm[PATH_CAP];
        if (!fmt_path(control, sizeof control, "%s\\%s", rom_dir, ROMS[i].control) ||
            !fmt_path(pcm, sizeof pcm, "%s\\%s", rom_dir, ROMS[i].pcm))
            continue;
        mt32emu_context c = g_munt.create_context(nullptr, nullptr);
        if (!c) continue;
        if (g_munt.add_rom_file(c, control) > 0 && g_munt.add_rom_file(c, pcm) > 0 && g_munt.open_synth(c) == 0) {
            *set = i;
            return c;
        }
        g_munt.free_context(c);
    }
    return nullptr;
}

void munt_close(mt32emu_context& c) {
    // Nulls the handle after freeing, so a second close of the same synth does nothing.
    if (!c) return;
    g_munt.close_synth(c);
    g_munt.free_context(c);
    c = nullptr;
}

void feed(mt32emu_context c, const uint8_t* bytes, int length) {
    if (c) g_munt.parse_stream(c, bytes, uint32_t(length));
}

// The driver's wait hook does nothing here.
void mpu_wait(uint64_t) {}

// ---- routines for the song choice and the effects ------------------------------------

bool ail_file(const char* name) {
    char path[PATH_CAP];
    if (!fmt_path(path, sizeof path, "%s\\music\\%s", g_engine.root, name)) return false;
    // Any earlier unregistered read is dropped first, so pending holds only the latest file.
    free(g_engine.pending);
    g_engine.pending = read_heap(path, &g_engine.pending_length);
    return g_engine.pending != nullptr;
}

int32_t ail_register() {
    if (!g_engine.pending) return -1;
    // On failure, pending keeps the unregistered bytes until the next ail_file or teardown.
    int32_t h = xmidi_register(g_engine.pending, g_engine.pending_length, 0, 0);
    if (h < 0) return -1;
    // The previous song's bytes are freed here, so load in songs.cpp releases the old sequence
    // before calling this.
    free(g_engine.song);
    g_engine.song = g_engine.pending;
    g_engine.song_length = g_engine.pending_length;
    g_engine.pending = nullptr;
    g_engine.pending_length = 0;
    return h;
}

bool ail_install(int bank, int patch) {
    // Without qz.mt, or with its record missing, every install fails.
    const uint8_t* record = sound_timbre_record(g_engine.timbres, g_engine.timbres_length, bank, patch);
    return record && xmidi_install_timbre(bank, patch, record);
}

int ail_tstat(int bank, int patch) { return xmidi_timbre_status(bank, patch); }
int ail_lock() { return xmidi_lock_channel(); }
void ail_release(int channel) { xmidi_release_channel(channel); }
void ail_cv(int status, int data1, int data2) { xmidi_send_cv(status, data1, data2); }
int ail_rand() { return g_random ? g_random() : 0; }

songs_routines songs_ail() {
    songs_routines r;
    r.file = ail_file;
    r.register_song = ail_register;
    r.release = xmidi_release;
    r.timbre_request = xmidi_timbre_request;
    r.install = ail_install;
    r.start = xmidi_start;
    r.stop = xmidi_stop;
    r.status = xmidi_status;
    r.set_rel_volume = xmidi_set_rel_volume;
    r.set_rel_tempo = xmidi_set_rel_tempo;
    r.random = ail_rand;
    return r;
}

sfx_routines start_ail() {
    sfx_routines r;
    r.timbre_status = ail_tstat;
    r.timbre_install = ail_install;
    r.lock_channel = ail_lock;
    r.release_channel = ail_release;
    r.channel_message = ail_cv;
    return r;
}

// ---- start and stop -------------------------------------------------------------------

// Frees what a start made, in the order that keeps the mixer thread clear
// of freed things: the thread has ended before this runs.
void teardown() {
    sound_engine& e = g_engine;
    if (e.lock_made) {
        // Unloads the song and shuts the driver down under the lock before the output and synths
        // go.
        lock();
        songs_unload();
        xmidi_shutdown(nullptr);
        unlock();
    }
    if (e.output_open) {
        // Stops playback before unpreparing the buffers and closing the output.
        os()->output_reset();
        for (int i = 0; i < SOUND_BUFFERS; i++) os()->output_unprepare(i);
        os()->output_close();
        e.output_open = false;
    }
    munt_close(e.music);
    munt_close(e.effects);
    if (e.event_made) {
        os()->event_close();
        e.event_made = false;
    }
    if (e.thread_running) {
        os()->thread_close();
        e.thread_running = false;
    }
    // The lock goes last among the platform objects, after the thread.
    if (e.lock_made) {
        os()->lock_free();
        e.lock_made = false;
    }
    free(e.song);
    free(e.pending);
    free(e.timbres);
    e.song = e.pending = e.timbres = nullptr;
    e.song_length = e.pending_length = e.timbres_length = 0;
    e.mpu_length = e.mpu_expected = 0;
    e.mpu_overflow = false;
    e.rom_set = -1;
    e.mode = 0;
}

void audio_thread();

bool start(const char* root, float music_volume, float effect_volume, bool live) {
    sound_engine& e = g_engine;
    // A live engine counts as started.
    if (e.mode == 1) return true;
    if (!root || strlen(root) > size_t(SOUND_ROOT_MAX)) {
        logf_("sound: the data folder is missing or longer than %d characters\n", SOUND_ROOT_MAX);
        return false;
    }
    const sound_os* sys = os();
    if (!sys) {
        logf_("sound: no sound output on this platform\n");
        return false;
    }
    // The emulator library is loaded once and kept for later starts.
    if (!g_munt.library) {
        char where[PATH_CAP] = "mt32emu.dll";
        if (!sys->load_synth(&g_munt, where, sizeof where)) {
            g_munt = munt_api{};
            logf_("sound: cannot load the MT-32 emulator %s (the library or one of its entry points is missing)\n", where);
            return false;
        }
    }
    char roms[PATH_CAP];
    // The ROM folder sits beside the data folder: root\..\roms.
    if (!fmt_path(roms, sizeof roms, "%s\\..\\roms", root)) return false;
    int set = -1, effects_set = -1;
    e.music = munt_open(roms, &set);
    // The effects synth opens only after the music synth, searching the sets from the first again;
    // both must open.
    e.effects = e.music ? munt_open(roms, &effects_set) : nullptr;
    if (!e.effects) {
        munt_close(e.music);
        logf_("sound: no ROM set in %s opens a synth (one of %s, %s, %s or %s with its PCM ROM)\n", roms,
              ROMS[0].control, ROMS[1].control, ROMS[2].control, ROMS[3].control);
        return false;
    }
    // Only the music synth's rate is checked against SOUND_RATE.
    const uint32_t rate = g_munt.get_actual_stereo_output_samplerate(e.music);
    if (rate != SOUND_RATE) {
        munt_close(e.music);
        munt_close(e.effects);
        logf_("sound: the synth renders at %u Hz, not %u Hz\n", unsigned(rate), unsigned(SOUND_RATE));
        return false;
    }
    e.rom_set = set;
    if (live) {
        e.event_made = sys->event_make();
        e.output_open = e.event_made && sys->output_open(SOUND_RATE);
        bool prepared = e.output_open;
        for (int i = 0; prepared && i < SOUND_BUFFERS; i++)
            prepared = sys->output_prepare(i, reinterpret_cast<uint8_t*>(e.buffers[i]), SOUND_BUFFER_BYTES);
        if (!prepared) {
            logf_("sound: the wave output does not open (32000 Hz, 16-bit stereo)\n");
            teardown();
            return false;
        }
    }
    // Made only after the output is ready, so the earlier failure paths never take the lock.
    sys->lock_make();
    e.lock_made = true;
    qzb_str_copy(e.root, sizeof e.root, root);
    e.music_volume = volume_of(music_volume);
    e.effect_volume = volume_of(effect_volume);
    e.stop = false;
    e.service_countdown = e.effect_countdown = 0;
    char path[PATH_CAP];
    // A missing qz.mt leaves timbres null, so every timbre install fails.
    if (fmt_path(path, sizeof path, "%s\\sound\\qz.mt", root)) e.timbres = read_heap(path, &e.timbres_length);
    xmidi_hooks hooks;
    hooks.out = mpu_out;
    hooks.wait = mpu_wait;
    // Routes the driver's MIDI bytes to mpu_out, which feeds the synths.
    xmidi_init(hooks);
    songs_init(songs_ail(), true);
    uint64_t effects_length = 0;
    uint8_t* effects = fmt_path(path, sizeof path, "%s\\sound\\sounds.dat", root) ? read_heap(path, &effects_length) : nullptr;
    sfx_init(start_ail(), effects, effects_length, MT32_DRIVER_TYPE);
    // sfx_init copies the records, so the file bytes are freed at once.
    free(effects);
    if (live) {
        // Set before the thread starts; if the thread fails, teardown resets it to 0.
        e.mode = 1;
        e.thread_running = sys->thread_start(audio_thread);
        if (!e.thread_running) {
            logf_("sound: the mixer thread does not start\n");
            teardown();
            return false;
        }
    }
    // Index set was stored by the music synth's search.
    logf_("sound: %s (Munt) through QZ's MT32MPU.ADV driver, the game's own music choice\n", ROMS[set].device);
    return true;
}

// ---- the mixer ----------------------------------------------------------------------

void audio_thread() {
    sound_engine& e = g_engine;
    const sound_os* sys = os();
    // Fills and queues every buffer before the first wait, so output starts with all of them
    // pending.
    for (int i = 0; i < SOUND_BUFFERS; i++) {
        sound_fill(e.buffers[i]);
        sys->output_write(i);
    }
    int next = 0;   // the buffer the output gives back first
    while (!e.stop) {
        sys->event_wait(SOUND_THREAD_WAIT_MS);
        // Refills at most every buffer once per wake, in the order they were queued, and stops
        // early when stop is set or the next buffer is still playing.
        for (int n = 0; n < SOUND_BUFFERS && !e.stop && sys->output_done(next); n++) {
            sound_fill(e.buffers[next]);
            sys->output_write(next);
            next = (next + 1) % SOUND_BUFFERS;
        }
    }
}

}  // namespace

// ---- portable pieces ------------------------------------------------------------------

void sound_use_os(const sound_os* os) { g_os_override = os; }
void sound_set_random(int (*random)()) { g_random = random; }

int sound_rom_set_choose(const char* rom_dir, int first) {
    // A negative first is treated as 0; the result is the first index from first on whose control
    // and PCM ROMs both exist, or -1.
    for (int i = std::max(first, 0); i < 4; i++) {
        char control[PATH_CAP], pcm[PATH_CAP];
        if (fmt_path(control, sizeof control, "%s\\%s", rom_dir, ROMS[i].control) &&
            fmt_path(pcm, sizeof pcm, "%s\\%s", rom_dir, ROMS[i].pcm) && file_exists(control) && file_exists(pcm))
            return i;
    }
    return -1;
}

const uint8_t* sound_timbre_record(const uint8_t* library, uint64_t length, int bank, int patch) {
    if (!library) return nullptr;
    // Scans whole 6-byte entries only, stopping at the end marker or when the next entry would run
    // past length.
    for (uint64_t at = 0; at + QZ_MT_ENTRY <= length; at += QZ_MT_ENTRY) {
        const uint8_t* entry = library + at;
        if (entry[1] == QZ_MT_END_BANK) break;
        if (entry[0] != patch || entry[1] != bank) continue;
        // Little-endian: bytes 10 00 00 00 give offset 16.
        const uint64_t offset = uint64_t(entry[2]) | (uint64_t(entry[3]) << 8) | (uint64_t(entry[4]) << 16) |
                                (uint64_t(entry[5]) << 24);
        // Tests the offset before subtracting, so the check itself cannot wrap around.
        if (offset > length || TIMBRE_RECORD > length - offset) {
            logf_("sound: the timbre of bank %d patch %d lies outside qz.mt\n", bank, patch);
            return nullptr;
        }
        return library + offset;
    }
    return nullptr;
}

uint8_t* read_heap(const char* path, uint64_t* length) {
    *length = 0;
    // Into the heap, not the arena: the engine keeps the bytes past any
    // arena reset, and songs load on whatever thread the game calls from.
    uint64_t size = 0;
    FILE* f = file_open_max(path, SOUND_FILE_MAX, &size);
    if (!f) return nullptr;
    // An empty file reads as a failure: no buffer, and length 0.
    uint8_t* bytes = size ? static_cast<uint8_t*>(calloc(size_t(size) + SPARE_BYTES, 1)) : nullptr;
    if (bytes && fread(bytes, 1, size_t(size), f) != size_t(size)) {
        free(bytes);
        bytes = nullptr;
    }
    fclose(f);
    if (bytes) *length = size;
    return bytes;
}

void mpu_out(uint64_t, int port, uint8_t byte) {
    // Bytes on ports other than the data port are ignored.
    if (port != MPU_DATA) return;
    sound_engine& e = g_engine;
    // Any status byte except F7 starts a new message. Expected lengths: sysex (F0) ends on F7,
    // other F* bytes are 1 byte, C0..DF are 2, and the rest are 3 (so 0x90 waits for two data
    // bytes).
    if (byte >= 0x80 && byte != 0xF7) {
        e.mpu[0] = byte;
        e.mpu_length = 1;
        e.mpu_overflow = false;
        e.mpu_expected = byte == 0xF0 ? 0 : byte >= 0xF0 ? 1 : (byte >= 0xC0 && byte <= 0xDF) ? 2 : 3;
    } else {
        // A message is cleared once sent, so data bytes arriving afterward without a new status
        // are dropped.
        if (e.mpu_length == 0) return;   // data without a status
        if (e.mpu_length < SOUND_MPU_BUFFER) e.mpu[e.mpu_length++] = byte;
        else e.mpu_overflow = true;
    }
    const bool sysex = e.mpu[0] == 0xF0;
    // Sysex waits for its F7; other messages wait until they reach their expected length.
    if (sysex ? byte != 0xF7 : e.mpu_length < e.mpu_expected) return;
    if (sysex && e.mpu_overflow) {
        // Cut short it would lose its F7 and run into the next message.
        logf_("sound: a system-exclusive message longer than %d bytes was dropped\n", SOUND_MPU_BUFFER);
    } else if ((e.mpu[0] & 0xE0) == 0x80) {
        // Notes sound in one synth only: the effects synth on a lent channel.
        feed(xmidi_channel_locked(e.mpu[0] & 15) ? e.effects : e.music, e.mpu, e.mpu_length);
    } else {
        // Controllers, programs and sysex go to both synths, which keeps their settings in step.
        feed(e.music, e.mpu, e.mpu_length);
        feed(e.effects, e.mpu, e.mpu_length);
    }
    // Clearing here makes the next data byte without a status a drop.
    e.mpu_length = 0;
    e.mpu_overflow = false;
}

void sound_fill(int16_t* out) {
    sound_engine& e = g_engine;
    // Outputs silence until both synths exist.
    if (!e.music || !e.effects) {
        memset(out, 0, SOUND_BUFFER_BYTES);
        return;
    }
    const float mv = e.music_volume, ev = e.effect_volume;
    for (int done = 0; done < SOUND_BLOCK_FRAMES;) {
        if (e.service_countdown <= 0) {
            lock();
            xmidi_serve();
            unlock();
            // Adds the period rather than setting it, so a countdown that overshot to -0.7 carries
            // that fraction into the next period.
            e.service_countdown += SOUND_SERVICE_SAMPLES;
        }
        if (e.effect_countdown <= 0) {
            lock();
            sfx_tick();
            unlock();
            e.effect_countdown += SOUND_EFFECT_TICK_SAMPLES;
        }
        // Up to the next service (its whole sample), so that services fall
        // on the same sample whatever the block boundaries are.
        const double gap = std::min(e.service_countdown, e.effect_countdown);
        // Renders up to the next due service, rounded up, at least 1 frame and no more than the
        // rest of the block. A countdown of 12.3 renders 13 frames and leaves -0.7.
        const int n = std::min(std::max(int(std::ceil(gap)), 1), SOUND_BLOCK_FRAMES - done);
        g_munt.render_bit16s(e.music, g_fill_a, uint32_t(n));
        g_munt.render_bit16s(e.effects, g_fill_b, uint32_t(n));
        int16_t* o = out + 2 * done;
        for (int i = 0; i < 2 * n; i++) {
            // Each synth is scaled by its own volume, and the sum is clamped to the 16-bit range.
            const float v = std::clamp(g_fill_a[i] * mv + g_fill_b[i] * ev, float(MIX_MIN), float(MIX_MAX));
            o[i] = int16_t(v);
        }
        e.service_countdown -= n;
        e.effect_countdown -= n;
        done += n;
    }
}

bool sound_start_offline(const char* root, float music_volume, float effect_volume) {
    if (g_engine.mode == 1) {
        logf_("sound: sound plays live; no offline start\n");
        return false;
    }
    return start(root, music_volume, effect_volume, false);
}

void sound_finish_offline() {
    // Does nothing while live, so it cannot tear down the running engine.
    if (g_engine.mode == 1) return;
    teardown();
}

// ---- the interface -------------------------------------------------------------------

bool sound_start(const char* root, float music_volume, float effect_volume) {
    return start(root, music_volume, effect_volume, true);
}

void sound_stop() {
    sound_engine& e = g_engine;
    if (e.mode != 1) return;
    e.stop = true;
    // Wakes the mixer from its event wait so it sees stop without waiting out its timeout.
    os()->event_signal();
    if (!os()->thread_join(SOUND_STOP_WAIT_MS)) {
        // The synths and buffers stay until the thread has ended.
        logf_("sound: the mixer thread has not ended after %u ms; waiting for it\n", unsigned(SOUND_STOP_WAIT_MS));
        while (!os()->thread_join(SOUND_STOP_WAIT_MS)) {
        }
    }
    teardown();
}

bool sound_render_wav(const char* root, const char* path, double seconds, float music_volume, float effect_volume,
                      int effect) {
    if (g_engine.mode == 1) {
        logf_("sound: no offline render while sound plays live\n");
        return false;
    }
    // !(seconds > 0) also rejects NaN.
    if (!path || !(seconds > 0) || seconds > SOUND_RENDER_SECONDS_MAX) {
        logf_("sound: an offline render takes a file and 0 to %.0f seconds\n", SOUND_RENDER_SECONDS_MAX);
        return false;
    }
    if (!start(root, music_volume, effect_volume, false)) return false;
    // Rounded down to whole blocks; each frame is 4 bytes (two 16-bit channels).
    const uint32_t frames = uint32_t(SOUND_RATE * seconds) / SOUND_BLOCK_FRAMES * SOUND_BLOCK_FRAMES;
    const uint32_t data_bytes = frames * 4;
    uint8_t* file = static_cast<uint8_t*>(malloc(size_t(WAV_HEADER_BYTES) + data_bytes));
    if (!file) {
        teardown();
        return false;
    }
    // A negative effect renders the render song; otherwise the effect plays alone, with no song
    // started.
    if (effect < 0) {
        lock();
        songs_play(SONG_RENDER, true);
        unlock();
    }
    int16_t* samples = reinterpret_cast<int16_t*>(file + WAV_HEADER_BYTES);
    for (uint32_t at = 0; at < frames; at += SOUND_BLOCK_FRAMES) {
        // The effect plays once, when the block starting at EFFECT_FRAME is rendered; a shorter
        // render never reaches it.
        if (effect >= 0 && at == uint32_t(EFFECT_FRAME)) {
            lock();
            const int voice = sfx_play(effect, PAN_CENTRE, 0);
            unlock();
            logf_("sound: effect %d -> slot %d\n", effect, voice);
        }
        sound_fill(samples + 2 * at);
    }
    wav_header(file, 2, SOUND_RATE, 16, data_bytes);
    bool written = false;
    if (FILE* f = fopen_native(path, "wb")) {
        written = fwrite(file, 1, WAV_HEADER_BYTES + size_t(data_bytes), f) == WAV_HEADER_BYTES + size_t(data_bytes);
        if (fclose(f) != 0) written = false;
    }
    int peak = 0;
    for (uint32_t i = 0; i < frames * 2; i++) peak = std::max(peak, std::abs(int(samples[i])));
    const char* device = ROMS[g_engine.rom_set].device;
    if (!written) logf_("sound: cannot write %s\n", path);
    logf_("sound: %.1f s of %s rendered to %s, peak %d\n", seconds, device, path, peak);
    free(file);
    teardown();
    // A silent render (peak 0) counts as a failure even when the file was written.
    return written && peak > 0;
}

int sound_active() { return g_engine.mode; }

const char* sound_device() {
    // Empty unless sound plays live.
    return g_engine.mode == 1 && g_engine.rom_set >= 0 ? ROMS[g_engine.rom_set].device : "";
}

float sound_music_volume(float v) {
    g_engine.music_volume = volume_of(v);
    return g_engine.music_volume;
}

float sound_effect_volume(float v) {
    g_engine.effect_volume = volume_of(v);
    return g_engine.effect_volume;
}

namespace {

// Runs a song call under the lock while sound plays live.
template <typename F>
void song_call(F f) {
    // Only while live; offline renders call songs_play directly under the lock.
    if (g_engine.mode != 1) return;
    lock();
    f();
    unlock();
}

// Runs an effect call under the lock while the music synth exists.
template <typename F>
int effect_call(F f) {
    // Works offline too, as long as the music synth and the lock exist; otherwise it returns
    // SFX_NONE.
    if (!g_engine.music || !g_engine.lock_made) return SFX_NONE;
    lock();
    int v = f();
    unlock();
    return v;
}

}  // namespace

void sound_music(bool on) { song_call([&] { songs_enable(on); }); }
void sound_next_song() { song_call([] { songs_next_random(); }); }
void sound_song_random() { song_call([] { songs_next_random(); }); }
void sound_song_play(int n) { song_call([&] { songs_play(n, true); }); }
void sound_song_set_next(int n) { song_call([&] { songs_set_next(n); }); }
void sound_song_restart() { song_call([] { songs_restart_if_over(); }); }
// The periodic choice restarts an ended dungeon song with a new random one.
void sound_songs_update(uint32_t time, bool fight) { song_call([&] { songs_update(time, fight, true); }); }
int sound_song_engaged(uint32_t time) {
    int r = 0;
    song_call([&] { r = songs_engaged(time); });
    return r;
}
int sound_song_blow(uint32_t time, int side, int hits, int total) {
    int r = 0;
    song_call([&] { r = songs_blow(time, side, hits, total); });
    return r;
}
void sound_song_fight_mode(bool on) { song_call([&] { songs_fight_mode(on); }); }

int sound_effect(int n, int pan, int velocity_change) {
    return effect_call([&] { return sfx_play(n, pan, velocity_change); });
}
int sound_effect_at(int n, int x, int y, int velocity_change, int listener_x, int listener_y, int heading) {
    return effect_call([&] { return sfx_play_at(n, x, y, velocity_change, listener_x, listener_y, heading); });
}
void sound_effect_stop(int voice) {
    effect_call([&] {
        sfx_stop(voice);
        // Returns a value only to fit effect_call.
        return 0;
    });
}
// Goes through song_call, so it stops effects only while live.
void sound_effect_stop_all() { song_call([] { sfx_stop_all(); }); }

void sound_lock() {
    if (g_engine.mode == 1) lock();
}
void sound_unlock() {
    if (g_engine.mode == 1) unlock();
}

#ifndef _WIN32
// Without a platform seam, os() returns the sound_use_os override or null, and start then logs
// that there is no output.
const sound_os* sound_os_platform() { return nullptr; }
#endif
