// gr: readers of the game's picture archives (.GR), creature animation pages
// (CRIT\CRnnPAGE.Nmm) and string archive (STRINGS.PAK).
//
// Inputs are whole files already in memory (file_data or bytes + length);
// the readers decode into buffers the caller provides and write no files.
// All numbers in these formats are little-endian.
//
// Bad input: every count, offset and size taken from a file is checked
// against the file's length before use. Structural faults make the call
// return false (the callers decide what to log); short streams are not
// faults: missing nibbles, words and bits read as 0 and a picture keeps what
// was decoded. strings_each bounds its work (strings a block, characters a
// string, characters in all) and keeps its text in one static buffer, so
// only one decoding may run at a time.
#pragma once

#include <cstdint>

#include "base.h"

// Largest side of a picture or frame: the formats store sides in one byte.
constexpr int GR_MAX_SIDE = 255;
// ALLPALS.DAT: 32 auxiliary palettes of 16 main-palette indices.
constexpr int GR_AUX_PALETTES = 32;
constexpr int GR_AUX_SIZE = 16;
constexpr int GR_ALLPALS_BYTES = GR_AUX_PALETTES * GR_AUX_SIZE;

// Picture types of a GR archive.
constexpr int GR_TYPE_RAW = 4;       // 8-bit main-palette indices
constexpr int GR_TYPE_RLE = 8;       // run-length 4-bit values
constexpr int GR_TYPE_PACKED = 10;   // one 4-bit value per pixel

// Frame type of an animation page whose words are 5 bits wide (others: 4).
constexpr int CRIT_TYPE_5BIT = 6;
constexpr int CRIT_MAX_PALETTES = 16;
constexpr int CRIT_PALETTE_SIZE = 32;
constexpr int CRIT_FRAME_HEADER = 7;

// The decoded string buffer of strings_each (text + NUL): at most 8191
// characters a string.
constexpr int STRINGS_BUF_SIZE = 8192;
// The decoding work strings_each does for one archive, whatever its
// directory claims: strings read from one block (the game's largest blocks
// hold a few hundred), and characters decoded in all, each string counting
// one more for its end (the game's text is well under a megabyte).
constexpr int STRINGS_PER_BLOCK_MAX = 8192;
constexpr uint64_t STRINGS_TOTAL_MAX = 8ull << 20;

// A stream of 4- or 5-bit words, most significant bit of each byte first.
// `bit` counts bits from `data`; words past `len` bytes read as 0.
struct bit_stream {
    const uint8_t* data;
    uint64_t len;
    uint64_t bit;
    int word_bits;
};

// What crit_page reads of an animation page. Fields the page does not fill
// stay zero; palette_count is at most CRIT_MAX_PALETTES.
struct crit_page_info {
    int32_t slot_count;
    int32_t segment_count;
    int32_t palette_count;
    int32_t frame_count;
    uint8_t slots[256];
    uint8_t segments[256][8];
    uint8_t palettes[CRIT_MAX_PALETTES][CRIT_PALETTE_SIZE];
    uint16_t frame_offsets[256];
};

// Number of pictures of a GR archive; 0 for a file shorter than 3 bytes.
int gr_count(file_data file);
// Decodes picture `index` into `pixels` (room for width x height bytes; at
// most 255 x 255) as main-palette indices and gives its size. `palettes` is
// ALLPALS.DAT (512 bytes; not used by raw pictures). False for a picture the
// archive does not hold or a type other than 4, 8 and 10.
bool gr_picture(file_data file, int index, const uint8_t* palettes, uint8_t* pixels, int* width, int* height);
// One word of the stream (0 past its end).
int bit_word(bit_stream* s);
// A run-length count from a 4-bit stream: one nibble when it is not 0, else
// two more (a x 16 + b) when they are not both 0, else three (a x 256 +
// b x 16 + d).
int nib_count(bit_stream* s);
// The same for 4- or 5-bit words; the shifts stay 4 and 8 for 5-bit words.
int bit_count(bit_stream* s);

// Reads the tables of an animation page. False for a page it cannot read,
// and for one whose header promises no frame.
bool crit_page(const uint8_t* page, uint64_t length, crit_page_info* info);
// Decodes frame `index` into `pixels` (room for width x height bytes) as raw
// word values (0..15 or 0..31) and gives its size and hot spot.
bool crit_frame(const uint8_t* page, uint64_t length, const crit_page_info* info, int index, uint8_t* pixels,
                int* width, int* height, int* hot_x, int* hot_y);

// Called for each string: block number, index in the block, text (NUL-ended,
// valid until the next call) and its length. The result is ignored.
typedef int (*strings_callback)(void* user, int block, int index, const char* text, int length);
// What strings_each left undecoded under its work limits.
struct strings_cut {
    int blocks = 0;           // blocks whose strings past STRINGS_PER_BLOCK_MAX were not read
    int first_block = -1;     // the first such block
    bool total = false;       // STRINGS_TOTAL_MAX was reached: decoding stopped there
    int stop_block = -1;      // the block and string it stopped before
    int stop_index = -1;
};
// Decodes every string of STRINGS.PAK in directory order, within the work
// limits above (what they cut goes to `cut` when given). False when the
// archive's structure does not hold (no tree nodes, a tree or directory entry
// past the end, a block or its offset table past the end); the strings of
// the blocks before the fault have been reported by then.
bool strings_each(file_data file, strings_callback callback, void* user, strings_cut* cut = nullptr);
