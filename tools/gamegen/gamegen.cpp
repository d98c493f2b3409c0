// gamegen: the synthetic game folder. See gamegen.h for the layers.
#include "gamegen.h"
#include "gamegen_world.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <queue>

#ifdef _WIN32
#include "base.h"
#endif

// ---- small helpers --------------------------------------------------------------

uint64_t gg_rng::next() {
    // The state moves by a fixed increment on each call and the result is that state run through
    // two xor-shift-and-multiply rounds and a final xor-shift. The sequence depends only on the
    // seed, so every draw taken anywhere in generation shifts all later draws, and with them the
    // bytes of every file made afterwards.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Returns a value in [lo, hi], both ends included, by reducing one 64-bit draw modulo the span.
// For example, range(2, 5) is 2 + next() % 4. An empty or reversed range returns lo and takes no
// draw, so it leaves the sequence unchanged.
int gg_rng::range(int lo, int hi) {
    if (hi <= lo) return lo;
    return lo + int(next() % uint64_t(hi - lo + 1));
}

// Little-endian: 0x1234 appends 0x34 and then 0x12. The set variants below overwrite bytes that
// are already there, so they can fill in offset tables after the data has been laid out.
void gg_put16(gg_bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void gg_put32(gg_bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void gg_set16(gg_bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void gg_set32(gg_bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
// Big-endian, used for the IFF chunk sizes in put_chunk.
void gg_put32be(gg_bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
// Splits v into 7-bit groups and emits them most significant first, with bit 7 set on every byte
// except the last. For example, 200 becomes 0x81 0x48 and 0 becomes a single 0x00. A 32-bit value
// needs at most five groups, which is why tmp has five bytes.
void gg_put_varlen(gg_bytes& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    // tmp[0] holds the lowest group, so the loop runs backward and tmp[0] is written last, without
    // the continuation bit.
    for (int i = n - 1; i >= 0; i--) b.push_back(uint8_t(tmp[i] | (i ? 0x80 : 0)));
}

// Appends the low word_bits bits of v, most significant first, at the running bit cursor, filling
// each byte from its top bit down. A word can straddle a byte boundary. With 4-bit words, writing
// 0xA and then 0x5 yields the single byte 0xA5.
void gg_bits::word(int v) {
    int left = word_bits;
    while (left > 0) {
        size_t byte = size_t(bit >> 3);
        // New bytes start at zero because the chunks are OR-ed in. Bits already set in the buffer
        // would therefore merge with new ones.
        if (byte >= bytes.size()) bytes.push_back(0);
        int room = 8 - int(bit & 7);
        int take = left < room ? left : room;
        // take is at most the room left in the current byte, so a 5-bit word written at bit 6 puts
        // 2 bits here and the remaining 3 at the top of the next byte.
        int chunk = (v >> (left - take)) & ((1 << take) - 1);
        bytes[byte] |= uint8_t(chunk << (room - take));
        bit += uint64_t(take);
        left -= take;
    }
}

// Writes a length in one of three widths. A length from 1 to 2^word_bits - 1 takes one word. A
// length below 256 takes a zero word and then two 4-bit halves. Anything else, including 0, takes
// three zero words and then three 4-bit parts. With 4-bit words, 20 gives 0,1,4, 300 gives
// 0,0,0,1,2,12, and 0 gives six zero words. The assert keeps n within the three 4-bit parts.
void gg_bits::count(int n) {
    assert(n >= 0 && n < 4096);
    const int one = 1 << word_bits;
    if (n >= 1 && n < one) {
        word(n);
    } else if (n >= 1 && n < 256) {
        word(0);
        word(n >> 4);
        word(n & 15);
    } else {
        word(0);
        word(0);
        word(0);
        word(n >> 8);
        word((n >> 4) & 15);
        word(n & 15);
    }
}

// Writes alternating run and literal records. A run of three or more equal values becomes a count
// and one value. Anything else becomes a count followed by that many values. For example,
// 5,5,5,7,8 gives count 3, value 5, and then, with the flag set, count 2, values 7 and 8, with no
// prefix. A literal that follows a literal or starts the stream gets a count(1) prefix first.
void gg_rle_encode(gg_bits* out, const uint8_t* values, int n) {
    constexpr int MAX_COUNT = 4095;
    bool expect_run = false;   // the decoder's run flag
    int i = 0;
    while (i < n) {
        // j ends one past the last value equal to values[i]. The cap keeps a run within 4095, the
        // largest value count() can write.
        int j = i + 1;
        while (j < n && values[j] == values[i] && j - i < MAX_COUNT) j++;
        if (j - i >= 3) {
            if (expect_run) out->count(0);   // an empty run clears the flag
            out->count(j - i);
            out->word(values[i]);
            expect_run = true;
            i = j;
            continue;
        }
        // Literal values up to the next run of three.
        int k = i;
        // Stops before the first place where three equal values begin, so they can be written as a
        // run. At least one value is always taken here, because the run test above failed at i.
        while (k < n && k - i < MAX_COUNT) {
            if (k + 2 < n && values[k] == values[k + 1] && values[k] == values[k + 2]) break;
            k++;
        }
        // When the previous record was a run, the decoder already expects literals, so no extra
        // count is written. Otherwise a count of 1 comes first.
        if (!expect_run) out->count(1);
        out->count(k - i);
        for (int m = i; m < k; m++) out->word(values[m]);
        expect_run = false;
        i = k;
    }
}

// ---- pictures ----------------------------------------------------------------------

static gg_bytes picture_bytes(const gg_picture& p) {
    // Every entry starts with type, width and height bytes. Each of them is truncated to 8 bits,
    // so sides above 255 wrap.
    gg_bytes b;
    b.push_back(uint8_t(p.type));
    b.push_back(uint8_t(p.width));
    b.push_back(uint8_t(p.height));
    // Type 4 is stored raw: two zero bytes and then width × height index bytes. When a prepared
    // stream is given, it replaces the pixels, which lets callers place arbitrary bytes here.
    if (p.type == 4) {
        b.push_back(0);
        b.push_back(0);
        if (!p.stream.empty())
            b.insert(b.end(), p.stream.begin(), p.stream.end());
        else
            b.insert(b.end(), p.pixels.begin(), p.pixels.end());
        return b;
    }
    // For other types, a prepared stream is used unchanged. Otherwise the pixels are encoded here,
    // type 8 as run-length records and every other type as one low-4-bit word per pixel.
    gg_bytes stream = p.stream;
    if (stream.empty()) {
        gg_bits bits;
        if (p.type == 8) {
            gg_rle_encode(&bits, p.pixels.data(), int(p.pixels.size()));
        } else {
            for (uint8_t v : p.pixels) bits.word(v & 15);
        }
        stream = bits.bytes;
    }
    // After the stream is built, the aux byte comes first, then a 16-bit stream length, then the
    // stream. A stream longer than 65535 bytes would wrap the stated length.
    b.push_back(uint8_t(p.aux));
    gg_put16(b, uint16_t(stream.size()));
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// Layout: a byte 1, a 16-bit entry count, and then a table of 32-bit offsets counted from the
// start of the file, followed by the entries in order. Each offset is taken just before its entry
// is appended. With two entries, the first starts at 3 + 8 = 11.
gg_bytes gg_gr_encode(const std::vector<gg_gr_entry>& entries) {
    gg_bytes b;
    b.push_back(1);
    gg_put16(b, uint16_t(entries.size()));
    size_t table = b.size();
    b.resize(b.size() + 4 * entries.size());
    for (size_t i = 0; i < entries.size(); i++) {
        gg_set32(b, table + 4 * i, uint32_t(b.size()));
        // A raw entry is copied as given, with no picture header.
        gg_bytes e = entries[i].raw ? entries[i].raw_entry : picture_bytes(entries[i].picture);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

gg_bytes gg_gr_encode_pictures(const std::vector<gg_picture>& pictures) {
    std::vector<gg_gr_entry> e(pictures.size());
    for (size_t i = 0; i < pictures.size(); i++) e[i].picture = pictures[i];
    return gg_gr_encode(e);
}

// Fills the picture with a deterministic pattern. The border is always 0, and the inside is in
// horizontal bands, band rows high, of three kinds in turn: long runs, stripes with no equal
// neighbours, and a two-value checker. The kinds exercise both the run and the literal paths of
// the encoder.
gg_picture gg_pattern_picture(gg_rng& rng, int type, int width, int height, int aux) {
    gg_picture p;
    p.type = type;
    p.width = width;
    p.height = height;
    p.aux = aux;
    p.pixels.resize(size_t(width) * size_t(height));
    // Type 4 pictures get values 1..255. Other types get 1..15 so that they fit the 4-bit pixel
    // words.
    const int levels = type == 4 ? 255 : 15;
    // These two draws happen before the size is used, so every picture takes exactly two numbers
    // from the generator whatever its size.
    const int phase = rng.range(0, 14);
    const int band = rng.range(2, 5);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int v;
            bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            int zone = (y / band) % 3;
            if (border)
                v = 0;
            else if (zone == 0)  // solid bands: long runs
                v = 1 + (y / band + x / 7 + phase) % levels;
            else if (zone == 1)  // stripes: no two neighbours alike
                v = 1 + (x * 7 + y * 3 + phase) % levels;
            else  // a checker of two values with odd runs
                v = ((x / 2 + y) & 1) ? 1 + (phase + 4) % levels : 1 + (x % 3 + phase) % levels;
            p.pixels[size_t(y) * width + x] = uint8_t(v);
        }
    }
    return p;
}

// Turns a picture into palette indices. Type 4 already holds them. Other types look each 4-bit
// value up in the 16-entry row of allpals chosen by aux & 31. For example, aux 3 and pixel 5 read
// allpals[53]. allpals must hold at least 512 bytes.
std::vector<uint8_t> gg_picture_indices(const gg_picture& p, const uint8_t* allpals) {
    if (p.type == 4) return p.pixels;
    std::vector<uint8_t> out(p.pixels.size());
    for (size_t i = 0; i < out.size(); i++) out[i] = allpals[(p.aux & 31) * 16 + (p.pixels[i] & 15)];
    return out;
}

// Widens the first palette's 6-bit channels to 8 bits by v*4 + v/16, so 63 becomes 255 and 0 stays
// 0. If pals is shorter than 768 bytes, the remaining entries stay zero.
std::array<uint8_t, 768> gg_main_palette_rgb(const gg_bytes& pals) {
    std::array<uint8_t, 768> rgb{};
    for (size_t i = 0; i < rgb.size() && i < pals.size(); i++) rgb[i] = uint8_t(pals[i] * 4 + pals[i] / 16);
    return rgb;
}

// ---- animation pages ---------------------------------------------------------------

gg_bytes gg_crit_encode(const gg_crit_page& page) {
    // Layout: a zero byte, then a slot count and the slots, a segment count and 8-byte segments, a
    // palette count and 32-byte palettes, and a frame count followed by a zero byte. Next comes a
    // table of 16-bit frame offsets from the start of the page, and then the frames. All counts
    // are single bytes.
    gg_bytes b;
    b.push_back(0);
    b.push_back(uint8_t(page.slots.size()));
    b.insert(b.end(), page.slots.begin(), page.slots.end());
    b.push_back(uint8_t(page.segments.size()));
    for (auto& s : page.segments) b.insert(b.end(), s.begin(), s.end());
    b.push_back(uint8_t(page.palettes.size()));
    for (auto& p : page.palettes) b.insert(b.end(), p.begin(), p.end());
    b.push_back(uint8_t(page.frames.size()));
    b.push_back(0);
    size_t table = b.size();
    b.resize(b.size() + 2 * page.frames.size());
    for (size_t f = 0; f < page.frames.size(); f++) {
        const gg_frame& fr = page.frames[f];
        // The frame offsets are 16-bit, so every frame must start below 64 KB.
        assert(b.size() < 65536 && "an animation page must stay below 64 KB");
        gg_set16(b, table + 2 * f, uint16_t(b.size()));
        b.push_back(uint8_t(fr.width));
        b.push_back(uint8_t(fr.height));
        b.push_back(uint8_t(fr.hot_x));
        b.push_back(uint8_t(fr.hot_y));
        // Each frame has a 7-byte header: size, hot spot, a marker byte 6 for 5-bit frames or 2
        // for 4-bit ones, and two zero bytes. A given stream replaces the encoded values.
        b.push_back(fr.five_bit ? 6 : 2);
        b.push_back(0);
        b.push_back(0);
        if (!fr.stream.empty()) {
            b.insert(b.end(), fr.stream.begin(), fr.stream.end());
        } else {
            gg_bits bits;
            // The marker and the word width must agree: 5-bit words let the values and run lengths
            // go up to 31.
            bits.word_bits = fr.five_bit ? 5 : 4;
            gg_rle_encode(&bits, fr.values.data(), int(fr.values.size()));
            b.insert(b.end(), bits.bytes.begin(), bits.bytes.end());
        }
    }
    return b;
}

// Produces 32 names of 8 bytes each, zero-padded, with longer names cut at 8 characters. These are
// followed by 64 pairs of animation and palette bytes, 384 bytes in all.
gg_bytes gg_assoc_encode(const gg_assoc& a) {
    gg_bytes b(32 * 8, 0);
    for (int i = 0; i < 32; i++)
        for (size_t c = 0; c < 8 && c < a.names[i].size(); c++) b[i * 8 + c] = uint8_t(a.names[i][c]);
    for (int k = 0; k < 64; k++) {
        b.push_back(a.animation[k]);
        b.push_back(a.palette[k]);
    }
    return b;
}

std::string gg_crit_page_name(int animation, int page) {
    char buf[32];
    // The animation number is printed in two octal digits and the page in two decimal digits.
    // Animation 10, page 1 gives "CR12PAGE.N01".
    snprintf(buf, sizeof buf, "CR%02oPAGE.N%02d", unsigned(animation & 63), page);
    return buf;
}

// ---- strings -----------------------------------------------------------------------

gg_bytes gg_strings_encode(const std::vector<gg_string_block>& blocks) {
    // Character frequencies, with the end mark "|".
    std::map<uint8_t, uint64_t> freq;
    // Every string contributes its characters and one end mark. One more end mark is added so that
    // the mark is always in the tree, even with no strings at all.
    for (auto& blk : blocks)
        for (auto& s : blk.strings) {
            for (char c : s) freq[uint8_t(c)]++;
            freq[uint8_t('|')]++;
        }
    freq[uint8_t('|')]++;
    // A tree needs two leaves to give any code a bit. With only the end mark present, a space is
    // added as the second leaf.
    if (freq.size() < 2) freq[uint8_t(' ')]++;
    // At most 128 leaves make at most 255 nodes, so every node number fits in a byte and 0xFF is
    // free to mean none.
    assert(freq.size() <= 128 && "the tree holds at most 128 characters");

    // One node of the stored tree. A leaf has a character and left = right = 0xFF. An inner node
    // has ch 0. The root's parent is 0xFF.
    struct node {
        uint8_t ch, parent, left, right;
    };
    std::vector<node> nodes;
    // The queue pops the lightest item first, and equal weights pop by the lower node number, so
    // the tree, and with it the file, is the same on every run.
    typedef std::pair<uint64_t, int> item;   // weight, node (ties by node number)
    std::priority_queue<item, std::vector<item>, std::greater<item>> q;
    // std::map iterates by character value, so the leaves take node numbers 0..k-1 in character
    // order and the inner nodes follow them.
    for (auto& [c, f] : freq) {
        q.push({f, int(nodes.size())});
        nodes.push_back({c, 0xFF, 0xFF, 0xFF});
    }
    while (q.size() > 1) {
        item a = q.top();
        q.pop();
        item b = q.top();
        q.pop();
        int id = int(nodes.size());
        // The lighter of the two popped nodes becomes the left child. The last node created is the
        // root.
        nodes.push_back({0, 0xFF, uint8_t(a.second), uint8_t(b.second)});
        nodes[a.second].parent = uint8_t(id);
        nodes[b.second].parent = uint8_t(id);
        q.push({a.first + b.first, id});
    }
    // Codes: the path from the root, left 0, right 1.
    std::vector<std::vector<int>> code(256);
    // Only the leading leaves are visited, since every inner node has a left child.
    for (size_t i = 0; i < nodes.size() && nodes[i].left == 0xFF; i++) {
        std::vector<int> path;
        int n = int(i);
        while (nodes[n].parent != 0xFF) {
            int p = nodes[n].parent;
            // Walks from the leaf up to the root and records 1 where the node is its parent's
            // right child. The reversed path is the code. For the single string "ab", the leaves
            // are a, b and | with weights 1, 1 and 2, which gives | = 0, a = 10 and b = 11.
            path.push_back(nodes[p].right == n ? 1 : 0);
            n = p;
        }
        std::reverse(path.begin(), path.end());
        // This bounds a code at 64 bits.
        assert(path.size() <= 64);
        code[nodes[i].ch] = path;
    }

    // Layout: a 16-bit node count, 4 bytes per node (ch, parent, left, right), and a 16-bit block
    // count. A directory of 6 bytes per block follows (16-bit number and 32-bit absolute offset),
    // and then the blocks.
    gg_bytes b;
    gg_put16(b, uint16_t(nodes.size()));
    for (auto& n : nodes) {
        b.push_back(n.ch);
        b.push_back(n.parent);
        b.push_back(n.left);
        b.push_back(n.right);
    }
    gg_put16(b, uint16_t(blocks.size()));
    size_t dir = b.size();
    // The directory space is reserved first, and each slot is filled when its block begins.
    b.resize(b.size() + 6 * blocks.size());
    for (size_t i = 0; i < blocks.size(); i++) {
        gg_set16(b, dir + 6 * i, uint16_t(blocks[i].number));
        gg_set32(b, dir + 6 * i + 2, uint32_t(b.size()));
        const auto& strs = blocks[i].strings;
        gg_put16(b, uint16_t(strs.size()));
        size_t table = b.size();
        b.resize(b.size() + 2 * strs.size());
        // String offsets inside a block count from the end of its offset table, not from the start
        // of the file.
        size_t base = b.size();
        for (size_t j = 0; j < strs.size(); j++) {
            assert(b.size() - base < 65536 && "a string block's text must stay below 64 KB");
            gg_set16(b, table + 2 * j, uint16_t(b.size() - base));
            gg_bits bits;
            // One-bit words, so each call to word appends a single code bit. Each string is padded
            // to whole bytes on its own. In the "ab" example the bits 1,0,1,1,0 give the byte
            // 0xB0.
            bits.word_bits = 1;
            for (char c : strs[j])
                for (int bit : code[uint8_t(c)]) bits.word(bit);
            // The end mark follows every string, so an empty string still stores one code.
            for (int bit : code[uint8_t('|')]) bits.word(bit);
            b.insert(b.end(), bits.bytes.begin(), bits.bytes.end());
        }
    }
    return b;
}

// ---- sounds ------------------------------------------------------------------------

gg_xmi_event gg_xmi_note(uint32_t time, int channel, int note, int velocity, uint32_t duration) {
    gg_xmi_event e;
    e.time = time;
    // A note-on status byte on the given channel. Channel, note and velocity are masked so that no
    // field can spill into another.
    e.bytes = {uint8_t(0x90 | (channel & 15)), uint8_t(note & 127), uint8_t(velocity & 127)};
    // The duration goes with the event, and gg_xmi_events writes it right after the note-on bytes.
    e.duration = duration;
    return e;
}
gg_xmi_event gg_xmi_program(uint32_t time, int channel, int program) {
    gg_xmi_event e;
    e.time = time;
    e.bytes = {uint8_t(0xC0 | (channel & 15)), uint8_t(program & 127)};
    return e;
}
gg_xmi_event gg_xmi_controller(uint32_t time, int channel, int controller, int value) {
    gg_xmi_event e;
    e.time = time;
    e.bytes = {uint8_t(0xB0 | (channel & 15)), uint8_t(controller & 127), uint8_t(value & 127)};
    return e;
}
gg_xmi_event gg_xmi_meta(uint32_t time, int type, const gg_bytes& data) {
    gg_xmi_event e;
    e.time = time;
    // A meta event is 0xFF, the type, a variable-length length, and the data.
    e.bytes = {0xFF, uint8_t(type)};
    gg_put_varlen(e.bytes, uint32_t(data.size()));
    e.bytes.insert(e.bytes.end(), data.begin(), data.end());
    return e;
}
gg_xmi_event gg_xmi_tempo(uint32_t time, uint32_t us) {
    // The tempo is written as three big-endian bytes of microseconds per quarter note. Values
    // above 24 bits lose their top byte.
    return gg_xmi_meta(time, 0x51, {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
}
// A system-exclusive event is 0xF0, a variable-length length, and the data, with no 0xF7 added.
gg_xmi_event gg_xmi_sysex(uint32_t time, const gg_bytes& data) {
    gg_xmi_event e;
    e.time = time;
    e.bytes = {0xF0};
    gg_put_varlen(e.bytes, uint32_t(data.size()));
    e.bytes.insert(e.bytes.end(), data.begin(), data.end());
    return e;
}

// Writes events in order. Each gap since the previous event becomes a series of delay bytes of at
// most 127 each. For example, a gap of 300 gives 127, 127, 46, and a gap of 0 writes nothing.
// Times must not decrease, which the assert checks.
gg_bytes gg_xmi_events(const std::vector<gg_xmi_event>& events) {
    gg_bytes b;
    uint32_t t = 0;
    for (auto& e : events) {
        assert(e.time >= t);
        uint32_t d = e.time - t;
        while (d > 0) {
            uint32_t step = d > 127 ? 127 : d;
            b.push_back(uint8_t(step));
            d -= step;
        }
        t = e.time;
        b.insert(b.end(), e.bytes.begin(), e.bytes.end());
        // Only note-on events carry a duration. It is written as a variable-length number after
        // the event's bytes.
        if (!e.bytes.empty() && (e.bytes[0] & 0xF0) == 0x90) gg_put_varlen(b, e.duration);
    }
    return b;
}

// An IFF chunk: a 4-byte id, a big-endian size and the data. A zero pad byte keeps chunks at even
// offsets. The stated size does not count the pad.
static void put_chunk(gg_bytes& b, const char* id, const gg_bytes& data) {
    b.insert(b.end(), id, id + 4);
    gg_put32be(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
}

// Builds FORM XDIR, which holds an INFO chunk with a 16-bit count of 1, followed by CAT XMID,
// which holds one FORM XMID with an optional TIMB chunk and then EVNT. The events end with an
// end-of-track meta event.
gg_bytes gg_xmi_encode(const std::vector<gg_xmi_event>& events, const std::vector<std::pair<int, int>>& timbres) {
    gg_bytes info;
    gg_put16(info, 1);
    // A FORM body starts with its 4-byte type, so the chunks are appended after the type.
    gg_bytes xdir = {'X', 'D', 'I', 'R'};
    put_chunk(xdir, "INFO", info);

    gg_bytes evnt = gg_xmi_events(events);
    uint32_t last = events.empty() ? 0 : events.back().time;
    gg_bytes end = gg_xmi_events({gg_xmi_meta(last, 0x2F, {})});
    evnt.insert(evnt.end(), end.begin(), end.end());

    gg_bytes xmid = {'X', 'M', 'I', 'D'};
    // TIMB holds a 16-bit count and then patch and bank bytes for each entry. With no timbres the
    // chunk is left out.
    if (!timbres.empty()) {
        gg_bytes timb;
        gg_put16(timb, uint16_t(timbres.size()));
        for (auto& [patch, bank] : timbres) {
            timb.push_back(uint8_t(patch));
            timb.push_back(uint8_t(bank));
        }
        put_chunk(xmid, "TIMB", timb);
    }
    put_chunk(xmid, "EVNT", evnt);
    gg_bytes cat = {'X', 'M', 'I', 'D'};
    put_chunk(cat, "FORM", xmid);

    gg_bytes b;
    put_chunk(b, "FORM", xdir);
    put_chunk(b, "CAT ", cat);
    return b;
}

// The header holds the 20-byte signature, a header size of 26, a version word and a check word
// computed from the version. Each block follows as a type byte, a 24-bit size and the data.
gg_bytes gg_voc_encode(const std::vector<gg_voc_block>& blocks, bool terminator) {
    const char magic[] = "Creative Voice File\x1A";
    gg_bytes b(magic, magic + 20);
    gg_put16(b, 26);
    gg_put16(b, 0x010A);
    gg_put16(b, uint16_t(~0x010A + 0x1234));
    for (auto& blk : blocks) {
        gg_bytes data;
        if (blk.type == 1) {
            data.push_back(uint8_t(blk.rate_byte));
            data.push_back(0);
            data.insert(data.end(), blk.samples.begin(), blk.samples.end());
        } else {
            data = blk.raw;
        }
        // A non-negative claimed_size replaces the stated size without changing the data written,
        // so a block can state a size that does not match its bytes.
        uint32_t size = blk.claimed_size >= 0 ? uint32_t(blk.claimed_size) : uint32_t(data.size());
        b.push_back(uint8_t(blk.type));
        b.push_back(uint8_t(size));
        b.push_back(uint8_t(size >> 8));
        b.push_back(uint8_t(size >> 16));
        b.insert(b.end(), data.begin(), data.end());
    }
    // A zero type byte ends the block list. Leaving it out makes a file that stops right after its
    // last block.
    if (terminator) b.push_back(0);
    return b;
}

// A directory of 6-byte entries (patch, bank and a 32-bit offset), closed by patch 0, bank 255 and
// offset 0. After it come 248-byte records: patch, bank and 246 data bytes.
gg_bytes gg_mt_encode(const std::vector<gg_timbre>& timbres) {
    constexpr size_t RECORD = 2 + 246;
    gg_bytes b;
    // The data starts after n + 1 directory entries. With two timbres, the records start at 18 and
    // 266.
    size_t data_at = 6 * (timbres.size() + 1);
    for (size_t i = 0; i < timbres.size(); i++) {
        b.push_back(uint8_t(timbres[i].patch));
        b.push_back(uint8_t(timbres[i].bank));
        gg_put32(b, uint32_t(data_at + RECORD * i));
    }
    b.push_back(0);
    b.push_back(255);
    gg_put32(b, 0);
    for (auto& t : timbres) {
        b.push_back(uint8_t(t.patch));
        b.push_back(uint8_t(t.bank));
        gg_bytes d = t.data;
        // Shorter data is padded with zeros and longer data is cut, so every record keeps the same
        // size and the directory offsets stay right.
        d.resize(246, 0);
        b.insert(b.end(), d.begin(), d.end());
    }
    return b;
}

// A count byte and then 5 bytes per effect, with the duration stored big-endian, unlike the other
// little-endian words here. More than 255 effects would wrap the count.
gg_bytes gg_sounds_encode(const std::vector<gg_sound_effect>& effects) {
    gg_bytes b;
    b.push_back(uint8_t(effects.size()));
    for (auto& e : effects) {
        b.push_back(uint8_t(e.timbre));
        b.push_back(uint8_t(e.note));
        b.push_back(uint8_t(e.velocity));
        b.push_back(uint8_t(e.duration >> 8));
        b.push_back(uint8_t(e.duration));
    }
    return b;
}

// ---- conversations ----------------------------------------------------------------

gg_bytes gg_cnv_encode(const std::vector<gg_conversation>& conversations, bool keep_header) {
    // A 16-bit slot count and a table of 32-bit absolute offsets, one per slot. Slots that are not
    // present keep offset 0 because the table is zero-filled by the resize.
    gg_bytes b;
    gg_put16(b, uint16_t(conversations.size()));
    b.resize(2 + 4 * conversations.size());
    for (size_t i = 0; i < conversations.size(); i++) {
        const gg_conversation& c = conversations[i];
        if (!c.present) continue;
        gg_set32(b, 2 + 4 * i, uint32_t(b.size()));
        std::array<uint16_t, 8> h = c.header;
        // Unless the header is kept as given, word 2 becomes the code length in words and word 7
        // becomes the import count, so they match what follows. Keeping it lets a header disagree
        // with the data.
        if (!keep_header) {
            h[2] = uint16_t(c.code.size());
            h[7] = uint16_t(c.imports.size());
        }
        for (uint16_t w : h) gg_put16(b, w);
        for (auto& im : c.imports) {
            gg_put16(b, uint16_t(im.name.size()));
            b.insert(b.end(), im.name.begin(), im.name.end());
            gg_put16(b, im.id);
            gg_put16(b, im.second);
            gg_put16(b, im.type);
            gg_put16(b, im.ret);
        }
        for (uint16_t w : c.code) gg_put16(b, w);
    }
    return b;
}

// ---- levels --------------------------------------------------------------------------

gg_bytes gg_level_map_block(const gg_level& lv) {
    // Produces a fixed-size block: 4 bytes per tile, two 16-bit bit fields, starting at byte 0.
    // The object records begin at byte 16384.
    gg_bytes b(GG_MAP_BLOCK, 0);
    for (int i = 0; i < GG_TILES; i++) {
        const gg_tile& t = lv.tiles[i];
        // Word 0 packs type in bits 0-3, height in 4-7, unknown8 in 8-9, floor in 10-13, nomagic
        // in 14 and door in 15. Word 1 packs wall in 0-5 and first_object in 6-15. Each field is
        // masked, so an oversized value loses its high bits instead of spilling into a neighbour.
        uint16_t w0 = uint16_t((t.type & 15) | ((t.height & 15) << 4) | ((t.unknown8 & 3) << 8) | ((t.floor & 15) << 10) |
                               ((t.nomagic & 1) << 14) | ((t.door & 1) << 15));
        uint16_t w1 = uint16_t((t.wall & 63) | ((t.first_object & 1023) << 6));
        gg_set16(b, 4 * i, w0);
        gg_set16(b, 4 * i + 2, w1);
    }
    for (int i = 0; i < GG_OBJECTS; i++) {
        const gg_object& o = lv.objects[i];
        // The first GG_MOBILE objects take 27 bytes each (8 packed bytes and 19 more), and the
        // rest take 8. Object GG_MOBILE + 2 therefore starts at 16384 + 27 × GG_MOBILE + 16.
        size_t at = i < GG_MOBILE ? 16384 + 27 * size_t(i) : 16384 + 27 * GG_MOBILE + 8 * size_t(i - GG_MOBILE);
        gg_set16(b, at, uint16_t((o.item & 511) | ((o.flags & 127) << 9)));
        // z in bits 0-6, heading in 7-9, y in 10-12 and x in 13-15.
        gg_set16(b, at + 2, uint16_t((o.z & 127) | ((o.heading & 7) << 7) | ((o.y & 7) << 10) | ((o.x & 7) << 13)));
        gg_set16(b, at + 4, uint16_t((o.quality & 63) | ((o.next & 1023) << 6)));
        gg_set16(b, at + 6, uint16_t((o.owner & 63) | ((o.link & 1023) << 6)));
        if (i < GG_MOBILE) memcpy(&b[at + 8], o.mobile.data(), 19);
    }
    // The rest bytes are copied unchanged from GG_REST_AT to the end of what lv.rest holds.
    memcpy(&b[GG_REST_AT], lv.rest.data(), lv.rest.size());
    return b;
}

// Returns the same map bytes resized to GG_HOST_BLOCK, which truncates them or pads them with
// zeros.
gg_bytes gg_level_host_block(const gg_level& lv) {
    gg_bytes b = gg_level_map_block(lv);
    b.resize(GG_HOST_BLOCK);
    return b;
}

// Holds 48 wall numbers and 10 floor numbers as 16-bit words, and 6 door bytes at 116. Everything
// else in the block stays zero.
gg_bytes gg_level_texmap_block(const gg_level& lv) {
    gg_bytes b(GG_TEXMAP_BYTES, 0);
    for (int i = 0; i < 48; i++) gg_set16(b, 2 * i, lv.walls[i]);
    for (int i = 0; i < 10; i++) gg_set16(b, 96 + 2 * i, lv.floors[i]);
    for (int i = 0; i < 6; i++) b[116 + i] = lv.doors[i];
    return b;
}

// Writes 27 offset slots after a 16-bit count: maps for levels 1..9 in slots 0..8, overlays in
// 9..17 and texture maps in 18..26. A slot that is never filled keeps offset 0. Only the first
// nine levels are used.
gg_bytes gg_lev_encode(const std::vector<gg_level>& levels, bool share_maps) {
    constexpr int BLOCKS = 27;
    gg_bytes b;
    gg_put16(b, BLOCKS);
    b.resize(2 + 4 * BLOCKS);
    std::vector<gg_bytes> maps;
    std::vector<uint32_t> map_at;
    for (size_t n = 0; n < levels.size() && n < 9; n++) {
        gg_bytes m = gg_level_map_block(levels[n]);
        uint32_t at = 0;
        // With sharing on, a map whose bytes equal an earlier one reuses that offset. In the small
        // game, levels 1 and 3..9 are copies of one map and level 2 is the showroom, so two maps
        // are stored.
        if (share_maps)
            for (size_t k = 0; k < maps.size(); k++)
                if (maps[k] == m) at = map_at[k];
        // 0 can mean not found because every real block starts after the 110-byte header.
        if (!at) {
            at = uint32_t(b.size());
            b.insert(b.end(), m.begin(), m.end());
            maps.push_back(m);
            map_at.push_back(at);
        }
        gg_set32(b, 2 + 4 * n, at);
    }
    for (size_t n = 0; n < levels.size() && n < 9; n++) {
        if (!levels[n].has_overlay) continue;
        gg_set32(b, 2 + 4 * (n + 9), uint32_t(b.size()));
        b.insert(b.end(), levels[n].overlay.begin(), levels[n].overlay.end());
    }
    // Every one of the first nine levels gets a texture map, including levels whose overlay was
    // skipped.
    for (size_t n = 0; n < levels.size() && n < 9; n++) {
        gg_set32(b, 2 + 4 * (n + 18), uint32_t(b.size()));
        gg_bytes t = gg_level_texmap_block(levels[n]);
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

// Pushes the object onto the front of the tile's chain: its next becomes the old first object, and
// the tile points at index. An object put later on the same tile is met first when the chain is
// walked.
void gg_level_put_object(gg_level& lv, int x, int y, int index, const gg_object& obj) {
    gg_tile& t = lv.tiles[x + GG_MAP * y];
    lv.objects[index] = obj;
    // next has to be set after the copy, or it would be overwritten by obj.next.
    lv.objects[index].next = t.first_object;
    t.first_object = uint16_t(index);
}

// ---- textures ------------------------------------------------------------------------

gg_bytes gg_tr_encode(int side, const std::vector<gg_bytes>& distinct, const std::vector<int>& which) {
    // Layout: a byte 2, the side, a 16-bit count, one 32-bit offset per texture number, and the
    // distinct pixel blocks. Texture numbers that share a block share its offset, so wall_of with
    // 4 distinct walls makes 210 offsets that point into 4 blocks. Every value of which must index
    // distinct.
    gg_bytes b;
    b.push_back(2);
    b.push_back(uint8_t(side));
    gg_put16(b, uint16_t(which.size()));
    b.resize(4 + 4 * which.size());
    std::vector<uint32_t> at(distinct.size());
    for (size_t i = 0; i < distinct.size(); i++) {
        at[i] = uint32_t(b.size());
        b.insert(b.end(), distinct[i].begin(), distinct[i].end());
    }
    for (size_t i = 0; i < which.size(); i++) gg_set32(b, 4 + 4 * i, at[size_t(which[i])]);
    return b;
}

// ---- the executable ------------------------------------------------------------------

namespace {
constexpr uint32_t SPELL_POINTER_AT = 0x2000;   // where the 16-bit paragraph number lies
constexpr uint32_t SPELL_BASE = 0x3200;
constexpr uint32_t SPELL_ADJUST = 0x248;
// Each model's program starts this many bytes after its offset. Models 2 and up get fixed slots of
// MODEL_SLOT bytes starting MODEL_FIRST_SLOT bytes past the code base.
constexpr uint32_t MODEL_PREAMBLE = 10;
constexpr uint32_t MODEL_SLOT = 512;            // room for each model 2..31
constexpr uint32_t MODEL_FIRST_SLOT = 64;
}  // namespace

// Builds a box program: a header word, a vertex count of 8, a zero word, and then 8 vertices as
// signed 16-bit x, y, z. Next come a colour word and six four-vertex faces, and the program ends
// with a zero word.
gg_bytes gg_model_box(int hx, int height, int hz, int colour) {
    gg_bytes b;
    gg_put16(b, 0x0082);
    gg_put16(b, 8);
    gg_put16(b, 0);
    // Vertex i takes x from bit 0, y from bit 1 and z from bit 2, so vertex 5 is (hx, 0, hz). The
    // box stands on y = 0.
    const int xs[2] = {-hx, hx}, ys[2] = {0, height}, zs[2] = {-hz, hz};
    for (int i = 0; i < 8; i++) {
        gg_put16(b, uint16_t(int16_t(xs[i & 1])));
        gg_put16(b, uint16_t(int16_t(ys[(i >> 1) & 1])));
        gg_put16(b, uint16_t(int16_t(zs[(i >> 2) & 1])));
    }
    gg_put16(b, 0x002E);
    gg_put16(b, uint16_t(colour & 255));
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (auto& f : faces) {
        gg_put16(b, 0x0022);
        gg_put16(b, 4);
        // Faces store each vertex number times 8.
        for (int v : f) gg_put16(b, uint16_t(v * 8));
    }
    gg_put16(b, 0x0000);
    return b;
}

// Produces a zero-filled image that holds the MZ signature, a banner, the FBOV marker, the spell
// pointer, a 4-byte record for each spell and, with models, the model table and programs.
// Everything else stays zero.
gg_bytes gg_exe_encode(const gg_exe& exe) {
    // The image must hold the 48 spell records plus 64 bytes of margin.
    size_t size = exe.spell_table_at + 4 * 48 + 64;
    uint32_t t = exe.model_table_at;
    uint32_t code = t + GG_MODEL_CODE_BASE;
    if (exe.has_models) {
        // Models 0 and 1 sit at the signature values themselves, so the image is made long enough
        // for their programs there plus 16 bytes.
        size = std::max<size_t>(size, code + GG_MODEL_SIG0 + MODEL_PREAMBLE + exe.models[0].size() + 16);
        size = std::max<size_t>(size, code + GG_MODEL_SIG1 + MODEL_PREAMBLE + exe.models[1].size() + 16);
    }
    gg_bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    const char banner[] = "synthetic game executable";
    memcpy(&b[0x40], banner, sizeof banner);
    memcpy(&b[exe.fbov_at], "FBOV", 4);
    // The word 8 bytes past FBOV and the paragraph number at SPELL_POINTER_AT together lead to the
    // spell table. For example, a table at 0x3600 stores (0x3600 - 0x3200) / 16 = 0x40.
    gg_set32(b, exe.fbov_at + 8, SPELL_POINTER_AT - SPELL_ADJUST);
    gg_set16(b, SPELL_POINTER_AT, uint16_t((exe.spell_table_at - SPELL_BASE) / 16));
    for (size_t i = 0; i < exe.spells.size() && i < 48; i++) {
        const gg_spell& s = exe.spells[i];
        size_t at = exe.spell_table_at + 4 * i;
        // Category in the high bits and aim in the low 3. Categories above 31 lose their top bits
        // in the byte.
        b[at] = uint8_t((s.category << 3) | (s.aim & 7));
        // Three 5-bit runes, the first in bits 10-14. make_exe marks an unused rune with 31.
        gg_set16(b, at + 1, uint16_t(((s.runes[0] & 31) << 10) | ((s.runes[1] & 31) << 5) | (s.runes[2] & 31)));
        b[at + 3] = s.strength;
    }
    if (exe.has_models) {
        // Table entries 0 and 1 hold the two signature words. These double as the program offsets
        // of models 0 and 1. Entries 2 and up are set in the loop.
        gg_set16(b, t, GG_MODEL_SIG0);
        gg_set16(b, t + 2, GG_MODEL_SIG1);
        for (int m = 0; m < GG_MODELS; m++) {
            uint32_t off = m == 0 ? GG_MODEL_SIG0 : m == 1 ? GG_MODEL_SIG1 : MODEL_FIRST_SLOT + MODEL_SLOT * uint32_t(m - 2);
            if (m >= 2) gg_set16(b, t + 2 * m, uint16_t(off));
            const gg_bytes& prog = exe.models[m];
            assert(m < 2 || prog.size() <= MODEL_SLOT - MODEL_PREAMBLE);
            // An empty program leaves its slot all zeros.
            if (!prog.empty()) memcpy(&b[code + off + MODEL_PREAMBLE], prog.data(), prog.size());
        }
    }
    return b;
}

// ---- tables ---------------------------------------------------------------------------

gg_bytes gg_terrain_encode(const std::array<uint8_t, 256>& floor_kind) {
    // The first 512 bytes stay zero. Each of the 256 words after them holds its texture's floor
    // kind shifted left by 4, so water (1) is stored as 16.
    gg_bytes b(1024, 0);
    for (int t = 0; t < 256; t++) gg_set16(b, 512 + 2 * t, uint16_t(floor_kind[t] << 4));
    return b;
}

// A header of six 16-bit words: 0, bytes per character, space width, height, row bytes, 0. Each
// character follows as height rows of row_bytes bytes and a width byte.
gg_bytes gg_font_encode(int width, int height, int space_width, int count, gg_rng& rng) {
    const int row_bytes = (width + 7) / 8;
    const int bpc = row_bytes * height;
    gg_bytes b;
    gg_put16(b, 0);
    gg_put16(b, uint16_t(bpc));
    gg_put16(b, uint16_t(space_width));
    gg_put16(b, uint16_t(height));
    gg_put16(b, uint16_t(row_bytes));
    gg_put16(b, 0);
    for (int c = 0; c < count; c++) {
        // The space character is 0 pixels wide. Control characters get a random width but blank
        // rows.
        int w = c == ' ' ? 0 : rng.range(std::max(1, width - 2), width);
        for (int r = 0; r < height; r++) {
            // A generator draw is taken for each row only for printable characters, so the draw
            // count depends on count and height.
            uint32_t bits = c > ' ' ? uint32_t(rng.next()) : 0;
            bits &= (w >= 32 ? 0xFFFFFFFFu : ((1u << w) - 1));
            // Left-aligned: the top bit of the first byte is the leftmost pixel.
            uint32_t aligned = w ? bits << (row_bytes * 8 - w) : 0;
            for (int k = 0; k < row_bytes; k++) b.push_back(uint8_t(aligned >> (8 * (row_bytes - 1 - k))));
        }
        b.push_back(uint8_t(w));
    }
    return b;
}

// ---- the whole game ---------------------------------------------------------------------

const char* const GG_ARCHIVE_NAMES[33] = {
    "OBJECTS.GR", "TMOBJ.GR",   "DOORS.GR",    "PANELS.GR",  "INV.GR",      "COMPASS.GR", "FLASKS.GR",
    "BUTTONS.GR", "CURSORS.GR", "OPTBTNS.GR",  "CHAINS.GR",  "DRAGONS.GR",  "SCRLEDGE.GR", "SPELLS.GR",
    "EYES.GR",    "HEADS.GR",   "CHARHEAD.GR", "ARMOR_M.GR", "ARMOR_F.GR",  "BODIES.GR",  "WEAPONS.GR",
    "POWER.GR",   "CONVERSE.GR", "LFTI.GR",    "ANIMO.GR",   "VIEWS.GR",    "3DWIN.GR",   "QUESTION.GR",
    "GENHEAD.GR", "OPBTN.GR",   "OPTB.GR",     "CHRBTNS.GR", "TMFLAT.GR"};

const char* const GG_SCREEN_NAMES[9] = {"MAIN", "OPSCR", "CHARGEN", "CONV", "PRES1", "PRES2", "WIN1", "WIN2", "BLNKMAP"};

namespace {

// Full-size picture counts and side ranges by archive (same order as the names).
struct archive_shape {
    int count, min_side, max_side;
};
// Used only for the full game. The small game instead makes two small pictures per archive.
const archive_shape FULL_ARCHIVES[33] = {
    {460, 16, 16}, {40, 16, 32}, {13, 32, 64}, {6, 20, 60}, {40, 10, 40}, {16, 10, 24}, {28, 8, 30},
    {12, 10, 20},  {20, 8, 16},  {16, 16, 40}, {6, 10, 40}, {12, 16, 48}, {10, 8, 100}, {48, 16, 16},
    {8, 10, 30},   {30, 20, 34}, {30, 20, 34}, {60, 16, 60}, {60, 16, 60}, {10, 20, 80}, {224, 20, 100},
    {12, 10, 30},  {4, 20, 100}, {8, 10, 30},  {40, 16, 32}, {4, 40, 120}, {2, 40, 160}, {2, 20, 60},
    {28, 20, 34},  {8, 10, 30},  {4, 10, 40},  {8, 10, 30},  {12, 16, 32}};
constexpr int FULL_PANELS = 4;

const char* const SYLLABLES[] = {"ar", "bel", "cor", "dun", "el", "fen", "gor", "hal", "is", "jor", "kel", "lun",
                                 "mor", "nar", "or", "pel", "qua", "ran", "sel", "tor", "ul", "vel", "wen", "yth"};

// One to three syllables, all lowercase.
std::string word(gg_rng& rng) {
    std::string w;
    int n = rng.range(1, 3);
    for (int i = 0; i < n; i++) w += SYLLABLES[rng.range(0, 23)];
    return w;
}

// Needs at least one word, since the first letter is made uppercase in place. The sentence ends
// with '.' unless the range draw is 0, which gives '?'.
std::string sentence(gg_rng& rng, int words) {
    std::string s;
    for (int i = 0; i < words; i++) {
        if (i) s += ' ';
        s += word(rng);
    }
    s[0] = char(s[0] - 'a' + 'A');
    s += rng.range(0, 3) ? "." : "?";
    return s;
}

// Fills the first 8 × 768 bytes of pals as eight 256-colour palettes of 6-bit channels, each
// 16-colour row a ramp with its own hue. Then it makes 32 rows of 16 indices for the 4-bit
// pictures.
void make_palettes(gg_game& g, gg_rng& rng) {
    g.pals.assign(GG_PALS_BYTES, 0);
    for (int p = 0; p < 8; p++)
        for (int c = 0; c < 256; c++) {
            // A smooth ramp per 16-colour row, different hue per row.
            int row = c / 16, k = c % 16;
            // All channels stay within 0..63 through % 64. Palette p only shifts the red channel.
            int r = (k * 4 + row * 7 + p) % 64, gr = (k * 3 + row * 11) % 64, b = (63 - k * 4 + row * 5) % 64;
            g.pals[p * 768 + c * 3 + 0] = uint8_t(r);
            g.pals[p * 768 + c * 3 + 1] = uint8_t(gr);
            g.pals[p * 768 + c * 3 + 2] = uint8_t(b);
        }
    // Colour 0 of the first palette is black.
    g.pals[0] = g.pals[1] = g.pals[2] = 0;
    g.allpals.assign(GG_ALLPALS_BYTES, 0);
    // Entry 0 of every row maps to index 0, so a 4-bit value of 0 stays index 0, as the picture
    // borders do.
    for (int p = 0; p < 32; p++)
        for (int v = 0; v < 16; v++) g.allpals[p * 16 + v] = uint8_t(v == 0 ? 0 : (p * 16 + v * 5 + rng.range(0, 3)) & 255);
}

// Fills all 33 archives in name order. PANELS.GR gets raw entries, and every other archive gets
// pattern pictures.
void make_archives(gg_game& g, gg_rng& rng) {
    const bool full = g.options.full;
    for (int a = 0; a < 33; a++) {
        gg_archive ar;
        ar.name = GG_ARCHIVE_NAMES[a];
        // Panel entries are raw pixels of GG_PANEL_W × GG_PANEL_H with no header. The ordinary
        // picture added after them is a different length from a panel.
        if (ar.name == "PANELS.GR") {
            int panels = full ? FULL_PANELS : 1;
            for (int i = 0; i < panels; i++) {
                gg_gr_entry e;
                e.raw = true;
                gg_picture p = gg_pattern_picture(rng, 4, GG_PANEL_W, GG_PANEL_H, 0);
                e.picture = p;
                e.raw_entry = p.pixels;
                ar.entries.push_back(e);
            }
            // A picture entry too: not a panel (its length is not 83 x 114).
            gg_gr_entry e;
            e.picture = gg_pattern_picture(rng, 8, 20, 12, rng.range(0, 31));
            ar.entries.push_back(e);
        } else {
            const archive_shape& s = FULL_ARCHIVES[a];
            int count = full ? s.count : 2;
            for (int i = 0; i < count; i++) {
                // Types cycle 8, 10, 4 by position.
                int type = (i % 3 == 0) ? 8 : (i % 3 == 1) ? 10 : 4;
                // In the small game, the second picture is type 10 in odd archives and type 4 in
                // even ones, so both types appear across the set.
                if (!full && i == 1) type = a % 2 ? 10 : 4;
                int w = full ? rng.range(s.min_side, s.max_side) : rng.range(6, 12);
                int h = full ? rng.range(s.min_side, s.max_side) : rng.range(5, 10);
                // Door pictures stand upright in their 32 x 64 cells.
                if (full && ar.name == "DOORS.GR") w = std::min(w, 32);
                gg_gr_entry e;
                e.picture = gg_pattern_picture(rng, type, w, h, rng.range(0, 31));
                ar.entries.push_back(e);
            }
        }
        g.archives.push_back(ar);
    }
}

// Must run after make_conversations, because it makes one text block for each conversation that is
// present, numbered by that conversation's header word 5.
void make_strings(gg_game& g, gg_rng& rng) {
    const bool full = g.options.full;
    auto block = [&](int number, int count, int min_words, int max_words) {
        gg_string_block b;
        b.number = number;
        for (int i = 0; i < count; i++) b.strings.push_back(sentence(rng, rng.range(min_words, max_words)));
        g.strings.push_back(b);
    };
    block(1, full ? 60 : 6, 2, 12);
    // Block 1 also holds a string with a newline, a backslash and a carriage return, and an empty
    // string. The empty string still encodes its end mark.
    g.strings.back().strings.push_back("two lines\nwith a back\\slash and a\rreturn");
    g.strings.back().strings.push_back("");
    block(2, full ? 200 : 8, 1, 6);
    // Spell names, item names (one per item kind) and quality words.
    block(3, 48, 1, 2);
    gg_string_block items;
    items.number = 4;
    for (int k = 0; k < (full ? 512 : 24); k++) items.strings.push_back(word(rng) + "_" + word(rng));
    g.strings.push_back(items);
    block(5, full ? 96 : 12, 1, 1);
    block(6, full ? 40 : 4, 3, 20);
    block(7, full ? 120 : 4, 4, 30);
    // Conversation texts: one block per conversation (its header word 5).
    for (size_t i = 0; i < g.conversations.size(); i++)
        if (g.conversations[i].present) block(g.conversations[i].header[5], full ? rng.range(10, 40) : 4, 3, 16);
}

// Slot 0 is never present. The small game fills slots 1, 3 and 7 only, with slot 3 importing
// nothing and slot 1 carrying 20 code words. The full game makes each slot from 1 up present on
// one draw in three.
void make_conversations(gg_game& g, gg_rng& rng) {
    const bool full = g.options.full;
    const int slots = full ? 256 : 8;
    g.conversations.resize(size_t(slots));
    const char* const vars[] = {"var_mood", "var_gold", "var_quest", "var_seen", "var_level", "var_name"};
    const char* const funcs[] = {"fn_menu", "fn_say", "fn_give", "fn_take", "fn_random", "fn_attack", "fn_find"};
    for (int i = 1; i < slots; i++) {
        bool present = full ? rng.range(0, 2) == 0 : (i == 1 || i == 3 || i == 7);
        if (!present) continue;
        gg_conversation& c = g.conversations[size_t(i)];
        c.present = true;
        // Header word 5 is 0x0E00 plus the slot number, and make_strings numbers the
        // conversation's text block from this word. Words 2 and 7 are left 0 for gg_cnv_encode to
        // fill.
        c.header = {0x0828, 0, 0, 0, 0, uint16_t(0x0E00 + i), uint16_t(rng.range(4, 32)), 0};
        // Each import is either a function, with type 0x0111 and a random return word, or a
        // variable, with type 0x010F and return word 0x0129.
        int imports = (!full && i == 3) ? 0 : rng.range(2, 8);
        for (int k = 0; k < imports; k++) {
            gg_import im;
            bool fn = rng.range(0, 1);
            im.name = fn ? funcs[rng.range(0, 6)] : vars[rng.range(0, 5)];
            im.id = uint16_t(fn ? rng.range(0, 40) : rng.range(0, 63));
            im.second = uint16_t(rng.range(0, 3));
            im.type = fn ? 0x0111 : 0x010F;
            im.ret = uint16_t(fn ? rng.range(0, 0x2B) : 0x0129);
            c.imports.push_back(im);
        }
        int words = full ? rng.range(40, 800) : (i == 1 ? 20 : rng.range(8, 40));
        for (int w = 0; w < words; w++) c.code.push_back(uint16_t(rng.range(0, 0x2F)));
        c.code.push_back(0x0026);   // the last word: an end of the program
    }
}

// The association table always has 32 names and 64 entries. Entry k uses animation k % anims and
// palette k % 3, so in the small game only animations 0 and 1 are referred to.
void make_creatures(gg_game& g, gg_rng& rng) {
    const bool full = g.options.full;
    const int anims = full ? 32 : 2;
    for (int a = 0; a < 32; a++) {
        char buf[16];
        snprintf(buf, sizeof buf, "anim%02d", a);
        g.assoc.names[a] = buf;
    }
    for (int k = 0; k < 64; k++) {
        g.assoc.animation[k] = uint8_t(k % anims);
        g.assoc.palette[k] = uint8_t(k % 3);
    }
    g.anims.resize(size_t(anims));
    for (int a = 0; a < anims; a++) {
        for (int p = 0; p < 2; p++) {
            if (!full && p == 1 && a == 1) continue;   // a creature with one page only
            gg_crit_page& page = g.anims[a].page[p];
            g.anims[a].present[p] = true;
            int frames = full ? rng.range(12, 28) : 3;
            int slots = full ? 8 : 4;
            // Slot values repeat over the segment numbers, so each refers to an existing segment.
            for (int s = 0; s < slots; s++) page.slots.push_back(uint8_t(s % (full ? 6 : 2)));
            for (int s = 0; s < (full ? 6 : 2); s++) {
                std::array<uint8_t, 8> seg;
                // Segment s lists frames (s*3 + f) % frames, so every listed frame exists.
                for (int f = 0; f < 8; f++) seg[f] = uint8_t((s * 3 + f) % frames);
                page.segments.push_back(seg);
            }
            for (int pal = 0; pal < (full ? 4 : 2); pal++) {
                std::array<uint8_t, 32> pl;
                // 32 entries per palette. Entry 0 is 0, as in allpals.
                for (int v = 0; v < 32; v++) pl[v] = uint8_t(v == 0 ? 0 : (pal * 40 + v * 3 + 16) & 255);
                page.palettes.push_back(pl);
            }
            // Odd animations use 5-bit frames.
            bool five = (a % 2) == 1;
            for (int f = 0; f < frames; f++) {
                gg_frame fr;
                fr.width = full ? rng.range(20, 56) : rng.range(6, 12);
                fr.height = full ? rng.range(24, 64) : rng.range(8, 14);
                fr.hot_x = fr.width / 2;
                fr.hot_y = fr.height - 1;
                fr.five_bit = five;
                gg_picture pic = gg_pattern_picture(rng, 8, fr.width, fr.height, 0);
                fr.values = pic.pixels;
                // Shifts nonzero values by the frame number into 1..31 and keeps 0 as 0. For
                // example, value 15 in frame 20 becomes 35 % 31 + 1 = 5.
                if (five)
                    for (auto& v : fr.values) v = uint8_t(v ? (v + f) % 31 + 1 : 0);
                page.frames.push_back(fr);
            }
        }
    }
}

// Makes the timbre banks, the sound effects, the random AD bytes, the songs and the voice files,
// all from the shared generator and in that order.
void make_sounds(gg_game& g, gg_rng& rng) {
    const bool full = g.options.full;
    for (int bank = 0; bank < 2; bank++)
        for (int p = 0; p < (full ? 32 : 2); p++) {
            gg_timbre t;
            t.patch = p;
            t.bank = bank;
            char name[16];
            // The first 10 bytes of each timbre's data are its name padded with spaces. Bank 1,
            // patch 5 gives "TIMB1_05  ".
            snprintf(name, sizeof name, "TIMB%d_%02d   ", bank, p);
            t.data.assign(name, name + 10);
            for (int i = 10; i < 246; i++) t.data.push_back(uint8_t(rng.range(0, 100)));
            g.timbres.push_back(t);
        }
    for (int e = 0; e < (full ? 40 : 4); e++) {
        gg_sound_effect fx;
        fx.timbre = rng.range(0, full ? 31 : 1);
        fx.note = rng.range(36, 84);
        fx.velocity = rng.range(60, 127);
        // The first effect always has the largest duration, 0xFFFF.
        fx.duration = e == 0 ? 0xFFFF : rng.range(16, 512);
        g.effects.push_back(fx);
    }
    g.ad.resize(full ? 4096 : 256);
    for (auto& b : g.ad) b = uint8_t(rng.next());

    // Songs 1..11, named with the song number in two octal digits.
    int songs = full ? 11 : 1;
    for (int n = 1; n <= songs; n++) {
        gg_song s;
        char name[16];
        // The song number in two octal digits: song 9 is QZ11.XMI and song 10 is QZ12.XMI.
        snprintf(name, sizeof name, "QZ%o%o.XMI", n / 8, n % 8);
        s.name = name;
        // 400000 microseconds per quarter note. Each of channels 1..3 is given program 0..2, and
        // each gets a matching (patch, bank 0) timbre.
        s.events.push_back(gg_xmi_tempo(0, 400000));
        for (int ch = 0; ch < 3; ch++) {
            s.events.push_back(gg_xmi_program(0, ch + 1, ch));
            s.timbres.push_back({ch, 0});
        }
        s.events.push_back(gg_xmi_controller(0, 1, 7, 100));
        uint32_t t = 0;
        int notes = full ? rng.range(200, 600) : 24;
        for (int i = 0; i < notes; i++) {
            // Times only grow, by 0, 15, 30 or 45 ticks, which keeps the order that gg_xmi_events
            // asserts. Notes go on channels 1..3 only.
            t += uint32_t(rng.range(0, 3) * 15);
            s.events.push_back(gg_xmi_note(t, rng.range(1, 3), rng.range(40, 80), rng.range(50, 120), uint32_t(rng.range(10, 240))));
        }
        g.songs.push_back(s);
    }
    int voices = full ? 8 : 1;
    for (int v = 1; v <= voices; v++) {
        gg_voice vc;
        char name[16];
        snprintf(name, sizeof name, "SP%02d.VOC", v);
        vc.name = name;
        gg_voc_block b;
        b.rate_byte = 156;
        int n = full ? rng.range(4000, 20000) : 400;
        // A sawtooth from 96 to 159 with period 64 samples. Only the sample count takes a draw.
        for (int i = 0; i < n; i++) b.samples.push_back(uint8_t(128 + (i * 7 % 64) - 32));
        vc.blocks.push_back(b);
        g.voices.push_back(vc);
    }
}

// A 64 × 64 brick pattern: rows 16 pixels high, bricks 32 wide, and odd rows shifted by 16. Mortar
// pixels take one colour in 1..15 and brick pixels take base + 0..15. The largest base, 215, plus
// 15 is 230, which stays within a byte.
gg_bytes wall_texture(gg_rng& rng, int n) {
    gg_bytes t(64 * 64);
    int base = 16 + (n * 13) % 200, mortar = rng.range(1, 15);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // bx is the pixel's place within its brick. A place of 0 is a vertical mortar line.
            int row = y / 16, bx = (x + (row & 1) * 16) % 32;
            bool m = y % 16 == 0 || bx == 0;
            t[y * 64 + x] = uint8_t(m ? mortar : base + ((x * 3 + y * 5 + row * 7) % 16));
        }
    return t;
}

// A 32 × 32 floor with an edge colour on every 16th row and column. The brick values reach at most
// 231 + 15 = 246.
gg_bytes floor_texture(gg_rng& rng, int n) {
    gg_bytes t(32 * 32);
    int base = 32 + (n * 29) % 200, edge = rng.range(1, 15);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) t[y * 32 + x] = uint8_t(x % 16 == 0 || y % 16 == 0 ? edge : base + ((x ^ y) & 15));
    return t;
}

// The small game repeats 4 walls and 3 floors through the 210 wall numbers and 52 floor numbers,
// so W64.TR and F32.TR store only a few blocks.
void make_textures(gg_game& g, gg_rng& rng) {
    const bool full = g.options.full;
    int distinct_walls = full ? 210 : 4, distinct_floors = full ? 52 : 3;
    for (int i = 0; i < distinct_walls; i++) g.walls.push_back(wall_texture(rng, i));
    for (int i = 0; i < distinct_floors; i++) g.floors.push_back(floor_texture(rng, i));
    // Wall number i uses distinct block i % distinct_walls. With 4 blocks, walls 0, 4, 8, … share
    // one.
    for (int i = 0; i < 210; i++) g.wall_of.push_back(i % distinct_walls);
    for (int i = 0; i < 52; i++) g.floor_of.push_back(i % distinct_floors);
    // Floor textures 4 and 20 are water, 5 and 21 lava.
    g.floor_kind[4] = g.floor_kind[20] = 1;
    g.floor_kind[5] = g.floor_kind[21] = 2;
}

constexpr int FLOOR_SLOT_WATER = 7;
constexpr int FLOOR_SLOT_LAVA = 8;
constexpr int FLOOR_SLOT_CEILING = 9;

struct room {
    int x0, y0, x1, y1, height;
};

// Only a solid tile (type 0) is opened. A tile that is already open keeps its height and floor, so
// a corridor crossing a room or another corridor leaves them as they are.
void carve(gg_level& lv, int x, int y, int height, int floor) {
    gg_tile& t = lv.tiles[x + GG_MAP * y];
    if (t.type == 0) {
        t.type = 1;
        t.height = uint8_t(height);
        t.floor = uint8_t(floor);
    }
}

// Fills level number (1..9): texture slots, rooms, pools, cut corners, corridors with one door
// each, slopes, no-magic tiles, creatures, things, and the random rest and overlay bytes.
// Everything takes draws from the shared generator in this order.
void make_level(gg_game& g, gg_rng& rng, int number) {
    const bool full = g.options.full;
    gg_level& lv = g.levels[size_t(number - 1)];
    // Floor slots 7..9 are set just below: water uses texture 4 or 20 and lava uses 5 or 21 by
    // level parity, which match the floor kinds set in make_textures.
    for (int i = 0; i < 48; i++) lv.walls[i] = uint16_t(rng.range(0, 209));
    for (int i = 0; i < 10; i++) lv.floors[i] = uint16_t(rng.range(0, 51));
    lv.floors[FLOOR_SLOT_WATER] = number % 2 ? 4 : 20;
    lv.floors[FLOOR_SLOT_LAVA] = number % 2 ? 5 : 21;
    lv.floors[FLOOR_SLOT_CEILING] = 0;
    for (int i = 0; i < 6; i++) lv.doors[i] = uint8_t(rng.range(0, 12));
    // Every tile, solid or open, gets a wall slot 0..47, which fits the 6-bit field.
    for (auto& t : lv.tiles) t.wall = uint8_t(rng.range(0, 47));

    std::vector<room> rooms;
    int want = full ? rng.range(12, 18) : 3;
    // Placement stops after 400 tries, so a crowded map can end with fewer rooms than wanted.
    for (int tries = 0; tries < 400 && int(rooms.size()) < want; tries++) {
        int w = rng.range(3, full ? 10 : 5), h = rng.range(3, full ? 10 : 5);
        int x0 = rng.range(2, GG_MAP - 3 - w), y0 = rng.range(2, GG_MAP - 3 - h);
        room r = {x0, y0, x0 + w - 1, y0 + h - 1, rng.range(0, full ? 6 : 2)};
        bool overlap = false;
        for (auto& o : rooms)
            if (r.x0 - 2 <= o.x1 && o.x0 - 2 <= r.x1 && r.y0 - 2 <= o.y1 && o.y0 - 2 <= r.y1) overlap = true;
        if (!overlap) rooms.push_back(r);
    }
    for (size_t k = 0; k < rooms.size(); k++) {
        const room& r = rooms[k];
        int floor = rng.range(0, 6);
        for (int y = r.y0; y <= r.y1; y++)
            for (int x = r.x0; x <= r.x1; x++) carve(lv, x, y, r.height, floor);
        // Pools of water and lava in some rooms.
        if (k % 4 == 1 || k % 4 == 2) {
            // Only the interior is flooded. The outer ring keeps the room's own floor.
            int slot = k % 4 == 1 ? FLOOR_SLOT_WATER : FLOOR_SLOT_LAVA;
            for (int y = r.y0 + 1; y < r.y1; y++)
                for (int x = r.x0 + 1; x < r.x1; x++) lv.tiles[x + GG_MAP * y].floor = uint8_t(slot);
        }
        // Cut corners in some rooms (diagonal tiles open toward the room).
        if (k % 3 == 0) {
            // The four corner tiles of every third room, starting with the first, get the diagonal
            // types 4, 5, 2 and 3 in place of open.
            lv.tiles[r.x0 + GG_MAP * r.y0].type = 4;
            lv.tiles[r.x1 + GG_MAP * r.y0].type = 5;
            lv.tiles[r.x0 + GG_MAP * r.y1].type = 2;
            lv.tiles[r.x1 + GG_MAP * r.y1].type = 3;
        }
    }
    // Corridors from each room to the next, with a door where they leave it.
    auto inside = [&](int x, int y, const room& r) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; };
    // Static objects take indices from GG_MOBILE up, so they never use the mobile slots that
    // creatures use.
    int next_static = GG_MOBILE;
    for (size_t k = 0; k + 1 < rooms.size(); k++) {
        const room &a = rooms[k], &b = rooms[k + 1];
        // Corridors run from centre to centre, first along x and then along y, at the lower of the
        // two rooms' heights.
        int x = (a.x0 + a.x1) / 2, y = (a.y0 + a.y1) / 2;
        int tx = (b.x0 + b.x1) / 2, ty = (b.y0 + b.y1) / 2;
        int h = std::min(a.height, b.height);
        bool door_done = false;
        while (x != tx || y != ty) {
            if (x != tx)
                x += x < tx ? 1 : -1;
            else
                y += y < ty ? 1 : -1;
            // Tiles inside any room are skipped, so only tiles between rooms become corridor and
            // rooms keep their own tiles.
            bool in_room = false;
            for (auto& r : rooms) in_room |= inside(x, y, r);
            if (in_room) continue;
            carve(lv, x, y, h, 0);
            // The first open corridor tile without a door gets the door. A tile opened earlier,
            // for example by another corridor, can take it too. Doors stop once the static indices
            // run out.
            if (!door_done && lv.tiles[x + GG_MAP * y].type == 1 && !lv.tiles[x + GG_MAP * y].door &&
                next_static < GG_OBJECTS) {
                lv.tiles[x + GG_MAP * y].door = 1;
                gg_object d;
                d.item = uint16_t(320 + rng.range(0, 7));
                // Heading 2 when x has not yet reached the target column after this step, 0
                // otherwise. z is the floor height times 8.
                d.heading = uint8_t(x != tx ? 2 : 0);
                d.x = 3;
                d.y = 3;
                d.z = uint8_t(h * 8);
                gg_level_put_object(lv, x, y, next_static++, d);
                door_done = true;
            }
        }
    }
    // Slopes where an open tile meets an open tile one step higher.
    for (int y = 1; y < GG_MAP - 1; y++)
        for (int x = 1; x < GG_MAP - 1; x++) {
            // Only inner tiles are scanned, so every neighbour read stays on the map.
            gg_tile& t = lv.tiles[x + GG_MAP * y];
            if (t.type != 1 || t.door) continue;
            const int dx[4] = {0, 0, 1, -1}, dy[4] = {1, -1, 0, 0};
            // Neighbours are checked in the order +y, -y, +x, -x, and the first one exactly one
            // step higher decides. A tile at height 0 whose only higher neighbour is at x+1 and
            // height 1 becomes type 8. Tiles are changed during the scan, so a tile already turned
            // into a slope no longer counts as open for the tiles after it.
            for (int d = 0; d < 4; d++) {
                const gg_tile& n = lv.tiles[x + dx[d] + GG_MAP * (y + dy[d])];
                if (n.type == 1 && n.height == t.height + 1) {
                    t.type = uint8_t(6 + d);
                    break;
                }
            }
        }
    // A few no-magic tiles and tiles with the unknown bits.
    for (int i = 0; i < 20; i++) {
        // Solid tiles are skipped and a tile can be drawn twice, so up to 20 tiles get the marks.
        gg_tile& t = lv.tiles[size_t(rng.range(0, GG_TILES - 1))];
        if (t.type) {
            t.nomagic = 1;
            t.unknown8 = uint8_t(rng.range(0, 3));
        }
    }
    // Creatures (mobile objects 1..) and things (static objects) in rooms.
    auto random_spot = [&](int* x, int* y) {
        // Callers guard with !rooms.empty(), since this picks a room index from 0..size-1.
        const room& r = rooms[size_t(rng.range(0, int(rooms.size()) - 1))];
        *x = rng.range(r.x0, r.x1);
        *y = rng.range(r.y0, r.y1);
    };
    int creatures = full ? rng.range(20, 40) : 2;
    // Creatures take mobile indices 1, 2, … and index 0 is never used. Later objects on the same
    // tile are pushed in front of them.
    for (int i = 1; i <= creatures && !rooms.empty(); i++) {
        int x, y;
        random_spot(&x, &y);
        gg_object o;
        o.item = uint16_t(64 + rng.range(0, 63));
        o.heading = uint8_t(rng.range(0, 7));
        o.x = uint8_t(rng.range(0, 7));
        o.y = uint8_t(rng.range(0, 7));
        o.z = uint8_t(lv.tiles[x + GG_MAP * y].height * 8);
        o.quality = uint8_t(rng.range(0, 63));
        o.owner = uint8_t(rng.range(0, 63));
        for (auto& m : o.mobile) m = uint8_t(rng.range(0, 255));
        gg_level_put_object(lv, x, y, i, o);
    }
    // Inclusive item-number ranges for the things. One range is drawn for each thing.
    static const int kinds[][2] = {{0, 63}, {128, 143}, {144, 159}, {176, 191}, {336, 356}, {359, 367}};
    int things = full ? rng.range(150, 300) : 8;
    // Stops at the object limit or when the count is reached.
    for (int i = 0; i < things && next_static < GG_OBJECTS && !rooms.empty(); i++) {
        int x, y;
        random_spot(&x, &y);
        const int* k = kinds[rng.range(0, 5)];
        gg_object o;
        o.item = uint16_t(rng.range(k[0], k[1]));
        o.heading = uint8_t(rng.range(0, 7));
        o.x = uint8_t(rng.range(0, 7));
        o.y = uint8_t(rng.range(0, 7));
        o.z = uint8_t(lv.tiles[x + GG_MAP * y].height * 8);
        o.quality = uint8_t(rng.range(1, 63));
        o.owner = uint8_t(rng.range(0, 63));
        o.link = uint16_t(rng.range(0, 1) ? rng.range(1, 20) : 0);
        o.flags = uint8_t(rng.range(0, 15));
        gg_level_put_object(lv, x, y, next_static++, o);
    }
    for (auto& b : lv.rest) b = uint8_t(rng.range(0, 255));
    // Level 9 has no overlay, so LEV.ARK slot 17 keeps offset 0.
    lv.has_overlay = number != 9;
    for (auto& b : lv.overlay) b = uint8_t(rng.range(0, 255));
}

// Builds the raw bytes of SKILLS.DAT, WEAPONS.DAT, OBJECTS.DAT and COMOBJ.DAT. They are written
// unchanged by gg_game_files.
void make_tables(gg_game& g, gg_rng& rng) {
    // SKILLS.DAT: 8 classes, then five skill sets each.
    for (int c = 0; c < 8; c++) {
        // Each class has four bytes, three in 10..20 and one in 4..12. Then each of 5 sets per
        // class stores a count of 1..3 and that many skill numbers.
        g.skills.push_back(uint8_t(rng.range(10, 20)));
        g.skills.push_back(uint8_t(rng.range(10, 20)));
        g.skills.push_back(uint8_t(rng.range(10, 20)));
        g.skills.push_back(uint8_t(rng.range(4, 12)));
    }
    for (int c = 0; c < 8; c++)
        for (int s = 0; s < 5; s++) {
            int n = rng.range(1, 3);
            g.skills.push_back(uint8_t(n));
            for (int k = 0; k < n; k++) g.skills.push_back(uint8_t(rng.range(0, 19)));
        }
    // WEAPONS.DAT: left and top of 4 kinds x 28 pictures, two hands.
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 4; k++) {
            // Per hand and kind: 28 left values and then 28 top values. The second hand counts up
            // from 10 where the first counts down from 100. 448 bytes in all.
            for (int r = 0; r < 28; r++) g.weapons.push_back(uint8_t(h ? 10 + r * 2 : 100 - r * 2));
            for (int r = 0; r < 28; r++) g.weapons.push_back(uint8_t(40 + (r * 3) % 60));
        }
    // OBJECTS.DAT.
    g.objects.assign(3474, 0);
    // The tables follow one another: 16 × 8 bytes at 2, 8 × 3 at 154 (only each third byte set),
    // 32 × 4 at 178, 64 × 48 at 306, 16 × 3 at 3378, 16 × 2 at 3426, and 16 × 1 at 3458. They end
    // exactly at 3474.
    g.objects[0] = 0x10;
    for (int m = 0; m < 16; m++) {
        uint8_t* w = &g.objects[2 + 8 * m];
        w[0] = uint8_t(rng.range(1, 12));
        w[1] = uint8_t(rng.range(1, 12));
        w[2] = uint8_t(rng.range(1, 12));
        w[3] = uint8_t(rng.range(4, 20));
        w[4] = uint8_t(rng.range(2, 9));
        w[5] = uint8_t(rng.range(20, 40));
        w[6] = uint8_t(3 + m / 4 % 4);
        w[7] = uint8_t(m == 15 ? 255 : rng.range(20, 200));
    }
    // Records 0..2 get their own numbers in the third byte and records 3..7 get 0xFF.
    for (int m = 0; m < 8; m++) g.objects[154 + 3 * m + 2] = uint8_t(m < 3 ? m : 0xFF);
    for (int m = 0; m < 32; m++) {
        uint8_t* a = &g.objects[178 + 4 * m];
        a[0] = uint8_t(m == 30 ? 0 : rng.range(1, 8));
        a[1] = uint8_t(m == 31 ? 255 : rng.range(20, 120));
        a[2] = uint8_t(rng.range(0, 255));
        a[3] = uint8_t(m >= 30 ? 0 : rng.range(0, 9));
    }
    for (int m = 0; m < 64; m++) {
        uint8_t* c = &g.objects[306 + 48 * m];
        for (int i = 0; i < 4; i++) c[i] = uint8_t(rng.range(0, 10));
        c[4] = uint8_t(m == 63 ? 0 : rng.range(5, 120));
        c[5] = uint8_t(rng.range(5, 30));
        c[8] = uint8_t(rng.range(0, 7));
        c[16] = uint8_t(rng.range(0, 255));
        c[17] = uint8_t(rng.range(1, 30));
        c[18] = uint8_t(rng.range(1, 30));
        for (int i = 19; i < 28; i++) c[i] = uint8_t(rng.range(0, 60));
        gg_set16(g.objects, 306 + 48 * size_t(m) + 40, uint16_t(rng.range(1, 400)));
    }
    for (int m = 0; m < 16; m++) {
        g.objects[3378 + 3 * m] = uint8_t(rng.range(0, 200));
        // Every fourth record stores -1 as a signed 16-bit word, 0xFFFF. The others store
        // 513..515.
        gg_set16(g.objects, 3378 + 3 * size_t(m) + 1, uint16_t(int16_t(m % 4 == 0 ? -1 : 512 + m % 4)));
    }
    for (int m = 0; m < 16; m++) {
        g.objects[3426 + 2 * m] = uint8_t(m < 8 ? rng.range(1, 30) : 0);
        g.objects[3426 + 2 * m + 1] = uint8_t(m < 8 ? rng.range(1, 4) : 0);
    }
    // The last byte is -20 as a signed byte, 0xEC.
    for (int m = 0; m < 16; m++) g.objects[3458 + m] = uint8_t(int8_t(m == 15 ? -20 : rng.range(5, 60)));
    // COMOBJ.DAT: 512 records of 11 bytes.
    g.comobj.assign(2 + 512 * 11, 0);
    // Byte 0 holds 11, the record size. The 512 records start at byte 2.
    g.comobj[0] = 11;
    for (int k = 0; k < 512; k++) {
        uint8_t* r = &g.comobj[2 + 11 * k];
        r[0] = uint8_t(rng.range(4, 40));
        // A 16-bit word at record byte 1 with 1..400 in its upper 12 bits and 0..7 in its low 4
        // bits.
        gg_set16(g.comobj, 2 + 11 * size_t(k) + 1, uint16_t((rng.range(1, 400) << 4) | rng.range(0, 7)));
        r[3] = uint8_t((rng.range(0, 1) << 5) | (rng.range(0, 3) << 6));
        gg_set16(g.comobj, 2 + 11 * size_t(k) + 4, uint16_t(rng.range(0, 500)));
        r[6] = uint8_t(rng.range(0, 3) << 2);
        r[7] = uint8_t(rng.range(0, 1) << 7);
        r[8] = uint8_t(rng.range(0, 255));
        r[9] = uint8_t(rng.range(0, 255));
        r[10] = uint8_t(rng.range(0, 15) | (rng.range(0, 1) << 4));
    }
}

// The small game makes only BLNKMAP. Each screen is 320 × 200 index bytes in an 8-pixel checker of
// two patterns.
void make_screens(gg_game& g, gg_rng& rng) {
    for (int i = 0; i < 9; i++) {
        if (!g.options.full && std::string(GG_SCREEN_NAMES[i]) != "BLNKMAP") continue;
        gg_screen s;
        s.name = GG_SCREEN_NAMES[i];
        s.pixels.resize(320 * 200);
        int phase = rng.range(0, 255);
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) s.pixels[y * 320 + x] = uint8_t((x / 8 + y / 8) % 2 ? (x + y + phase) & 255 : (x * y) & 15);
        g.screens.push_back(s);
    }
}

// Writes 48 spells and the model programs. The model table position depends on full or small.
void make_exe(gg_game& g, gg_rng& rng) {
    gg_exe& e = g.exe;
    for (int i = 0; i < 48; i++) {
        gg_spell s;
        s.category = uint8_t(rng.range(0, 31));
        s.aim = uint8_t(rng.range(0, 7));
        // Spells come in groups of six with one, two or three runes, repeating every 18. Each
        // unused rune is 31.
        int runes = i / 6 % 3 + 1;
        for (int r = 0; r < 3; r++) s.runes[r] = uint8_t(r < runes ? rng.range(0, 23) : 31);
        s.strength = uint8_t(rng.range(1, 60));
        e.spells.push_back(s);
    }
    e.has_models = true;
    e.model_table_at = g.options.full ? GG_MODEL_TABLE_AT[0] : GG_MODEL_TABLE_AT[1];
    // The hand-assembled programs (gamegen_models.cpp). Each model still
    // takes the four numbers the plain boxes once took, so that the files
    // made after the executable stay as they were.
    for (int m = 0; m < GG_MODELS; m++) {
        // Each model takes four numbers from the generator, three discarded here and one for the
        // program, so make_fonts after it starts from the same point however gg_model_program uses
        // its argument.
        for (int unused = 0; unused < 3; unused++) rng.next();
        e.models[m] = gg_model_program(m, rng.range(16, 240));
    }
}

void make_fonts(gg_game& g, gg_rng& rng) {
    struct font {
        const char* name;
        int w, h, space;
    };
    // Each font has 128 characters and is written to DATA/<name>.sys through extra.
    const font fonts[3] = {{"font4x5p", 4, 5, 2}, {"font5x6p", 5, 6, 3}, {"fontbig", 8, 9, 4}};
    for (auto& f : fonts)
        g.extra.push_back({std::string("DATA/") + f.name + ".sys", gg_font_encode(f.w, f.h, f.space, 128, rng)});
}

}  // namespace

// The makers share one generator, so their order fixes every byte of the output.
// make_conversations has to run before make_strings. The showroom level is built from the seed
// alone and takes no draws, so it leaves the generator untouched for the makers after it.
gg_game gg_make_game(const gg_options& options) {
    gg_game g;
    g.options = options;
    gg_rng rng(options.seed);
    make_palettes(g, rng);
    make_archives(g, rng);
    make_conversations(g, rng);
    make_strings(g, rng);
    make_creatures(g, rng);
    make_sounds(g, rng);
    make_textures(g, rng);
    g.levels.resize(9);
    if (options.full) {
        for (int n = 1; n <= 9; n++) make_level(g, rng, n);
    } else {
        // One map shared by all nine levels keeps the folder small.
        make_level(g, rng, 1);
        // Copies of level 1. Level 2 is then replaced by the showroom, and level 9 drops its
        // overlay.
        for (int n = 2; n <= 9; n++) g.levels[size_t(n - 1)] = g.levels[0];
        g.levels[8].has_overlay = false;
    }
    // Level 2 shows the level's things: doors of every kind, model objects,
    // items and creatures in one room (gamegen_showroom.cpp).
    g.levels[GG_SHOWROOM_LEVEL - 1] = gg_showroom_level(options.seed);
    // The tables, screens, executable and fonts use the generator after the levels, so any change
    // to level generation changes them too.
    make_tables(g, rng);
    make_screens(g, rng);
    make_exe(g, rng);
    make_fonts(g, rng);
    return g;
}

// Encodes everything into the list of paths and bytes, with paths relative to the folder. Only
// animation pages that are present are listed.
std::vector<gg_file> gg_game_files(const gg_game& g) {
    std::vector<gg_file> f;
    f.push_back({"QZ.EXE", gg_exe_encode(g.exe)});
    f.push_back({"DATA/PALS.DAT", g.pals});
    f.push_back({"DATA/ALLPALS.DAT", g.allpals});
    for (auto& a : g.archives) f.push_back({"DATA/" + a.name, gg_gr_encode(a.entries)});
    f.push_back({"DATA/STRINGS.PAK", gg_strings_encode(g.strings)});
    // Map sharing is turned on only for the small game, where levels repeat.
    f.push_back({"DATA/LEV.ARK", gg_lev_encode(g.levels, !g.options.full)});
    f.push_back({"DATA/W64.TR", gg_tr_encode(64, g.walls, g.wall_of)});
    f.push_back({"DATA/F32.TR", gg_tr_encode(32, g.floors, g.floor_of)});
    f.push_back({"DATA/CNV.ARK", gg_cnv_encode(g.conversations)});
    f.push_back({"DATA/TERRAIN.DAT", gg_terrain_encode(g.floor_kind)});
    f.push_back({"DATA/SKILLS.DAT", g.skills});
    f.push_back({"DATA/WEAPONS.DAT", g.weapons});
    f.push_back({"DATA/OBJECTS.DAT", g.objects});
    f.push_back({"DATA/COMOBJ.DAT", g.comobj});
    for (auto& s : g.screens) f.push_back({"DATA/" + s.name + ".BYT", s.pixels});
    f.push_back({"CRIT/ASSOC.ANM", gg_assoc_encode(g.assoc)});
    for (size_t a = 0; a < g.anims.size(); a++)
        for (int p = 0; p < 2; p++)
            if (g.anims[a].present[p]) f.push_back({"CRIT/" + gg_crit_page_name(int(a), p), gg_crit_encode(g.anims[a].page[p])});
    for (auto& s : g.songs) f.push_back({"SOUND/" + s.name, gg_xmi_encode(s.events, s.timbres)});
    for (auto& v : g.voices) f.push_back({"SOUND/" + v.name, gg_voc_encode(v.blocks)});
    f.push_back({"SOUND/QZ.MT", gg_mt_encode(g.timbres)});
    f.push_back({"SOUND/QZ.AD", g.ad});
    f.push_back({"SOUND/SOUNDS.DAT", gg_sounds_encode(g.effects)});
    for (auto& e : g.extra) f.push_back({e.path, e.bytes});
    return f;
}

// Files are written in order, creating parent directories as needed. Writing stops at the first
// file that fails to open, write completely or close, and returns false. The files already written
// stay on disk.
bool gg_write_files(const std::string& dir, const std::vector<gg_file>& files) {
    for (auto& file : files) {
#ifdef _WIN32
        // UTF-8 paths, handed to the system's wide calls by the file layer.
        const std::string p = dir + "\\" + file.path;
        make_dirs_for(p.c_str());
        FILE* out = fopen_native(p.c_str(), "wb");
#else
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path p = fs::path(dir) / file.path;
        fs::create_directories(p.parent_path(), ec);
        FILE* out = fopen(p.string().c_str(), "wb");
#endif
        // Errors from directory creation are not checked on their own. A missing directory shows
        // up here as a failed open.
        if (!out) return false;
        bool ok = fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
        // Buffered data can still fail to reach the file when it is closed, so a failed close also
        // counts as a failed write.
        if (fclose(out) != 0) ok = false;
        if (!ok) return false;
    }
    return true;
}

// Makes the game from the options, encodes it and writes it under dir. The result is true only if
// every file was written.
bool gg_write_folder(const std::string& dir, const gg_options& options) {
    return gg_write_files(dir, gg_game_files(gg_make_game(options)));
}
