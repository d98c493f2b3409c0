// libpng reading and writing through memory, for the PNG benchmark. Kept
// apart from png.cpp because libpng's header also names a png_image.
#pragma once

#include <cstdint>
#include <vector>

// libpng's PNG_FILTER_NONE, for libpng_write's filter mask.
constexpr int LIBPNG_FILTER_NONE = 0x08;

// RGBA 8-bit; level < 0 keeps libpng's default compression, filters < 0
// its default filter choice (else a libpng filter mask).
bool libpng_write(const uint8_t* px, int w, int h, int level, int filters, std::vector<uint8_t>& out);
// Any 8-bit PNG as RGBA.
bool libpng_read(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgba);
