// XMI -> MIDI and VOC -> WAV: the output parsed back, the ordering and
// capacity rules, and damaged inputs (run these under the sanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio.h"
#include "gamegen.h"

namespace {

// The file_data points into the caller's bytes, so the vector must outlive any use of it. The
// const_cast only fits the struct's pointer type.
file_data as_file(const gg_bytes& b) {
    file_data f;
    f.data = const_cast<uint8_t*>(b.data());
    f.len = b.size();
    return f;
}

// One event of a parsed MIDI track.
struct mev {
    // The absolute tick, built by adding up the deltas.
    uint32_t time;
    uint32_t delta;
    gg_bytes bytes;   // status, then everything up to the next delta
    // The delta is left out of the comparison so expected lists can give times alone and put 0 for
    // every delta.
    bool operator==(const mev& o) const { return time == o.time && bytes == o.bytes; }
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads a MIDI variable-length number of 7 bits per byte, where the high bit means more bytes
// follow. For example, 0x85 0x00 is 5 × 128 = 640. It fails on running out of bytes or after five
// bytes that all carry the high bit.
bool varlen(const gg_bytes& b, size_t* pos, uint32_t* v) {
    *v = 0;
    for (int i = 0; i < 5; i++) {
        if (*pos >= b.size()) return false;
        uint8_t c = b[(*pos)++];
        *v = (*v << 7) | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false;
}

// Parses a one-track MIDI file as the converter writes it; fails the test
// on any structural fault.
std::vector<mev> parse_midi(const gg_bytes& m) {
    std::vector<mev> out;
    EXPECT_GE(m.size(), 22u);
    if (m.size() < 22) return out;
    // Header length 6, format 0, one track, and 60 ticks per quarter note.
    EXPECT_EQ(0, memcmp(m.data(), "MThd\0\0\0\6\0\0\0\1\0\x3C", 14));
    EXPECT_EQ(0, memcmp(m.data() + 14, "MTrk", 4));
    // The track length must cover every byte after the 22 header bytes, so the file holds exactly
    // one track.
    EXPECT_EQ(be32(m.data() + 18), m.size() - 22) << "track length";
    size_t pos = 22;
    uint32_t t = 0;
    while (pos < m.size()) {
        mev e;
        if (!varlen(m, &pos, &e.delta)) {
            ADD_FAILURE() << "bad delta at " << pos;
            break;
        }
        t += e.delta;
        e.time = t;
        size_t start = pos;
        uint8_t st = m[pos++];
        // A meta event: skip its type byte, then skip by the length that follows.
        if (st == 0xFF) {
            pos++;
            uint32_t n;
            EXPECT_TRUE(varlen(m, &pos, &n));
            pos += n;
        } else if (st == 0xF0 || st == 0xF7) {
            uint32_t n;
            EXPECT_TRUE(varlen(m, &pos, &n));
            pos += n;
        } else {
            EXPECT_GE(st, 0x80) << "running status is never written";
            // Program change and channel pressure (0xC0 to 0xDF) take one data byte; other channel
            // messages take two.
            pos += (st >= 0xC0 && st <= 0xDF) ? 1 : 2;
        }
        // Catches a length that runs past the buffer before the event's bytes are copied.
        if (pos > m.size()) {
            ADD_FAILURE() << "event past the end";
            break;
        }
        e.bytes.assign(m.begin() + long(start), m.begin() + long(pos));
        out.push_back(e);
    }
    return out;
}

// Without a given capacity, the output gets 4 times the input plus 4096 bytes. It is trimmed to
// the written length on success and emptied on failure.
bool convert(const gg_bytes& xmi, gg_bytes* mid, uint64_t capacity = 0) {
    if (!capacity) capacity = 4 * xmi.size() + 4096;
    mid->assign(capacity, 0);
    uint64_t len = 0;
    bool ok = xmi_to_mid(as_file(xmi), mid->data(), capacity, &len);
    mid->resize(ok ? len : 0);
    return ok;
}

// The tempo event the converter writes at tick 0.
const gg_bytes TEMPO_START = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
const gg_bytes END_OF_TRACK = {0xFF, 0x2F, 0x00};

}  // namespace

// A note at tick 10 lasting 30 gives a note-on at 10 and a note-off at 40, with a delta of 30. The
// note-off uses status 0x80 and velocity 0.
TEST(Xmi, NoteOnMakesANoteOffAtStartPlusDuration) {
    arena_ensure();
    gg_bytes xmi = gg_xmi_encode({gg_xmi_note(10, 0, 60, 100, 30)}, {});
    gg_bytes mid;
    ASSERT_TRUE(convert(xmi, &mid));
    auto ev = parse_midi(mid);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].time, 0u);
    EXPECT_EQ(ev[0].bytes, TEMPO_START);
    EXPECT_EQ(ev[1].time, 10u);
    EXPECT_EQ(ev[1].delta, 10u);
    EXPECT_EQ(ev[1].bytes, (gg_bytes{0x90, 60, 100}));
    EXPECT_EQ(ev[2].time, 40u);
    EXPECT_EQ(ev[2].delta, 30u);
    EXPECT_EQ(ev[2].bytes, (gg_bytes{0x80, 60, 0}));
    EXPECT_EQ(ev[3].bytes, END_OF_TRACK);
}

