// picture: PNG input through the library's reader and the maps' own
// uncompressed PNG writer. See picture.h.
#include "picture.h"

#include <cstdio>

#include "base.h"
#include "png.h"
#include "tool_paths.h"

// Held for the whole of load_picture, so only one PNG read and its arena use run at a time.
std::mutex g_png_lock;

namespace {

// Largest length a deflate stored block's 16-bit LEN field can hold; png_file_bytes splits the
// filtered rows into blocks of at most this many bytes.
constexpr uint32_t STORED_BLOCK_MAX = 65535;
// Adler-32 modulus, the largest prime below 65536.
constexpr uint32_t ADLER_MOD = 65521;
const uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// PNG colour type for a channel count: 1 is grey, 2 grey+alpha, 3 RGB, and every other count is
// written as RGBA.
int colour_type_for(int channels) {
    if (channels == 1) return 0;
    if (channels == 2) return 4;  // grey and alpha
    if (channels == 3) return 2;
    return 6;
}

// The colour of a premultiplied pixel with its alpha undone.
inline uint8_t undo_alpha(uint8_t v, uint8_t a) {
    if (a == 0) return 0;
    if (a == 255) return v;
    // Rounded division back to straight colour; for example v=64, a=128 gives (16320+64)/128 =
    // 128. A value larger than its alpha would go past 255, hence the clamp.
    unsigned c = (unsigned(v) * 255 + a / 2) / a;
    return uint8_t(c > 255 ? 255 : c);
}

}  // namespace

// On failure picture and straight are left as they were; on success picture holds premultiplied
// RGBA and straight, if given, the file's straight RGBA.
bool load_picture(const std::filesystem::path& file, Picture& picture, std::vector<uint8_t>* straight) {
    std::lock_guard<std::mutex> hold(g_png_lock);
    arena_ensure();
    // The arena is reset to this mark at the end whether or not the read worked, so the pixels are
    // copied into picture before that.
    uint64_t mark = arena_mark();
    png_image image;
    // The product is taken in 64 bits so a huge width times height cannot overflow before the
    // limit check; the image fields are looked at only once png_read has succeeded.
    bool ok = png_read(text_of(file).c_str(), &image) && image.width > 0 && image.height > 0 && image.rgba &&
              int64_t(image.width) * image.height <= MAX_PICTURE_PIXELS;
    if (ok) {
        size_t n = size_t(image.width) * size_t(image.height);
        picture.width = image.width;
        picture.height = image.height;
        picture.pixels.resize(n * 4);
        if (straight) straight->assign(image.rgba, image.rgba + n * 4);
        const uint8_t* src = image.rgba;
        uint8_t* dst = picture.pixels.data();
        for (size_t i = 0; i < n; ++i, src += 4, dst += 4) {
            unsigned a = src[3];
            for (int c = 0; c < 3; ++c) {
                unsigned va = unsigned(src[c]) * a;
                // (va + va/256 + 128) >> 8 is va/255 rounded; v=a=255 gives (65025+254+128)>>8 =
                // 255, and v=100, a=128 gives 50.
                dst[c] = uint8_t((va + va / 256 + 128) >> 8);
            }
            dst[3] = uint8_t(a);
        }
    }
    arena_reset(mark);
    return ok;
}

// Planar floats, one whole plane per channel, colours straight in 0..255 and alpha unchanged.
CImg<float> rgba_cimg(const Picture& picture) {
    const int w = picture.width, h = picture.height;
    CImg<float> out(w, h, 1, 4, 0.0f);
    const size_t plane = size_t(w) * size_t(h);
    float* r = out.data();
    const uint8_t* p = picture.pixels.data();
    for (size_t i = 0; i < plane; ++i, p += 4) {
        uint8_t a = p[3];
        r[i] = undo_alpha(p[0], a);
        r[i + plane] = undo_alpha(p[1], a);
        r[i + 2 * plane] = undo_alpha(p[2], a);
        r[i + 3 * plane] = a == 0 ? 0.0f : float(a);
    }
    return out;
}

CImg<uint8_t> gray_cimg(const Picture& picture) {
    const int w = picture.width, h = picture.height;
    CImg<uint8_t> out(w, h, 1, 1, 0);
    const size_t plane = size_t(w) * size_t(h);
    uint8_t* g = out.data();
    const uint8_t* p = picture.pixels.data();
    for (size_t i = 0; i < plane; ++i, p += 4) {
        uint8_t a = p[3];
        unsigned r = undo_alpha(p[0], a), gr = undo_alpha(p[1], a), b = undo_alpha(p[2], a);
        // The weights sum to 32, so the shift divides by 32: white gives (32*255)>>5 = 255; fully
        // transparent pixels come out 0.
        g[i] = uint8_t((11 * r + 16 * gr + 5 * b) >> 5);
    }
    return out;
}

// Big-endian, as PNG stores every integer.
void put32(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.push_back(uint8_t(value >> 24));
    bytes.push_back(uint8_t(value >> 16));
    bytes.push_back(uint8_t(value >> 8));
    bytes.push_back(uint8_t(value));
}

