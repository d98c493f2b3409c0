// gamegen_hostile: game files that are valid in form but claim far more
// than their bytes hold, as an outside review found them: entries and frames
// that share one header or stream, directories that name one block again and
// again, blocks that run on to the end of the file, and pictures with a
// second header. The tests of the readers' limits and the fuzz targets'
// seeds are made from these.
#pragma once

#include <cstddef>
#include <string>

#include "gamegen.h"

// A GR archive of `entries` pictures that all share one 255 x 255
// run-length header and stream (a few bytes of stream fill the picture).
gg_bytes gg_hostile_gr(int entries);

// An animation page of `frames` frames (at most 255) that all share one
// 255 x 255 run-length frame, padded with `padding` zero bytes at its end.
gg_bytes gg_hostile_crit_page(int frames, size_t padding);

// ASSOC.ANM with the first `kinds` creature kinds on animation 0 (the
// others on animation 31, whose pages a game folder need not have).
gg_bytes gg_hostile_assoc_one_animation(int kinds = 64);

// STRINGS.PAK with a two-node tree whose every bit is the character "a":
// `entries` directory entries name block 1 at one offset, whose `strings`
// strings all start at one stream of `chars` bits.
gg_bytes gg_hostile_strings(int entries, int strings, int chars);

// LEV.ARK `ark` (from gg_lev_encode) laid out again with level `level`'s
// overlay block last, running on for `size` bytes to the end of the file.
gg_bytes gg_hostile_overlay(const gg_bytes& ark, int level, size_t size);

// CNV.ARK whose `slots` slots all name one conversation of `code_words`
// code words.
gg_bytes gg_hostile_cnv(int slots, int code_words);

// A PNG of `w` x `h` RGBA pixels, all `value` (stored deflate blocks).
std::string gg_png_flat(int w, int h, uint8_t value);

// A PNG of `big` x `big` RGBA pixels (all `value`) whose first chunk is a
// `small` x `small` header, the file's own header following it.
std::string gg_hostile_png_two_headers(int small, int big, uint8_t value);