// The first note's off falls at tick 20, ahead of the three events read at 20. The second note
// lasts 200, so its off and the end of the track both land at 220.
TEST(Xmi, EqualTimesKeepTheOrderOfConversion) {
    arena_ensure();
    // A note-off that falls on the tick of a later note-on comes first; two
    // events read at the same tick keep their input order.
    gg_bytes xmi = gg_xmi_encode(
        {
            gg_xmi_note(0, 1, 50, 90, 20),
            gg_xmi_controller(20, 1, 7, 99),
            gg_xmi_program(20, 1, 5),
            gg_xmi_note(20, 1, 52, 80, 200),
            gg_xmi_tempo(30, 300000),   // dropped
            gg_xmi_sysex(40, {0x41, 0x10, 0x16, 0xF7}),
            gg_xmi_meta(50, 0x01, {'h', 'i'}),
        },
        {});
    gg_bytes mid;
    ASSERT_TRUE(convert(xmi, &mid));
    auto ev = parse_midi(mid);
    std::vector<mev> want = {
        {0, 0, TEMPO_START},
        {0, 0, {0x91, 50, 90}},
        {20, 0, {0x81, 50, 0}},
        {20, 0, {0xB1, 7, 99}},
        {20, 0, {0xC1, 5}},
        {20, 0, {0x91, 52, 80}},
        {40, 0, {0xF0, 0x04, 0x41, 0x10, 0x16, 0xF7}},
        {50, 0, {0xFF, 0x01, 0x02, 'h', 'i'}},
        {220, 0, {0x81, 52, 0}},
        {220, 0, END_OF_TRACK},
    };
    EXPECT_EQ(ev, want);
    // Checks that the tempo event at tick 30 did not reach the output.
    int tempos = 0;
    for (auto& e : ev) tempos += e.bytes.size() > 1 && e.bytes[0] == 0xFF && e.bytes[1] == 0x51;
    EXPECT_EQ(tempos, 1) << "only the tempo at the start";
}

TEST(Xmi, GeneratedSongRoundTrips) {
    arena_ensure();
    // The song is a program change at tick 0 and 300 notes on channel 3, with gaps of 0 to 400
    // ticks and durations of 0 to 20000. Each note is expected to give an on at t and an off at t
    // plus its duration.
    gg_rng rng(4);
    std::vector<gg_xmi_event> events = {gg_xmi_program(0, 2, 7)};
    std::vector<std::pair<uint32_t, gg_bytes>> want = {{0, {0xC2, 7}}};
    uint32_t t = 0;
    for (int i = 0; i < 300; i++) {
        t += uint32_t(rng.range(0, 400));   // delays above 127 take several bytes
        int note = rng.range(30, 90), dur = rng.range(0, 20000);
        events.push_back(gg_xmi_note(t, 3, note, 64, uint32_t(dur)));
        want.push_back({t, {0x93, uint8_t(note), 64}});
        want.push_back({t + uint32_t(dur), {0x83, uint8_t(note), 0}});
    }
    gg_bytes xmi = gg_xmi_encode(events, {{0, 0}, {7, 1}});
    gg_bytes mid;
    ASSERT_TRUE(convert(xmi, &mid));
    auto ev = parse_midi(mid);
    // Two more events than expected: the tempo at index 0, hence the offset of 1, and the end of
    // the track.
    ASSERT_EQ(ev.size(), want.size() + 2);
    // Stable order by time: what the converter must produce.
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(ev[i + 1].time, want[i].first) << i;
        EXPECT_EQ(ev[i + 1].bytes, want[i].second) << i;
    }
}

TEST(Xmi, CapacityIsCheckedForWholeEvents) {
    arena_ensure();
    // The 300-byte system-exclusive event makes a long output. At the exact capacity the
    // conversion succeeds with the same bytes, and one byte less fails.
    gg_bytes big(300, 0x11);
    gg_bytes xmi = gg_xmi_encode({gg_xmi_note(0, 0, 60, 100, 5), gg_xmi_sysex(1, big)}, {});
    gg_bytes mid;
    ASSERT_TRUE(convert(xmi, &mid));
    const uint64_t exact = mid.size();
    gg_bytes again;
    EXPECT_TRUE(convert(xmi, &again, exact));
    EXPECT_EQ(again, mid);
    EXPECT_FALSE(convert(xmi, &again, exact - 1)) << "one byte short";
    EXPECT_FALSE(convert(xmi, &again, 63));
}

