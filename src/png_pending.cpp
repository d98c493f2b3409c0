// png_pending: stands in for the PNG module in a tree that does not hold
// png.cpp yet, so that the viewer library still links. Nothing is read or
// written: every call reports failure with its result cleared.
#include "png.h"

bool png_encode(const char*, const uint8_t*, int, int, int, int, const uint8_t*) { return false; }
bool png_write(const char*, const uint8_t*, int, int, int) { return false; }
bool png_write_indexed(const char*, const uint8_t*, int, int, const uint8_t*) { return false; }
bool png_read(const char*, png_image* image) {
    if (image) *image = png_image{};
    return false;
}
bool png_decode(const uint8_t*, uint64_t, png_image* image) {
    if (image) *image = png_image{};
    return false;
}
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint64_t len) {
    crc = ~crc;
    for (uint64_t i = 0; i < len; i++) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
