// conv: the game's conversation archive (DATA\CNV.ARK) turned into editable
// text files of the data tree (conversations\NNN.txt), and the variables the
// conversation machine keeps between conversations (conversations.txt).
//
// Inputs: the game folder's CNV.ARK through game_file_read; outputs through
// file_write (so into the in-memory store when the data tree lives there).
// Existing conversation files are never overwritten. Import names are
// written whole; bytes that would end or split their line are escaped.
//
// Bad input: every offset, count and record length of CNV.ARK is checked
// against the file; a conversation whose records run past the end is written
// as far as the file holds it. The texts of one archive together hold at
// most a few characters for each of its bytes (slots that share one
// conversation are cut there, logged). conversations.txt lines of any other
// form are skipped. Scratch text lives in the arena between a mark and a reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base.h"

constexpr int CONV_SLOTS = 512;        // conversation slots with saved variables
constexpr int CONV_VARS = 128;         // values saved per slot
constexpr int CONV_HEADER_WORDS = 8;
constexpr uint16_t CONV_IMPORT_VARIABLE = 0x010F;
constexpr uint16_t CONV_IMPORT_FUNCTION = 0x0111;

// Saved variables of each conversation slot and how many are saved.
extern int16_t g_glob[CONV_SLOTS][CONV_VARS];
extern int32_t g_glob_n[CONV_SLOTS];

// What conv_extract found in CNV.ARK, for telling what it left out: the
// conversations the archive names (slots with an offset), how many of
// them have their file now (made or there before), and why the others
// have none.
struct conv_tally {
    bool read = false;        // CNV.ARK was read and holds its count
    file_status found = file_status::missing;  // what its read found
    uint64_t file_len = 0;    // its length
    int slots = 0;            // the slot count its first word gives
    int named = 0;            // slots with an offset
    int done = 0;             // their files, made now or there already
    int outside = 0;          // conversations whose header lies past the file's end
    int too_long = 0;         // conversations too long for their text file
    int cut_from = -1;        // the slot from which the archive's text allowance cut the rest
    int table_cut_from = -1;  // the first slot whose offset lies past the file's end
};

// Writes conversations\NNN.txt under `root` for every conversation of
// "<game>\DATA\CNV.ARK" whose file is missing; returns the number written.
// What it found goes to `tally` when one is given. `there` tells whether a
// conversation's file is in the tree already (the unpacking's own test;
// by default file_readable).
int conv_extract(const char* root, const char* game, conv_tally* tally = nullptr,
                 bool (*there)(const char* path) = nullptr);
// Composes the text file of conversation `slot` of a CNV.ARK held in memory
// into `out` (capacity `cap`, NUL-ended). Returns the text's length, 0 when
// the slot holds no conversation, -1 when the text does not fit.
int64_t conv_text(const uint8_t* ark, uint64_t len, int slot, char* out, uint64_t cap);
// An import name of a conversation text file ("import NAME ..."), from its
// first byte `p` to `end`, with the writer's escapes undone ("\xx", two hex
// digits, stands for a blank, a control byte, DEL or a backslash), into
// `out` (`size` bytes with the NUL; a longer name is cut, a NUL byte ends it).
void conv_name_unescape(const char* p, const char* end, char* out, size_t size);
// Clears all saved variables and counts.
void conv_forget(void);
// Writes "<root>\conversations.txt"; 1 when written.
int conv_save(const char* root);
// Clears, then reads "<root>\conversations.txt"; 1 when the file held data.
int conv_load(const char* root);
