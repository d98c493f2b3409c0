// qzconv_draw: the conversation, cutscene and map images the host shows
// instead of the normal view (the exports qzv_conv, qzv_cutscene,
// qzv_conv_text and qzv_map, declared in include/qzview.h). What is
// internal is declared here.
#pragma once

#include <cstdint>

// Largest image side and pixel count the exports make.
constexpr int64_t QZCONV_SIDE_MAX = 16384;
constexpr int64_t QZCONV_PIXELS_MAX = int64_t(1) << 26;
// Largest map scale: its index table is (193 k)^2 16-bit values.
constexpr int QZCONV_MAP_K_MAX = 24;
// Most text lines a conversation text is cut into.
constexpr int QZCONV_LINES_MAX = 4096;
// Most text colours compared.
constexpr int QZCONV_TEXT_COLOURS_MAX = 256;

// Frees the image, the blank map, the map's index table and the
// conversation glyphs; the blank map is read again on the next map page.
// For tests and unloading.
void qzconv_reset(void);
