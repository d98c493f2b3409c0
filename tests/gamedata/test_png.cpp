// PNG writer and reader: round trips through the store and the disk,
// PNGs made here with zlib (fixed and dynamic codes, every filter, every
// colour type), hand-made deflate streams for the inflater's fault rules,
// and the refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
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

std::string zcompress(const std::string& raw, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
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
