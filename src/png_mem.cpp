// png_mem: png_encode's writer aimed at memory (stored deflate blocks,
// filter 0 on every row), for pictures that must not pass through a file,
// such as the clipboard screenshot. To be folded into png.cpp.
//
// Bad input: sizes that are not positive, a colour type that does not match
// the bytes a pixel, a palette picture without palette, or a file above
// PNG_MEM_MAX bytes give false and no block.
#include <cstdlib>
#include <cstring>

#include "png.h"

constexpr uint64_t PNG_MEM_MAX = 1ull << 32;  // largest file built in memory
constexpr uint32_t STORED_BLOCK_MAX = 65535;
constexpr uint32_t ADLER_MOD = 65521;
constexpr int PALETTE_ENTRIES = 256;

// CRC-32 as png.h's crc32_update computes it (kept local so that this file
// stands alone until it joins png.cpp).
static uint32_t crc_mem(uint32_t crc, const uint8_t* p, uint64_t n) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    crc = ~crc;
    for (uint64_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace {
struct out_buf {
    uint8_t* p;
    uint64_t n;
};
}  // namespace

static void put_be32(out_buf& b, uint32_t v) {
    b.p[b.n++] = (uint8_t)(v >> 24);
    b.p[b.n++] = (uint8_t)(v >> 16);
    b.p[b.n++] = (uint8_t)(v >> 8);
    b.p[b.n++] = (uint8_t)v;
}

// Chunk head (length, type); the body follows; chunk_end adds the CRC.
static uint64_t chunk_begin(out_buf& b, const char* type, uint32_t len) {
    put_be32(b, len);
    uint64_t start = b.n;
    memcpy(b.p + b.n, type, 4);
    b.n += 4;
    return start;
}
static void chunk_end(out_buf& b, uint64_t start) { put_be32(b, crc_mem(0, b.p + start, b.n - start)); }

static bool colour_fits(int bpp, int colour_type) {
    switch (colour_type) {
    case 0: return bpp == 1;
    case 2: return bpp == 3;
    case 3: return bpp == 1;
    case 4: return bpp == 2;
    case 6: return bpp == 4;
    default: return false;
    }
}

bool png_encode_mem(const uint8_t* pixels, int width, int height, int bpp, int colour_type, const uint8_t* palette,
                    uint8_t** out, uint64_t* out_len) {
    if (!out || !out_len) return false;
    *out = nullptr;
    *out_len = 0;
    if (!pixels || width <= 0 || height <= 0 || !colour_fits(bpp, colour_type)) return false;
    if (colour_type == 3 && !palette) return false;
    const uint64_t row = 1 + (uint64_t)width * (uint64_t)bpp;
    const uint64_t raw = row * (uint64_t)height;
    if (raw > PNG_MEM_MAX) return false;
    const uint64_t blocks = (raw + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
    const uint64_t zlen = 2 + raw + 5 * blocks + 4;
    if (zlen > 0xFFFFFFFFull) return false;
    const uint64_t plte = colour_type == 3 ? 12 + PALETTE_ENTRIES * 3 : 0;
    const uint64_t total = 8 + 25 + plte + 12 + zlen + 12;
    out_buf b{(uint8_t*)malloc(total), 0};
    if (!b.p) return false;

    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    memcpy(b.p, sig, 8);
    b.n = 8;
    uint64_t c = chunk_begin(b, "IHDR", 13);
    put_be32(b, (uint32_t)width);
    put_be32(b, (uint32_t)height);
    const uint8_t ihdr_rest[5] = {8, (uint8_t)colour_type, 0, 0, 0};
    memcpy(b.p + b.n, ihdr_rest, 5);
    b.n += 5;
    chunk_end(b, c);
    if (plte) {
        c = chunk_begin(b, "PLTE", PALETTE_ENTRIES * 3);
        memcpy(b.p + b.n, palette, PALETTE_ENTRIES * 3);
        b.n += PALETTE_ENTRIES * 3;
        chunk_end(b, c);
    }

    c = chunk_begin(b, "IDAT", (uint32_t)zlen);
    b.p[b.n++] = 0x78;  // deflate, 32 KiB window
    b.p[b.n++] = 0x01;  // no preset dictionary, fastest
    uint32_t s1 = 1, s2 = 0;
    uint64_t left = raw, x = 0;  // x: position within the current row
    int y = 0;
    while (left > 0) {
        uint32_t n = left > STORED_BLOCK_MAX ? STORED_BLOCK_MAX : (uint32_t)left;
        left -= n;
        b.p[b.n++] = left == 0 ? 1 : 0;
        b.p[b.n++] = (uint8_t)n;
        b.p[b.n++] = (uint8_t)(n >> 8);
        b.p[b.n++] = (uint8_t)~n;
        b.p[b.n++] = (uint8_t)(~n >> 8);
        uint8_t* dst = b.p + b.n;
        for (uint32_t i = 0; i < n;) {
            if (x == 0) {
                dst[i++] = 0;  // filter: none
                x = 1;
                continue;
            }
            uint64_t take = row - x < n - i ? row - x : n - i;
            memcpy(dst + i, pixels + (uint64_t)y * (row - 1) + (x - 1), take);
            i += (uint32_t)take;
            x += take;
            if (x == row) x = 0, ++y;
        }
        for (uint32_t i = 0; i < n; ++i) {
            s1 += dst[i];
            if (s1 >= ADLER_MOD) s1 -= ADLER_MOD;
            s2 += s1;
            if (s2 >= ADLER_MOD) s2 -= ADLER_MOD;
        }
        b.n += n;
    }
    put_be32(b, (s2 << 16) | s1);
    chunk_end(b, c);
    c = chunk_begin(b, "IEND", 0);
    chunk_end(b, c);

    *out = b.p;
    *out_len = b.n;
    return true;
}
