// png: writes PNG files with stored (uncompressed) deflate blocks and reads
// 8-bit, non-interlaced PNGs of colour types 0, 2, 3, 4 and 6 through a
// table-driven inflater of its own. See png.h for the contract.
//
// Inputs: PNG bytes from disk, from the in-memory store or from memory.
// The first chunk must be the one IHDR (a second IHDR anywhere is refused),
// so the size a caller reads from the header is the size decoded. Every
// chunk length, the joined IDAT data and every deflate length and distance
// is checked before use; the inflater never reads past its input nor
// writes past its output (its fast loop runs only while both are far from
// their ends). A picture whose declared size cannot fit the arena's free
// space is refused with a "png: " log line.
// Limits: 16384 pixels a side; chunk CRCs and the Adler-32 trailer are not
// checked; 16-bit samples, low bit depths and interlacing are refused.
// Speed: on x86 the checksums use the processor's vector instructions and
// the inflater's fast loop a BMI2 build where the processor has them
// (asked once, on first use); portable code everywhere else. The
// inflater's tables live on the stack of each call (about 13 KB).
// Not reentrant: the CRC table and the fixed-code tables are static.
#include "png.h"

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "base.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define CPU_DISPATCH_X86 1
#else
#define CPU_DISPATCH_X86 0
#endif

namespace {

// ---- constants ---------------------------------------------------------------

const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t PNG_SIGNATURE_LEN = 8;
constexpr uint64_t PNG_MIN_FILE = 32;         // a readable file is longer than this
constexpr uint32_t PNG_MAX_SIDE = 16384;      // pixels a side
constexpr uint64_t CHUNK_OVERHEAD = 12;       // length, type, CRC
constexpr uint32_t IHDR_LEN = 13;
constexpr uint32_t PALETTE_ENTRIES = 256;
constexpr uint32_t PALETTE_BYTES = PALETTE_ENTRIES * 3;
constexpr uint8_t BIT_DEPTH_8 = 8;
constexpr uint64_t CHUNK_MAX_LEN = 0x7FFFFFFF;  // PNG's limit on one chunk

constexpr int COLOUR_GREY = 0;
constexpr int COLOUR_RGB = 2;
constexpr int COLOUR_PALETTE = 3;
constexpr int COLOUR_GREY_ALPHA = 4;
constexpr int COLOUR_RGBA = 6;

constexpr uint8_t ZLIB_CMF = 0x78;  // deflate, 32K window
constexpr uint8_t ZLIB_FLG = 0x01;  // no dictionary, fastest; (CMF*256+FLG) % 31 == 0
constexpr uint64_t ZLIB_HEADER_LEN = 2;
constexpr uint64_t ZLIB_TRAILER_LEN = 4;
constexpr uint64_t MIN_IDAT = 6;
constexpr uint32_t STORED_MAX = 65535;
constexpr uint64_t STORED_HEADER_LEN = 5;

// File size without the raw data and the stored block headers: signature,
// IHDR, IDAT's own framing, the zlib header and trailer, IEND.
constexpr uint64_t FILE_OVERHEAD = PNG_SIGNATURE_LEN + (CHUNK_OVERHEAD + IHDR_LEN) + CHUNK_OVERHEAD + ZLIB_HEADER_LEN +
                                   ZLIB_TRAILER_LEN + CHUNK_OVERHEAD;
constexpr uint64_t PLTE_CHUNK_SIZE = CHUNK_OVERHEAD + PALETTE_BYTES;
static_assert(FILE_OVERHEAD == 63 && FILE_OVERHEAD + PLTE_CHUNK_SIZE == 843);

constexpr uint32_t CRC_POLY = 0xEDB88320u;
constexpr uint32_t CRC_SLICES = 16;
constexpr uint32_t ADLER_MOD = 65521;
constexpr uint32_t ADLER_NMAX = 5552;  // bytes before the sums must be reduced

constexpr uint64_t ARENA_ALIGN_SLACK = 16;  // per arena allocation

int channels_of(int colour_type) {
    switch (colour_type) {
    case COLOUR_GREY: return 1;
    case COLOUR_RGB: return 3;
    case COLOUR_PALETTE: return 1;
    case COLOUR_GREY_ALPHA: return 2;
    case COLOUR_RGBA: return 4;
    default: return 0;
    }
}

inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_le64(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    return uint64_t(load_le32(p)) | uint64_t(load_le32(p + 4)) << 32;
}
inline void store_le64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; i++, v >>= 8) p[i] = uint8_t(v);
    }
}
inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ---- CRC-32 and Adler-32 ---------------------------------------------------------
//
// Portable loops everywhere; on x86 processors that have them, carry-less
// multiplication for the CRC (on 256-bit registers where it can, for runs
// of 256 bytes or more) and AVX2 for the Adler-32, picked once at run time.
// The kinds give the same sums (the tests compare them).

// crc_table[0] is the standard byte table; the other slices let the loop
// take sixteen bytes a step.
uint32_t crc_table[CRC_SLICES][256];
bool crc_made = false;

void make_crc_table() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? CRC_POLY ^ (c >> 1) : c >> 1;
        crc_table[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; n++)
        for (uint32_t s = 1; s < CRC_SLICES; s++)
            crc_table[s][n] = (crc_table[s - 1][n] >> 8) ^ crc_table[0][crc_table[s - 1][n] & 0xFF];
    crc_made = true;
}

// `c` is the running CRC with its bits inverted, as inside crc32_update.
uint32_t crc32_portable(uint32_t c, const uint8_t* p, uint64_t len) {
    const auto& t = crc_table;
    for (; len >= 16; len -= 16, p += 16) {
        uint32_t a = load_le32(p) ^ c, b = load_le32(p + 4), d = load_le32(p + 8), e = load_le32(p + 12);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
            t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    }
    for (; len; len--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

constexpr uint32_t ADLER_BLOCK = 16;

// Sixteen bytes at a time in the closed form (b gains 16 a plus the
// weighted sum, a the plain sum), which the compiler can vectorise.
uint32_t adler32_portable(uint32_t adler, const uint8_t* p, uint64_t len) {
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (len) {
        uint32_t n = len < ADLER_NMAX ? uint32_t(len) : ADLER_NMAX;
        len -= n;
        for (; n >= ADLER_BLOCK; n -= ADLER_BLOCK, p += ADLER_BLOCK) {
            uint32_t sum = 0, weighted = 0;
            for (uint32_t i = 0; i < ADLER_BLOCK; i++) {
                sum += p[i];
                weighted += (ADLER_BLOCK - i) * p[i];
            }
            b += ADLER_BLOCK * a + weighted;
            a += sum;
        }
        for (; n; n--) {
            a += *p++;
            b += a;
        }
        a %= ADLER_MOD;
        b %= ADLER_MOD;
    }
    return b << 16 | a;
}

bool g_checksums_portable = false;  // set by tests to compare the two kinds

#if CPU_DISPATCH_X86
// The processor's abilities, asked once (a function-local static is made
// once even when threads race to it).
struct cpu_abilities {
    bool clmul, wide_clmul, avx2, bmi2;
};
const cpu_abilities& cpu() {
    static const cpu_abilities a = [] {
        __builtin_cpu_init();
        const bool clmul = __builtin_cpu_supports("pclmul"), avx2 = __builtin_cpu_supports("avx2");
        return cpu_abilities{clmul, clmul && avx2 && __builtin_cpu_supports("vpclmulqdq"), avx2,
                             __builtin_cpu_supports("bmi2") != 0};
    }();
    return a;
}

constexpr uint64_t CLMUL_BLOCK = 64;  // bytes folded a step
constexpr uint64_t CLMUL_LANE = 16;

#define CLMUL_TARGET __attribute__((target("pclmul,sse2")))

CLMUL_TARGET inline __m128i load128(const uint8_t* q) { return _mm_loadu_si128((const __m128i*)q); }
// One 128-bit lane carried across the distance that `k` stands for, added to `next`.
CLMUL_TARGET inline __m128i fold_lane(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// 128 bits of folded CRC to 64 with x^64 mod P, then to the 32-bit
// remainder by Barrett reduction.
CLMUL_TARGET inline uint32_t crc32_reduce(__m128i x0, __m128i fold1) {
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // high: mu, low: P
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i t = _mm_clmulepi64_si128(x0, fold1, 0x10);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
    t = _mm_srli_si128(x0, 4);
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low32), fold64, 0x00), t);
    t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    x0 = _mm_xor_si128(x0, t);
    return uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x0, 4)));
}

