// PNG writer and reader: round trips through the store and the disk,
// PNGs made here with zlib (fixed and dynamic codes, every filter, every
// colour type), hand-made deflate streams for the inflater's fault rules,
// and the refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base.h"
#include "png.h"
#include "testutil.h"

using qztest::TempDir;

namespace {

using bytes = std::vector<uint8_t>;

// ---- building PNGs with zlib -------------------------------------------------

void put_be32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
}

std::string chunk(const char* type, const std::string& data) {
    std::string s;
    put_be32(s, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    s += body;
    put_be32(s, uint32_t(crc32(0, (const Bytef*)body.data(), uInt(body.size()))));
    return s;
}

std::string ihdr(uint32_t w, uint32_t h, int depth, int colour_type, int interlace = 0) {
    std::string d;
    put_be32(d, w);
    put_be32(d, h);
    d += char(depth);
    d += char(colour_type);
    d += '\0';
    d += '\0';
    d += char(interlace);
    return chunk("IHDR", d);
}

const std::string SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// A whole file: signature, IHDR, the `before` chunks, the zlib stream cut
// into IDATs of at most `idat_size` bytes, IEND.
std::string png_file(const std::string& header, const std::string& before, const std::string& zstream,
                     size_t idat_size = 1 << 30) {
    std::string s = SIGNATURE + header + before;
    for (size_t at = 0; at < zstream.size(); at += idat_size) s += chunk("IDAT", zstream.substr(at, idat_size));
    return s + chunk("IEND", "");
}

// A zlib stream, or with `window_bits` -15 raw deflate.
std::string zcompress(const std::string& raw, int level, int strategy = Z_DEFAULT_STRATEGY, int window_bits = 15) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, uLong(raw.size())), '\0');
    z.next_in = (Bytef*)raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = (Bytef*)out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Block type of a zlib stream's first deflate block.
int first_block_type(const std::string& zstream) { return (uint8_t(zstream[2]) >> 1) & 3; }

int predict(int filter, int a, int b, int c) {
    switch (filter) {
    case 1: return a;
    case 2: return b;
    case 3: return (a + b) / 2;
    case 4: {
        int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default: return 0;
    }
}

// Filters rows of w*ch bytes; row y uses filter_of(y).
std::string filter_rows(const bytes& px, int w, int h, int ch, const std::function<int(int)>& filter_of) {
    std::string raw;
    const int stride = w * ch;
    for (int y = 0; y < h; y++) {
        int f = filter_of(y);
        raw += char(f);
        for (int i = 0; i < stride; i++) {
            int a = i >= ch ? px[y * stride + i - ch] : 0;
            int b = y > 0 ? px[(y - 1) * stride + i] : 0;
            int c = y > 0 && i >= ch ? px[(y - 1) * stride + i - ch] : 0;
            raw += char(px[y * stride + i] - predict(f, a, b, c));
        }
    }
    return raw;
}

// A picture with gradients, edges and some noise, so every filter and
// both kinds of match occur.
bytes pattern(int w, int h, int ch, uint32_t seed = 1) {
    bytes px(size_t(w) * h * ch);
    uint32_t r = seed;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < ch; c++) {
                r = r * 1103515245u + 12345u;
                int v = ((x / 8 + y / 8) % 2) ? x * 3 + y * 2 + c * 50 : 200 - y;
                px[(size_t(y) * w + x) * ch + c] = uint8_t(v + ((r >> 16) & 3));
            }
    return px;
}

int channels_of(int colour_type) {
    const int ch[] = {1, 0, 3, 1, 2, 0, 4};
    return ch[colour_type];
}

// The RGBA the reader must give for samples of a colour type.
bytes expected_rgba(const bytes& px, int n, int colour_type, const bytes& palette_rgba) {
    bytes out(size_t(n) * 4);
    for (int i = 0; i < n; i++) {
        uint8_t* d = &out[size_t(i) * 4];
        switch (colour_type) {
        case 0: d[0] = d[1] = d[2] = px[i], d[3] = 255; break;
        case 2: d[0] = px[i * 3], d[1] = px[i * 3 + 1], d[2] = px[i * 3 + 2], d[3] = 255; break;
        case 3: memcpy(d, &palette_rgba[px[i] * 4], 4); break;
        case 4: d[0] = d[1] = d[2] = px[i * 2], d[3] = px[i * 2 + 1]; break;
        default: memcpy(d, &px[size_t(i) * 4], 4); break;
        }
    }
    return out;
}

bytes to_bytes(const uint8_t* p, size_t n) { return bytes(p, p + n); }

// Decodes in a mark/reset bracket and gives the RGBA (empty on failure).
struct decoded {
    bool ok = false;
    int w = 0, h = 0;
    bytes rgba, indices;
};
decoded decode_str(const std::string& file) {
    uint64_t mark = arena_mark();
    png_image im;
    decoded d;
    d.ok = png_decode((const uint8_t*)file.data(), file.size(), &im);
    if (d.ok) {
        d.w = im.width;
        d.h = im.height;
        d.rgba = to_bytes(im.rgba, size_t(im.width) * im.height * 4);
        if (im.indices) d.indices = to_bytes(im.indices, size_t(im.width) * im.height);
    } else {
        EXPECT_EQ(im.width, 0);
        EXPECT_EQ(im.height, 0);
        EXPECT_EQ(im.rgba, nullptr);
        EXPECT_EQ(im.indices, nullptr);
    }
    arena_reset(mark);
    return d;
}

// ---- hand-made deflate streams -------------------------------------------------

struct bit_writer {
    std::string out;
    uint32_t acc = 0;
    int n = 0;
    void bits(uint64_t v, int count) {  // low bit first, count < 64
        for (int i = 0; i < count; i++) {
            acc |= uint32_t((v >> i) & 1) << n;
            if (++n == 8) out += char(acc), acc = 0, n = 0;
        }
    }
    void code(uint32_t c, int len) {  // Huffman codes go high bit first
        for (int i = len - 1; i >= 0; i--) bits((c >> i) & 1, 1);
    }
    void fixed_litlen(int sym) {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
    void fixed_dist(int sym) { code(sym, 5); }
    std::string done() {
        std::string s = out;
        if (n) s += char(acc);
        return s;
    }
};

// Deflate's length symbols 257..285: the least length each codes and its
// extra bits.
const int LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Deflate's distance symbols 0..29: the extra bits of each and the least
// distance it codes.
int distance_extra(int d) { return d < 4 ? 0 : d / 2 - 1; }
size_t distance_base(int d) { return size_t(d < 4 ? d + 1 : ((2 + (d & 1)) << distance_extra(d)) + 1); }

// zlib framing around raw deflate, with a made-up Adler-32 (never checked).
std::string zwrap(const std::string& deflate, bool trailer = true) {
    return std::string("\x78\x01", 2) + deflate + std::string(trailer ? 4 : 0, '\0');
}

// Whether zlib decodes the raw deflate stream to exactly `n` bytes: a
// second opinion that the hand-made faults are the faults they claim.
bool zlib_inflates(const std::string& deflate, size_t n) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::string out(n + 64, '\0');
    z.next_in = (Bytef*)deflate.data();
    z.avail_in = uInt(deflate.size());
    z.next_out = (Bytef*)out.data();
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == n;
    inflateEnd(&z);
    return ok;
}

