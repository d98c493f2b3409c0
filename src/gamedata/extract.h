// extract: turns the game's own files (DATA, CRIT, SOUND and QZ.EXE under the
// game folder) into the data tree under the data folder: PNG pictures and
// textures, CR LF text files, MIDI music and WAV speech. Only what is missing
// is made, so users may edit or replace any made file and delete one to have
// it made again.
//
// Every input is read whole with game_file_read (a file of the game folder
// larger than its kind can be is refused unread, game_files.h), each at
// most once per unpacking, and every output written with file_write /
// png_write, so the tree may live on disk, in the in-memory store, or
// partly in both. An output counts as there only when file_read would read
// it (file_readable): a folder, FIFO or device standing at its path in the
// data folder is never taken for the user's file nor replaced; the output
// is kept in the store in its place (file_memory_keep) and the unpacking
// says so. Scratch memory lies between arena marks.
//
// Bad input: counts, offsets and sizes from the game's files are checked
// before use; names taken from the game folder never leave the data folder.
// What a few bytes can make is bounded: the pictures of one archive or one
// creature page by the bytes of its file, one unpacking's files by a total,
// STRINGS.PAK's decoding by its own limits; what is cut is logged, and so
// is what a step left out (extract_report). A data or game folder whose
// path leaves no room for the names under it fails the unpacking.
#pragma once

#include <cstdint>

// What one unpacking left out: whatever a step did not make of what its
// input promised, however little (CRIT\ASSOC.ANM names 64 creature kinds,
// an animation page its frames, CNV.ARK its conversations, an archive its
// pictures, STRINGS.PAK its strings, SOUND its songs...), each limit that
// cut what a file claimed, the files that could not be written (with the
// system's reason for the first), and the files of the data folder where
// something other than a file stands (kept in memory in its place). Each
// is logged as one "extract: " line saying what was left out and why,
// collapsed per step and reason with a count (what one step's picture
// allowances cut, however many archives or creature kinds, is one line;
// the files that could not be written, one line at the end); the report
// counts the lines and keeps the first ones (without the prefix). A
// missing input the game folder may lack (the SOUND folder, a screen, one
// of an animation's two pages) is not counted.
constexpr int EXTRACT_REPORT_LINES = 32;
constexpr int EXTRACT_REPORT_LINE = 256;
struct extract_report {
    int left_out = 0;
    char lines[EXTRACT_REPORT_LINES][EXTRACT_REPORT_LINE] = {};
    // The data folder is what failed: its path leaves no room for the
    // names under it, a write that fails the unpacking failed, or (the
    // unpacking done) a file could not be written or something other than
    // a file stands where one goes.
    bool data_folder_fault = false;
};

// Runs every step; returns the number of files made, or -1 when a required
// input is missing or broken, or a file whose loss fails the unpacking (a
// string block, a picture, a texture, a level) cannot be written (with a
// log line saying which). What the steps left out is logged either way
// (the viewer's start-up goes on with what was made); the second form
// also gives it in `report`.
int extract_missing(const char* root, const char* game);
int extract_missing(const char* root, const char* game, extract_report* report);
// The textures and the nine level files; the count made, 0 when all exist,
// -1 on failure.
int extract_core(const char* root, const char* game);
// The relative names of extract_core's files (slots of 48 characters), at
// most n; returns how many were written (at most 271).
int extract_list(char (*names)[48], int n);

// The data-tree folder ("sprites\objects", ...) of a picture archive of
// the game's DATA folder ("OBJECTS.GR"), or null for another name.
const char* extract_archive_folder(const char* archive);

// The main palette: the first of PALS.DAT's palettes, widened to 8 bits.
// False unless `pals` is exactly 6144 bytes.
bool extract_main_palette(const uint8_t* pals, uint64_t len, uint8_t out[768]);
