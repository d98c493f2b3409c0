// The stand-in MT-32 emulator. See mt32emu_standin.h.
#include "mt32emu_standin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One emulator context; its state goes from STANDIN_MADE to OPEN on open_synth, CLOSED on
// close_synth and FREED on free_context, and each entry point checks it through usable.
struct mt32emu_synth {
    int index = 0;
    int state = STANDIN_MADE;
    bool control = false, pcm = false;
    uint32_t rate = 32000;
    uint64_t frames = 0;
    // Velocity per channel and note; 0 is silent, so a note-on with velocity 0 also ends a note.
    uint8_t velocity[16][128] = {};   // sounding notes
    uint8_t volume[16] = {};
    std::vector<std::pair<int, int>> sounding;   // (channel, note), made again when dirty
    // Set by every parsed message, so the next render rebuilds `sounding` from `velocity`.
    bool dirty = false;
    // Parallel lists: arrived[k] is the frame count when messages[k] came in.
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint64_t> arrived;
};

namespace {

std::mutex g_mutex;
// Contexts are never erased, so a context's index stays its inspection number and a freed pointer
// still points at a live object.
std::vector<std::unique_ptr<mt32emu_synth>> g_synths;   // kept after free, for inspection
int g_misuse = 0;
bool g_record = true;

// True only for a non-null context in exactly `state`; otherwise one misuse is counted, as when
// closing a context that was only made.
bool usable(mt32emu_synth* s, int state) {
    if (s && s->state == state) return true;
    g_misuse++;
    return false;
}

void take_message(mt32emu_synth* s, const uint8_t* m, uint32_t n) {
    if (g_record) {
        s->messages.emplace_back(m, m + n);
        s->arrived.push_back(s->frames);
    }
    // The whole stream is one message with m[0] as status: the high nibble is the kind, the low
    // nibble the channel, and a note-off zeroes the velocity whatever its own.
    const int kind = m[0] & 0xF0, ch = m[0] & 15;
    if ((kind == 0x90 || kind == 0x80) && n >= 3) s->velocity[ch][m[1] & 127] = kind == 0x90 ? m[2] : 0;
    s->dirty = true;
    // Controllers 7 (volume), 121 (volume back to 127) and 123 (every note of the channel off).
    if (kind == 0xB0 && n >= 3) {
        if (m[1] == 7) s->volume[ch] = m[2];
        if (m[1] == 121) s->volume[ch] = 127;
        if (m[1] == 123) memset(s->velocity[ch], 0, 128);
    }
}

}  // namespace

extern "C" {

mt32emu_context mt32emu_create_context(void*, void*) {
    std::lock_guard<std::mutex> hold(g_mutex);
    auto s = std::make_unique<mt32emu_synth>();
    s->index = int(g_synths.size());
    memset(s->volume, 127, sizeof s->volume);
    s->sounding.reserve(16 * 128);
    g_synths.push_back(std::move(s));
    return g_synths.back().get();
}

int mt32emu_add_rom_file(mt32emu_context s, const char* filename) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!usable(s, STANDIN_MADE) || !filename) return -1;
    std::string path = filename;
#ifndef _WIN32
    // Backslashes become slashes off Windows, so Windows-style paths still open.
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    char text[128] = {};
    // Only the first 127 bytes are read, so markers must lie there; "control" is tested first, so
    // a file holding both is a control ROM.
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    if (strstr(text, "control")) {
        s->control = true;
        // "rate 44100" gives 44100; without "rate " the rate stays 32000.
        if (const char* r = strstr(text, "rate ")) s->rate = uint32_t(strtoul(r + 5, nullptr, 10));
        return 1;
    }
    if (strstr(text, "pcm")) {
        s->pcm = true;
        return 2;
    }
    return -1;
}

int mt32emu_open_synth(mt32emu_context s) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!usable(s, STANDIN_MADE) || !s->control || !s->pcm) return -1;
    s->state = STANDIN_OPEN;
    return 0;
}

void mt32emu_close_synth(mt32emu_context s) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (usable(s, STANDIN_OPEN)) s->state = STANDIN_CLOSED;
}