// x^(128+32) and x^(128-32) mod P: one lane folded onto the next.
#define FOLD_ONE_LANE _mm_set_epi64x(0x00ccaa009e, 0x01751997d0)

// CRC-32 by folding: four 128-bit lanes are carried forward 64 bytes a step
// by carry-less multiplication with x^(512+32) and x^(512-32) mod P (each
// bit-reflected and shifted left one), folded into one lane and reduced.
// `len` is at least 64 and a multiple of 16; `c` is the inverted running
// CRC.
CLMUL_TARGET uint32_t crc32_clmul(uint32_t c, const uint8_t* p, uint64_t len) {
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i fold1 = FOLD_ONE_LANE;
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(int(c)));
    __m128i x1 = load128(p + 16), x2 = load128(p + 32), x3 = load128(p + 48);
    p += CLMUL_BLOCK;
    len -= CLMUL_BLOCK;
    for (; len >= CLMUL_BLOCK; p += CLMUL_BLOCK, len -= CLMUL_BLOCK) {
        x0 = fold_lane(x0, fold4, load128(p));
        x1 = fold_lane(x1, fold4, load128(p + 16));
        x2 = fold_lane(x2, fold4, load128(p + 32));
        x3 = fold_lane(x3, fold4, load128(p + 48));
    }
    x0 = fold_lane(x0, fold1, x1);
    x0 = fold_lane(x0, fold1, x2);
    x0 = fold_lane(x0, fold1, x3);
    for (; len >= CLMUL_LANE; p += CLMUL_LANE, len -= CLMUL_LANE) x0 = fold_lane(x0, fold1, load128(p));
    return crc32_reduce(x0, fold1);
}

constexpr uint64_t WIDE_CLMUL_BLOCK = 128;
constexpr uint64_t WIDE_CLMUL_MIN = 256;  // shorter runs are not worth the switch

#define WIDE_CLMUL_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul")))

WIDE_CLMUL_TARGET inline __m256i load256(const uint8_t* q) { return _mm256_loadu_si256((const __m256i*)q); }
// Two 128-bit lanes carried forward, added to `next`.
WIDE_CLMUL_TARGET inline __m256i fold_lanes(__m256i y, __m256i k, __m256i next) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00), _mm256_clmulepi64_epi128(y, k, 0x11)),
                            next);
}

// The same with two lanes a 256-bit register: eight lanes, 128 bytes a step
// (x^(1024+32) and x^(1024-32)). `len` is a multiple of 128.
WIDE_CLMUL_TARGET uint32_t crc32_wide_clmul(uint32_t c, const uint8_t* p, uint64_t len) {
    const __m256i fold8 = _mm256_set_epi64x(0x014a7fe880, 0x01e88ef372, 0x014a7fe880, 0x01e88ef372);
    __m256i y0 = _mm256_xor_si256(load256(p), _mm256_setr_epi32(int(c), 0, 0, 0, 0, 0, 0, 0));
    __m256i y1 = load256(p + 32), y2 = load256(p + 64), y3 = load256(p + 96);
    for (p += WIDE_CLMUL_BLOCK, len -= WIDE_CLMUL_BLOCK; len; p += WIDE_CLMUL_BLOCK, len -= WIDE_CLMUL_BLOCK) {
        y0 = fold_lanes(y0, fold8, load256(p));
        y1 = fold_lanes(y1, fold8, load256(p + 32));
        y2 = fold_lanes(y2, fold8, load256(p + 64));
        y3 = fold_lanes(y3, fold8, load256(p + 96));
    }
    // The eight lanes in the order of their bytes, folded into one.
    const __m128i fold1 = FOLD_ONE_LANE;
    __m128i x0 = _mm256_castsi256_si128(y0);
    x0 = fold_lane(x0, fold1, _mm256_extracti128_si256(y0, 1));
    for (__m256i y : {y1, y2, y3}) {
        x0 = fold_lane(x0, fold1, _mm256_castsi256_si128(y));
        x0 = fold_lane(x0, fold1, _mm256_extracti128_si256(y, 1));
    }
    return crc32_reduce(x0, fold1);
}

constexpr uint32_t AVX2_BLOCK = 64;  // two 32-byte vectors a step
constexpr uint32_t ADLER_NMAX_AVX2 = ADLER_NMAX / AVX2_BLOCK * AVX2_BLOCK;

__attribute__((target("avx2"))) uint64_t sum_lanes(__m256i v) {
    alignas(32) uint32_t lane[8];
    _mm256_store_si256((__m256i*)lane, v);
    uint64_t s = 0;
    for (uint32_t x : lane) s += x;
    return s;
}

// Adler-32, 64 bytes a step: per step, a gains the byte sum and b the sum
// weighted 64..1 plus 64 times a as the step began. The sums are reduced
// at least every ADLER_NMAX bytes, as in the portable loop.
__attribute__((target("avx2"))) uint32_t adler32_avx2(uint32_t adler, const uint8_t* p, uint64_t len) {
    uint64_t a = adler & 0xFFFF, b = adler >> 16;
    const __m256i weights_first = _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49,
                                                   48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
    const __m256i weights_second = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                                    16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (len >= AVX2_BLOCK) {
        uint64_t n = (len < ADLER_NMAX_AVX2 ? len : ADLER_NMAX_AVX2) / AVX2_BLOCK * AVX2_BLOCK;
        len -= n;
        const uint64_t steps = n / AVX2_BLOCK;
        __m256i sums = zero, weighted = zero, sums_before = zero;
        for (; n; n -= AVX2_BLOCK, p += AVX2_BLOCK) {
            const __m256i v0 = _mm256_loadu_si256((const __m256i*)p);
            const __m256i v1 = _mm256_loadu_si256((const __m256i*)(p + 32));
            sums_before = _mm256_add_epi32(sums_before, sums);
            sums = _mm256_add_epi32(sums, _mm256_add_epi32(_mm256_sad_epu8(v0, zero), _mm256_sad_epu8(v1, zero)));
            const __m256i w0 = _mm256_madd_epi16(_mm256_maddubs_epi16(v0, weights_first), ones);
            const __m256i w1 = _mm256_madd_epi16(_mm256_maddubs_epi16(v1, weights_second), ones);
            weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(w0, w1));
        }
        b += steps * AVX2_BLOCK * a + AVX2_BLOCK * sum_lanes(sums_before) + sum_lanes(weighted);
        a += sum_lanes(sums);
        a %= ADLER_MOD;
        b %= ADLER_MOD;
    }
    return adler32_portable(uint32_t(b << 16 | a), p, len);
}
#endif

}  // namespace

void checksums_portable(bool portable) { g_checksums_portable = portable; }

uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint64_t len) {
    if (!crc_made) make_crc_table();
    uint32_t c = ~crc;
#if CPU_DISPATCH_X86
    if (len >= WIDE_CLMUL_MIN && !g_checksums_portable && cpu().wide_clmul) {
        const uint64_t n = len & ~(WIDE_CLMUL_BLOCK - 1);
        c = crc32_wide_clmul(c, bytes, n);
        bytes += n;
        len -= n;
    }
    if (len >= CLMUL_BLOCK && !g_checksums_portable && cpu().clmul) {
        const uint64_t n = len & ~(CLMUL_LANE - 1);
        c = crc32_clmul(c, bytes, n);
        bytes += n;
        len -= n;
    }
#endif
    return ~crc32_portable(c, bytes, len);
}