std::string grey_png(int w, int h, const std::string& zstream) { return png_file(ihdr(w, h, 8, 0), "", zstream); }

}  // namespace

TEST(Crc32, MatchesTheStandardAndContinues) {
    const char* check = "123456789";
    EXPECT_EQ(crc32_update(0, (const uint8_t*)check, 9), 0xCBF43926u);
    bytes data = pattern(333, 1, 3);
    uint32_t whole = crc32_update(0, data.data(), data.size());
    EXPECT_EQ(whole, uint32_t(crc32(0, data.data(), uInt(data.size()))));
    uint32_t split = crc32_update(crc32_update(0, data.data(), 101), data.data() + 101, data.size() - 101);
    EXPECT_EQ(split, whole);
    EXPECT_EQ(crc32_update(7, nullptr, 0), 7u);
}

// Written pictures read back exactly, from the store and from disk, and
// their zlib stream is valid to zlib itself (Adler-32 included).
TEST(PngWrite, RoundTrips) {
    TempDir tmp;
    const std::string root = tmp.str() + "/Mem";
    file_memory_root(root.c_str());
    struct row {
        int w, h, ch;
        bool in_memory;
    } rows[] = {
        {1, 1, 4, true},     // 1x1 RGBA
        {7, 5, 3, false},    // RGB to disk
        {85, 256, 3, true},  // raw data of exactly 65536 bytes: blocks of 65535 and 1
        {300, 70, 4, false}, // several stored blocks, to disk
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + "x" + std::to_string(r.ch));
        const std::string path = (r.in_memory ? root : tmp.str() + "/disk") + "/sub/Pic" + std::to_string(r.w) + ".png";
        bytes px = pattern(r.w, r.h, r.ch);
        uint64_t mark = arena_mark();
        ASSERT_TRUE(png_write(path.c_str(), px.data(), r.w, r.h, r.ch));
        EXPECT_EQ(arena_mark(), mark) << "the writer gives its buffer back";
        EXPECT_EQ(mem_find(path.c_str()) != nullptr, r.in_memory);

        file_data f = file_read(path.c_str());
        ASSERT_NE(f.data, nullptr);
        std::string file((const char*)f.data, f.len);
        arena_reset(mark);

        // The IDAT holds stored blocks that zlib accepts.
        size_t idat = file.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        uint32_t zlen = uint32_t(uint8_t(file[idat - 4])) << 24 | uint32_t(uint8_t(file[idat - 3])) << 16 |
                        uint32_t(uint8_t(file[idat - 2])) << 8 | uint8_t(file[idat - 1]);
        const uint64_t raw_len = uint64_t(r.w * r.ch + 1) * r.h;
        std::string raw(raw_len + 1, '\0');
        uLongf raw_got = uLongf(raw.size());
        ASSERT_EQ(uncompress((Bytef*)raw.data(), &raw_got, (const Bytef*)file.data() + idat + 4, zlen), Z_OK);
        EXPECT_EQ(raw_got, raw_len);
        EXPECT_EQ(zlen, 2 + raw_len + 5 * ((raw_len + 65534) / 65535) + 4);
        if (raw_len == 65536) {
            EXPECT_EQ(uint8_t(file[idat + 6]), 0) << "first of two blocks is not last";
            EXPECT_EQ(uint8_t(file[idat + 7]) | uint8_t(file[idat + 8]) << 8, 65535);
        }

        png_image im;
        ASSERT_TRUE(png_read(path.c_str(), &im));
        EXPECT_EQ(im.width, r.w);
        EXPECT_EQ(im.height, r.h);
        EXPECT_EQ(im.indices, nullptr);
        bytes want = expected_rgba(px, r.w * r.h, r.ch == 4 ? 6 : 2, {});
        EXPECT_EQ(to_bytes(im.rgba, want.size()), want);
        arena_reset(mark);
    }
    file_memory_root("");
}

TEST(PngWrite, IndexedRoundTrip) {
    TempDir tmp;
    const std::string path = tmp / "deep/er/indexed.png";
    const int w = 19, h = 11;
    bytes idx(w * h), pal(768);
    for (int i = 0; i < w * h; i++) idx[i] = uint8_t(i * 7);
    for (int i = 0; i < 768; i++) pal[i] = uint8_t(255 - i);
    uint64_t mark = arena_mark();
    ASSERT_TRUE(png_write_indexed(path.c_str(), idx.data(), w, h, pal.data()));
    png_image im;
    ASSERT_TRUE(png_read(path.c_str(), &im));
    ASSERT_NE(im.indices, nullptr);
    EXPECT_EQ(to_bytes(im.indices, idx.size()), idx);
    for (int i = 0; i < w * h; i++) {
        const uint8_t* p = im.rgba + 4 * i;
        ASSERT_EQ(bytes(p, p + 4), (bytes{pal[idx[i] * 3], pal[idx[i] * 3 + 1], pal[idx[i] * 3 + 2], 255})) << i;
    }
    arena_reset(mark);
}

TEST(PngWrite, RefusesWhatCannotBeAPng) {
    TempDir tmp;
    const std::string path = tmp / "x.png";
    uint8_t px[16] = {};
    uint8_t pal[768] = {};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(png_write(path.c_str(), px, 0, 1, 4));
    EXPECT_FALSE(png_write(path.c_str(), px, 1, -1, 3));
    EXPECT_FALSE(png_write(nullptr, px, 1, 1, 4));
    EXPECT_FALSE(png_encode(path.c_str(), px, 1, 1, 1, 3, nullptr)) << "palette picture without a palette";
    EXPECT_FALSE(png_encode(path.c_str(), px, 1, 1, 2, 0, nullptr)) << "grey has one byte a pixel";
    EXPECT_FALSE(png_encode(path.c_str(), px, 1, 1, 1, 0, pal)) << "grey cannot carry a palette";
    EXPECT_FALSE(png_encode(path.c_str(), px, 40000, 40000, 4, 6, nullptr)) << "larger than one chunk";
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("png: "), std::string::npos);
    EXPECT_FALSE(file_exists(path.c_str()));
}