TEST(Xmi, DamagedInputs) {
    arena_ensure();
    gg_bytes mid;
    // Each header is refused: one is too short, one has no EVNT, and one ends before its length.
    EXPECT_FALSE(convert(gg_bytes{'E', 'V', 'N', 'T', 0, 0, 0}, &mid)) << "shorter than 8";
    EXPECT_FALSE(convert(gg_bytes{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'X'}, &mid)) << "no EVNT";
    EXPECT_FALSE(convert(gg_bytes{0, 0, 'E', 'V', 'N', 'T', 0, 0, 0}, &mid)) << "EVNT without its length";

    // Cut inside the event data: what was read converts.
    gg_bytes events = gg_xmi_events({gg_xmi_note(5, 0, 60, 100, 10), gg_xmi_note(9, 0, 62, 100, 10)});
    gg_bytes xmi = {'E', 'V', 'N', 'T'};
    gg_put32be(xmi, 1000);   // claims more than there is: clipped
    xmi.insert(xmi.end(), events.begin(), events.end() - 3);
    ASSERT_TRUE(convert(xmi, &mid));
    auto ev = parse_midi(mid);
    ASSERT_EQ(ev.size(), 4u) << "tempo, one note-on and its note-off, end";

    // A system-exclusive count past the end ends the conversion there.
    gg_bytes sx = {'E', 'V', 'N', 'T', 0, 0, 0, 6, 0x90, 60, 1, 1, 0xF0, 0x7F};
    ASSERT_TRUE(convert(sx, &mid));
    EXPECT_EQ(parse_midi(mid).size(), 4u);
    // The meta length 0x85 0x00 is 640 against 0 bytes left, so only the tempo and the end remain.
    gg_bytes meta = {'E', 'V', 'N', 'T', 0, 0, 0, 4, 0xFF, 0x01, 0x85, 0x00};
    ASSERT_TRUE(convert(meta, &mid));
    EXPECT_EQ(parse_midi(mid).size(), 2u);
}

// ---- VOC --------------------------------------------------------------------------------

namespace {

struct wav {
    bool ok;
    uint32_t rate;
    gg_bytes samples;
    gg_bytes bytes;
};

// The 44-byte header must describe mono, 8-bit PCM. With one byte per sample, the byte rate equals
// the sample rate and the block align is 1. The RIFF and data sizes must match the written length.
wav to_wav(const gg_bytes& voc, uint64_t capacity = 0) {
    if (!capacity) capacity = 4 * voc.size() + 4096;
    wav w{};
    w.bytes.assign(capacity, 0);
    uint64_t len = 0;
    w.ok = voc_to_wav(as_file(voc), w.bytes.data(), capacity, &len);
    if (!w.ok) return w;
    w.bytes.resize(len);
    EXPECT_GE(len, 44u);
    const uint8_t* h = w.bytes.data();
    auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    auto le16 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
    EXPECT_EQ(0, memcmp(h, "RIFF", 4));
    EXPECT_EQ(le32(h + 4), len - 8);
    EXPECT_EQ(0, memcmp(h + 8, "WAVEfmt ", 8));
    EXPECT_EQ(le32(h + 16), 16u);
    EXPECT_EQ(le16(h + 20), 1u);
    EXPECT_EQ(le16(h + 22), 1u);
    w.rate = le32(h + 24);
    EXPECT_EQ(le32(h + 28), w.rate);
    EXPECT_EQ(le16(h + 32), 1u);
    EXPECT_EQ(le16(h + 34), 8u);
    EXPECT_EQ(0, memcmp(h + 36, "data", 4));
    EXPECT_EQ(le32(h + 40), len - 44);
    w.samples.assign(w.bytes.begin() + 44, w.bytes.end());
    return w;
}

// The samples count up from first, wrapping past 255.
gg_voc_block sound(int rate_byte, size_t n, uint8_t first) {
    gg_voc_block b;
    b.rate_byte = rate_byte;
    for (size_t i = 0; i < n; i++) b.samples.push_back(uint8_t(first + i));
    return b;
}

}  // namespace