uint32_t adler32_update(uint32_t adler, const uint8_t* bytes, uint64_t len) {
#if CPU_DISPATCH_X86
    if (len >= AVX2_BLOCK && !g_checksums_portable && cpu().avx2) return adler32_avx2(adler, bytes, len);
#endif
    return adler32_portable(adler, bytes, len);
}

namespace {

// ---- writer ----------------------------------------------------------------

// Writes the chunk's length and type; the caller fills `len` data bytes
// after the returned pointer and closes the chunk with end_chunk.
uint8_t* begin_chunk(uint8_t* p, const char* type, uint32_t len) {
    store_be32(p, len);
    memcpy(p + 4, type, 4);
    return p + 8;
}
uint8_t* end_chunk(uint8_t* data, uint32_t len) {
    uint8_t* type = data - 4;
    store_be32(data + len, crc32_update(0, type, uint64_t(len) + 4));
    return data + len + 4;
}
// Closes a chunk whose CRC the caller kept.
uint8_t* end_chunk_with(uint8_t* data, uint32_t len, uint32_t crc) {
    store_be32(data + len, crc);
    return data + len + 4;
}

// ---- inflater ----------------------------------------------------------------
//
// Huffman codes are decoded through a lookup table indexed by the next
// table-bits of input; a code longer than that continues in a subtable that
// its main entry points to, indexed by the bits after the first table-bits.
// An entry holds the symbol's meaning ready to use: a literal, or a base
// length or distance with its extra bits, and the bits to consume for the
// code and the extra bits together.
// Lengths that over-subscribe or leave a code incomplete are accepted: the
// tables give exactly what a canonical bit-by-bit walk would. The codes of
// a length that over-subscribes it are kept while they fit in its bits
// (the walk never reaches longer ones); a pattern no code matches has a
// "no code" entry.
//
// The block decoder runs a fast loop while the input and the output are
// both far from their ends: there it refills the bit buffer a word at a
// time and copies matches in whole words, writing a little past a match
// into room it knows is there. Near either end a careful loop takes over
// that checks every bit read and every byte written.

constexpr int MAX_CODE_BITS = 15;
constexpr int LITLEN_TABLE_BITS = 11;
constexpr int DIST_TABLE_BITS = 8;
constexpr int CODELEN_TABLE_BITS = 7;
constexpr int MAX_LITLEN_CODES = 288;  // fixed code's alphabet
// Subtable entries that `symbols` codes can need with a main table of
// `table_bits`. A subtable is as deep as its group's longest code, and the
// codes of one length are consecutive numbers, so the groups whose longest
// code has length m are at most n_m / 2^(m - table_bits) + 2: together
// they need at most n_m + 2 * 2^(m - table_bits) entries.
constexpr uint32_t subtable_room(uint32_t symbols, int table_bits) {
    return symbols + 2 * ((1u << (MAX_CODE_BITS + 1 - table_bits)) - 2);
}
// Entries a table holds: the main table and room for its subtables.
constexpr uint32_t LITLEN_ROOM = (1u << LITLEN_TABLE_BITS) + subtable_room(MAX_LITLEN_CODES, LITLEN_TABLE_BITS);
constexpr uint32_t DIST_ROOM = (1u << DIST_TABLE_BITS) + subtable_room(32, DIST_TABLE_BITS);
constexpr uint32_t CODELEN_ROOM = 1u << CODELEN_TABLE_BITS;
constexpr int MAX_DYN_LITLEN = 286;
constexpr int MAX_DYN_DIST = 30;
constexpr int CODELEN_CODES = 19;
constexpr int END_OF_BLOCK = 256;
constexpr int FIRST_LENGTH_SYMBOL = 257;
constexpr int LAST_LENGTH_SYMBOL = 285;
constexpr int LAST_DIST_SYMBOL = 29;
constexpr uint32_t MAX_MATCH = 258;
constexpr int BLOCK_STORED = 0;
constexpr int BLOCK_FIXED = 1;
constexpr int BLOCK_DYNAMIC = 2;

// The fast loop runs while this much input and output remain. Input: at
// most three word refills between two checks (one before the loop, two a
// step), each loading 8 bytes and moving on at most 7. Output: two
// literals and a match, whose word copies may pass its end by up to
// MATCH_OVERRUN bytes.
constexpr uint64_t FAST_IN_MIN = 2 * 7 + 8;
constexpr uint64_t MATCH_OVERRUN = 32;
constexpr uint64_t FAST_OUT_MIN = 2 + MAX_MATCH + MATCH_OVERRUN;
constexpr unsigned REFILL_LOW = 56;  // bits a refill leaves at least

const uint16_t LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DIST_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t CODELEN_ORDER[CODELEN_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Table entry: bits 0-7 the bits to consume (code and extra bits), 8-11 the
// code's own length (a subtable pointer: the subtable's index bits), 12-15
// the flags below, 16-31 the value: literal, base length, base distance,
// subtable offset, or for E_EXCEPT the reason.
constexpr uint32_t E_LITERAL = 1u << 12;
constexpr uint32_t E_SUBTABLE = 1u << 13;
constexpr uint32_t E_EXCEPT = 1u << 14;  // not a literal, length or distance
enum except_reason : uint32_t { X_END = 0, X_FAULT = 1 };  // FAULT: a symbol above 285 or 29, or no code
enum code_set { SET_LITLEN, SET_DIST, SET_CODELEN };

constexpr uint32_t entry(uint32_t consume, uint32_t code_bits, uint32_t flags, uint32_t value) {
    return consume | code_bits << 8 | flags | value << 16;
}
constexpr uint32_t NO_CODE = entry(0, 0, E_EXCEPT, X_FAULT);
inline uint32_t entry_consume(uint32_t e) { return e & 0xFF; }
inline uint32_t entry_code_bits(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t entry_value(uint32_t e) { return e >> 16; }
// The value plus the extra bits that follow the code in `bits` (the bit
// buffer as it was before the entry's bits were consumed).
// (For these entries the flag bits are 0, so the shift counts need no mask
// beyond the 63 the shift instructions apply themselves.)
[[gnu::always_inline]] inline uint32_t entry_with_extra(uint32_t e, uint64_t bits) {
    return entry_value(e) + uint32_t((bits & ((uint64_t(1) << (e & 63)) - 1)) >> ((e >> 8) & 63));
}

// The entry of symbol `sym` with a code of `bits` bits.
uint32_t make_entry(code_set set, int sym, int bits) {
    uint32_t b = uint32_t(bits);
    if (set == SET_CODELEN) return entry(b, b, E_LITERAL, uint32_t(sym));
    if (set == SET_DIST) {
        if (sym > LAST_DIST_SYMBOL) return entry(b, b, E_EXCEPT, X_FAULT);
        return entry(b + DIST_EXTRA[sym], b, 0, DIST_BASE[sym]);
    }
    if (sym < END_OF_BLOCK) return entry(b, b, E_LITERAL, uint32_t(sym));
    if (sym == END_OF_BLOCK) return entry(b, b, E_EXCEPT, X_END);
    if (sym > LAST_LENGTH_SYMBOL) return entry(b, b, E_EXCEPT, X_FAULT);
    int i = sym - FIRST_LENGTH_SYMBOL;
    return entry(b + LEN_EXTRA[i], b, 0, LEN_BASE[i]);
}

struct huffman {
    uint32_t* table;  // the main table, then the subtables
    uint32_t room;    // entries `table` can hold
    int table_bits;
};

constexpr std::array<uint8_t, 256> REVERSED_BYTE = [] {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; i++)
        for (int b = 0; b < 8; b++) r[size_t(i)] = uint8_t(r[size_t(i)] | ((i >> b) & 1) << (7 - b));
    return r;
}();

// The low `len` (1..15) bits of `code`, in reverse order.
inline uint32_t reverse_bits(uint32_t code, int len) {
    return (uint32_t(REVERSED_BYTE[code & 0xFF]) << 8 | REVERSED_BYTE[(code >> 8) & 0xFF]) >> (16 - len);
}

// Counts the codes of each length, lists the symbols canonically (by
// length, then symbol) and fills the lookup tables. The main table takes
// `table_bits` bits. It grows from two entries, doubling (a copy of
// itself) before each longer length, so that a short code is written
// once and its copies come with the doublings.
void build(huffman& h, const uint8_t* lengths, int n, code_set set, int table_bits) {
    h.table_bits = table_bits;
    uint16_t count[MAX_CODE_BITS + 1] = {};  // codes of each length
    for (int s = 0; s < n; s++) count[lengths[s]]++;
    uint16_t symbol[MAX_LITLEN_CODES];  // symbols in canonical order
    uint16_t offs[MAX_CODE_BITS + 2];
    offs[1] = 0;
    for (int len = 1; len <= MAX_CODE_BITS; len++) offs[len + 1] = uint16_t(offs[len] + count[len]);
    for (int s = 0; s < n; s++)
        if (lengths[s]) symbol[offs[lengths[s]]++] = uint16_t(s);

    uint32_t space = 0;  // the share of the 15-bit code space the lengths claim
    for (int len = 1; len <= MAX_CODE_BITS; len++) space += uint32_t(count[len]) << (MAX_CODE_BITS - len);
    // A complete code fills every entry; anything else leaves "no code" ones.
    const bool complete = space == 1u << MAX_CODE_BITS;
    const int tb = table_bits;

    // The long codes in canonical order with their lengths, for the
    // look-ahead that sizes each subtable.
    uint16_t codes[MAX_LITLEN_CODES], syms[MAX_LITLEN_CODES];
    uint8_t lens[MAX_LITLEN_CODES];
    int placed = 0;
    uint32_t code = 0;
    int index = 0;
    uint32_t size = 2;
    h.table[0] = h.table[1] = NO_CODE;
    for (int len = 1; len <= MAX_CODE_BITS; len++) {
        if (len > 1 && len <= tb) {
            memcpy(h.table + size, h.table, size * sizeof h.table[0]);
            size *= 2;
        }
        for (int k = 0; k < count[len]; k++, code++, index++) {
            // Codes past 2^len are unreachable (an over-subscribed set).
            if (code >= (1u << len)) continue;
            if (len <= tb) {
                h.table[reverse_bits(code, len)] = make_entry(set, symbol[index], len);
            } else {
                codes[placed] = uint16_t(code);
                lens[placed] = uint8_t(len);
                syms[placed] = symbol[index];
                placed++;
            }
        }
        code <<= 1;
    }

    // Long codes, grouped by their first `tb` bits; each group gets a
    // subtable as deep as its longest code.
    uint32_t next = size;
    for (int i = 0; i < placed;) {
        const uint32_t prefix = uint32_t(codes[i]) >> (lens[i] - tb);
        int j = i;
        while (j < placed && uint32_t(codes[j]) >> (lens[j] - tb) == prefix) j++;
        const int sub_bits = lens[j - 1] - tb;
        const uint32_t main_index = reverse_bits(prefix, tb);
        if (next + (1u << sub_bits) > h.room) {
            // Cannot happen (see subtable_room); should it, the group is
            // refused rather than a write passing the table.
            h.table[main_index] = NO_CODE;
        } else {
            uint32_t* sub = h.table + next;
            h.table[main_index] = entry(0, uint32_t(sub_bits), E_SUBTABLE, next);
            if (!complete)
                for (uint32_t s = 0; s < (1u << sub_bits); s++) sub[s] = NO_CODE;
            for (int k = i; k < j; k++) {
                const int len = lens[k];
                uint32_t e = make_entry(set, syms[k], len);
                uint32_t rest = reverse_bits(codes[k], len) >> tb;
                for (uint32_t s = rest; s < (1u << sub_bits); s += 1u << (len - tb)) sub[s] = e;
            }
            next += 1u << sub_bits;
        }
        i = j;
    }
}

// The entry for the next code in `bits` (which holds at least 15 bits),
// from the main table or its subtable. Takes the table and its bits by
// value so that a loop can keep them in registers (stores through byte
// pointers could alias them).
[[gnu::always_inline]] inline uint32_t lookup_in(const uint32_t* table, unsigned table_bits, uint64_t bits) {
    uint32_t e = table[bits & ((1u << table_bits) - 1)];
    if (e & E_SUBTABLE) e = table[entry_value(e) + ((bits >> table_bits) & ((1u << entry_code_bits(e)) - 1))];
    return e;
}
inline uint32_t lookup(const huffman& h, uint64_t bits) { return lookup_in(h.table, unsigned(h.table_bits), bits); }

// Bits come from the low end of each byte. Past the end of the input the
// reader feeds zero bytes and counts them (`virt`); any of those bits
// being consumed means the stream ran out of input.
struct bit_reader {
    const uint8_t* in;
    uint64_t len;
    uint64_t pos;   // input bytes loaded into `buf`
    uint64_t buf;   // bits above `cnt` are either 0 or the input's next bits
    unsigned cnt;   // valid bits in `buf`
    uint64_t virt;  // zero bytes fed past the end
};

inline void refill_slow(bit_reader& br) {
    while (br.cnt < REFILL_LOW) {
        if (br.pos < br.len)
            br.buf |= uint64_t(br.in[br.pos++]) << br.cnt;
        else
            br.virt++;
        br.cnt += 8;
    }
}
// A whole word at once; needs at least 8 input bytes left at `pos`. The
// word's bits above the new count are the input's next bits, which keeps
// the rule on `buf`.
[[gnu::always_inline]] inline void refill_word(uint64_t& buf, unsigned& cnt, const uint8_t*& in) {
    buf |= load_le64(in) << cnt;
    in += (63 - cnt) >> 3;
    cnt |= REFILL_LOW;
}
inline void refill(bit_reader& br) {
    if (br.len - br.pos >= 8) {
        const uint8_t* at = br.in + br.pos;
        refill_word(br.buf, br.cnt, at);
        br.pos = uint64_t(at - br.in);
    } else {
        refill_slow(br);
    }
}
inline void consume(bit_reader& br, unsigned n) {
    br.buf >>= n;
    br.cnt -= n;
}
inline bool overran(const bit_reader& br) { return br.virt * 8 > br.cnt; }
// Reads n (<= 16) bits; the caller checks overran() afterwards.
inline uint32_t read_bits(bit_reader& br, unsigned n) {
    refill(br);
    uint32_t v = uint32_t(br.buf & ((1u << n) - 1));
    consume(br, n);
    return v;
}

struct inflate_output {
    uint8_t* start;
    uint8_t* end;
    uint8_t* at;
};

// For a distance under 8 (a short period): the mask that keeps one period
// of a word loaded from its start, the factor that repeats it to fill the
// word, and the largest whole number of periods in a word.
const uint64_t PERIOD_MASK[8] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF};
const uint64_t PERIOD_REPEAT[8] = {0, 0x0101010101010101, 0x0001000100010001, 0x0001000001000001,
                                   0x0000000100000001, 0x0000010000000001, 0x0001000000000001, 0x0100000000000001};
const uint8_t PERIOD_STEP[8] = {0, 8, 8, 6, 8, 5, 6, 7};

// Copies a match of `length` (3..258) bytes from `dist` back in whole
// words, the first 32 bytes without a test (most matches are shorter);
// may write up to MATCH_OVERRUN bytes past the match's end.
[[gnu::always_inline]] inline void copy_match_fast(uint8_t* op, uint32_t dist, uint32_t length) {
    const uint8_t* src = op - dist;
    uint8_t* const stop = op + length;
    if (dist >= 8) {
        // Each word read is already there: it ends at least 8 bytes back.
        memcpy(op, src, 8);
        memcpy(op + 8, src + 8, 8);
        memcpy(op + 16, src + 16, 8);
        memcpy(op + 24, src + 24, 8);
        op += 32;
        src += 32;
        if (op < stop) {
            if (dist >= 16)
                for (; op < stop; op += 16, src += 16) memcpy(op, src, 16);
            else
                for (; op < stop; op += 8, src += 8) memcpy(op, src, 8);
        }
    } else {
        // A short period repeated to fill a word, stored at every whole
        // number of periods (no load of what was just stored).
        const uint64_t word = (load_le64(src) & PERIOD_MASK[dist]) * PERIOD_REPEAT[dist];
        const uint32_t step = PERIOD_STEP[dist];
        store_le64(op, word);
        store_le64(op + step, word);
        store_le64(op + 2 * step, word);
        store_le64(op + 3 * step, word);
        for (op += 4 * step; op < stop; op += step) store_le64(op, word);
    }
}

// The fast loop of codes(): runs while at least FAST_IN_MIN input bytes
// and FAST_OUT_MIN output bytes remain. Returns 1 at the end of the block,
// -1 on a fault, 0 when the careful loop must go on.
//
// Each entry is looked up as soon as its bits are there and the buffer is
// refilled while that load is on its way, so the chain from one code to
// the next is a table load, a shift and a mask: the next symbol's entry is
// looked up before a match is copied, the buffer refilled at the top of
// each step and again between a length and its distance (at most twice a
// step). Always inlined, so each caller below gets it built for its own
// instruction set.
[[gnu::always_inline]] inline int codes_fast_body(bit_reader& br, const huffman& lc, const huffman& dc,
                                                 inflate_output& o) {
    const uint8_t* in = br.in + br.pos;
    const uint8_t* const in_end = br.in + br.len;
    uint8_t* op = o.at;
    uint8_t* const start = o.start;
    uint8_t* const end = o.end;
    auto room = [&] { return uint64_t(in_end - in) >= FAST_IN_MIN && uint64_t(end - op) >= FAST_OUT_MIN; };
    if (!room()) return 0;
    // Locals rather than the tables' fields: stores through the byte
    // pointer could alias those and force a reload every literal.
    const uint32_t* const lt = lc.table;
    const uint32_t* const dt = dc.table;
    constexpr unsigned lbits = LITLEN_TABLE_BITS, dbits = DIST_TABLE_BITS;  // what build() was given
    uint64_t buf = br.buf;
    unsigned cnt = br.cnt;
    int result = 0;
    refill_word(buf, cnt, in);
    uint32_t e = lookup_in(lt, lbits, buf);
    auto take = [&](uint32_t entry) {
        buf >>= entry & 63;  // entry_consume: the shift instruction masks it so
        cnt -= entry_consume(entry);
    };

    do {
        // `e` came from at least 15 bits; now 56 or more.
        refill_word(buf, cnt, in);
        if (e & E_LITERAL) {
            // Two literals take at most 30 of the 56 bits, leaving 26 for
            // the next lookup.
            take(e);
            *op++ = uint8_t(entry_value(e));
            e = lookup_in(lt, lbits, buf);
            if (e & E_LITERAL) {
                take(e);
                *op++ = uint8_t(entry_value(e));
                e = lookup_in(lt, lbits, buf);
                continue;
            }
        }
        if (e & E_EXCEPT) {
            if (entry_value(e) == X_END) {
                take(e);
                result = 1;
            } else {
                result = -1;  // no code matches, or a literal/length symbol above 285
            }
            break;
        }
        // A length: at most 20 bits of at least 41.
        const uint32_t length = entry_with_extra(e, buf);
        take(e);
        uint32_t d = lookup_in(dt, dbits, buf);
        refill_word(buf, cnt, in);  // the distance: at most 28 bits of 56
        if (d & E_EXCEPT) {
            result = -1;  // no code matches, or a distance symbol above 29
            break;
        }
        const uint32_t dist = entry_with_extra(d, buf);
        take(d);
        if (dist > uint64_t(op - start)) {
            result = -1;  // farther back than the output
            break;
        }
        e = lookup_in(lt, lbits, buf);
        copy_match_fast(op, dist, length);
        op += length;
    } while (room());
    br.pos = uint64_t(in - br.in);
    br.buf = buf;
    br.cnt = cnt;
    o.at = op;
    return result;
}

#if CPU_DISPATCH_X86
// The same loop built for processors with BMI2 (shifts and masks by a
// register in one instruction each).
__attribute__((target("bmi2"))) int codes_fast_bmi2(bit_reader& br, const huffman& lc, const huffman& dc,
                                                    inflate_output& o) {
    return codes_fast_body(br, lc, dc, o);
}
#endif
int codes_fast(bit_reader& br, const huffman& lc, const huffman& dc, inflate_output& o) {
#if CPU_DISPATCH_X86
    if (cpu().bmi2) return codes_fast_bmi2(br, lc, dc, o);
#endif
    return codes_fast_body(br, lc, dc, o);
}

// Decodes one block's literals and matches up to its end-of-block code.
bool codes(bit_reader& br, const huffman& lc, const huffman& dc, inflate_output& o) {
    int fast = codes_fast(br, lc, dc, o);
    if (fast != 0) return fast > 0;
    // The careful loop: one symbol at a time, every read and write checked.
    uint8_t* op = o.at;
    uint8_t* const start = o.start;
    uint8_t* const end = o.end;
    for (;;) {
        refill(br);
        const uint32_t e = lookup(lc, br.buf);
        const uint64_t bits = br.buf;
        consume(br, entry_consume(e));
        if (e & E_LITERAL) {
            if (overran(br) || op == end) return false;
            *op++ = uint8_t(entry_value(e));
            continue;
        }
        if (e & E_EXCEPT) {
            // No code, a symbol above 285, or out of input.
            if (entry_value(e) != X_END || overran(br)) return false;
            o.at = op;
            return true;
        }
        const uint32_t length = entry_with_extra(e, bits);
        const uint32_t d = lookup(dc, br.buf);
        if (d & E_EXCEPT) return false;  // no code matches, or a distance symbol above 29
        const uint32_t dist = entry_with_extra(d, br.buf);
        consume(br, entry_consume(d));
        if (overran(br)) return false;
        if (dist > uint64_t(op - start)) return false;   // farther back than the output
        if (length > uint64_t(end - op)) return false;   // past the output buffer
        const uint8_t* src = op - dist;
        for (uint32_t i = 0; i < length; i++) op[i] = src[i];
        op += length;
    }
}

// The fixed codes, made on first use.
uint32_t fixed_lc_table[1u << LITLEN_TABLE_BITS], fixed_dc_table[1u << DIST_TABLE_BITS];
huffman fixed_lc{fixed_lc_table, 1u << LITLEN_TABLE_BITS, 0};
huffman fixed_dc{fixed_dc_table, 1u << DIST_TABLE_BITS, 0};
bool fixed_made = false;

void make_fixed() {
    uint8_t lengths[MAX_LITLEN_CODES];
    int s = 0;
    for (; s < 144; s++) lengths[s] = 8;
    for (; s < 256; s++) lengths[s] = 9;
    for (; s < 280; s++) lengths[s] = 7;
    for (; s < MAX_LITLEN_CODES; s++) lengths[s] = 8;
    build(fixed_lc, lengths, MAX_LITLEN_CODES, SET_LITLEN, LITLEN_TABLE_BITS);
    for (s = 0; s < MAX_DYN_DIST; s++) lengths[s] = 5;
    build(fixed_dc, lengths, MAX_DYN_DIST, SET_DIST, DIST_TABLE_BITS);
    fixed_made = true;
}

// Reads a dynamic block's code descriptions and builds its two tables.
bool dynamic_tables(bit_reader& br, huffman& lc, huffman& dc, huffman& cl) {
    int nlen = int(read_bits(br, 5)) + FIRST_LENGTH_SYMBOL;
    int ndist = int(read_bits(br, 5)) + 1;
    int ncode = int(read_bits(br, 4)) + 4;
    if (overran(br) || nlen > MAX_DYN_LITLEN || ndist > MAX_DYN_DIST) return false;

    uint8_t lengths[MAX_DYN_LITLEN + MAX_DYN_DIST];
    memset(lengths, 0, CODELEN_CODES);
    for (int i = 0; i < ncode; i++) lengths[CODELEN_ORDER[i]] = uint8_t(read_bits(br, 3));
    if (overran(br)) return false;
    build(cl, lengths, CODELEN_CODES, SET_CODELEN, CODELEN_TABLE_BITS);

    const int total = nlen + ndist;
    int i = 0;
    while (i < total) {
        refill(br);
        const uint32_t e = lookup(cl, br.buf);
        if (e & E_EXCEPT) return false;  // no code matches
        consume(br, entry_consume(e));
        uint32_t sym = entry_value(e);
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
        } else {
            // The repeat's extra bits are still in the buffer (at most 7 of
            // the 56 a refill leaves, after a code of at most 7).
            uint8_t fill = 0;
            int repeat;
            if (sym == 16) {
                if (i == 0) return false;  // nothing to repeat
                fill = lengths[i - 1];
                repeat = 3 + int(br.buf & 3);
                consume(br, 2);
            } else if (sym == 17) {
                repeat = 3 + int(br.buf & 7);
                consume(br, 3);
            } else {
                repeat = 11 + int(br.buf & 0x7F);
                consume(br, 7);
            }
            if (repeat > total - i) return false;
            memset(lengths + i, fill, size_t(repeat));
            i += repeat;
        }
        if (overran(br)) return false;
    }
    build(lc, lengths, nlen, SET_LITLEN, LITLEN_TABLE_BITS);
    build(dc, lengths + nlen, ndist, SET_DIST, DIST_TABLE_BITS);
    return true;
}

}  // namespace