// Foreign PNGs: every colour type with every filter, through zlib's fixed
// codes, dynamic codes and stored blocks, in one or several IDATs.
TEST(PngRead, ForeignPictures) {
    struct compression {
        const char* name;
        int level, strategy;
    } comps[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY}, {"fixed", 6, Z_FIXED},      {"dynamic", 6, Z_DEFAULT_STRATEGY},
        {"fast", 1, Z_DEFAULT_STRATEGY},   {"best", 9, Z_FILTERED},    {"huffman", 9, Z_HUFFMAN_ONLY},
        {"rle", 9, Z_RLE},
    };
    bytes palette_rgba(1024);
    std::string plte, trns;
    for (int i = 0; i < 256; i++) {
        uint8_t rgb[3] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
        if (i < 200) plte.append((const char*)rgb, 3);  // entries past 200 stay opaque white
        palette_rgba[i * 4 + 0] = i < 200 ? rgb[0] : 255;
        palette_rgba[i * 4 + 1] = i < 200 ? rgb[1] : 255;
        palette_rgba[i * 4 + 2] = i < 200 ? rgb[2] : 255;
        palette_rgba[i * 4 + 3] = i < 3 ? uint8_t(i * 100) : 255;
    }
    trns = std::string("\x00\x64\xC8", 3);
    bool saw_fixed = false, saw_dynamic = false;

    const int w = 61, h = 37;
    for (int colour_type : {0, 2, 3, 4, 6}) {
        const int ch = channels_of(colour_type);
        bytes px = pattern(w, h, ch, uint32_t(colour_type + 1));
        bytes want = expected_rgba(px, w * h, colour_type, palette_rgba);
        std::string before = colour_type == 3 ? chunk("PLTE", plte) + chunk("tRNS", trns) : "";
        for (int filter = 0; filter <= 5; filter++) {  // 5: a different filter on each row
            auto filter_of = [filter](int y) { return filter == 5 ? y % 5 : filter; };
            std::string raw = filter_rows(px, w, h, ch, filter_of);
            for (const compression& c : comps) {
                SCOPED_TRACE("colour type " + std::to_string(colour_type) + ", filter " + std::to_string(filter) +
                             ", " + c.name);
                std::string z = zcompress(raw, c.level, c.strategy);
                saw_fixed |= first_block_type(z) == 1;
                saw_dynamic |= first_block_type(z) == 2;
                for (size_t idat : {size_t(1) << 30, size_t(97)}) {
                    decoded d = decode_str(png_file(ihdr(w, h, 8, colour_type), before, z, idat));
                    ASSERT_TRUE(d.ok);
                    EXPECT_EQ(d.w, w);
                    EXPECT_EQ(d.h, h);
                    ASSERT_EQ(d.rgba, want);
                    if (colour_type == 3)
                        EXPECT_EQ(d.indices, px);
                    else
                        EXPECT_TRUE(d.indices.empty());
                }
            }
        }
    }
    EXPECT_TRUE(saw_fixed);
    EXPECT_TRUE(saw_dynamic);
}

// A larger picture: matches reach far back (up to the 32 KB window) and
// the decoder crosses from its fast loop to its careful one near the end.
TEST(PngRead, LargeForeignPicture) {
    const int w = 700, h = 400;
    bytes px = pattern(w, h, 3, 99);
    // Repeat a band further down so long-distance matches occur.
    for (int y = 200; y < 220; y++) memcpy(&px[size_t(y) * w * 3], &px[size_t(y - 190) * w * 3], size_t(w) * 3);
    std::string raw = filter_rows(px, w, h, 3, [](int y) { return (y / 3) % 5; });
    bytes want = expected_rgba(px, w * h, 2, {});
    for (auto [level, strategy] : {std::pair{1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {6, Z_RLE}}) {
        SCOPED_TRACE(std::to_string(level) + "/" + std::to_string(strategy));
        decoded d = decode_str(png_file(ihdr(w, h, 8, 2), "", zcompress(raw, level, strategy), 8192));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.rgba, want);
    }
}

// Filters worked out by hand on a 3x2 grey picture (row 0 then row 1).
TEST(PngRead, FiltersByHand) {
    struct row {
        int filter;
        uint8_t line0[3], line1[3];
        uint8_t want0[3], want1[3];
    } rows[] = {
        {0, {10, 20, 30}, {1, 2, 3}, {10, 20, 30}, {1, 2, 3}},
        {1, {10, 20, 30}, {1, 2, 3}, {10, 30, 60}, {1, 3, 6}},
        {2, {10, 20, 30}, {1, 2, 3}, {10, 20, 30}, {11, 22, 33}},
        // average: row 0 halves the left; row 1 (left + up) / 2
        {3, {10, 20, 30}, {1, 2, 3}, {10, 25, 42}, {6, 17, 32}},
        // Paeth: row 0 takes the left; row 1 picks among left, up, upper-left
        {4, {10, 20, 30}, {1, 2, 3}, {10, 30, 60}, {11, 32, 63}},
        {4, {200, 100, 250}, {5, 250, 10}, {200, 44, 38}, {205, 38, 48}},
        // ... and here the upper-left wins for the last two pixels of row 1
        {4, {15, 5, 7}, {251, 1, 3}, {15, 20, 27}, {10, 16, 23}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.filter);
        std::string raw;
        raw += char(r.filter);
        raw.append((const char*)r.line0, 3);
        raw += char(r.filter);
        raw.append((const char*)r.line1, 3);
        decoded d = decode_str(grey_png(3, 2, zcompress(raw, 6)));
        ASSERT_TRUE(d.ok);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(d.rgba[i * 4], r.want0[i]) << "row 0 pixel " << i;
            EXPECT_EQ(d.rgba[12 + i * 4], r.want1[i]) << "row 1 pixel " << i;
        }
    }
}

// Codes longer than the lookup table: a skewed picture gives the rare
// bytes Huffman codes of 11 to 15 bits.
TEST(PngRead, LongHuffmanCodes) {
    const int w = 512, h = 64;
    bytes px(w * h);
    uint32_t r = 7;
    for (auto& v : px) {
        r = r * 1103515245u + 12345u;
        uint32_t bits = r >> 8;
        int k = 0;
        while (k < 20 && (bits & 1)) bits >>= 1, k++;  // geometric: rare values are very rare
        v = uint8_t(k * 13 + ((r >> 28) & 1));
    }
    std::string raw = filter_rows(px, w, h, 1, [](int) { return 0; });
    for (int strategy : {Z_HUFFMAN_ONLY, Z_DEFAULT_STRATEGY}) {
        decoded d = decode_str(grey_png(w, h, zcompress(raw, 9, strategy)));
        ASSERT_TRUE(d.ok);
        for (int i = 0; i < w * h; i++) ASSERT_EQ(d.rgba[i * 4], px[i]) << i;
    }
}

TEST(PngRead, TransparencyOnlyForPalettes) {
    std::string raw("\0\0\1", 3);  // 2x1, indices / grey values 0 and 1
    std::string z = zcompress(raw, 6);
    std::string plte = chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60", 6));
    decoded pal = decode_str(png_file(ihdr(2, 1, 8, 3), plte + chunk("tRNS", std::string("\x7f", 1)), z));
    ASSERT_TRUE(pal.ok);
    EXPECT_EQ(pal.rgba, (bytes{0x10, 0x20, 0x30, 0x7f, 0x40, 0x50, 0x60, 255}));

    decoded grey = decode_str(png_file(ihdr(2, 1, 8, 0), chunk("tRNS", std::string("\0\0", 2)), z));
    ASSERT_TRUE(grey.ok);
    EXPECT_EQ(grey.rgba, (bytes{0, 0, 0, 255, 1, 1, 1, 255})) << "no colour key for grey";
}

