// picture: pictures in and maps out. Pictures are read with the library's
// PNG reader under one process-wide lock (the reader and the arena it
// allocates from are shared by every thread); maps are written with a small
// writer of our own that stores the pixels without compression.
//
// Paths are std::filesystem paths made from UTF-8 text with path_of
// (tool_paths.h); the file layer gets them back as that text.
//
// Bad input: a file that does not decode, an empty picture, or one larger
// than MAX_PICTURE_PIXELS reads as a failure. Writers report failure only by
// their result; a partly written file may be left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "cimg_use.h"

// The largest picture the tool takes on (a tiled picture is worked on at
// nine times its size in several float images).
constexpr int64_t MAX_PICTURE_PIXELS = int64_t(4096) * 4096;

// RGBA bytes, rows top to bottom, colour premultiplied by alpha.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Held around every png_read and the arena mark/reset around it.
extern std::mutex g_png_lock;

// Reads a PNG into `picture` (premultiplied). With `straight`, the same
// read also gives the pixels as stored (straight alpha).
bool load_picture(const std::filesystem::path& file, Picture& picture, std::vector<uint8_t>* straight = nullptr);
// The picture as 4 float channels 0..255 with the alpha undone.
CImg<float> rgba_cimg(const Picture& picture);
// The picture's grey, (11 R + 16 G + 5 B) >> 5 of the undone colour.
CImg<uint8_t> gray_cimg(const Picture& picture);

// Writes a map of 1, 3 or 4 channels; with `use_alpha` the start of each row
// carries the picture's alpha (see picture.cpp).
bool save_map(const std::filesystem::path& file, const CImg<uint8_t>& map, bool use_alpha, const Picture& picture);
// Interleaved 8-bit pixels as an uncompressed PNG; makes the folders first.
// Written through the library's file layer (make_dirs_for, file_write), so
// paths have its limits: 259 characters on Windows, 1023 on Linux.
bool png_save(const std::filesystem::path& file, const uint8_t* pixels, int width, int height, int channels);

// The PNG byte builders behind png_save.
void put32(std::vector<uint8_t>& bytes, uint32_t value);
void chunk(std::vector<uint8_t>& bytes, const char* type, const uint8_t* data, uint32_t length);
// The whole PNG file png_save writes, in memory.
std::vector<uint8_t> png_file_bytes(const uint8_t* pixels, int width, int height, int channels);