int64_t inflate_raw(const uint8_t* in, uint64_t len, uint8_t* out, uint64_t cap) {
    if ((!in && len) || (!out && cap)) return -1;
    bit_reader br{in, len, 0, 0, 0, 0};
    inflate_output o{out, out + cap, out};
    // Filled by build() before any use (left unset here: a picture of
    // stored blocks never needs them).
    uint32_t lc_table[LITLEN_ROOM], dc_table[DIST_ROOM], cl_table[CODELEN_ROOM];
    huffman lc{lc_table, LITLEN_ROOM, 0}, dc{dc_table, DIST_ROOM, 0}, cl{cl_table, CODELEN_ROOM, 0};
    for (;;) {
        uint32_t last = read_bits(br, 1);
        uint32_t type = read_bits(br, 2);
        if (overran(br)) return -1;
        if (type == BLOCK_STORED) {
            consume(br, br.cnt & 7);
            // Hand the whole bytes still held in the bit buffer back.
            uint64_t held = br.cnt >> 3;
            if (br.virt > held) return -1;
            br.pos -= held - br.virt;
            br.buf = 0;
            br.cnt = 0;
            br.virt = 0;
            if (br.len - br.pos < 4) return -1;
            uint32_t n = uint32_t(in[br.pos]) | uint32_t(in[br.pos + 1]) << 8;
            br.pos += 4;  // the complement is not compared
            if (n > br.len - br.pos || n > uint64_t(o.end - o.at)) return -1;
            if (n) memcpy(o.at, in + br.pos, n);  // (`out` may be null when `cap` is 0)
            o.at += n;
            br.pos += n;
        } else if (type == BLOCK_FIXED) {
            if (!fixed_made) make_fixed();
            if (!codes(br, fixed_lc, fixed_dc, o)) return -1;
        } else if (type == BLOCK_DYNAMIC) {
            if (!dynamic_tables(br, lc, dc, cl)) return -1;
            if (!codes(br, lc, dc, o)) return -1;
        } else {
            return -1;
        }
        if (last) return int64_t(o.at - o.start);
    }
}