TEST(PngRead, WrongChecksumsDoNotStopIt) {
    std::string raw("\0\x05\x06", 3);
    std::string z = zcompress(raw, 6);
    z[z.size() - 1] ^= 0x55;  // Adler-32
    std::string file = grey_png(2, 1, z);
    file[SIGNATURE.size() + 8 + 13] ^= 0x55;  // IHDR's CRC
    decoded d = decode_str(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rgba, (bytes{5, 5, 5, 255, 6, 6, 6, 255}));
}

// A match copies what the picture so far holds; a hand-made block with a
// literal and an overlapping match decodes, so the fault rows below fail
// for their own fault and not for the way they are made.
TEST(PngRead, HandMadeFixedBlock) {
    bit_writer b;
    b.bits(1, 1);  // last
    b.bits(1, 2);  // fixed
    b.fixed_litlen(0);    // filter byte
    b.fixed_litlen('a');
    b.fixed_litlen(257);  // length 3
    b.fixed_dist(0);      // distance 1
    b.fixed_litlen(256);
    for (bool trailer : {true, false}) {
        decoded d = decode_str(grey_png(4, 1, zwrap(b.done(), trailer)));
        ASSERT_TRUE(d.ok);
        for (int i = 0; i < 4; i++) EXPECT_EQ(d.rgba[i * 4], 'a');
    }
    EXPECT_TRUE(zlib_inflates(b.done(), 5));
}

TEST(PngRead, InflaterFaultsAreRefused) {
    // Each row writes one raw deflate stream for a 4x1 grey picture (5 raw bytes).
    struct row {
        const char* name;
        std::function<void(bit_writer&)> make;
        bool trailer = true;  // without it the stream is the last of the input
    } rows[] = {
        {"block type 3", [](bit_writer& b) { b.bits(1, 1), b.bits(3, 2), b.bits(0, 16); }},
        {"distance too far",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(1, 2);
             b.fixed_litlen(0), b.fixed_litlen('a');
             b.fixed_litlen(257), b.fixed_dist(2);  // distance 3 with 2 bytes made
             b.fixed_litlen(256);
         }},
        {"literal/length symbol 286",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(1, 2);
             b.fixed_litlen(0), b.fixed_litlen(286), b.fixed_litlen(256);
         }},
        {"distance symbol 30",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(1, 2);
             b.fixed_litlen(0), b.fixed_litlen('a');
             b.fixed_litlen(257), b.fixed_dist(30);
             b.fixed_litlen(256);
         }},
        {"match past the output",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(1, 2);
             b.fixed_litlen(0), b.fixed_litlen('a');
             b.fixed_litlen(260), b.fixed_dist(0);  // 6 bytes into room for 3
             b.fixed_litlen(256);
         }},
        {"out of input mid-block",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(1, 2);
             for (int c : {0, int('a'), int('b'), int('c'), int('d')}) b.fixed_litlen(c);  // no end of block follows
         },
         false},
        {"stored block past the input",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(0, 2), b.bits(0, 5);
             b.bits(100, 16), b.bits(uint16_t(~100), 16);
             b.bits(0, 8 * 5);
         }},
        {"never a last block",
         [](bit_writer& b) {
             b.bits(0, 1), b.bits(0, 2), b.bits(0, 5);  // empty stored, not last
             b.bits(0, 16), b.bits(0xFFFF, 16);
         },
         false},
        {"more than 286 literal/length codes",
         [](bit_writer& b) { b.bits(1, 1), b.bits(2, 2), b.bits(30, 5), b.bits(0, 5), b.bits(0, 4), b.bits(0, 32); }},
        {"more than 30 distance codes",
         [](bit_writer& b) { b.bits(1, 1), b.bits(2, 2), b.bits(0, 5), b.bits(30, 5), b.bits(0, 4), b.bits(0, 32); }},
        {"repeat with no length before it",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(2, 2), b.bits(0, 5), b.bits(0, 5), b.bits(0, 4);
             b.bits(1, 3), b.bits(0, 3), b.bits(0, 3), b.bits(1, 3);  // 16 and 0 get 1-bit codes
             b.code(1, 1), b.bits(0, 2);                               // 16 first
             b.bits(0, 32);
         }},
        {"repeat past the lengths",
         [](bit_writer& b) {
             b.bits(1, 1), b.bits(2, 2), b.bits(0, 5), b.bits(0, 5), b.bits(0, 4);
             b.bits(0, 3), b.bits(0, 3), b.bits(1, 3), b.bits(1, 3);  // 0 and 18 get 1-bit codes
             b.code(1, 1), b.bits(127, 7);                             // 138 zeros of 258
             b.code(1, 1), b.bits(127, 7);                             // 138 more
             b.bits(0, 32);
         }},
        {"no code matches",
         [](bit_writer& b) {
             // Only symbols 0 and 18 have code-length codes; the lengths give
             // symbol 0 a 1-bit code, 257 distance code zero; symbol 256 none.
             b.bits(1, 1), b.bits(2, 2), b.bits(0, 5), b.bits(0, 5), b.bits(0, 4);
             b.bits(0, 3), b.bits(0, 3), b.bits(1, 3), b.bits(1, 3);
             b.code(1, 1), b.bits(127, 7);  // 138 zeros
             b.code(1, 1), b.bits(108, 7);  // 119 zeros: 257 lengths of the 258
             b.code(0, 1);                  // and the distance code's length 0
             b.bits(1, 1);                  // a bit no literal code matches
             b.bits(0xFFFF, 16), b.bits(0xFFFF, 16);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bit_writer b;
        r.make(b);
        EXPECT_FALSE(decode_str(grey_png(4, 1, zwrap(b.done(), r.trailer))).ok);
        EXPECT_FALSE(zlib_inflates(b.done(), 5)) << "the row itself is made wrong";
    }
}

