// libpng through memory (see libpng_io.h).
#include "libpng_io.h"

#include <libpng16/png.h>  // src/ also holds a png.h

#include <cstring>

// Callers can then pass LIBPNG_FILTER_NONE straight through as libpng's own filter value.
static_assert(LIBPNG_FILTER_NONE == PNG_FILTER_NONE);

namespace {

constexpr int RGBA = 4;

// A read cursor over a byte buffer. pos never exceeds len, because each read is checked first.
struct mem_source {
    const uint8_t* p;
    size_t len, pos;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
    auto* s = (mem_source*)png_get_io_ptr(png);
    // Since pos <= len, len - pos cannot wrap. png_error does not return: it jumps back to the
    // setjmp in libpng_read.
    if (n > s->len - s->pos) png_error(png, "read past the end");
    memcpy(out, s->p + s->pos, n);
    s->pos += n;
}

void write_to_memory(png_structp png, png_bytep in, png_size_t n) {
    auto* v = (std::vector<uint8_t>*)png_get_io_ptr(png);
    // Appends each chunk libpng emits, so out grows to the whole file.
    v->insert(v->end(), in, in + n);
}
// There is nothing to flush, because the output is already in memory.
void flush_nothing(png_structp) {}

// level < 0: libpng's defaults. filters: libpng's filter mask, or -1 for its default.
}  // namespace

bool libpng_write(const uint8_t* px, int w, int h, int level, int filters, std::vector<uint8_t>& out) {
    // Cleared first, because write_to_memory only appends.
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    // Any libpng error lands here with a nonzero value. The structs are freed and the function
    // reports failure.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, write_to_memory, flush_nothing);
    png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A negative level or filter mask leaves libpng's default.
    if (level >= 0) png_set_compression_level(png, level);
    if (filters >= 0) png_set_filter(png, 0, filters);
    png_write_info(png, info);
    // Each row is w * 4 bytes of the caller's RGBA. The cast drops const because libpng takes
    // non-const row pointers.
    for (int y = 0; y < h; y++) rows[size_t(y)] = (png_bytep)px + size_t(y) * w * RGBA;
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Reads any 8-bit PNG as RGBA, as png_read does.
bool libpng_read(const std::vector<uint8_t>& file, std::vector<uint8_t>& rgba) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    mem_source src{file.data(), file.size(), 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, read_from_memory);
    png_read_info(png, info);
    // These steps expand palette and low-bit images to 8 bits, turn grey into RGB, and add an
    // opaque alpha byte after each pixel when none is present. The result is RGBA for every 8-bit
    // input.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Must follow the transforms, so the reported size reflects the RGBA output.
    png_read_update_info(png, info);
    uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Sized to w * h * 4 bytes. Each row pointer then addresses its slice of rgba directly.
    rgba.resize(size_t(w) * h * RGBA);
    rows.resize(h);
    for (uint32_t y = 0; y < h; y++) rows[y] = rgba.data() + size_t(y) * w * RGBA;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