namespace {
// ---- row filters and conversion -------------------------------------------------

constexpr uint8_t FILTER_NONE = 0;
constexpr uint8_t FILTER_SUB = 1;
constexpr uint8_t FILTER_UP = 2;
constexpr uint8_t FILTER_AVERAGE = 3;
constexpr uint8_t FILTER_PAETH = 4;

inline uint8_t paeth(int a, int b, int c) {
    int pa = b - c, pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Undoes one row's filter in place. `prev` is the unfiltered row above, or
// null on the first row (its bytes count as 0).
template <int BPP>
bool unfilter_row(uint8_t type, uint8_t* cur, const uint8_t* prev, uint32_t n) {
    switch (type) {
    case FILTER_NONE: return true;
    case FILTER_SUB:
        for (uint32_t i = BPP; i < n; i++) cur[i] = uint8_t(cur[i] + cur[i - BPP]);
        return true;
    case FILTER_UP:
        if (prev)
            for (uint32_t i = 0; i < n; i++) cur[i] = uint8_t(cur[i] + prev[i]);
        return true;
    case FILTER_AVERAGE:
        if (prev) {
            for (uint32_t i = 0; i < BPP; i++) cur[i] = uint8_t(cur[i] + (prev[i] >> 1));
            for (uint32_t i = BPP; i < n; i++) cur[i] = uint8_t(cur[i] + ((cur[i - BPP] + prev[i]) >> 1));
        } else {
            for (uint32_t i = BPP; i < n; i++) cur[i] = uint8_t(cur[i] + (cur[i - BPP] >> 1));
        }
        return true;
    case FILTER_PAETH:
        if (prev) {
            for (uint32_t i = 0; i < BPP; i++) cur[i] = uint8_t(cur[i] + prev[i]);
            for (uint32_t i = BPP; i < n; i++) cur[i] = uint8_t(cur[i] + paeth(cur[i - BPP], prev[i], prev[i - BPP]));
        } else {
            // With no row above, the predictor is the left byte.
            for (uint32_t i = BPP; i < n; i++) cur[i] = uint8_t(cur[i] + cur[i - BPP]);
        }
        return true;
    default: return false;
    }
}

// Undoes the filter of one row (`row[0]` is its type) in place.
bool unfilter(uint8_t* row, const uint8_t* prev, uint32_t stride, int channels) {
    switch (channels) {
    case 1: return unfilter_row<1>(row[0], row + 1, prev, stride);
    case 2: return unfilter_row<2>(row[0], row + 1, prev, stride);
    case 3: return unfilter_row<3>(row[0], row + 1, prev, stride);
    default: return unfilter_row<4>(row[0], row + 1, prev, stride);
    }
}

constexpr uint8_t OPAQUE = 255;

// One unfiltered row of samples to RGBA8, a whole texel at a time (loops
// the compiler turns into vector code); `palette` holds 256 RGBA entries.
void row_to_rgba(const uint8_t* s, uint32_t width, int colour_type, const uint8_t* palette, uint8_t* d) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint32_t ALPHA = uint32_t(OPAQUE) << 24;
        switch (colour_type) {
        case COLOUR_GREY:
            for (uint32_t x = 0; x < width; x++) {
                uint32_t v = uint32_t(s[x]) * 0x010101u | ALPHA;
                memcpy(d + 4 * size_t(x), &v, 4);
            }
            return;
        case COLOUR_RGB:
            for (uint32_t x = 0; x < width; x++) {
                const uint8_t* p = s + 3 * size_t(x);
                uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | ALPHA;
                memcpy(d + 4 * size_t(x), &v, 4);
            }
            return;
        case COLOUR_PALETTE: {
            uint32_t table[PALETTE_ENTRIES];
            memcpy(table, palette, sizeof table);
            for (uint32_t x = 0; x < width; x++) memcpy(d + 4 * size_t(x), &table[s[x]], 4);
            return;
        }
        case COLOUR_GREY_ALPHA:
            for (uint32_t x = 0; x < width; x++) {
                uint32_t v = uint32_t(s[2 * size_t(x)]) * 0x010101u | uint32_t(s[2 * size_t(x) + 1]) << 24;
                memcpy(d + 4 * size_t(x), &v, 4);
            }
            return;
        default: memcpy(d, s, size_t(width) * 4); return;
        }
    }
    switch (colour_type) {
    case COLOUR_GREY:
        for (uint32_t x = 0; x < width; x++, d += 4) d[0] = d[1] = d[2] = s[x], d[3] = OPAQUE;
        break;
    case COLOUR_RGB:
        for (uint32_t x = 0; x < width; x++, d += 4, s += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = OPAQUE;
        break;
    case COLOUR_PALETTE:
        for (uint32_t x = 0; x < width; x++, d += 4) memcpy(d, palette + 4 * s[x], 4);
        break;
    case COLOUR_GREY_ALPHA:
        for (uint32_t x = 0; x < width; x++, d += 4, s += 2) d[0] = d[1] = d[2] = s[0], d[3] = s[1];
        break;
    default: memcpy(d, s, size_t(width) * 4); break;
    }
}

struct png_header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    int colour_type = -1;
    uint8_t interlace = 0;
};