// Refusals of the reader, each a change to a valid picture.
TEST(PngRead, Refusals) {
    const int w = 6, h = 4;
    bytes px = pattern(w, h, 3);
    std::string raw = filter_rows(px, w, h, 3, [](int y) { return y % 5; });
    std::string z = zcompress(raw, 6);
    const std::string good = png_file(ihdr(w, h, 8, 2), "", z);
    ASSERT_TRUE(decode_str(good).ok);
    auto with_raw = [&](const std::string& r) { return png_file(ihdr(w, h, 8, 2), "", zcompress(r, 6)); };
    std::string bad_filter = raw;
    bad_filter[(w * 3 + 1) * 2] = 5;

    struct row {
        const char* name;
        std::string file;
    } rows[] = {
        {"16-bit", png_file(ihdr(w, h, 16, 2), "", z)},
        {"interlaced", png_file(ihdr(w, h, 8, 2, 1), "", z)},
        {"16385 wide", png_file(ihdr(16385, 1, 8, 0), "", z)},
        {"zero height", png_file(ihdr(w, 0, 8, 2), "", z)},
        {"zero width", png_file(ihdr(0, h, 8, 2), "", z)},
        {"colour type 5", png_file(ihdr(w, h, 8, 5), "", z)},
        {"no IHDR", SIGNATURE + chunk("IDAT", z) + chunk("IEND", "")},
        {"short IHDR", SIGNATURE + chunk("IHDR", ihdr(w, h, 8, 2).substr(8, 12)) + chunk("IDAT", z) +
                           chunk("IEND", "")},
        {"IHDR not first", SIGNATURE + chunk("tEXt", "a") + ihdr(w, h, 8, 2) + chunk("IDAT", z) + chunk("IEND", "")},
        {"tRNS before IHDR", SIGNATURE + chunk("tRNS", "a") + ihdr(w, h, 8, 2) + chunk("IDAT", z) + chunk("IEND", "")},
        {"a second IHDR, the same", png_file(ihdr(w, h, 8, 2), ihdr(w, h, 8, 2), z)},
        {"a second, larger IHDR", png_file(ihdr(1, 1, 8, 2), ihdr(w, h, 8, 2), z)},
        {"a second IHDR after the data", SIGNATURE + ihdr(w, h, 8, 2) + chunk("IDAT", z) + ihdr(w, h, 8, 2) +
                                             chunk("IEND", "")},
        {"no IDAT", png_file(ihdr(w, h, 8, 2), "", "")},
        {"IDAT shorter than 6", png_file(ihdr(w, h, 8, 2), "", z.substr(0, 5))},
        {"IDAT after IEND", SIGNATURE + ihdr(w, h, 8, 2) + chunk("IEND", "") + chunk("IDAT", z)},
        {"truncated file", good.substr(0, good.size() - 20)},
        {"chunk length past the end", good.substr(0, good.size() - 12 - 3)},
        {"32-byte file", good.substr(0, 32)},
        {"bad signature", "\x88" + good.substr(1)},
        {"one byte too many", with_raw(raw + '\0')},
        {"one byte too few", with_raw(raw.substr(0, raw.size() - 1))},
        {"bad filter type", with_raw(bad_filter)},
        {"empty", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(decode_str(r.file).ok);
    }
    png_image im;
    im.width = 5;
    EXPECT_FALSE(png_decode(nullptr, 100, &im));
    EXPECT_EQ(im.width, 0);
    EXPECT_FALSE(png_read("/nonexistent/qz/none.png", &im));
    EXPECT_EQ(im.rgba, nullptr);
}

// The header's size, read without decoding: what the first chunk declares
// when it is an IHDR after the signature, else nothing.
TEST(PngSize, ReadsTheFirstHeaderOnly) {
    const std::string z = zcompress(std::string(13, '\0'), 6);
    struct row {
        const char* name;
        std::string file;
        bool ok;
        uint32_t w, h;
    } rows[] = {
        {"a picture", png_file(ihdr(6, 4, 8, 2), "", z), true, 6, 4},
        {"a size the decoder refuses", png_file(ihdr(16385, 1, 8, 0), "", z), true, 16385, 1},
        {"just the size", SIGNATURE + ihdr(7, 9, 8, 2).substr(0, 16), true, 7, 9},
        {"cut inside the height", SIGNATURE + ihdr(7, 9, 8, 2).substr(0, 15), false, 0, 0},
        {"IHDR not first", SIGNATURE + chunk("tEXt", "a") + ihdr(6, 4, 8, 2), false, 0, 0},
        {"bad signature", "\x88" + png_file(ihdr(6, 4, 8, 2), "", z).substr(1), false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        uint32_t w = 99, h = 99;
        EXPECT_EQ(png_size((const uint8_t*)r.file.data(), r.file.size(), &w, &h), r.ok);
        EXPECT_EQ(w, r.w);
        EXPECT_EQ(h, r.h);
    }
}

// A picture whose declared size cannot fit the arena is refused with a log
// line instead of stopping the process, and nothing of the arena is kept.
TEST(PngRead, TooLargeForTheArenaIsRefused) {
    const int w = 600, h = 600;
    std::string raw((w * 4 + 1) * size_t(h), '\0');
    std::string file = png_file(ihdr(w, h, 8, 6), "", zcompress(raw, 1));

    arena_ensure();
    uint64_t mark = arena_mark();
    // Leave 2 MB free, less than the 2.9 MB the picture needs (moving the
    // used count directly spares touching a gigabyte).
    g_arena_used = g_arena_cap - (2u << 20);
    uint64_t used = arena_used();
    testing::internal::CaptureStdout();
    png_image im;
    bool ok = png_decode((const uint8_t*)file.data(), file.size(), &im);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(im.rgba, nullptr);
    EXPECT_EQ(arena_used(), used);
    EXPECT_EQ(log.rfind("png: ", 0), 0u) << log;
    EXPECT_NE(log.find("600 x 600"), std::string::npos) << log;
    arena_reset(mark);
    // With the room back it reads.
    EXPECT_TRUE(decode_str(file).ok);
}

// Run alone (as ctest runs each test), this reads before anything has
// reserved the arena.
TEST(PngRead, WorksBeforeTheArenaIsReserved) {
    std::string file = grey_png(2, 1, zcompress(std::string("\0\x09\x08", 3), 6));
    png_image im;
    ASSERT_TRUE(png_decode((const uint8_t*)file.data(), file.size(), &im));
    EXPECT_EQ(im.rgba[0], 9);
    EXPECT_EQ(im.rgba[4], 8);
}

// ---- checksums -------------------------------------------------------------------

namespace {

// Runs `check` with the checksums' portable loops and with the processor's
// vector code (where it has none, both runs take the portable loops).
void with_both_checksum_kinds(const std::function<void()>& check) {
    for (bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable loops" : "vector code");
        checksums_portable(portable);
        check();
    }
    checksums_portable(false);
}

}  // namespace

// Every length from 0 to past the sizes where the loops change step, at
// every alignment, continued from a running value; and long runs of 0xFF,
// where the Adler-32 sums grow fastest between reductions.
TEST(Checksums, BothKindsMatchZlib) {
    bytes data = pattern(20000, 1, 1, 5);
    bytes ones(40000, 0xFF);
    with_both_checksum_kinds([&] {
        for (size_t len = 0; len <= 300; len++)
            for (size_t offset : {0, 1, 3, 7}) {
                const uint8_t* p = data.data() + offset;
                ASSERT_EQ(crc32_update(0, p, len), uint32_t(crc32(0, p, uInt(len)))) << len << " at " << offset;
                ASSERT_EQ(adler32_update(1, p, len), uint32_t(adler32(1, p, uInt(len)))) << len << " at " << offset;
                ASSERT_EQ(crc32_update(0x12345678, p, len), uint32_t(crc32(0x12345678, p, uInt(len)))) << len;
                ASSERT_EQ(adler32_update(0xFFF0FFF0, p, len), uint32_t(adler32(0xFFF0FFF0, p, uInt(len)))) << len;
            }
        for (size_t len : {5551, 5552, 5553, 11104, 16384, 19999}) {
            EXPECT_EQ(crc32_update(0, data.data() + 1, len), uint32_t(crc32(0, data.data() + 1, uInt(len)))) << len;
            EXPECT_EQ(adler32_update(1, data.data() + 1, len), uint32_t(adler32(1, data.data() + 1, uInt(len)))) << len;
        }
        EXPECT_EQ(adler32_update(0xFFF0FFF0, ones.data(), ones.size()),
                  uint32_t(adler32(0xFFF0FFF0, ones.data(), uInt(ones.size()))));
        EXPECT_EQ(crc32_update(0, ones.data(), ones.size()), uint32_t(crc32(0, ones.data(), uInt(ones.size()))));
    });
}

// The written file byte by byte: each chunk's CRC is the CRC-32 of its type
// and data (nothing in the reader checks it), the stored blocks split the
// raw data at 65535 bytes whatever the rows, and the trailer is the raw
// data's Adler-32. The same file comes out whichever checksum kind runs.
TEST(PngWrite, ChunkCrcsAndTrailerAreExact) {
    struct row {
        int w, h, bpp, colour_type;
    } rows[] = {
        {1, 1, 1, 0},        // the smallest file
        {300, 300, 3, 2},    // rows of 901 bytes across two stored-block boundaries
        {70000, 2, 1, 0},    // a row longer than a block
        {1, 70000, 1, 3},    // two-byte rows, with a palette
        {128, 128, 4, 6},    // 65664 raw bytes: a block of 65535 and one of 129
    };
    bytes palette(768);
    for (size_t i = 0; i < palette.size(); i++) palette[i] = uint8_t(i * 7);
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        bytes px = pattern(r.w, r.h, r.bpp, 3);
        const uint8_t* pal = r.colour_type == 3 ? palette.data() : nullptr;
        std::vector<bytes> files;
        with_both_checksum_kinds([&] {
            uint8_t* out = nullptr;
            uint64_t len = 0;
            ASSERT_TRUE(png_encode_mem(px.data(), r.w, r.h, r.bpp, r.colour_type, pal, &out, &len));
            files.emplace_back(out, out + len);
            free(out);
        });
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0], files[1]);
        const bytes& f = files[0];

        std::string raw;
        for (int y = 0; y < r.h; y++) {
            raw += '\0';
            raw.append((const char*)px.data() + size_t(y) * r.w * r.bpp, size_t(r.w) * r.bpp);
        }
        std::vector<std::string> types;
        for (size_t pos = 8; pos + 12 <= f.size();) {
            const uint32_t n = uint32_t(f[pos]) << 24 | f[pos + 1] << 16 | f[pos + 2] << 8 | f[pos + 3];
            ASSERT_LE(pos + 12 + n, f.size());
            const uint8_t* type = &f[pos + 4];
            const uint8_t* c = type + 4 + n;
            EXPECT_EQ(uint32_t(c[0]) << 24 | c[1] << 16 | c[2] << 8 | c[3], uint32_t(crc32(0, type, 4 + n)));
            types.emplace_back((const char*)type, 4);
            if (types.back() == "IDAT") {
                // zlib header, stored blocks, trailer.
                const uint8_t* z = type + 4;
                EXPECT_EQ(z[0], 0x78);
                EXPECT_EQ(z[1], 0x01);
                size_t at = 2, done = 0;
                while (done < raw.size()) {
                    const size_t block = std::min<size_t>(raw.size() - done, 65535);
                    ASSERT_LE(at + 5 + block, n);
                    EXPECT_EQ(z[at], done + block == raw.size() ? 1 : 0);
                    EXPECT_EQ(size_t(z[at + 1] | z[at + 2] << 8), block);
                    EXPECT_EQ(size_t(z[at + 3] | z[at + 4] << 8), 0xFFFF - block);
                    ASSERT_EQ(memcmp(z + at + 5, raw.data() + done, block), 0) << "block at raw byte " << done;
                    at += 5 + block;
                    done += block;
                }
                ASSERT_EQ(at + 4, n);
                const uint32_t adler = adler32(1, (const Bytef*)raw.data(), uInt(raw.size()));
                EXPECT_EQ(uint32_t(z[at]) << 24 | z[at + 1] << 16 | z[at + 2] << 8 | z[at + 3], adler);
            }
            pos += 12 + n;
        }
        std::vector<std::string> want = {"IHDR", "IDAT", "IEND"};
        if (pal) want.insert(want.begin() + 1, "PLTE");
        EXPECT_EQ(types, want);
    }
}

