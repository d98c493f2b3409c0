// A stand-in for the library's PNG module while it is not in this tree:
// the same functions on top of stb_image, for the tests and benchmarks
// only. The build leaves it out as soon as src/png.cpp is part of qzdata.
#include <cstring>

#include "base.h"
#include "png.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <vector>

// Called by stb one or more times per image; each call appends its piece to the vector passed as
// ctx.
static void collect(void* ctx, void* data, int size) {
    auto* v = (std::vector<uint8_t>*)ctx;
    v->insert(v->end(), (uint8_t*)data, (uint8_t*)data + size);
}

// The colour type and palette arguments are ignored: stb chooses the PNG colour type from
// bytes_per_pixel, and rows are taken as tightly packed (width x bytes_per_pixel).
bool png_encode(const char* path, const uint8_t* pixels, int width, int height, int bytes_per_pixel, int, const uint8_t*) {
    std::vector<uint8_t> out;
    if (!stbi_write_png_to_func(collect, &out, width, height, bytes_per_pixel, pixels, width * bytes_per_pixel))
        return false;
    // Parent folders are made only for paths outside the in-memory root.
    if (!file_in_memory_root(path)) make_dirs_for(path);
    return file_write(path, out.data(), out.size());
}

bool png_write(const char* path, const uint8_t* pixels, int width, int height, int channels) {
    // Any channel count other than 4 is written as 3-byte RGB.
    return png_encode(path, pixels, width, height, channels == 4 ? 4 : 3, channels == 4 ? 6 : 2, nullptr);
}

bool png_write_indexed(const char* path, const uint8_t* indices, int width, int height, const uint8_t* palette) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // Each index becomes its palette entry's three bytes; the palette must reach the highest index
    // used, up to 768 bytes for index 255.
    for (size_t i = 0; i < size_t(width) * height; i++) memcpy(&rgb[i * 3], palette + indices[i] * 3, 3);
    return png_write(path, rgb.data(), width, height, 3);
}

// The image is reset first, so a failure leaves it empty; stb is asked for 4 components, so the
// result is always RGBA, which is then copied into the arena before stb's buffer is freed.
bool png_decode(const uint8_t* bytes, uint64_t len, png_image* image) {
    *image = png_image{};
    int w, h, n;
    uint8_t* px = stbi_load_from_memory(bytes, int(len), &w, &h, &n, 4);
    if (!px) return false;
    image->width = w;
    image->height = h;
    image->rgba = (uint8_t*)arena_alloc(uint64_t(w) * h * 4);
    memcpy(image->rgba, px, size_t(w) * h * 4);
    stbi_image_free(px);
    return true;
}

bool png_read(const char* path, png_image* image) {
    file_data f = file_read(path);
    if (!f.data) {
        *image = png_image{};
        return false;
    }
    return png_decode(f.data, f.len, image);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320; the inversions on entry and exit let
// calls chain, starting from 0. The mask 0u - (crc & 1) is all ones only when the low bit is set.
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint64_t len) {
    crc = ~crc;
    for (uint64_t i = 0; i < len; i++) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}