void mt32emu_free_context(mt32emu_context s) {
    std::lock_guard<std::mutex> hold(g_mutex);
    // Freeing is accepted from any state but FREED; the object itself stays in g_synths.
    if (!s || s->state == STANDIN_FREED) {
        g_misuse++;
        return;
    }
    s->state = STANDIN_FREED;
}

uint32_t mt32emu_parse_stream(mt32emu_context s, const uint8_t* stream, uint32_t length) {
    std::lock_guard<std::mutex> hold(g_mutex);
    // On success the whole buffer is reported taken; on refusal 0.
    if (!usable(s, STANDIN_OPEN) || !stream || !length) return 0;
    take_message(s, stream, length);
    return length;
}

#ifndef MT32STANDIN_PARTIAL
// Each sounding note adds a square wave: its period falls with the pitch,
// its height is velocity x 200 scaled by the channel volume.
void mt32emu_render_bit16s(mt32emu_context s, int16_t* stream, uint32_t frames) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!stream) return;
    if (!usable(s, STANDIN_OPEN)) {
        // Silence for both channels: two 16-bit samples, 4 bytes, per frame.
        memset(stream, 0, size_t(frames) * 4);
        return;
    }
    if (s->dirty) {
        s->sounding.clear();
        for (int ch = 0; ch < 16; ch++)
            for (int note = 0; note < 128; note++)
                if (s->velocity[ch][note]) s->sounding.push_back({ch, note});
        s->dirty = false;
    }
    for (uint32_t i = 0; i < frames; i++) {
        const uint64_t t = s->frames + i;
        int v = 0;
        for (auto [ch, note] : s->sounding) {
            // Note 60: half = 4 + 67/2 = 37, so the sign flips every 37 frames; velocity 100 at
            // volume 127 gives height 20000.
            const uint64_t half = uint64_t(4 + (127 - note) / 2);
            const int height = s->velocity[ch][note] * 200 * s->volume[ch] / 127;
            v += (t / half) % 2 ? -height : height;
        }
        // Two such notes sum to 40000 and are clamped to 32767; left and right get the same
        // sample.
        v = std::clamp(v, -32768, 32767);
        stream[2 * i] = stream[2 * i + 1] = int16_t(v);
    }
    s->frames += frames;
}
#endif

uint32_t mt32emu_get_actual_stereo_output_samplerate(mt32emu_context s) {
    std::lock_guard<std::mutex> hold(g_mutex);
    return usable(s, STANDIN_OPEN) ? s->rate : 0;
}

int mt32standin_contexts() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return int(g_synths.size());
}

static mt32emu_synth* synth_at(int i) { return i >= 0 && i < int(g_synths.size()) ? g_synths[size_t(i)].get() : nullptr; }

int mt32standin_state(int i) {
    std::lock_guard<std::mutex> hold(g_mutex);
    mt32emu_synth* s = synth_at(i);
    return s ? s->state : -1;
}

uint64_t mt32standin_frames(int i) {
    std::lock_guard<std::mutex> hold(g_mutex);
    mt32emu_synth* s = synth_at(i);
    return s ? s->frames : 0;
}

int mt32standin_messages(int i) {
    std::lock_guard<std::mutex> hold(g_mutex);
    mt32emu_synth* s = synth_at(i);
    return s ? int(s->messages.size()) : -1;
}

int mt32standin_message(int i, int k, uint8_t* out, int capacity, uint64_t* frame) {
    std::lock_guard<std::mutex> hold(g_mutex);
    mt32emu_synth* s = synth_at(i);
    if (!s || k < 0 || k >= int(s->messages.size())) return -1;
    const std::vector<uint8_t>& m = s->messages[size_t(k)];
    // The full length is returned even when `capacity` cuts the copy; a capacity of 0 or less
    // copies nothing.
    const int n = std::min(int(m.size()), capacity);
    if (out && n > 0) memcpy(out, m.data(), size_t(n));
    if (frame) *frame = s->arrived[size_t(k)];
    return int(m.size());
}

void mt32standin_record(int on) {
    std::lock_guard<std::mutex> hold(g_mutex);
    // Earlier records stay; with recording off, messages still change notes and volumes.
    g_record = on != 0;
}

int mt32standin_misuse() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_misuse;
}

}  // extern "C"