// ---- the inflater against zlib and against a second inflater -------------------

namespace {

// A plain inflater, one bit at a time, taking the same streams as the
// reader's: codes that over-subscribe or leave gaps are decoded by the
// canonical walk, a stored block's complement is not compared. -1 on any
// fault, else the bytes made.
struct model_inflater {
    const uint8_t* in;
    size_t len, pos = 0;
    int bit_at = 0;
    bool past_end = false;

    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            if (pos >= len) {
                past_end = true;
            } else {
                v |= uint32_t((in[pos] >> bit_at) & 1) << i;
                if (++bit_at == 8) bit_at = 0, pos++;
            }
        }
        return v;
    }
    struct code {
        int count[16] = {};
        int symbol[288] = {};
    };
    static code make(const int* lengths, int n) {
        code c;
        for (int s = 0; s < n; s++) c.count[lengths[s]]++;
        int offs[17] = {};
        for (int l = 1; l < 16; l++) offs[l + 1] = offs[l] + c.count[l];
        for (int s = 0; s < n; s++)
            if (lengths[s]) c.symbol[offs[lengths[s]]++] = s;
        return c;
    }
    int decode(const code& c) {
        int value = 0, first = 0, index = 0;
        for (int l = 1; l < 16; l++) {
            value |= int(bits(1));
            if (value - c.count[l] < first) return c.symbol[index + value - first];
            index += c.count[l];
            first = (first + c.count[l]) << 1;
            value <<= 1;
        }
        return -1;
    }

    int64_t run(uint8_t* out, size_t cap) {
        static const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        size_t made = 0;
        for (;;) {
            const uint32_t last = bits(1), type = bits(2);
            if (past_end) return -1;
            if (type == 0) {
                if (bit_at) bit_at = 0, pos++;
                if (len - pos < 4) return -1;
                const size_t n = in[pos] | in[pos + 1] << 8;
                pos += 4;
                if (n > len - pos || n > cap - made) return -1;
                if (n) memcpy(out + made, in + pos, n);
                pos += n;
                made += n;
            } else if (type == 3) {
                return -1;
            } else {
                int lengths[320] = {};
                int nlen = 288, ndist = 30;
                if (type == 1) {
                    for (int s = 0; s < 288; s++) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
                    for (int s = 0; s < 30; s++) lengths[288 + s] = 5;
                } else {
                    nlen = int(bits(5)) + 257;
                    ndist = int(bits(5)) + 1;
                    const int ncode = int(bits(4)) + 4;
                    if (past_end || nlen > 286 || ndist > 30) return -1;
                    int cl[19] = {};
                    for (int i = 0; i < ncode; i++) cl[ORDER[i]] = int(bits(3));
                    const code clc = make(cl, 19);
                    int all[320] = {};
                    for (int i = 0; i < nlen + ndist;) {
                        const int sym = decode(clc);
                        if (sym < 0 || past_end) return -1;
                        if (sym < 16) {
                            all[i++] = sym;
                            continue;
                        }
                        int fill = 0, repeat;
                        if (sym == 16) {
                            if (i == 0) return -1;
                            fill = all[i - 1];
                            repeat = 3 + int(bits(2));
                        } else {
                            repeat = sym == 17 ? 3 + int(bits(3)) : 11 + int(bits(7));
                        }
                        if (past_end || repeat > nlen + ndist - i) return -1;
                        while (repeat--) all[i++] = fill;
                    }
                    memcpy(lengths, all, sizeof(int) * size_t(nlen));
                    memcpy(lengths + 288, all + nlen, sizeof(int) * size_t(ndist));
                }
                const code lc = make(lengths, nlen), dc = make(lengths + 288, ndist);
                for (;;) {
                    const int sym = decode(lc);
                    if (sym < 0 || past_end) return -1;
                    if (sym < 256) {
                        if (made == cap) return -1;
                        out[made++] = uint8_t(sym);
                        continue;
                    }
                    if (sym == 256) break;
                    if (sym > 285) return -1;
                    const size_t length = size_t(LENGTH_BASE[sym - 257]) + bits(LENGTH_EXTRA[sym - 257]);
                    const int dsym = decode(dc);
                    if (dsym < 0 || dsym > 29 || past_end) return -1;
                    const size_t dist = distance_base(dsym) + bits(distance_extra(dsym));
                    if (past_end || dist > made || length > cap - made) return -1;
                    for (size_t i = 0; i < length; i++, made++) out[made] = out[made - dist];
                }
            }
            if (last) return int64_t(made);
        }
    }
};