// The rate is 1000000 / (256 - rate byte): 156 gives 10000, 131 gives 8000 and 206 gives 20000.
// With no sound block the rate is 11025. The second block in row two starts at 50, so the joined
// samples still read 0 to 119.
TEST(Voc, RatesAndSamples) {
    struct row {
        const char* what;
        std::vector<gg_voc_block> blocks;
        uint32_t rate;
        size_t samples;
    } rows[] = {
        {"rate byte 156", {sound(156, 100, 0)}, 10000, 100},
        {"two blocks: the last rate", {sound(156, 50, 0), sound(131, 70, 50)}, 8000, 120},
        {"no sound block", {}, 11025, 0},
        {"other blocks skipped", {[] { gg_voc_block t; t.type = 8; t.raw = {1, 2, 3, 4}; return t; }(), sound(206, 10, 0)}, 20000, 10},
        {"a sound block of size 1 is skipped", {[] { gg_voc_block t = sound(156, 0, 0); t.claimed_size = 1; t.samples = {}; return t; }()}, 11025, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        wav w = to_wav(gg_voc_encode(r.blocks));
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.rate, r.rate);
        ASSERT_EQ(w.samples.size(), r.samples);
        for (size_t i = 0; i < r.samples; i++) EXPECT_EQ(w.samples[i], uint8_t(i));
    }
}

// The oversized first block is skipped and the walk ends, so the second block is never read and
// the rate stays at 11025.
TEST(Voc, ABlockLongerThanTheFileIsSkippedAndEndsTheWalk) {
    gg_voc_block big = sound(156, 100, 0);
    big.claimed_size = 70000;
    wav w = to_wav(gg_voc_encode({big, sound(131, 20, 0)}));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.samples.size(), 0u);
    EXPECT_EQ(w.rate, 11025u);
}

TEST(Voc, Refusals) {
    gg_bytes good = gg_voc_encode({sound(156, 100, 0)});
    // A file cut to 25 bytes is refused.
    EXPECT_FALSE(to_wav(gg_bytes(good.begin(), good.begin() + 25)).ok) << "25 bytes";
    gg_bytes bad = good;
    bad[0] = 'c';
    EXPECT_FALSE(to_wav(bad).ok) << "not a voice file";
    // 43 bytes cannot hold the 44-byte header, and 143 bytes is one short for 100 samples.
    EXPECT_FALSE(to_wav(good, 43).ok) << "no room for the header";
    EXPECT_FALSE(to_wav(good, 44 + 99).ok) << "no room for the samples";
    EXPECT_TRUE(to_wav(good, 44 + 100).ok);
    gg_bytes far = good;
    // Bytes 20 and 21 give where the first block starts. 0xFFFF points past the end, so the result
    // has no samples.
    far[20] = 0xFF;
    far[21] = 0xFF;   // first block past the end: no samples
    wav w = to_wav(far);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.samples.size(), 0u);
}

// ---- truncation and mutation ----------------------------------------------------------

TEST(SoundFormats, TruncatedAndMutatedFilesAreSafe) {
    // Inputs are about 150 truncations plus 300 copies with 1 to 6 random bytes changed, made for
    // both a song and a voice file.
    arena_ensure();
    gg_rng rng(11);
    std::vector<gg_xmi_event> events;
    for (int i = 0; i < 40; i++) events.push_back(gg_xmi_note(uint32_t(i * 9), i % 4, 40 + i, 90, uint32_t(i * 3)));
    events.push_back(gg_xmi_sysex(400, {1, 2, 3}));
    events.push_back(gg_xmi_meta(401, 3, {'x'}));
    gg_bytes xmi = gg_xmi_encode(events, {{1, 0}});
    gg_bytes voc = gg_voc_encode({sound(156, 200, 0), sound(131, 100, 0)});
    for (const gg_bytes* good : {&xmi, &voc}) {
        std::vector<gg_bytes> inputs;
        for (size_t len = 0; len < good->size(); len += 1 + good->size() / 150) inputs.emplace_back(good->begin(), good->begin() + long(len));
        for (int i = 0; i < 300; i++) {
            gg_bytes m = *good;
            for (int c = rng.range(1, 6); c > 0; c--) m[size_t(rng.range(0, int(m.size()) - 1))] = uint8_t(rng.next());
            inputs.push_back(m);
        }
        for (auto& in : inputs) {
            // A fresh copy holding only the input's bytes.
            gg_bytes exact(in.begin(), in.end());
            exact.shrink_to_fit();
            uint64_t cap = 4 * exact.size() + 4096;
            std::vector<uint8_t> out(cap);
            uint64_t len = 0;
            bool ok = good == &xmi ? xmi_to_mid(as_file(exact), out.data(), cap, &len)
                                   : voc_to_wav(as_file(exact), out.data(), cap, &len);
            if (ok) {
                // The only check is that the reported length fits the capacity. Beyond that, a
                // crash or a sanitizer report is the failure.
                EXPECT_LE(len, cap);
            }
        }
    }
}
