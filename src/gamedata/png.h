// png: writes PNG files without compression (stored deflate blocks) and
// reads 8-bit, non-interlaced PNGs of every colour type with a small
// table-driven inflater of its own. No outside image or zlib library.
//
// Memory: png_read puts the pixels (and, for palette pictures, the indices)
// in the arena; they live until the caller resets to its mark.
// Bad input: every failure returns false with the result cleared and the
// arena back where the call found it. A file whose first chunk is not IHDR,
// or that holds a second IHDR, is refused. A picture whose declared size cannot
// fit the arena's free space is refused with a "png: " log line instead of
// stopping the process. The writer refuses, with a log line, sizes and
// colour types that make no valid PNG and files the arena cannot hold.
#pragma once

#include <cstdint>

struct png_image {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* rgba = nullptr;     // width * height * 4, rows top to bottom
    uint8_t* indices = nullptr;  // palette pictures only: width * height
};

// Writes a PNG of `height` rows of width * bytes_per_pixel bytes; `palette`
// is 768 bytes (256 RGB entries) or null. Makes the folders of the path
// unless it lies under the in-memory store's root.
bool png_encode(const char* path, const uint8_t* pixels, int width, int height, int bytes_per_pixel,
                int colour_type, const uint8_t* palette);
// RGBA (channels 4) or RGB (otherwise), 8 bits a sample.
bool png_write(const char* path, const uint8_t* pixels, int width, int height, int channels);
// One index a pixel with a 256-entry RGB palette (colour type 3).
bool png_write_indexed(const char* path, const uint8_t* indices, int width, int height, const uint8_t* palette);
// Reads a PNG from disk or the in-memory store.
bool png_read(const char* path, png_image* image);
// Decodes PNG bytes already in memory (the reader behind png_read).
bool png_decode(const uint8_t* bytes, uint64_t len, png_image* image);
// The width and height that PNG bytes declare in their first chunk, read
// without decoding anything (to refuse a picture by its size before paying
// for it). False, with 0 x 0, when the bytes do not begin with the PNG
// signature and an IHDR chunk; the sizes are not checked further.
bool png_size(const uint8_t* bytes, uint64_t len, uint32_t* width, uint32_t* height);

// CRC-32 (ISO 3309, reflected 0xEDB88320) of `len` bytes, continuing `crc`
// (start with 0). Safe from several threads once the first call is over.
uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, uint64_t len);
// Adler-32 (modulus 65521) of `len` bytes, continuing `adler` (start with 1).
uint32_t adler32_update(uint32_t adler, const uint8_t* bytes, uint64_t len);
// True makes both checksums use their portable loops instead of the
// processor's vector instructions (for tests that compare the two).
void checksums_portable(bool portable);

// Raw deflate (no zlib framing) from [in, in + len) into [out, out + cap):
// the bytes produced, or -1 on any fault of the stream (a bad code, a
// distance before the output's start, running out of input or of room).
// Nothing outside the two ranges is read or written.
int64_t inflate_raw(const uint8_t* in, uint64_t len, uint8_t* out, uint64_t cap);

// Builds the same PNG file as png_encode in a heap block (malloc) instead of
// a file: *out gets the block (the caller frees it), *out_len its length.
// False, with *out null and *out_len 0, on a bad size, colour type or
// missing palette, or when the memory cannot be had.
bool png_encode_mem(const uint8_t* pixels, int width, int height, int bytes_per_pixel, int colour_type,
                    const uint8_t* palette, uint8_t** out, uint64_t* out_len);