bool is_type(const uint8_t* t, const char* name) { return memcmp(t, name, 4) == 0; }

// The decoder behind png_read and png_decode. `name` appears in log lines.
bool decode(const uint8_t* bytes, uint64_t len, png_image* image, const char* name) {
    *image = png_image{};
    if (!bytes || len <= PNG_MIN_FILE || memcmp(bytes, PNG_SIGNATURE, PNG_SIGNATURE_LEN) != 0) return false;

    uint8_t palette[PALETTE_ENTRIES * 4];
    memset(palette, OPAQUE, sizeof palette);
    png_header h;
    uint64_t idat_total = 0, idat_count = 0;
    const uint8_t* idat_first = nullptr;
    uint64_t end = len;  // where the walk stopped
    for (uint64_t pos = PNG_SIGNATURE_LEN; len - pos >= CHUNK_OVERHEAD;) {
        uint32_t clen = load_be32(bytes + pos);
        const uint8_t* type = bytes + pos + 4;
        const uint8_t* data = bytes + pos + 8;
        if (clen > len - pos - CHUNK_OVERHEAD) return false;  // data and CRC must fit
        // A PNG has one IHDR and it comes first: a reader that looks at the
        // first header only (the atlas's size check) sees the size decoded.
        const bool first = pos == PNG_SIGNATURE_LEN;
        if (first != is_type(type, "IHDR")) return false;
        if (first) {
            if (clen < IHDR_LEN) return false;
            h.width = load_be32(data);
            h.height = load_be32(data + 4);
            h.depth = data[8];
            h.colour_type = data[9];
            h.interlace = data[12];
        } else if (is_type(type, "PLTE")) {
            uint32_t n = clen / 3 < PALETTE_ENTRIES ? clen / 3 : PALETTE_ENTRIES;
            for (uint32_t i = 0; i < n; i++) memcpy(palette + 4 * i, data + 3 * i, 3);
        } else if (is_type(type, "tRNS") && h.colour_type == COLOUR_PALETTE) {
            uint32_t n = clen < PALETTE_ENTRIES ? clen : PALETTE_ENTRIES;
            for (uint32_t i = 0; i < n; i++) palette[4 * i + 3] = data[i];
        } else if (is_type(type, "IDAT")) {
            if (!idat_first) idat_first = data;
            idat_total += clen;
            idat_count++;
        } else if (is_type(type, "IEND")) {
            end = pos;
            break;
        }
        pos += CHUNK_OVERHEAD + clen;
    }

    const int channels = channels_of(h.colour_type);
    if (h.width < 1 || h.width > PNG_MAX_SIDE || h.height < 1 || h.height > PNG_MAX_SIDE) return false;
    if (h.depth != BIT_DEPTH_8 || channels == 0 || h.interlace != 0 || idat_total < MIN_IDAT) return false;

    const uint64_t stride = uint64_t(h.width) * uint64_t(channels);
    const uint64_t raw_len = (stride + 1) * h.height;
    const uint64_t rgba_len = uint64_t(h.width) * h.height * 4;
    const uint64_t join_len = idat_count > 1 ? idat_total : 0;
    const uint64_t need = raw_len + rgba_len + join_len + 3 * ARENA_ALIGN_SLACK;
    arena_ensure();
    if (need > arena_free()) {
        logf_("png: %s: %u x %u picture needs %llu bytes, the arena has %llu free\n", name ? name : "(memory)",
              h.width, h.height, (unsigned long long)need, (unsigned long long)arena_free());
        return false;
    }

    // The zlib stream: one IDAT is used where it lies, several are joined.
    const uint8_t* z = idat_first;
    if (idat_count > 1) {
        uint8_t* joined = (uint8_t*)arena_try_alloc(join_len);
        if (!joined) return false;
        uint64_t at = 0;
        for (uint64_t pos = PNG_SIGNATURE_LEN; pos < end && len - pos >= CHUNK_OVERHEAD;) {
            uint32_t clen = load_be32(bytes + pos);
            if (is_type(bytes + pos + 4, "IDAT")) {
                memcpy(joined + at, bytes + pos + 8, clen);
                at += clen;
            }
            pos += CHUNK_OVERHEAD + clen;
        }
        z = joined;
    }

    uint8_t* raw = (uint8_t*)arena_try_alloc(raw_len);
    uint8_t* rgba = (uint8_t*)arena_try_alloc(rgba_len);
    if (!raw || !rgba) return false;
    // The two zlib header bytes are skipped unread; the Adler-32 is not checked.
    int64_t produced = inflate_raw(z + ZLIB_HEADER_LEN, idat_total - ZLIB_HEADER_LEN, raw, raw_len);
    if (produced < 0 || uint64_t(produced) != raw_len) return false;
    // Row by row, so each row is converted while it is still in the cache.
    const uint8_t* prev = nullptr;
    for (uint32_t y = 0; y < h.height; y++) {
        uint8_t* row = raw + uint64_t(y) * (stride + 1);
        if (!unfilter(row, prev, uint32_t(stride), channels)) return false;
        row_to_rgba(row + 1, h.width, h.colour_type, palette, rgba + uint64_t(y) * h.width * 4);
        prev = row + 1;
    }

    if (h.colour_type == COLOUR_PALETTE) {
        // The unfiltered buffer becomes the index array: drop the filter bytes.
        for (uint32_t y = 0; y < h.height; y++)
            memmove(raw + uint64_t(y) * h.width, raw + uint64_t(y) * (stride + 1) + 1, h.width);
        image->indices = raw;
    }
    image->width = int32_t(h.width);
    image->height = int32_t(h.height);
    image->rgba = rgba;
    return true;
}

}  // namespace