// Runs both inflaters on `stream` with an output of exactly `cap` bytes
// (outside them nothing may be touched: the sanitizer build watches) and
// checks they agree; returns the bytes made, or -1.
int64_t inflate_both(const std::string& stream, size_t cap) {
    bytes in(stream.begin(), stream.end());
    bytes ours(cap), theirs(cap);
    const int64_t n = inflate_raw(in.data(), in.size(), ours.data(), cap);
    model_inflater m{in.data(), in.size()};
    const int64_t want = m.run(theirs.data(), cap);
    EXPECT_EQ(n, want) << "stream of " << stream.size() << " bytes, room for " << cap;
    if (n == want && n > 0) {
        EXPECT_EQ(memcmp(ours.data(), theirs.data(), size_t(n)), 0) << "different bytes";
    }
    return n;
}

// Data with every kind of match: runs of one byte, short periods, copies
// from far back, noise, and long stretches of each.
std::string match_rich(size_t n, uint32_t seed) {
    std::string s;
    uint32_t r = seed;
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 8; };
    while (s.size() < n) {
        const uint32_t kind = next() % 5, span = 1 + next() % 600;
        if (kind == 0) {
            s.append(span, char(next()));
        } else if (kind == 1) {
            const uint32_t period = 1 + next() % 40;
            std::string unit;
            for (uint32_t i = 0; i < period; i++) unit += char(next());
            for (uint32_t i = 0; i < span; i++) s += unit[i % period];
        } else if (kind == 2 && s.size() > 40) {
            const size_t from = s.size() - 1 - next() % std::min<size_t>(s.size() - 1, 32768);
            for (uint32_t i = 0; i < span; i++) s += s[from + i];
        } else {
            for (uint32_t i = 0; i < span; i++) s += char(next() % (kind == 3 ? 256 : 4));
        }
    }
    s.resize(n);
    return s;
}

// Code lengths for `n` symbols: a complete code grown by splitting random
// leaves (so some codes reach 15 bits), then made incomplete or
// over-subscribed on request; symbol `keep` (if not -1) is among the used.
std::vector<int> random_lengths(int n, int used, int shape, int keep, std::mt19937& rng) {
    std::vector<int> leaves{0};
    while (int(leaves.size()) < used) {
        size_t i = rng() % leaves.size();
        if (leaves[i] >= 15) continue;
        leaves[i]++;
        leaves.push_back(leaves[i]);
    }
    if (shape == 1 && leaves.size() > 1) leaves.pop_back();        // a gap
    if (shape == 2) leaves.push_back(1 + int(rng() % 15));          // one code too many
    if (shape == 3)
        for (int& l : leaves) l = int(rng() % 16);                  // anything
    std::vector<int> lengths(size_t(n), 0);
    std::vector<int> slots(size_t(n), 0);
    for (int i = 0; i < n; i++) slots[size_t(i)] = i;
    std::shuffle(slots.begin(), slots.end(), rng);
    if (keep >= 0) std::swap(slots[0], *std::find(slots.begin(), slots.end(), keep));  // `keep` gets a length
    for (size_t i = 0; i < leaves.size() && i < size_t(n); i++) lengths[size_t(slots[i])] = leaves[i];
    return lengths;
}

// The canonical codes of `lengths`, -1 for a symbol with none (no length,
// or past its length's room in an over-subscribed set).
std::vector<int> canonical_codes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    int next[16] = {};
    for (int l = 1, code = 0; l < 16; l++) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<int> codes(lengths.size(), -1);
    for (size_t s = 0; s < lengths.size(); s++) {
        const int l = lengths[s];
        if (l && next[l] < (1 << l)) codes[s] = next[l];
        if (l) next[l]++;
    }
    return codes;
}