// A PNG chunk: length, type, data, CRC; type_at marks where the CRC's range starts, since the
// length is not covered.
void chunk(std::vector<uint8_t>& bytes, const char* type, const uint8_t* data, uint32_t length) {
    put32(bytes, length);
    size_t type_at = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    if (length) bytes.insert(bytes.end(), data, data + length);
    // The library's CRC-32 (ISO 3309, the one PNG uses) over type and data.
    put32(bytes, crc32_update(0, bytes.data() + type_at, 4 + uint64_t(length)));
}

// The whole file in memory with no compression: each row gets filter byte 0, and the rows go into
// a zlib stream of stored deflate blocks.
std::vector<uint8_t> png_file_bytes(const uint8_t* pixels, int width, int height, int channels) {
    const size_t row = size_t(width) * size_t(channels);
    std::vector<uint8_t> filtered;
    filtered.reserve((row + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), pixels + row * size_t(y), pixels + row * size_t(y + 1));
    }

    std::vector<uint8_t> z;
    // Room for five header bytes per block plus the zlib header and checksum.
    z.reserve(filtered.size() + filtered.size() / STORED_BLOCK_MAX * 5 + 16);
    // zlib header: deflate with a 32K window; 0x7801 is a multiple of 31 as the format requires.
    z.push_back(0x78);
    z.push_back(0x01);
    size_t at = 0;
    // For example 1000x100 RGBA gives 100 rows of 4001 bytes = 400100 bytes: six full blocks and a
    // last one of 6890.
    do {
        size_t n = std::min<size_t>(STORED_BLOCK_MAX, filtered.size() - at);
        bool last = at + n == filtered.size();
        // BFINAL set only on the last block, block type stored; then LEN little-endian and NLEN,
        // its ones' complement.
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), filtered.begin() + at, filtered.begin() + at + n);
        at += n;
    } while (at < filtered.size());
    // Adler-32 of the uncompressed data, appended big-endian after the last block.
    uint32_t a = 1, b = 0;
    for (uint8_t v : filtered) {
        a = (a + v) % ADLER_MOD;
        b = (b + a) % ADLER_MOD;
    }
    put32(z, (b << 16) | a);

    std::vector<uint8_t> file(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    std::vector<uint8_t> ihdr;
    put32(ihdr, uint32_t(width));
    put32(ihdr, uint32_t(height));
    // Bit depth 8, then the colour type; compression, filter and interlace methods all 0.
    ihdr.push_back(8);
    ihdr.push_back(uint8_t(colour_type_for(channels)));
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    chunk(file, "IHDR", ihdr.data(), uint32_t(ihdr.size()));
    chunk(file, "IDAT", z.data(), uint32_t(z.size()));
    chunk(file, "IEND", nullptr, 0);
    return file;
}

// pixels are rows of width*channels interleaved bytes, top row first.
bool png_save(const std::filesystem::path& file, const uint8_t* pixels, int width, int height, int channels) {
    if (width <= 0 || height <= 0 || channels <= 0 || !pixels) return false;
    std::vector<uint8_t> bytes = png_file_bytes(pixels, width, height, channels);
    // Through the library's file layer, as the viewer reads the maps: the
    // folders made first (failures show when the file will not open), then
    // the whole file.
    const std::string path = text_of(file);
    make_dirs_for(path.c_str());
    return file_write(path.c_str(), bytes.data(), bytes.size());
}

bool save_map(const std::filesystem::path& file, const CImg<uint8_t>& map, bool use_alpha, const Picture& picture) {
    const int channels = map.spectrum();
    if (channels != 1 && channels != 3 && channels != 4) return false;
    const int w = map.width(), h = map.height();
    const size_t plane = size_t(w) * size_t(h);
    // With use_alpha the map carries the picture's alpha as an alpha channel
    // of its own: grey becomes grey + alpha, RGB becomes RGBA, and an RGBA
    // map has its alpha replaced. Pixels outside the picture stay opaque.
    const bool add_alpha = use_alpha && channels != 4;
    const int out_channels = add_alpha ? channels + 1 : channels;
    // Starting every byte at 255 is what keeps the added alpha opaque outside the picture; the
    // loop below overwrites all colour bytes.
    std::vector<uint8_t> bytes(plane * size_t(out_channels), 255);
    for (size_t i = 0; i < plane; ++i)
        for (int c = 0; c < channels; ++c) bytes[i * out_channels + c] = map.data()[i + plane * c];
    if (use_alpha) {
        // Only the overlap takes the picture's alpha: an 8x8 map over a 4x4 picture gets it in its
        // top-left 4x4 block.
        const int rows = std::min(h, picture.height), cols = std::min(w, picture.width);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                bytes[(size_t(y) * w + x) * out_channels + out_channels - 1] =
                    picture.pixels[(size_t(y) * picture.width + x) * 4 + 3];
    }
    return png_save(file, bytes.data(), w, h, out_channels);
}
