// audio: XMI -> MIDI and VOC -> WAV. See audio.h.
#include "audio.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t XMI_MIN_BYTES = 8;
constexpr uint64_t XMI_EVENT_ROOM = 16;    // events reserved beyond the event bytes
constexpr uint64_t XMI_EVENT_LIMIT = 14;   // conversion stops after bytes + 14 events
constexpr int VARLEN_MAX_BYTES = 4;        // longest variable-length number read
constexpr uint64_t MIDI_MIN_CAPACITY = 64;
constexpr uint8_t META = 0xFF;
constexpr uint8_t META_TEMPO = 0x51;
constexpr uint8_t META_END = 0x2F;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_CONT = 0xF7;
constexpr uint8_t NOTE_ON = 0x90;
constexpr uint8_t NOTE_OFF = 0x80;

const uint8_t MIDI_HEADER[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, MIDI_DIVISION};
const uint8_t TEMPO_EVENT[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
const uint8_t END_OF_TRACK[] = {0x00, 0xFF, 0x2F, 0x00};
constexpr uint64_t TRACK_LEN_AT = sizeof MIDI_HEADER + 4;
constexpr uint64_t TRACK_DATA_AT = TRACK_LEN_AT + 4;

constexpr char VOC_MAGIC[] = "Creative Voice File";
constexpr uint64_t VOC_MAGIC_LEN = sizeof VOC_MAGIC - 1;
constexpr uint64_t VOC_MIN_BYTES = 26;
constexpr uint64_t VOC_FIRST_BLOCK_AT = 20;
constexpr uint8_t VOC_END = 0;
constexpr uint8_t VOC_SOUND = 1;
constexpr uint64_t VOC_BLOCK_HEADER = 4;

// Writes v as four bytes, most significant first; only the MIDI track length at the end of
// xmi_to_mid uses it.
void wr32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Little-endian writers for the WAV header fields, e.g. wr32le(p, 44) gives 2C 00 00 00.
void wr32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void wr16le(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A variable-length number at *pos, not passing `end`. False when it is cut
// off or longer than four bytes.
bool read_varlen(const uint8_t* d, uint64_t* pos, uint64_t end, uint32_t* value) {
    // Each byte adds its low seven bits below those already read, and a byte without the top bit
    // ends the number: 0x81 0x00 gives (1 << 7) | 0 = 128.
    uint32_t v = 0;
    for (int i = 0; i < VARLEN_MAX_BYTES; i++) {
        if (*pos >= end) return false;
        uint8_t b = d[(*pos)++];
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    // Four bytes that all had the top bit set make a number longer than allowed, so it is refused.
    return false;
}

// Writes v as a variable-length number (1..5 bytes); returns the count.
int put_varlen(uint8_t* out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    for (int i = 0; i < n; i++) out[i] = uint8_t(tmp[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
    return n;
}

// Counts the bytes put_varlen would write without writing them, so room can be checked first; 127
// needs 1 and 128 needs 2.
int varlen_size(uint32_t v) {
    int n = 1;
    while (v >>= 7) n++;
    return n;
}

// Saturates at 0xFFFFFFFF instead of wrapping, so a long delay or duration cannot make a later
// event sort before an earlier one.
uint32_t add_time(uint32_t t, uint64_t d) {
    uint64_t s = uint64_t(t) + d;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}

// Walks the event bytes [pos, end) into `ev` (room `room`, at most `limit`
// events); returns the number of events made.
uint64_t xmi_walk(const uint8_t* d, uint64_t pos, uint64_t end, midi_event* ev, uint64_t limit) {
    // t is the absolute tick. Every byte below 0x80 is a delay added to it, so the bytes 0x10 0x20
    // before an event place it at tick 48.
    uint64_t n = 0;
    uint32_t t = 0;
    while (pos < end && n < limit) {
        uint8_t b = d[pos];
        if (b < 0x80) {
            t = add_time(t, b);
            pos++;
            continue;
        }
        midi_event e = {};
        e.time = t;
        e.msg[0] = b;
        e.msg_len = 1;
        // For sysex, extra holds the length number and payload that follow the status byte, and
        // the output copies them unchanged.
        if (b == SYSEX || b == SYSEX_CONT) {
            uint64_t p = pos + 1;
            uint32_t count;
            // When the length is cut off or the payload runs past end, the walk stops and the
            // events made so far are kept.
            if (!read_varlen(d, &p, end, &count) || count > end - p) break;
            e.extra = d + pos + 1;
            e.extra_len = uint32_t(p + count - (pos + 1));
            pos = p + count;
        } else if (b == META) {
            if (pos + 1 >= end) break;
            uint8_t type = d[pos + 1];
            uint64_t p = pos + 2;
            uint32_t count;
            if (!read_varlen(d, &p, end, &count) || count > end - p) break;
            // End-of-track is not stored because xmi_to_mid appends its own END_OF_TRACK.
            if (type == META_END) break;
            e.extra = d + pos + 1;
            e.extra_len = uint32_t(p + count - (pos + 1));
            pos = p + count;
            // Tempo metas are dropped, since the output carries only the tempo written at its
            // start.
            if (type == META_TEMPO) continue;
        } else {
            // Status bytes 0xC0..0xDF (program change, channel pressure) take one data byte, and
            // all others take two.
            int data = (b >= 0xC0 && b <= 0xDF) ? 1 : 2;
            if (uint64_t(data) >= end - pos) break;
            for (int i = 0; i < data; i++) e.msg[1 + i] = d[pos + 1 + i];
            e.msg_len = uint8_t(1 + data);
            uint64_t p = pos + 1 + data;
            // An XMI note-on is followed by a duration. It becomes the note-on at t plus a
            // note-off of velocity 0 at t + duration, so it uses two slots of ev.
            if ((b & 0xF0) == NOTE_ON) {
                uint32_t duration;
                if (!read_varlen(d, &p, end, &duration)) break;
                e.seq = uint32_t(n);
                ev[n++] = e;
                midi_event off = {};
                off.time = add_time(t, duration);
                off.msg[0] = uint8_t(NOTE_OFF | (b & 0x0F));
                off.msg[1] = e.msg[1];
                off.msg[2] = 0;
                off.msg_len = 3;
                off.seq = uint32_t(n);
                ev[n++] = off;
                pos = p;
                continue;
            }
            pos = p;
        }
        // seq records the order of conversion, so ev_cmp keeps events of equal time in input order
        // even though qsort is not stable.
        e.seq = uint32_t(n);
        ev[n++] = e;
    }
    return n;
}

}  // namespace

bool midi_read_varlen(const uint8_t* d, uint64_t* pos, uint64_t end, uint32_t* value) { return read_varlen(d, pos, end, value); }

// Compares by time first and then by seq.
int ev_cmp(const void* a, const void* b) {
    const midi_event* x = (const midi_event*)a;
    const midi_event* y = (const midi_event*)b;
    if (x->time != y->time) return x->time < y->time ? -1 : 1;
    if (x->seq != y->seq) return x->seq < y->seq ? -1 : 1;
    return 0;
}

bool xmi_to_mid(file_data input, uint8_t* out, uint64_t capacity, uint64_t* out_length) {
    const uint8_t* d = input.data;
    const uint64_t len = input.len;
    if (!d || len < XMI_MIN_BYTES || !out) return false;
    uint64_t at = 0;
    bool found = false;
    // Takes the first "EVNT" at any offset where the tag and its four length bytes fit inside the
    // input.
    for (; at + XMI_MIN_BYTES <= len; at++) {
        if (memcmp(d + at, "EVNT", 4) == 0) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    uint64_t ev_len = (uint64_t(d[at + 4]) << 24) | (uint64_t(d[at + 5]) << 16) | (uint64_t(d[at + 6]) << 8) | d[at + 7];
    uint64_t start = at + 8;
    if (ev_len > len - start) ev_len = len - start;

    uint64_t mark = arena_mark();
    bool ok = false;
    // When the allocation fails, ok stays false and the conversion fails.
    midi_event* ev = (midi_event*)arena_try_alloc((ev_len + XMI_EVENT_ROOM) * sizeof(midi_event));
    if (ev) {
        // A note-on makes two events, so the walk stops one short of the room.
        uint64_t n = xmi_walk(d, start, start + ev_len, ev, ev_len + XMI_EVENT_LIMIT);
        qsort(ev, size_t(n), sizeof *ev, ev_cmp);
        // 64 bytes cover the 14-byte header, the 8-byte track header, the 7-byte tempo event and
        // END_OF_TRACK before any event is checked.
        if (capacity >= MIDI_MIN_CAPACITY) {
            uint64_t o = 0;
            memcpy(out + o, MIDI_HEADER, sizeof MIDI_HEADER);
            o += sizeof MIDI_HEADER;
            memcpy(out + o, "MTrk", 4);
            o = TRACK_DATA_AT;
            memcpy(out + o, TEMPO_EVENT, sizeof TEMPO_EVENT);
            o += sizeof TEMPO_EVENT;
            uint32_t prev = 0;
            ok = true;
            for (uint64_t i = 0; i < n; i++) {
                // Deltas are relative to the previous event: times 0, 48, 48 give deltas 0, 48, 0.
                uint32_t delta = ev[i].time - prev;
                uint64_t size = uint64_t(varlen_size(delta)) + ev[i].msg_len + ev[i].extra_len;
                // The whole event and the end of the track must still fit.
                if (size + sizeof END_OF_TRACK > capacity - o) {
                    ok = false;
                    break;
                }
                o += uint64_t(put_varlen(out + o, delta));
                memcpy(out + o, ev[i].msg, ev[i].msg_len);
                o += ev[i].msg_len;
                if (ev[i].extra_len) memcpy(out + o, ev[i].extra, ev[i].extra_len);
                o += ev[i].extra_len;
                prev = ev[i].time;
            }
            if (ok) {
                memcpy(out + o, END_OF_TRACK, sizeof END_OF_TRACK);
                o += sizeof END_OF_TRACK;
                // The track length counts from TRACK_DATA_AT, that is from the tempo event through
                // the end-of-track.
                wr32be(out + TRACK_LEN_AT, uint32_t(o - TRACK_DATA_AT));
                if (out_length) *out_length = o;
            }
        }
    }
    arena_reset(mark);
    return ok;
}

bool voc_to_wav(file_data input, uint8_t* out, uint64_t capacity, uint64_t* out_length) {
    const uint8_t* d = input.data;
    const uint64_t len = input.len;
    // A VOC file starts with the magic text, and the offset of its first block is a 16-bit
    // little-endian value at byte 20.
    if (!d || len < VOC_MIN_BYTES || memcmp(d, VOC_MAGIC, VOC_MAGIC_LEN) != 0) return false;
    if (!out || capacity < WAV_HEADER_BYTES) return false;
    uint32_t rate = VOC_DEFAULT_RATE;
    uint64_t samples = 0;
    uint64_t pos = uint64_t(d[VOC_FIRST_BLOCK_AT]) | (uint64_t(d[VOC_FIRST_BLOCK_AT + 1]) << 8);
    // The loop stops at an end block, at the end of the input, or where a full 4-byte block header
    // no longer fits.
    while (pos < len && d[pos] != VOC_END && pos + VOC_BLOCK_HEADER < len) {
        uint8_t type = d[pos];
        uint64_t size = uint64_t(d[pos + 1]) | (uint64_t(d[pos + 2]) << 8) | (uint64_t(d[pos + 3]) << 16);
        uint64_t data = pos + VOC_BLOCK_HEADER;
        // In a sound block, the first byte sets the rate and the second is skipped; size > 1 makes
        // sure both exist. The rest are samples.
        if (type == VOC_SOUND && size > 1 && size <= len - data) {
            uint64_t n = size - 2;
            // The samples go after the header, and a block that does not fit in the room left
            // fails the whole conversion.
            if (n > capacity - WAV_HEADER_BYTES - samples) return false;
            memcpy(out + WAV_HEADER_BYTES + samples, d + data + 2, n);
            samples += n;
            // rate = 1000000 / (256 - first byte), so 166 gives 1000000 / 90 = 11111. The last
            // sound block's rate holds for the whole file.
            rate = 1000000u / (256u - d[data]);
        }
        pos = data + size;
    }
    wav_header(out, 1, rate, 8, uint32_t(samples));
    if (out_length) *out_length = WAV_HEADER_BYTES + samples;
    return true;
}

void wav_header(uint8_t* out, int channels, uint32_t rate, int bits, uint32_t data_bytes) {
    // block is the number of bytes per sample frame; mono 8-bit gives 1, so the byte rate equals
    // the sample rate.
    const uint16_t block = uint16_t(channels * bits / 8);
    memcpy(out, "RIFF", 4);
    // The RIFF size leaves out the 8 bytes of the "RIFF" tag and the size field itself.
    wr32le(out + 4, data_bytes + WAV_HEADER_BYTES - 8);
    memcpy(out + 8, "WAVEfmt ", 8);
    wr32le(out + 16, 16);
    wr16le(out + 20, 1);
    wr16le(out + 22, uint16_t(channels));
    wr32le(out + 24, rate);
    wr32le(out + 28, rate * block);
    wr16le(out + 32, block);
    wr16le(out + 34, uint16_t(bits));
    memcpy(out + 36, "data", 4);
    wr32le(out + 40, data_bytes);
}