namespace {

// The checked shape of a picture about to be written: sizes, and the bytes
// the file will take. False (with a log line) for a picture PNG cannot hold
// or a colour type that does not match the bytes a pixel.
struct encode_plan {
    uint64_t row, raw_len, zlen, total;
};

bool plan_encode(const char* shown, const uint8_t* pixels, int width, int height, int bytes_per_pixel, int colour_type,
                 const uint8_t* palette, encode_plan* plan) {
    if (!pixels || width < 1 || height < 1 || bytes_per_pixel < 1 || bytes_per_pixel != channels_of(colour_type)) {
        logf_("png: %s: cannot write a %d x %d picture of colour type %d with %d bytes a pixel\n", shown, width, height,
              colour_type, bytes_per_pixel);
        return false;
    }
    const bool grey = colour_type == COLOUR_GREY || colour_type == COLOUR_GREY_ALPHA;
    if ((colour_type == COLOUR_PALETTE && !palette) || (grey && palette)) {
        logf_("png: %s: colour type %d %s a palette\n", shown, colour_type, palette ? "cannot have" : "needs");
        return false;
    }
    plan->row = uint64_t(width) * uint64_t(bytes_per_pixel);
    plan->raw_len = (plan->row + 1) * uint64_t(height);
    const uint64_t blocks = (plan->raw_len + STORED_MAX - 1) / STORED_MAX;
    plan->zlen = ZLIB_HEADER_LEN + plan->raw_len + STORED_HEADER_LEN * blocks + ZLIB_TRAILER_LEN;
    if (plan->zlen > CHUNK_MAX_LEN) {
        logf_("png: %s: %d x %d picture is too large for one PNG\n", shown, width, height);
        return false;
    }
    plan->total = plan->raw_len + STORED_HEADER_LEN * blocks + FILE_OVERHEAD + (palette ? PLTE_CHUNK_SIZE : 0);
    return true;
}

constexpr uint64_t SHORT_COPY = 256;

// memcpy, with short copies (a small picture's rows) done in place in
// 16-, 8- or 4-byte pieces, the last piece overlapping the one before:
// nothing outside the two ranges is touched.
inline void copy_bytes(uint8_t* d, const uint8_t* s, uint64_t n) {
    if (n > SHORT_COPY) {
        memcpy(d, s, size_t(n));
    } else if (n >= 16) {
        for (uint64_t i = 0; i + 16 < n; i += 16) memcpy(d + i, s + i, 16);
        memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        memcpy(d, s, 8);
        memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        memcpy(d, s, 4);
        memcpy(d + n - 4, s + n - 4, 4);
    } else {
        for (uint64_t i = 0; i < n; i++) d[i] = s[i];
    }
}

// Writes the whole file into `buf` (plan.total bytes); returns its length.
// The raw data goes out one stored block at a time: the block's header,
// its rows (each after its filter byte), then the Adler-32 and the chunk's
// CRC over the block while it is still in the cache.
uint64_t build_png(uint8_t* buf, const encode_plan& plan, const uint8_t* pixels, int width, int height, int colour_type,
                   const uint8_t* palette) {
    if (!crc_made) make_crc_table();
    uint8_t* p = buf;
    memcpy(p, PNG_SIGNATURE, PNG_SIGNATURE_LEN);
    p += PNG_SIGNATURE_LEN;

    uint8_t* d = begin_chunk(p, "IHDR", IHDR_LEN);
    store_be32(d, uint32_t(width));
    store_be32(d + 4, uint32_t(height));
    d[8] = BIT_DEPTH_8;
    d[9] = uint8_t(colour_type);
    d[10] = d[11] = d[12] = 0;  // deflate, adaptive filters, no interlace
    p = end_chunk(d, IHDR_LEN);

    if (palette) {
        d = begin_chunk(p, "PLTE", PALETTE_BYTES);
        memcpy(d, palette, PALETTE_BYTES);
        p = end_chunk(d, PALETTE_BYTES);
    }

    d = begin_chunk(p, "IDAT", uint32_t(plan.zlen));
    d[0] = ZLIB_CMF;
    d[1] = ZLIB_FLG;
    uint32_t crc = crc32_update(0, d - 4, 4 + ZLIB_HEADER_LEN);
    uint32_t adler = 1;
    uint8_t* out = d + ZLIB_HEADER_LEN;
    const uint64_t row = plan.row;
    const uint8_t* src = pixels;
    uint64_t row_left = 0;  // bytes of a row cut by a block's end still to copy
    for (uint64_t left = plan.raw_len; left;) {
        const uint32_t block = left < STORED_MAX ? uint32_t(left) : STORED_MAX;
        uint8_t* header = out;
        header[0] = left == block ? 1 : 0;  // last block?
        header[1] = uint8_t(block);
        header[2] = uint8_t(block >> 8);
        header[3] = uint8_t(~block);
        header[4] = uint8_t(~block >> 8);
        uint8_t* const data = header + STORED_HEADER_LEN;
        out = data;
        uint64_t room = block;
        if (row_left) {  // the rest of a row the last block cut
            const uint64_t k = row_left < room ? row_left : room;
            copy_bytes(out, src, k);
            out += k, src += k, room -= k, row_left -= k;
        }
        for (; room > row; room -= row + 1) {  // whole rows, each after its filter byte
            *out++ = FILTER_NONE;
            copy_bytes(out, src, row);
            out += row, src += row;
        }
        if (room) {  // a filter byte and the start of a row, cut by the block's end
            *out++ = FILTER_NONE;
            row_left = row - (room - 1);
            copy_bytes(out, src, room - 1);
            out += room - 1, src += room - 1;
        }
        adler = adler32_update(adler, data, block);
        crc = crc32_update(crc, header, STORED_HEADER_LEN + uint64_t(block));
        left -= block;
    }
    store_be32(out, adler);
    p = end_chunk_with(d, uint32_t(plan.zlen), crc32_update(crc, out, ZLIB_TRAILER_LEN));

    d = begin_chunk(p, "IEND", 0);
    p = end_chunk(d, 0);
    return uint64_t(p - buf);
}

}  // namespace