// A dynamic block with the given code lengths (the code-length code gives
// every length a 5-bit code) and about `symbols` random symbols: literals,
// lengths with distances mostly within the output so far, and the end.
void dynamic_block(bit_writer& b, bool last, const std::vector<int>& lit, const std::vector<int>& dist, int symbols,
                   size_t& made, std::mt19937& rng) {
    b.bits(last, 1), b.bits(2, 2);
    b.bits(lit.size() - 257, 5), b.bits(dist.size() - 1, 5), b.bits(19 - 4, 4);
    for (int i = 0; i < 19; i++) b.bits(5, 3);
    for (int l : lit) b.code(uint32_t(l), 5);
    for (int l : dist) b.code(uint32_t(l), 5);
    const std::vector<int> lc = canonical_codes(lit), dc = canonical_codes(dist);
    std::vector<int> lits, lens, dists;
    for (int s = 0; s < int(lit.size()); s++)
        if (lc[size_t(s)] >= 0) (s < 256 ? lits : s > 256 ? lens : lits).push_back(s);
    lits.erase(std::remove(lits.begin(), lits.end(), 256), lits.end());
    for (int s = 0; s < int(dist.size()); s++)
        if (dc[size_t(s)] >= 0) dists.push_back(s);
    for (int k = 0; k < symbols; k++) {
        // Mostly a distance within the output so far; rarely any.
        const bool any = rng() % 4096 == 0;
        std::vector<int> near;
        for (int c : dists)
            if (distance_base(c) <= made || any) near.push_back(c);
        if (lens.empty() || near.empty() || rng() % 3 == 0) {
            if (lits.empty()) break;
            const int s = lits[rng() % lits.size()];
            b.code(uint32_t(lc[size_t(s)]), lit[size_t(s)]);
            made++;
            continue;
        }
        const int s = lens[rng() % lens.size()];
        b.code(uint32_t(lc[size_t(s)]), lit[size_t(s)]);
        size_t length = 258;
        if (s < 285) {
            const int extra = LENGTH_EXTRA[s - 257];
            const uint32_t e = rng() & ((1u << extra) - 1);
            b.bits(e, extra);
            length = size_t(LENGTH_BASE[s - 257]) + e;
        }
        const int d = near[rng() % near.size()];
        b.code(uint32_t(dc[size_t(d)]), dist[size_t(d)]);
        const int dextra = distance_extra(d);
        uint32_t e = rng() & ((1u << dextra) - 1);
        if (distance_base(d) <= made) e = uint32_t(std::min<size_t>(e, made - distance_base(d)));
        b.bits(e, dextra);
        made += length;
    }
    if (lc[256] >= 0) b.code(uint32_t(lc[256]), lit[256]);
}

}  // namespace

// zlib's streams of match-rich data at every level and strategy and many
// sizes (below and around the fast loop's margins, across 64 KB): both
// inflaters give zlib's bytes; one byte less of room or of input fails.
TEST(Inflate, AgreesWithZlib) {
    struct compression {
        int level, strategy;
    } comps[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY},
                 {6, Z_FIXED},            {9, Z_HUFFMAN_ONLY},     {9, Z_RLE},              {6, Z_FILTERED}};
    uint32_t seed = 1;
    for (size_t n : {0, 1, 2, 17, 200, 290, 291, 300, 1000, 5000, 65535, 65536, 70001, 200000})
        for (const compression& c : comps) {
            SCOPED_TRACE("size " + std::to_string(n) + ", level " + std::to_string(c.level) + ", strategy " +
                         std::to_string(c.strategy));
            const std::string raw = match_rich(n, seed++);
            const std::string z = zcompress(raw, c.level, c.strategy, -15);
            bytes in(z.begin(), z.end()), out(n);
            ASSERT_EQ(inflate_raw(in.data(), in.size(), out.data(), n), int64_t(n));
            ASSERT_EQ(std::string(out.begin(), out.end()), raw);
            EXPECT_EQ(inflate_both(z, n), int64_t(n));
            EXPECT_EQ(inflate_both(z, n + 300), int64_t(n)) << "room to spare";
            if (n) {
                EXPECT_EQ(inflate_both(z, n - 1), -1) << "one byte short of room";
            }
            EXPECT_EQ(inflate_both(z.substr(0, z.size() - 1), n), -1) << "one byte short of input";
        }
}

// Made-up dynamic blocks, with codes up to 15 bits for literals, lengths
// and distances (past both main tables), complete, with a gap, with one
// code too many, and with any lengths at all; and the same streams with
// bits flipped, cut short or replaced: both inflaters agree on every one.
TEST(Inflate, AgreesWithAPlainInflaterOnOddStreams) {
    std::mt19937 rng(7);
    int made_ok = 0;
    for (int round = 0; round < 600; round++) {
        bit_writer b;
        size_t made = 0;
        const int blocks = 1 + int(rng() % 3);
        for (int k = 0; k < blocks; k++) {
            const int shape = round % 4;  // complete, a gap, one too many, anything
            const int nlit = 257 + int(rng() % 30), ndist = 1 + int(rng() % 30);
            std::vector<int> lit = random_lengths(nlit, 2 + int(rng() % (nlit - 1)), shape, 256, rng);
            std::vector<int> dist = random_lengths(ndist, 1 + int(rng() % ndist), shape, -1, rng);
            dynamic_block(b, k == blocks - 1, lit, dist, int(rng() % 3000), made, rng);
        }
        const std::string stream = b.done();
        const int64_t n = inflate_both(stream, made + 64);
        if (n >= 0) {
            made_ok++;
            inflate_both(stream, size_t(n));
            if (n) inflate_both(stream, size_t(n) - 1);
        }
        inflate_both(stream, made + 1000);  // the end of the input comes first
        std::string bad = stream;
        for (int flips = 0; flips < 3 && !bad.empty(); flips++) bad[rng() % bad.size()] ^= char(1 << (rng() % 8));
        inflate_both(bad, made + 64);
        inflate_both(stream.substr(0, rng() % (stream.size() + 1)), made + 64);
    }
    EXPECT_GT(made_ok, 400) << "most made-up streams are good ones";
    // Noise, after each block type's header.
    for (int round = 0; round < 300; round++) {
        std::string noise(size_t(rng() % 2000), '\0');
        for (char& c : noise) c = char(rng());
        if (!noise.empty()) noise[0] = char((noise[0] & ~6) | (round % 3) << 1);
        inflate_both(noise, size_t(rng() % 70000));
    }
}

// Matches that end at or just before the end of the output, after every
// count of bytes before them: the fast loop's word copies pass a match's
// end, so it must hand over to the careful loop in time (the sanitizer
// build sees any byte written past the output). Bytes after the stream,
// as a zlib trailer would be, keep the end of the input out of the way.
TEST(Inflate, MatchesUpToTheEndOfTheOutput) {
    for (uint32_t dist : {1u, 3u, 20u})
        for (int length : {3, 200, 258})
            for (int tail = 0; tail <= 300; tail++) {
                bit_writer b;
                b.bits(1, 1), b.bits(1, 2);
                for (int i = 0; i < 24; i++) b.fixed_litlen('a' + i % 7);
                auto match = [&](int len) {
                    int sym = 28;  // the length symbol, less 257
                    while (LENGTH_BASE[sym] > len) sym--;
                    b.fixed_litlen(257 + sym), b.bits(uint32_t(len - LENGTH_BASE[sym]), LENGTH_EXTRA[sym]);
                    const int dsym = dist == 1 ? 0 : dist == 3 ? 2 : 8;  // 20: symbol 8, base 17, 3 extra bits
                    b.fixed_dist(dsym);
                    b.bits(uint32_t(dist - distance_base(dsym)), distance_extra(dsym));
                };
                match(258), match(258), match(length);
                for (int i = 0; i < tail; i++) b.fixed_litlen('z');
                b.fixed_litlen(256);
                const size_t n = 24 + 258 * 2 + size_t(length) + size_t(tail);
                const std::string trailer(32, '\0');
                ASSERT_EQ(inflate_both(b.done() + trailer, n), int64_t(n)) << dist << " " << length << " " << tail;
            }
}
