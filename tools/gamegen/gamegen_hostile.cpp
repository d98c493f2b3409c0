// gamegen_hostile: game files that claim more than their bytes hold. See
// gamegen_hostile.h.
#include "gamegen_hostile.h"

#include <cassert>
#include <vector>

namespace {

// Used as both width and height; 255 is the largest value the one-byte size fields in the picture
// and frame headers below can hold.
constexpr int SIDE = 255;

// A 255 x 255 picture of one value as run-length words.
gg_bytes flat_stream(int word_bits) {
    // All 65025 values are 1, so every run is long and gg_rle_encode writes repeat records: the
    // stream stays a few bytes long while decoding to the whole picture.
    std::vector<uint8_t> values(size_t(SIDE) * SIDE, 1);
    gg_bits bits;
    bits.word_bits = word_bits;
    gg_rle_encode(&bits, values.data(), int(values.size()));
    return bits.bytes;
}

uint32_t crc32_of(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // Bitwise CRC-32 as PNG uses it: start at all ones, reflected polynomial 0xEDB88320, and
        // invert the result.
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

void put_be32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
}

// The length covers the data only, while the CRC covers the type and the data but not the length.
std::string chunk(const char* type, const std::string& data) {
    std::string s;
    put_be32(s, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    s += body;
    put_be32(s, crc32_of(body));
    return s;
}

// IHDR data is 13 bytes: big-endian width and height, bit depth 8, colour type 6, then
// compression, filter and interlace methods all 0.
std::string header(int w, int h) {
    std::string d;
    put_be32(d, uint32_t(w));
    put_be32(d, uint32_t(h));
    d += char(8);  // bit depth
    d += char(6);  // RGBA
    d += std::string(3, '\0');
    return chunk("IHDR", d);
}

// A zlib stream of stored blocks.
std::string stored_zlib(const std::string& raw) {
    std::string z("\x78\x01", 2);
    // Adler-32 sums kept modulo 65521 over the uncompressed bytes, written big-endian after the
    // last block with b in the high half.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    size_t at = 0;
    // A do-while, so empty input still gets one final empty block. Each stored block holds at most
    // 65535 bytes, with header byte 1 only on the last, then LEN and its complement NLEN
    // little-endian; 70000 bytes become blocks of 65535 and 4465.
    do {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z += char(at + n == raw.size() ? 1 : 0);
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z += raw.substr(at, n);
        at += n;
    } while (at < raw.size());
    put_be32(z, b << 16 | a);
    return z;
}

}  // namespace

gg_bytes gg_hostile_gr(int entries) {
    gg_bytes b;
    b.push_back(1);
    gg_put16(b, uint16_t(entries));
    // Every entry's offset points just past the directory (3 entries give 15), so all entries read
    // the same header and stream.
    uint32_t at = uint32_t(3 + 4 * entries);
    for (int i = 0; i < entries; i++) gg_put32(b, at);
    gg_bytes stream = flat_stream(4);
    // Picture header: type, width, height, auxiliary palette 0, then the 16-bit stream length.
    b.push_back(8);  // run-length
    b.push_back(SIDE);
    b.push_back(SIDE);
    b.push_back(0);
    gg_put16(b, uint16_t(stream.size()));
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

gg_bytes gg_hostile_crit_page(int frames, size_t padding) {
    assert(frames >= 1 && frames <= 255);
    gg_bytes b = {0, 0, 0, 0, uint8_t(frames), 0};  // no slots, segments or palettes
    // Each 16-bit frame offset points just past the offset table; 3 frames give 6 + 6 = 12.
    uint16_t at = uint16_t(b.size() + 2 * size_t(frames));
    for (int f = 0; f < frames; f++) gg_put16(b, at);
    gg_bytes stream = flat_stream(4);
    // The frame begins 255 x 255; the remaining header bytes are written as they stand.
    b.insert(b.end(), {uint8_t(SIDE), uint8_t(SIDE), 0, 0, 2, 0, 0});
    b.insert(b.end(), stream.begin(), stream.end());
    b.resize(b.size() + padding, 0);
    return b;
}

gg_bytes gg_hostile_assoc_one_animation(int kinds) {
    gg_assoc a;
    a.names[0] = "MANY";
    // Kinds below `kinds` keep animation 0 from the value-initialised array; every palette stays
    // 0.
    for (int k = kinds; k < 64; k++) a.animation[size_t(k)] = 31;
    return gg_assoc_encode(a);
}

gg_bytes gg_hostile_strings(int entries, int strings, int chars) {
    gg_bytes b;
    gg_put16(b, 2);
    // Node 0: the leaf "a"; node 1, the root: both children node 0.
    b.insert(b.end(), {'a', 1, 0xFF, 0xFF, 0, 0, 0, 0});
    gg_put16(b, uint16_t(entries));
    // The block follows the directory of 6-byte entries (16-bit block number, 32-bit offset); with
    // 4 entries the directory starts at 12, so block_at is 36.
    uint32_t block_at = uint32_t(b.size() + 6 * size_t(entries));
    for (int e = 0; e < entries; e++) {
        gg_put16(b, 1);
        gg_put32(b, block_at);
    }
    gg_put16(b, uint16_t(strings));
    // Every string starts at bit 0 of the same stream.
    for (int j = 0; j < strings; j++) gg_put16(b, 0);
    // The stream is `chars` bits rounded up to whole zero bytes: 10 bits take 2 bytes.
    b.resize(b.size() + (size_t(chars) + 7) / 8, 0);
    return b;
}

gg_bytes gg_hostile_overlay(const gg_bytes& ark, int level, size_t size) {
    // The blocks as they lie (a block runs to the next higher offset), laid
    // out again with the level's overlay last, so that it runs on to the
    // end of the file without lengthening any other block.
    const size_t count = size_t(ark[0] | ark[1] << 8);
    auto offset_of = [&](size_t i) {
        size_t at = 2 + 4 * i;
        return uint32_t(ark[at] | ark[at + 1] << 8 | ark[at + 2] << 16 | uint32_t(ark[at + 3]) << 24);
    };
    // Level N's overlay is block N + 8 of the archive.
    const size_t target = size_t(level + 8);
    // The count and the directory are copied; each offset is then overwritten with its new place.
    gg_bytes b(ark.begin(), ark.begin() + long(2 + 4 * count));
    std::vector<std::pair<uint32_t, uint32_t>> moved;  // old offset, new offset
    // One pass more than the block count: the target is skipped in its place and handled at i ==
    // count, so it is copied last.
    for (size_t i = 0; i <= count; i++) {
        if (i == target) continue;
        size_t which = i == count ? target : i;
        uint32_t off = offset_of(which);
        // An offset of 0 marks an absent block; the 0 copied with the directory stays.
        if (off == 0) continue;
        uint32_t end = uint32_t(ark.size());
        // A block ends at the nearest higher offset anywhere in the directory, or at the end of
        // the file.
        for (size_t k = 0; k < count; k++)
            if (offset_of(k) > off && offset_of(k) < end) end = offset_of(k);
        uint32_t at = 0;
        // A block already copied for another entry is reused, keeping shared map blocks shared;
        // the target always gets its own copy, so its growth reaches no other entry.
        for (auto& m : moved)
            if (m.first == off && which != target) at = m.second;
        if (!at) {
            at = uint32_t(b.size());
            b.insert(b.end(), ark.begin() + off, ark.begin() + end);
            if (which == target)
                for (size_t k = end - off; k < size; k++) b.push_back(uint8_t(k * 7));
            moved.push_back({off, at});
        }
        gg_set32(b, 2 + 4 * which, at);
    }
    return b;
}

gg_bytes gg_hostile_cnv(int slots, int code_words) {
    gg_bytes b;
    gg_put16(b, uint16_t(slots));
    uint32_t at = uint32_t(2 + 4 * slots);
    for (int i = 0; i < slots; i++) gg_put32(b, at);
    // By the gg_conversation header layout: word 2 the code-word count, word 5 the string block,
    // word 6 four variables, word 7 no imports. The code words are 0, 1, 2, ...
    const uint16_t header[8] = {0x0828, 0, uint16_t(code_words), 0, 0, 0x0E01, 4, 0};
    for (uint16_t w : header) gg_put16(b, w);
    for (int i = 0; i < code_words; i++) gg_put16(b, uint16_t(i));
    return b;
}

namespace {

std::string flat_idat(int w, int h, uint8_t value) {
    std::string raw;
    for (int y = 0; y < h; y++) {
        // Each scanline starts with filter type 0 (none), then w x 4 bytes of RGBA.
        raw += '\0';
        raw += std::string(size_t(w) * 4, char(value));
    }
    return chunk("IDAT", stored_zlib(raw));
}

const std::string PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

}  // namespace

std::string gg_png_flat(int w, int h, uint8_t value) {
    return PNG_SIGNATURE + header(w, h) + flat_idat(w, h, value) + chunk("IEND", "");
}

std::string gg_hostile_png_two_headers(int small, int big, uint8_t value) {
    // The data and the second header match the big size, so a reader that keeps the first header
    // sees far more data than the small size allows.
    return PNG_SIGNATURE + header(small, small) + header(big, big) + flat_idat(big, big, value) + chunk("IEND", "");
}