bool png_encode(const char* path, const uint8_t* pixels, int width, int height, int bytes_per_pixel,
                int colour_type, const uint8_t* palette) {
    const char* shown = path ? path : "(null)";
    encode_plan plan;
    if (!path || !plan_encode(shown, pixels, width, height, bytes_per_pixel, colour_type, palette, &plan)) return false;
    const uint64_t mark = arena_mark();
    uint8_t* buf = (uint8_t*)arena_try_alloc(plan.total);
    if (!buf) {
        logf_("png: %s: no arena room for the %llu byte file\n", shown, (unsigned long long)plan.total);
        return false;
    }
    uint64_t len = build_png(buf, plan, pixels, width, height, colour_type, palette);
    make_dirs_for(path);  // nothing is made under the store's root
    bool ok = file_write(path, buf, len);
    arena_reset(mark);
    return ok;
}

bool png_encode_mem(const uint8_t* pixels, int width, int height, int bytes_per_pixel, int colour_type,
                    const uint8_t* palette, uint8_t** out, uint64_t* out_len) {
    if (!out || !out_len) return false;
    *out = nullptr;
    *out_len = 0;
    encode_plan plan;
    if (!plan_encode("(memory)", pixels, width, height, bytes_per_pixel, colour_type, palette, &plan)) return false;
    uint8_t* buf = (uint8_t*)malloc(size_t(plan.total));
    if (!buf) return false;
    *out_len = build_png(buf, plan, pixels, width, height, colour_type, palette);
    *out = buf;
    return true;
}

bool png_write(const char* path, const uint8_t* pixels, int width, int height, int channels) {
    if (channels == 4) return png_encode(path, pixels, width, height, 4, COLOUR_RGBA, nullptr);
    return png_encode(path, pixels, width, height, 3, COLOUR_RGB, nullptr);
}

bool png_write_indexed(const char* path, const uint8_t* indices, int width, int height, const uint8_t* palette) {
    return png_encode(path, indices, width, height, 1, COLOUR_PALETTE, palette);
}

bool png_decode(const uint8_t* bytes, uint64_t len, png_image* image) {
    if (!image) return false;
    const uint64_t mark = arena_mark();
    bool ok = decode(bytes, len, image, nullptr);
    if (!ok) arena_reset(mark);
    return ok;
}

bool png_read(const char* path, png_image* image) {
    if (!image) return false;
    *image = png_image{};
    if (!path) return false;
    const uint64_t mark = arena_mark();
    file_data f = file_read(path);
    bool ok = f.data && decode(f.data, f.len, image, path);
    if (!ok) arena_reset(mark);
    return ok;
}

bool png_size(const uint8_t* bytes, uint64_t len, uint32_t* width, uint32_t* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    constexpr uint64_t IHDR_SIZE_END = PNG_SIGNATURE_LEN + 8 + 8;  // signature, chunk head, width and height
    if (!bytes || len < IHDR_SIZE_END || memcmp(bytes, PNG_SIGNATURE, PNG_SIGNATURE_LEN) != 0 ||
        !is_type(bytes + PNG_SIGNATURE_LEN + 4, "IHDR"))
        return false;
    if (width) *width = load_be32(bytes + PNG_SIGNATURE_LEN + 8);
    if (height) *height = load_be32(bytes + PNG_SIGNATURE_LEN + 12);
    return true;
}
